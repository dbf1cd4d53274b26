/*
 * Runs the whole program: reads the command line, fills one MachineFile in memory, then writes it
 * out as text. RecordWindows comes first because its failure ends the run; RecordUsb and
 * RecordDock then add devices and counts. ZeroSerials, when asked for, needs both recordings
 * complete and has to run before the text is made. The file is touched only in the last step, so a
 * refused command line or an unknown Windows version leaves an earlier recording alone.
 */
#include "snapshot/snapshot.h"

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

#include "discovery/serial_mask.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/printable.h"
#include "platform/status.h"
#include "platform/system.h"
#include "snapshot/messages.h"
#include "winmodel/text.h"

namespace snapshot {

namespace plat = qvl::plat;
namespace wm = qvl::wm;
using Bytes = std::vector<std::uint8_t>;

namespace {

const wchar_t kDefaultFile[] = L"QvSnapshot.json";

// Other failures return the system's error number instead.
constexpr std::uint32_t kExitUsage = 1;

// The serial number's text from a recorded string descriptor.
std::string SerialText(const Bytes& d) {
  std::string s;
  // Starts behind the length and type bytes; an odd byte at the end is ignored.
  for (std::size_t i = 2; i + 1 < d.size(); i += 2) {
    // UTF-16, low byte first: 0x41 0x00 gives 0x0041, 'A'.
    const unsigned c = d[i] | (d[i + 1] << 8);
    if (c == 0) break;
    s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return s;
}

// A string descriptor of `length` zeros.
Bytes ZeroString(std::size_t length) {
  // The zeros are digits '0', not NULs. Four characters give a length byte of 10, the type 3, then
  // 0x30 0x00 four times. A descriptor of at most 255 bytes holds at most 126 characters, so the
  // length, 254 at most, fits its byte.
  Bytes d = {static_cast<std::uint8_t>(2 + 2 * length), 3};
  for (std::size_t i = 0; i < length; ++i) d.insert(d.end(), {'0', 0});
  return d;
}

std::wstring FullPath(const std::wstring& file) {
  const bool absolute =
      (file.size() >= 2 && file[1] == L':') || (!file.empty() && (file[0] == L'\\' || file[0] == L'/'));
  if (absolute) return file;
  std::wstring dir = plat::Sys().GetCurrentDirectory();
  // A folder in POSIX form (on Linux) is joined as POSIX joins it.
  const wchar_t separator = !dir.empty() && dir[0] == L'/' ? L'/' : L'\\';
  // "out.json" in "/home/u" becomes "/home/u/out.json", in "C:\tmp" it becomes "C:\tmp\out.json";
  // a root such as "C:\" gets no second separator.
  if (!dir.empty() && dir.back() != separator) dir += separator;
  return dir + file;
}

}  // namespace

std::string Upper(std::string s) {
  // The cast to unsigned char is needed: toupper is undefined for negative values other than EOF,
  // which a plain char above 0x7F can be.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Works in two passes. The first gathers every serial and overwrites its descriptor; the second
// masks the names. One pass would not do, since a serial may show in a node or HID path that comes
// before the device it was read from.
void ZeroSerials(qvl::mf::MachineFile& machine) {
  qvl::SerialMask serials;
  for (wm::Node& d : machine.pc.devices) {
    // The serial's string index is byte 16, and a device may have been recorded with a shorter
    // descriptor.
    if (!d.usb || d.usb->descriptor.size() <= 16) continue;
    const auto strings = d.usb->strings.find(d.usb->descriptor[16]);  // iSerialNumber
    // Index 0 means that the device has no serial number string.
    if (d.usb->descriptor[16] == 0 || strings == d.usb->strings.end()) continue;
    for (auto& [language, value] : strings->second) {
      const std::string text = SerialText(value);
      if (text.empty()) continue;
      serials.Add(text);
      value = ZeroString(text.size());
    }
  }
  // A wide name is written back only where a serial was in it: its other
  // characters stay as they are, also those beyond Latin-1.
  auto wide = [&serials](std::wstring& w) {
    std::string s = wm::WideToAnsiLatin1(w);
    const std::string before = s;
    serials.Apply(s);
    if (s != before) w = wm::AnsiToWideLatin1(s);
  };
  for (wm::Node& d : machine.pc.devices) {
    serials.Apply(d.instanceId);
    for (auto& itf : d.interfaces) serials.Apply(itf.path);
    // Only hubs have ports, whose companion links and node names are other places where a path can
    // carry a serial.
    if (!d.hub) continue;
    for (auto& [portNumber, port] : d.hub->ports) {
      wide(port.companionLink);
      if (port.nodeName) wide(*port.nodeName);
    }
  }
  for (wm::HidDevice& device : machine.pc.hid)
    for (wm::HidInterface& i : device.interfaces) serials.Apply(i.path);
}

std::uint32_t Run(int argc, const wchar_t* const* argv, brenmoor::HidSeam& hid) {
  bool noSerials = false;
  std::wstring file;
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "%s\n%s", plat::Printable(why).c_str(), kUsage);
    return kExitUsage;
  };
  // What the GNU coding standards ask of a program's --help and --version:
  // standard output, exit status 0, nothing else done.
  for (int at = 1; at < argc; ++at)
    if (std::wstring(argv[at]) == L"--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  for (int at = 1; at < argc; ++at)
    if (std::wstring(argv[at]) == L"--version") {
      std::fputs(kVersionLine, stdout);
      return 0;
    }
  for (int at = 1; at < argc; ++at) {
    const std::wstring arg = argv[at];
    // For messages only; the file name itself stays wide.
    const std::string shown = plat::Sys().WideToAnsi(arg);
    if (arg == L"--no-serials") {
      noSerials = true;
    } else if (arg.empty() || arg[0] == L'-' || arg == L"/?") {
      // An option it does not know ("-h", "/?") is no file name.
      return refuse(UnknownOption(shown));
    } else if (!file.empty()) {
      return refuse(MoreThanOneFile(plat::Sys().WideToAnsi(file), shown));
    } else {
      file = arg;
    }
  }
  if (file.empty()) file = kDefaultFile;

  qvl::mf::MachineFile machine;
  if (const std::uint32_t err = RecordWindows(machine)) {
    std::fprintf(stderr, "%s\n", CannotLearnVersion(err).c_str());
    return err;
  }
  Counts counts;
  RecordUsb(machine, counts);
  RecordDock(hid, machine, counts);
  if (noSerials) ZeroSerials(machine);

  const std::string text = qvl::mf::WriteText(machine);
  const std::string path = plat::Sys().WideToAnsi(FullPath(file));
  // Takes the name as given; the full path above is only for the messages.
  if (const std::uint32_t err = qvl::ReplaceFileWhole(file, text)) {
    std::fprintf(stderr, "%s\n", plat::Printable(CannotWrite(path, err)).c_str());
    return err;
  }
  std::printf("Recorded %d hubs, %d devices and %d HID interfaces in %s\n", counts.hubs, counts.devices,
              counts.hidInterfaces, path.c_str());
  // The device count is left out of the test because it also includes the parent nodes and other
  // USB devices.
  if (counts.hubs == 0 && counts.hidInterfaces == 0) std::fprintf(stderr, "%s\n", kNothingFound);
  return 0;
}

}  // namespace snapshot
