// A machine file written from its data: every value the reader would not
// take as its default is written, in the shortest form that reads back the
// same (a plain ASCII string descriptor as text, a device descriptor by its
// fields, a companion hub by its instance id).
#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "machinefile/machine_file.h"
#include "platform/bytes.h"
#include "platform/usb_layouts.h"
#include "winmodel/text.h"

namespace qvl::mf {

namespace {

using ojson = nlohmann::ordered_json;
using wm::Bytes;

// "0x" and at least `digits` upper-case hex digits.
std::string Hex(unsigned value, int digits) {
  // "0x", eight digits for a 32-bit value and the terminator take 11 characters. `digits` is a
  // minimum: 5 with 2 digits gives "0x05", and a larger value is not cut.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

std::string Latin1(const std::wstring& text) { return wm::WideToAnsiLatin1(text); }

// Thrown for data the format cannot express, so that Write stops instead of producing a file that
// reads back as something else. It is a std::invalid_argument, not the MachineError that reading
// throws.
[[noreturn]] void CannotWrite(const std::string& what) { throw std::invalid_argument("no machine file holds " + what); }

ojson WindowsJson(const wm::WindowsInfo& w) {
  // Without RtlGetVersion the library learns no build or platform: those
  // are written only when they are not what the reader gives.
  ojson v = {{"major", w.version.major}, {"minor", w.version.minor}};
  // With RtlGetVersion the build and platform are written whatever they are. Without it, build 0
  // and platform 2 are left out, so such a system shows just "major", "minor" and "rtlGetVersion":
  // false.
  if (w.version.build != 0 || w.hasRtlGetVersion) v["build"] = w.version.build;
  if (w.version.platformId != 2 || w.hasRtlGetVersion) v["platform"] = w.version.platformId;
  if (w.servicePack != 0) v["servicePack"] = w.servicePack;
  if (!w.hasRtlGetVersion) v["rtlGetVersion"] = false;
  return v;
}

// Three interface classes have short names; any other is written as its GUID text.
std::string ClassName(const plat::Guid& cls) {
  if (cls == plat::kGuidDevInterfaceUsbHub) return "hub";
  if (cls == plat::kGuidDevInterfaceUsbDevice) return "usbdevice";
  if (cls == plat::kGuidDevInterfaceBillboard) return "billboard";
  return plat::FormatGuid(cls);
}

ojson DescriptorJson(const Bytes& d) {
  // The field form below reads up to d[17], so a descriptor of another length goes out as a plain
  // array of bytes, which also keeps its exact length.
  if (d.size() != usb::kDeviceDescriptorSize) return d;
  return {{"bLength", d[0]},
          {"bDescriptorType", d[1]},
          {"bcdUSB", Hex(bytes::U16(&d[2]), 4)},
          {"bDeviceClass", d[4]},
          {"bDeviceSubClass", d[5]},
          {"bDeviceProtocol", d[6]},
          {"bMaxPacketSize0", d[7]},
          {"idVendor", Hex(bytes::U16(&d[8]), 4)},
          {"idProduct", Hex(bytes::U16(&d[10]), 4)},
          {"bcdDevice", Hex(bytes::U16(&d[12]), 4)},
          {"iManufacturer", d[14]},
          {"iProduct", d[15]},
          {"iSerialNumber", d[16]},
          {"bNumConfigurations", d[17]}};
}

ojson StringJson(const Bytes& d) {
  // Text is used just when PlainText accepts the descriptor; otherwise its bytes are written as
  // they are.
  if (auto text = PlainText(d)) return *text;
  return d;
}

ojson StringsJson(const wm::UsbDevice& u) {
  // Indexes are gathered from both maps, so a string that has nothing but errors is still written,
  // and one found in both appears once.
  std::set<std::uint8_t> indexes;
  for (const auto& [index, byLanguage] : u.strings) indexes.insert(index);
  for (const auto& [index, errors] : u.stringErrors) indexes.insert(index);
  ojson out = ojson::object();
  for (const std::uint8_t index : indexes) {
    static const std::map<std::uint32_t, Bytes> kNone;
    static const std::map<std::uint32_t, std::uint32_t> kNoErrors;
    const auto s = u.strings.find(index);
    const auto e = u.stringErrors.find(index);
    const auto& answers = s == u.strings.end() ? kNone : s->second;
    const auto& errors = e == u.stringErrors.end() ? kNoErrors : e->second;
    const std::string key = Hex(index, 2);
    // An answer for any language is written directly under the string's index, with no level for
    // languages. That leaves no room for a second answer or an error, so such a mix is refused.
    if (answers.count(wm::kAnyLanguage)) {
      if (answers.size() != 1 || !errors.empty()) CannotWrite("string " + key + " for any language beside others");
      out[key] = StringJson(answers.at(wm::kAnyLanguage));
      continue;
    }
    // Merges answers and errors in order of language id; a language has one slot, which holds
    // either the descriptor or {"error": code}.
    std::map<std::uint32_t, ojson> byLanguage;
    for (const auto& [language, d] : answers) byLanguage[language] = StringJson(d);
    for (const auto& [language, error] : errors) {
      if (byLanguage.count(language)) CannotWrite("string " + key + " both answered and failed");
      byLanguage[language] = {{"error", error}};
    }
    ojson languages = ojson::object();
    for (auto& [language, answer] : byLanguage) languages[Hex(language, 4)] = std::move(answer);
    out[key] = std::move(languages);
  }
  return out;
}

ojson UsbJson(const wm::Node& n) {
  // The caller has to have checked that n.usb is set, as NodeJson does.
  const wm::UsbDevice& u = *n.usb;
  ojson j = ojson::object();
  // The port is left out when it equals the low byte of the address: with address 0x0103 port 3 is
  // not written, and port 4 is. A missing address counts as 0.
  if (u.port != (n.address.value_or(0) & 0xFF)) j["port"] = u.port;
  j["descriptor"] = DescriptorJson(u.descriptor);
  // Byte 4 is bDeviceClass, and 9 is the USB hub class. "isHub" is written just when the flag
  // disagrees with the descriptor; the size test keeps a short descriptor from being read past its
  // end.
  if (u.isHub != (u.descriptor.size() > 4 && u.descriptor[4] == 9)) j["isHub"] = u.isHub;
  if (!u.connected) j["connected"] = false;
  if (u.lowSpeed) j["lowSpeed"] = true;
  if (!u.strings.empty() || !u.stringErrors.empty()) j["strings"] = StringsJson(u);
  // "bos" has three forms: {"error": code}, the bytes of a single read, or {"reads": [...]} for
  // several. With neither an error nor a read the key is left out.
  if (u.bosError) {
    if (!u.bosReads.empty()) CannotWrite(n.instanceId + "'s BOS both read and failed");
    j["bos"] = {{"error", u.bosError}};
  } else if (u.bosReads.size() == 1) {
    j["bos"] = u.bosReads[0];
  } else if (!u.bosReads.empty()) {
    j["bos"] = {{"reads", u.bosReads}};
  }
  return j;
}

ojson PortJson(const std::vector<wm::Node>& nodes, unsigned number, const wm::HubPort& p) {
  ojson j = {{"port", number}};
  if (!p.userConnectable) j["userConnectable"] = false;
  if (!p.companionLink.empty() || p.companionPort != 0 || p.companionIndex != 0) {
    ojson c = {{"link", Latin1(p.companionLink)}};
    // The link is replaced by the instance id of the first hub in the list that has this name. If
    // none has it, the raw link stays, so a companion outside the described devices is kept.
    for (const wm::Node& other : nodes)
      if (wm::IsHubNode(other) && wm::HubName(other) == p.companionLink) {
        c = {{"hub", other.instanceId}};
        break;
      }
    // Set after the search, because a match assigns a new object to `c` and would drop a port
    // written earlier.
    c["port"] = p.companionPort;
    if (p.companionIndex != 0) c["index"] = p.companionIndex;
    j["companion"] = std::move(c);
  }
  // Tests whether a name is set, not whether it is empty, so a set but empty name is written too.
  if (p.nodeName) j["nodeName"] = Latin1(*p.nodeName);
  if (p.actualLength) j["actualLength"] = *p.actualLength;
  if (p.connectionError) j["connectionError"] = p.connectionError;
  if (p.connectorError) j["connectorError"] = p.connectorError;
  if (p.nameError) j["nameError"] = p.nameError;
  return j;
}

// The reverse of ReadRegValue: a number for a four-byte REG_DWORD, text for a REG_SZ, and a
// refusal for the rest.
ojson RegistryJson(const RegistryKey& key) {
  ojson j = ojson::object();
  for (const auto& [name, v] : key) {
    // A REG_DWORD of any other length fails this test and then the text test, and ends in
    // CannotWrite.
    if (v.type == win::kRegDword && v.data.size() == 4) {
      j[name] = bytes::U32(v.data.data());
      continue;
    }
    // Text needs one zero, at the very end. The search stops before the last byte, so 'A' 0
    // passes, while 'A' 0 'B' 0 and data without a terminator are refused.
    const bool text = v.type == win::kRegSz && !v.data.empty() && v.data.back() == 0 &&
                      std::find(v.data.begin(), v.data.end() - 1, 0) == v.data.end() - 1;
    if (!text) CannotWrite("registry value \"" + name + "\" of type " + std::to_string(v.type));
    j[name] = std::string(v.data.begin(), v.data.end() - 1);
  }
  return j;
}

ojson WinUsbJson(const WinUsbDevice& d) {
  // The same defaults ReadWinUsbDevice starts from, so a key left out here reads back as the value
  // compared with. They are built once and shared by later calls.
  static const WinUsbDevice defaults = DefaultWinUsbDevice();
  ojson j = ojson::object();
  if (d.status != defaults.status) j["status"] = d.status;
  if (d.model != defaults.model) j["model"] = d.model;
  if (d.adc != defaults.adc) j["adc"] = d.adc;
  struct Code {
    const char* key;
    std::uint16_t address;
  };
  for (const Code& c : {Code{"codeId", 0x3FF0}, Code{"spiId", 0x00F0}, Code{"versionText", 0x7FE0},
                        Code{"version", 0x7FD0}}) {
    const auto it = d.code.find(c.address);
    // A missing answer cannot be expressed: with the key left out, the reader would put the
    // default answer in its place.
    if (it == d.code.end()) CannotWrite("a WinUSB device without its " + std::string(c.key));
    // Written as bytes even where the content is text; PaddedBytes takes both forms, and bytes
    // keep the padding exact.
    if (it->second != defaults.code.at(c.address)) j[c.key] = it->second;
  }
  // The loop has shown the four addresses to be present, so a map of another size than the
  // defaults' holds answers that have no key.
  if (d.code.size() != defaults.code.size()) CannotWrite("code answers at other addresses");
  if (d.sinkStatus != defaults.sinkStatus) j["sinkStatus"] = d.sinkStatus;
  // The object form already turns re-enumeration on when read, so the flag is not written beside
  // it.
  if (!d.newPath.empty()) j["reenumerate"] = {{"path", d.newPath}};
  else if (d.reenumerate) j["reenumerate"] = true;
  if (d.speed != defaults.speed) j["speed"] = d.speed;
  if (d.pipes != defaults.pipes) {
    ojson pipes = ojson::array();
    for (const WinUsbPipe& p : d.pipes) {
      const char* type = p.type == plat::kPipeControl       ? "control"
                         : p.type == plat::kPipeIsochronous ? "isochronous"
                         : p.type == plat::kPipeBulk        ? "bulk"
                         : p.type == plat::kPipeInterrupt   ? "interrupt"
                                                            : nullptr;
      // The reader knows these four type names and no others, so another type value has no text to
      // stand for it.
      if (!type) CannotWrite("a pipe of type " + std::to_string(p.type));
      pipes.push_back({{"type", type}, {"id", p.id}});
    }
    j["pipes"] = std::move(pipes);
  }
  if (d.initializeError) j["initializeError"] = d.initializeError;
  if (!d.answers) j["answers"] = false;
  // Tests for presence, so an answer length of 0 is written and stays distinct from no limit
  // given.
  if (d.answerBytes) j["answerBytes"] = *d.answerBytes;
  if (!d.failures.empty()) j["fail"] = d.failures;
  return j;
}

// The index `i` ties the parts together: the registry values and the WinUSB device of
// pc.devices[i] are found in their maps under the same number.
ojson NodeJson(const MachineFile& m, std::size_t i) {
  const wm::Node& n = m.pc.devices[i];
  ojson j = {{"instanceId", n.instanceId}};
  // The parent is held as an index but written as its instance id; a negative index means no
  // parent. at() throws if the index is outside the list.
  if (n.parent >= 0) j["parent"] = m.pc.devices.at(static_cast<std::size_t>(n.parent)).instanceId;
  if (n.address) j["address"] = *n.address;
  // A list that is set but empty is written as [], which differs from leaving the key out.
  if (n.locationPaths) {
    ojson paths = ojson::array();
    for (const std::wstring& p : *n.locationPaths) paths.push_back(Latin1(p));
    j["locationPaths"] = std::move(paths);
  }
  if (!n.interfaces.empty()) {
    ojson interfaces = ojson::array();
    for (const auto& itf : n.interfaces) interfaces.push_back({{"class", ClassName(itf.cls)}, {"path", itf.path}});
    j["interfaces"] = std::move(interfaces);
  }
  // Tests for the entry, not for values in it, so a device with an empty key gets "registry": {}.
  if (auto r = m.registry.find(static_cast<int>(i)); r != m.registry.end()) j["registry"] = RegistryJson(r->second);
  if (!n.enabled) j["enabled"] = false;
  if (n.usb) j["usb"] = UsbJson(n);
  if (n.hub) {
    ojson hub = {{"portCount", n.hub->portCount}};
    if (!n.hub->ports.empty()) {
      ojson ports = ojson::array();
      for (const auto& [number, p] : n.hub->ports) ports.push_back(PortJson(m.pc.devices, number, p));
      hub["ports"] = std::move(ports);
    }
    j["hub"] = std::move(hub);
  }
  if (auto w = m.winusb.find(static_cast<int>(i)); w != m.winusb.end()) j["winusb"] = WinUsbJson(w->second);
  return j;
}

// Usage page, usage and the three report lengths are written even when 0. Paths, feature bytes,
// errors and flags appear just when they are set.
ojson HidJson(const std::vector<wm::HidDevice>& devices) {
  ojson out = ojson::array();
  for (const wm::HidDevice& d : devices) {
    ojson interfaces = ojson::array();
    for (const wm::HidInterface& i : d.interfaces) {
      ojson j = ojson::object();
      if (!i.path.empty()) j["path"] = i.path;
      j["usagePage"] = Hex(i.usagePage, 4);
      j["usage"] = Hex(i.usage, 4);
      j["inputReportLength"] = i.inputReportLength;
      j["outputReportLength"] = i.outputReportLength;
      j["featureReportLength"] = i.featureReportLength;
      if (!i.feature.empty()) j["feature"] = i.feature;
      if (i.detailError) j["detailError"] = i.detailError;
      if (i.openError) j["openError"] = i.openError;
      if (i.heldExclusively) j["heldExclusively"] = true;
      if (i.accessDenied) j["accessDenied"] = true;
      if (i.attributesFail) j["attributesFail"] = true;
      if (i.preparsedDataFail) j["preparsedDataFail"] = true;
      if (i.featureFail) j["featureFail"] = true;
      interfaces.push_back(std::move(j));
    }
    out.push_back({{"vid", Hex(d.vendorId, 4)}, {"pid", Hex(d.productId, 4)}, {"interfaces", std::move(interfaces)}});
  }
  return out;
}

ojson FaultJson(const Fault& f) {
  ojson j = {{"call", f.call}};
  // 1 is left out for both counters, so it has to remain the Fault's default for the values to
  // read back.
  if (f.nth != 1) j["nth"] = f.nth;
  if (f.times != 1) j["times"] = f.times;
  j["error"] = f.error;
  if (f.code) j["code"] = *f.code;
  if (!f.path.empty()) j["path"] = f.path;
  return j;
}

ojson ShellJson(const Shell& s) {
  ojson j = ojson::object();
  if (!s.programs.empty()) {
    ojson programs = ojson::object();
    for (const auto& [name, p] : s.programs) {
      // A program whose fields are all at their defaults still gets an empty object, because its
      // name alone is information.
      ojson pj = ojson::object();
      if (p.runMs) pj["runMs"] = p.runMs;
      if (p.exitCode) pj["exitCode"] = *p.exitCode;
      // 42 has to match the Program's default instance: were that default changed, a program
      // holding 42 would read back with another value.
      if (p.instance != 42) pj["instance"] = p.instance;
      if (!p.process) pj["process"] = false;
      if (p.waitResult) pj["waitResult"] = *p.waitResult;
      programs[name] = std::move(pj);
    }
    j["programs"] = std::move(programs);
  }
  if (!s.messages.empty()) j["messages"] = s.messages;
  return j;
}

ojson FilterDriverJson(const FilterDriver& f) {
  ojson j = ojson::object();
  if (f.serialNo != 1) j["serialNo"] = f.serialNo;
  if (f.devNum) j["devNum"] = *f.devNum;
  if (f.listBytes) j["listBytes"] = *f.listBytes;
  if (f.devices.empty()) return j;
  ojson devices = ojson::array();
  for (const FilterDevice& d : f.devices) {
    // The handle is written even if it equals the reader's default of position plus 1, so entries
    // can be moved or removed in the file without changing the other handles.
    ojson dj = {{"handle", d.handle}};
    if (d.type != 1) dj["type"] = d.type;
    if (d.vid) dj["vid"] = Hex(d.vid, 4);
    if (d.pid) dj["pid"] = Hex(d.pid, 4);
    if (d.bcdDev) dj["bcdDev"] = Hex(d.bcdDev, 4);
    // 0x0200 is the default ReadFilterDevice gives, so the two numbers have to change together.
    if (d.bcdUSB != 0x0200) dj["bcdUSB"] = Hex(d.bcdUSB, 4);
    if (d.byte14) dj["byte14"] = d.byte14;
    if (!d.containerId.empty()) dj["containerId"] = d.containerId;
    if (!d.instanceId.empty()) dj["instanceId"] = d.instanceId;
    if (d.busyPolls) dj["busyPolls"] = d.busyPolls;
    if (d.bridge != DefaultBridgeAnswer()) dj["bridge"] = d.bridge;
    if (d.spiLocked) dj["spiLocked"] = true;
    if (d.requestBytes) dj["requestBytes"] = *d.requestBytes;
    if (!d.pdInfo.empty()) dj["pdInfo"] = d.pdInfo;
    if (!d.pdVersion.empty()) dj["pdVersion"] = d.pdVersion;
    devices.push_back(std::move(dj));
  }
  j["devices"] = std::move(devices);
  return j;
}

std::string TimeText(const plat::SystemTime& t) {
  char buf[32];
  // Zero padding makes the text fit the 19 characters ReadLocalTime asks for: 7 March 2024, 9:05
  // becomes "2024-03-07 09:05:00".
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return buf;
}

}  // namespace

// Gives the text of a USB string descriptor, or nullopt where writing it as text would lose
// something. "AB" is the six bytes 06 03 41 00 42 00; a bare two-byte header gives an empty
// string, not nullopt.
std::optional<std::string> PlainText(const std::vector<std::uint8_t>& d) {
  if (d.size() < 2 || d[0] != d.size() || d[1] != usb::kStringDescriptorType || d.size() % 2 != 0 ||
      d.size() > 2 + 2 * 126)
    return std::nullopt;
  std::string s;
  for (std::size_t i = 2; i + 1 < d.size(); i += 2) {
    const unsigned c = bytes::U16(&d[i]);
    // Just printable ASCII counts as plain. One other character, such as a tab or an accented
    // letter, sends the whole descriptor to the byte form.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

ojson Write(const MachineFile& m) {
  ojson j = ojson::object();
  const wm::WindowsInfo& w = m.pc.windows;
  j["windows"] = WindowsJson(w);
  if (w.wow64) j["wow64"] = true;
  // The expected directory depends on wow64, so system32 in a WOW64 process is written out while
  // SysWOW64 is not.
  if (w.systemDirectory != (w.wow64 ? L"C:\\Windows\\SysWOW64" : L"C:\\Windows\\system32"))
    j["systemDirectory"] = Latin1(w.systemDirectory);
  if (!m.program.empty()) j["program"] = Latin1(m.program);
  // Compares with a fresh MachineFile, so the default thread id is stated in one place.
  if (m.threadId != MachineFile{}.threadId) j["threadId"] = m.threadId;
  if (m.localTime) j["localTime"] = TimeText(*m.localTime);
  if (!m.pc.devices.empty()) {
    ojson devices = ojson::array();
    for (std::size_t i = 0; i < m.pc.devices.size(); ++i) devices.push_back(NodeJson(m, i));
    j["devices"] = std::move(devices);
  }
  if (!m.pc.hid.empty()) j["hid"] = HidJson(m.pc.hid);
  // If either value differs from the default, both are written.
  if (m.power != PowerScheme{}) j["power"] = {{"ac", m.power.ac}, {"dc", m.power.dc}};
  if (m.shell != Shell{}) j["shell"] = ShellJson(m.shell);
  // The driver's presence is itself a fact about the PC: one with nothing but defaults is written
  // as an empty object, and no driver as no key.
  if (m.filterDriver) j["filterDriver"] = FilterDriverJson(*m.filterDriver);
  if (!m.faults.empty()) {
    ojson faults = ojson::array();
    for (const Fault& f : m.faults) faults.push_back(FaultJson(f));
    j["faults"] = std::move(faults);
  }
  return j;
}

std::string WriteText(const MachineFile& m) {
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw. The `false` leaves non-ASCII characters unescaped.
  return Write(m).dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

}  // namespace qvl::mf
