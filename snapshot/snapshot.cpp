#include "snapshot/snapshot.h"

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

#include "platform/files.h"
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

constexpr std::uint32_t kExitUsage = 1;

// The serial number's text from a recorded string descriptor.
std::string SerialText(const Bytes& d) {
  std::string s;
  for (std::size_t i = 2; i + 1 < d.size(); i += 2) {
    const unsigned c = d[i] | (d[i + 1] << 8);
    if (c == 0) break;
    s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return s;
}

// A string descriptor of `length` zeros.
Bytes ZeroString(std::size_t length) {
  Bytes d = {static_cast<std::uint8_t>(2 + 2 * length), 3};
  for (std::size_t i = 0; i < length; ++i) d.insert(d.end(), {'0', 0});
  return d;
}

// Zeros of the serial's length, the last digits numbering it, so that two
// devices with the same ids but different serials stay apart.
std::string Zeros(std::size_t length, int number) {
  std::string z(length, '0');
  const std::string n = std::to_string(number);
  if (n.size() <= length) z.replace(length - n.size(), n.size(), n);
  return z;
}

// Windows names a device that has a serial number after it: the serial is a
// whole part of its instance id ("USB\VID_...&PID_...\SERIAL") and of the
// paths made from it ("\\?\usb#vid_...#serial#{...}"). Only whole parts are
// replaced, so that no other name is touched.
void ReplaceAll(std::string& s, const std::map<std::string, std::string>& serials) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '\\' && s[i] != '#') continue;
    const std::string part = s.substr(start, i - start);
    auto it = serials.find(Upper(part));
    out += it == serials.end() ? part : it->second;
    if (i < s.size()) out += s[i];
    start = i + 1;
  }
  s = out;
}

void ReplaceAll(std::wstring& w, const std::map<std::string, std::string>& serials) {
  std::string s = qvl::wm::WideToAnsiLatin1(w);
  ReplaceAll(s, serials);
  w = qvl::wm::AnsiToWideLatin1(s);
}

std::wstring FullPath(const std::wstring& file) {
  const bool absolute =
      (file.size() >= 2 && file[1] == L':') || (!file.empty() && (file[0] == L'\\' || file[0] == L'/'));
  if (absolute) return file;
  std::wstring dir = plat::Sys().GetCurrentDirectory();
  // A folder in POSIX form (on Linux) is joined as POSIX joins it.
  const wchar_t separator = !dir.empty() && dir[0] == L'/' ? L'/' : L'\\';
  if (!dir.empty() && dir.back() != separator) dir += separator;
  return dir + file;
}

// The recording is written to a new file beside the target, which replaces
// the target only when it was written whole: a failed write leaves an earlier
// recording as it was, and takes its own file away again.
std::uint32_t WriteMachine(const std::wstring& path, const std::string& text) {
  auto& fs = plat::Fs();
  plat::Handle h = plat::kInvalidHandle;
  std::wstring temporary;
  std::uint32_t err = 0;
  // A file of that name that is not ours is left alone.
  for (int n = 1; n <= 100; ++n) {
    temporary = path + L"." + std::to_wstring(n) + L".tmp";
    err = fs.CreateFile(temporary, plat::kGenericWrite, 0, plat::kCreateNew, 0, h);
    if (err != qvl::win::kErrorFileExists) break;
  }
  if (err) return err;
  std::uint32_t written = 0;
  err = fs.WriteFile(h, text.data(), static_cast<std::uint32_t>(text.size()), written);
  if (err == 0 && written != text.size()) err = qvl::win::kErrorDiskFull;
  fs.CloseHandle(h);
  if (err == 0) err = fs.MoveFile(temporary, path, plat::kMoveFileReplaceExisting | plat::kMoveFileWriteThrough);
  if (err) fs.DeleteFile(temporary);
  return err;
}

}  // namespace

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void ZeroSerials(qvl::mf::MachineFile& machine) {
  std::map<std::string, std::string> serials;  // upper-case text -> its zeros
  int number = 0;
  for (wm::Node& d : machine.pc.devices) {
    if (!d.usb || d.usb->descriptor.size() <= 16) continue;
    const auto strings = d.usb->strings.find(d.usb->descriptor[16]);  // iSerialNumber
    if (d.usb->descriptor[16] == 0 || strings == d.usb->strings.end()) continue;
    for (auto& [language, value] : strings->second) {
      const std::string text = SerialText(value);
      if (text.empty()) continue;
      auto it = serials.find(Upper(text));
      if (it == serials.end()) it = serials.emplace(Upper(text), Zeros(text.size(), ++number)).first;
      value = ZeroString(text.size());
    }
  }
  for (wm::Node& d : machine.pc.devices) {
    ReplaceAll(d.instanceId, serials);
    for (auto& itf : d.interfaces) ReplaceAll(itf.path, serials);
    if (!d.hub) continue;
    for (auto& [portNumber, port] : d.hub->ports) {
      ReplaceAll(port.companionLink, serials);
      if (port.nodeName) ReplaceAll(*port.nodeName, serials);
    }
  }
  for (wm::HidDevice& device : machine.pc.hid)
    for (wm::HidInterface& i : device.interfaces) ReplaceAll(i.path, serials);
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
  if (const std::uint32_t err = WriteMachine(file, text)) {
    std::fprintf(stderr, "%s\n", plat::Printable(CannotWrite(path, err)).c_str());
    return err;
  }
  std::printf("Recorded %d hubs, %d devices and %d HID interfaces in %s\n", counts.hubs, counts.devices,
              counts.hidInterfaces, path.c_str());
  if (counts.hubs == 0 && counts.hidInterfaces == 0) std::fprintf(stderr, "%s\n", kNothingFound);
  return 0;
}

}  // namespace snapshot
