// The simulated PC's own sections of a machine file: "localTime", "faults",
// "power", "shell", "filterDriver", and each device's "registry" and
// "winusb", with the place in the file of whatever cannot be used.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "machinefile/sections.h"

namespace qvl::mf {

namespace {

// Passed to Number(max) for 32-bit fields, so the casts to uint32_t that follow cannot drop bits.
constexpr std::uint64_t kDword = 0xFFFFFFFF;

// The range check comes before the cast: 256 is refused with its place in the file instead of
// wrapping to 0.
std::uint8_t Byte(const Reader& r) { return static_cast<std::uint8_t>(r.Number(0xFF)); }

// Exactly `size` bytes.
std::vector<std::uint8_t> FixedBytes(const Reader& r, std::size_t size, const std::string& what) {
  r.ExpectArray();
  // Both shorter and longer arrays are refused, so callers can rely on getting exactly `size`
  // bytes.
  if (r.Size() != size) r.Fail(what + " is " + std::to_string(size) + " bytes");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(Byte(r.At(i)));
  return out;
}

// Text or bytes, at most `size`, padded with zeros to it.
std::vector<std::uint8_t> PaddedBytes(const Reader& r, std::size_t size) {
  // Text goes in byte for byte, without a terminator of its own: "AB" with size 16 becomes 0x41,
  // 0x42 and fourteen zeros.
  std::vector<std::uint8_t> out;
  if (r.Value().is_string()) {
    const std::string text = r.String();
    out.assign(text.begin(), text.end());
  } else {
    r.ExpectArray();
    for (std::size_t i = 0; i < r.Size(); ++i) out.push_back(Byte(r.At(i)));
  }
  // This has to precede the resize, which would otherwise cut a longer value to `size` without a
  // word.
  if (out.size() > size) r.Fail("at most " + std::to_string(size) + " bytes");
  out.resize(size, 0);
  return out;
}

// "call" and "error" are required, since At() fails on a missing key; the other keys leave the
// Fault's own defaults in place when absent.
Fault ReadFault(const Reader& f) {
  f.ExpectObject({"call", "nth", "times", "error", "code", "path"});
  Fault fault;
  fault.call = f.At("call").String();
  // The lookup takes a C string and so stops at the first NUL. Comparing size() with strlen()
  // refuses a name with a NUL inside it, which would otherwise match a known call by its first
  // part.
  if (FaultCallIndex(fault.call.c_str()) == kFaultCallCount || fault.call.size() != std::strlen(fault.call.c_str()))
    f.At("call").Fail("no seam call \"" + fault.call + "\" (README lists the calls a fault can name)");
  for (const char* key : {"nth", "times"}) {
    if (!f.Has(key)) continue;
    const std::uint32_t v = Dword(f.At(key));
    // Zero is refused for both counters; FaultJson leaves out a value of 1, so 1 is what an absent
    // key has to mean.
    if (v == 0) f.At(key).Fail("counts from 1");
    (std::string(key) == "nth" ? fault.nth : fault.times) = v;
  }
  fault.error = Dword(f.At("error"));
  if (fault.error == 0) f.At("error").Fail("an error code is not 0 (0 is success)");
  if (f.Has("code")) {
    // A selector that does not fit the call is an error rather than being ignored, because a fault
    // carrying it would not do what the file's text suggests.
    if (fault.call != "DeviceIoControl") f.At("code").Fail("selects a DeviceIoControl by its control code");
    fault.code = Dword(f.At("code"));
  }
  if (f.Has("path")) {
    if (fault.call != "CreateFile") f.At("path").Fail("selects a CreateFile by its path");
    fault.path = f.At("path").String();
  }
  return fault;
}

// Absent keys leave the Program's defaults untouched. For "exitCode" and "waitResult" absence
// differs from 0: ShellJson writes them whenever they are set, even to 0.
Program ReadProgram(const Reader& r) {
  r.ExpectObject({"runMs", "exitCode", "instance", "process", "waitResult"});
  Program p;
  if (r.Has("runMs")) p.runMs = Dword(r.At("runMs"));
  if (r.Has("exitCode")) p.exitCode = Dword(r.At("exitCode"));
  if (r.Has("instance")) p.instance = r.At("instance").Number(~std::uint64_t{0});  // an HINSTANCE: pointer-sized
  p.process = r.Bool("process", true);
  if (r.Has("waitResult")) p.waitResult = Dword(r.At("waitResult"));
  return p;
}

// Reads one entry of "devices"; `index` is its position there and serves just for the default
// handle. Handles are not compared here, as that takes the whole list: ReadFilterDriver does it.
FilterDevice ReadFilterDevice(const Reader& r, std::size_t index) {
  r.ExpectObject({"handle", "type", "vid", "pid", "bcdDev", "bcdUSB", "byte14", "containerId", "instanceId",
                  "busyPolls", "bridge", "spiLocked", "requestBytes", "pdInfo", "pdVersion"});
  FilterDevice d;
  // Without "handle" the devices are numbered by position from 1: the entry at index 0 gets 1, the
  // one at index 2 gets 3.
  d.handle = static_cast<std::uint32_t>(r.Has("handle") ? r.At("handle").Number(kDword) : index + 1);
  d.type = r.U16("type", 1);
  d.vid = r.U16("vid", 0);
  d.pid = r.U16("pid", 0);
  d.bcdDev = r.U16("bcdDev", 0);
  d.bcdUSB = r.U16("bcdUSB", 0x0200);
  d.byte14 = static_cast<std::uint8_t>(r.Has("byte14") ? r.At("byte14").Number(0xFF) : 0);
  d.containerId = r.String("containerId", "");
  d.instanceId = r.String("instanceId", "");
  d.busyPolls = static_cast<std::uint32_t>(r.Has("busyPolls") ? r.At("busyPolls").Number(kDword) : 0);
  // A given answer has to be 10 bytes long; FilterDriverJson compares with the same
  // DefaultBridgeAnswer() to decide whether to write it.
  d.bridge = r.Has("bridge") ? FixedBytes(r.At("bridge"), 10, "the bridge answer") : DefaultBridgeAnswer();
  d.spiLocked = r.Bool("spiLocked");
  // An absent "pdInfo" or "pdVersion" adds no bytes, and the writer takes an empty vector as the
  // sign to leave the key out.
  if (r.Has("pdInfo")) d.pdInfo = FixedBytes(r.At("pdInfo"), 2, "the answer");
  if (r.Has("pdVersion")) d.pdVersion = FixedBytes(r.At("pdVersion"), 6, "the answer");
  if (r.Has("requestBytes")) d.requestBytes = static_cast<std::uint32_t>(r.At("requestBytes").Number(kDword));
  return d;
}

// A value of "registry": numbers are REG_DWORD, text REG_SZ.
RegValue ReadRegValue(const Reader& v) {
  RegValue rv;
  if (v.Value().is_string()) {
    rv.type = win::kRegSz;
    const std::string s = v.String();
    rv.data.assign(s.begin(), s.end());
    // The terminating zero is part of the stored data, so "" becomes one zero byte. RegistryJson
    // checks for this byte and takes it off again.
    rv.data.push_back(0);
    return rv;
  }
  // Text has been dealt with above, so this stops booleans, null, arrays and objects with a
  // message that names both registry types. A fraction passes here and is refused by Number().
  if (!v.Value().is_number()) v.Fail("expected a number (REG_DWORD) or text (REG_SZ)");
  const auto num = v.Number();
  if (num > 0xFFFFFFFFull) v.Fail("a REG_DWORD holds 32 bits: expected at most 4294967295");
  rv.type = win::kRegDword;
  // Lowest byte first, as a REG_DWORD lies in memory: 0x12345678 is stored as 78 56 34 12.
  for (int b = 0; b < 4; ++b) rv.data.push_back(static_cast<std::uint8_t>(num >> (8 * b)));
  return rv;
}

// The endpoints of alternate setting 0 ("pipes").
std::vector<WinUsbPipe> ReadPipes(const Reader& ps) {
  ps.ExpectArray();
  // The count is checked before any entry is read, so the refusal points at the list and not at
  // one of its entries.
  if (ps.Size() > 32) ps.Fail("an interface has at most 32 endpoints");
  std::vector<WinUsbPipe> pipes;
  for (std::size_t i = 0; i < ps.Size(); ++i) {
    const Reader p = ps.At(i);
    p.ExpectObject({"type", "id"});
    WinUsbPipe pipe;
    const std::string type = p.At("type").String();
    if (type == "control") pipe.type = plat::kPipeControl;
    else if (type == "isochronous") pipe.type = plat::kPipeIsochronous;
    else if (type == "bulk") pipe.type = plat::kPipeBulk;
    else if (type == "interrupt") pipe.type = plat::kPipeInterrupt;
    else p.At("type").Fail("expected \"control\", \"isochronous\", \"bulk\" or \"interrupt\"");
    // Fail() does not return, so pipe.type has been set from one of the four names by the time
    // this runs.
    pipe.id = Byte(p.At("id"));
    pipes.push_back(pipe);
  }
  return pipes;
}

// How many uses of each request fail ("fail").
std::map<std::string, std::uint32_t> ReadFailures(const Reader& f) {
  // No key list is given here because the permitted names come from WinUsbRequests() at run time;
  // the loop checks them itself and can then name the requests in its message.
  f.ExpectObject();
  std::map<std::string, std::uint32_t> failures;
  const auto& requests = WinUsbRequests();
  for (auto it = f.Value().begin(); it != f.Value().end(); ++it) {
    if (std::find(requests.begin(), requests.end(), it.key()) == requests.end())
      f.Fail("unknown key \"" + it.key() + "\" (a request: status, model, spiFlash, code, adc, sinkStatus, "
             "writeSpiFlash, erase, reset, setToSink)");
    failures[it.key()] = static_cast<std::uint32_t>(f.At(it.key().c_str()).Number(kDword));
  }
  return failures;
}

WinUsbDevice ReadWinUsbDevice(const Reader& r) {
  r.ExpectObject({"status", "model", "adc", "codeId", "spiId", "versionText", "version", "sinkStatus",
                  "reenumerate", "speed", "pipes", "initializeError", "answers", "answerBytes", "fail"});
  // Starting from the defaults means an absent key keeps its default value. WinUsbJson compares
  // with the same function's result, so the two must go on sharing it.
  WinUsbDevice d = DefaultWinUsbDevice();
  if (r.Has("status")) d.status = Byte(r.At("status"));
  if (r.Has("model")) d.model = Byte(r.At("model"));
  if (r.Has("adc")) d.adc = FixedBytes(r.At("adc"), 6, "the ADC answer");
  // The four texts and version bytes are kept as answers by code address. WinUsbJson looks up the
  // same addresses, so a change to one here has to be made there too.
  if (r.Has("codeId")) d.code[0x3FF0] = PaddedBytes(r.At("codeId"), 16);
  if (r.Has("spiId")) d.code[0x00F0] = PaddedBytes(r.At("spiId"), 16);
  if (r.Has("versionText")) d.code[0x7FE0] = PaddedBytes(r.At("versionText"), 32);
  if (r.Has("version")) d.code[0x7FD0] = FixedBytes(r.At("version"), 2, "the version");
  if (r.Has("sinkStatus")) d.sinkStatus = Byte(r.At("sinkStatus"));
  if (r.Has("reenumerate")) {
    const Reader e = r.At("reenumerate");
    // Two forms are accepted: true or false, or an object with "path", which turns re-enumeration
    // on and also gives the new path.
    if (e.Value().is_boolean()) {
      d.reenumerate = e.Bool();
    } else {
      e.ExpectObject({"path"});
      d.reenumerate = true;
      d.newPath = e.At("path").String();
      // An empty path would look the same as no path, since the writer picks the object form by
      // newPath not being empty.
      if (d.newPath.empty()) e.At("path").Fail("must not be empty");
    }
  }
  if (r.Has("speed")) d.speed = Byte(r.At("speed"));
  if (r.Has("pipes")) d.pipes = ReadPipes(r.At("pipes"));
  // Error() gives 0 for an absent key and refuses a written 0, so 0 here means that no failure was
  // asked for.
  d.initializeError = r.Error("initializeError");
  d.answers = r.Bool("answers", true);
  if (r.Has("answerBytes")) d.answerBytes = static_cast<std::uint32_t>(r.At("answerBytes").Number(0xFFFF));
  if (r.Has("fail")) d.failures = ReadFailures(r.At("fail"));
  return d;
}

}  // namespace

plat::SystemTime ReadLocalTime(const Reader& r) {
  plat::SystemTime t{};
  // The fields start without values and are compared only after sscanf has reported six
  // conversions. `used` starts at 0 because %n is not counted in that result: it is the check
  // against 19 that shows the text was consumed to its end.
  int y, mo, d, h, mi, s, used = 0;
  const std::string text = r.String();
  // The whole text, digits only: "YYYY-MM-DD hh:mm:ss".
  const bool shaped = text.size() == 19 && std::all_of(text.begin(), text.end(), [](char c) {
    // sscanf by itself would take a plus sign, or a tab before a number; this filter refuses such
    // characters first.
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ' ' || c == ':';
  });
  if (!shaped || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != 19 || y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    r.Fail("expected a time \"YYYY-MM-DD hh:mm:ss\", got \"" + text + "\"");
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(mo);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(h);
  t.minute = static_cast<std::uint16_t>(mi);
  t.second = static_cast<std::uint16_t>(s);
  return t;
}

// The faults keep the order of the file.
std::vector<Fault> ReadFaults(const Reader& fs) {
  fs.ExpectArray();
  std::vector<Fault> faults;
  for (std::size_t i = 0; i < fs.Size(); ++i) faults.push_back(ReadFault(fs.At(i)));
  return faults;
}

PowerScheme ReadPower(const Reader& r) {
  r.ExpectObject({"ac", "dc"});
  PowerScheme p;
  for (const char* key : {"ac", "dc"}) {
    // "ac" and "dc" are independent: leaving one out keeps the PowerScheme's default for it.
    if (!r.Has(key)) continue;
    const std::uint32_t v = Dword(r.At(key));
    if (v > 1) r.At(key).Fail("the selective-suspend setting has the value indexes 0 and 1");
    (std::string(key) == "ac" ? p.ac : p.dc) = v;
  }
  return p;
}

Shell ReadShell(const Reader& shell) {
  shell.ExpectObject({"programs", "messages"});
  Shell out;
  if (shell.Has("programs")) {
    Reader progs = shell.At("programs");
    progs.ExpectObject();
    // Program names are free, so there is no key list. The Reader is built by hand to extend the
    // place with the name, so an error in a program "a.exe" is reported under ".programs.a.exe".
    for (auto it = progs.Value().begin(); it != progs.Value().end(); ++it)
      out.programs[it.key()] = ReadProgram(Reader(it.value(), progs.Where() + "." + it.key()));
  }
  if (shell.Has("messages")) {
    Reader ms = shell.At("messages");
    ms.ExpectArray();
    for (std::size_t i = 0; i < ms.Size(); ++i) out.messages.push_back(Dword(ms.At(i)));
  }
  return out;
}

FilterDriver ReadFilterDriver(const Reader& f) {
  f.ExpectObject({"serialNo", "devNum", "listBytes", "devices"});
  FilterDriver out;
  if (f.Has("serialNo")) out.serialNo = static_cast<std::uint32_t>(f.At("serialNo").Number(kDword));
  if (f.Has("devNum")) out.devNum = static_cast<std::uint32_t>(f.At("devNum").Number(kDword));
  if (f.Has("listBytes")) out.listBytes = static_cast<std::uint32_t>(f.At("listBytes").Number(kDword));
  // No "devices" key gives a driver with an empty device list, the same result as an empty array.
  if (!f.Has("devices")) return out;
  const Reader devs = f.At("devices");
  devs.ExpectArray();
  for (std::size_t i = 0; i < devs.Size(); ++i) {
    FilterDevice d = ReadFilterDevice(devs.At(i), i);
    // Default handles take part as well: if the first device has no "handle" and so gets 1, a
    // second one with "handle": 1 is refused, and the message points at the later device.
    for (const FilterDevice& other : out.devices)
      if (other.handle == d.handle) devs.At(i).Fail("handle " + std::to_string(d.handle) + " is used twice");
    out.devices.push_back(std::move(d));
  }
  return out;
}

// The result is keyed by the position in "devices", the same index NodeJson uses to find a
// device's values. Devices without "registry" get no entry.
std::map<int, RegistryKey> ReadRegistry(const Reader& devs) {
  std::map<int, RegistryKey> keys;
  for (std::size_t i = 0; i < devs.Size(); ++i) {
    const Reader d = devs.At(i);
    if (!d.Has("registry")) continue;
    const Reader reg = d.At("registry");
    reg.ExpectObject();
    // Taking the reference creates the entry even if the object turns out empty, so "registry": {}
    // stays distinct from no "registry" and is written back as such.
    RegistryKey& key = keys[static_cast<int>(i)];
    for (auto it = reg.Value().begin(); it != reg.Value().end(); ++it)
      key[it.key()] = ReadRegValue(Reader(it.value(), reg.Where() + "." + it.key()));
  }
  return keys;
}

// nodes[i] has to come from entry i of `devs`, and `nodes` may not be longer than `devs`, because
// the loop runs over the nodes and indexes both.
std::map<int, WinUsbDevice> ReadWinUsb(const Reader& devs, const std::vector<wm::Node>& nodes) {
  std::map<int, WinUsbDevice> devices;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Reader d = devs.At(i);
    if (!d.Has("winusb")) continue;
    if (nodes[i].interfaces.empty()) d.At("winusb").Fail("a WinUSB device needs an interface to be opened");
    devices[static_cast<int>(i)] = ReadWinUsbDevice(d.At("winusb"));
  }
  return devices;
}

}  // namespace qvl::mf
