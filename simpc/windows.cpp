// The Windows the program runs on: version, WOW64, the system directory, the
// program's own path and thread, and the system's error texts.
#include "simpc/windows.h"

#include <unistd.h>

#include <map>

#include "simpc/text.h"

namespace qvl::sim {

void Windows::ReadVersion(const Reader& r) {
  if (r.Value().is_string()) {
    struct Named {
      plat::OsVersion version;
      std::uint16_t servicePack;
    };
    static const std::map<std::string, Named> kNamed = {
        {"10", {{10, 0, 19045, 2}, 0}}, {"11", {{10, 0, 22631, 2}, 0}},   {"8.1", {{6, 3, 9600, 2}, 0}},
        {"8", {{6, 2, 9200, 2}, 0}},    {"7", {{6, 1, 7601, 2}, 1}},      {"vista", {{6, 0, 6002, 2}, 2}},
        {"xp", {{5, 1, 2600, 2}, 3}},   {"2000", {{5, 0, 2195, 2}, 4}},   {"9x", {{4, 10, 2222, 1}, 0}}};
    auto it = kNamed.find(r.String());
    if (it == kNamed.end()) r.Fail("unknown Windows version \"" + r.String() + "\"");
    servicePack_ = it->second.servicePack;
    version_ = it->second.version;
    return;
  }
  r.ExpectObject({"major", "minor", "build", "platform", "servicePack", "rtlGetVersion"});
  if (!r.Has("major")) r.Fail("expected a version name or an object with \"major\"");
  version_.major = Dword(r.At("major"));
  version_.minor = r.Has("minor") ? Dword(r.At("minor")) : 0;
  version_.build = r.Has("build") ? Dword(r.At("build")) : 0;
  version_.platformId = r.Has("platform") ? Dword(r.At("platform")) : 2;
  const std::uint64_t sp = r.Number("servicePack", 0);
  if (sp > 0xFFFF) r.At("servicePack").Fail("a service pack number holds 16 bits");
  servicePack_ = static_cast<std::uint16_t>(sp);
  hasRtlGetVersion_ = r.Bool("rtlGetVersion", true);
}

void Windows::Load(const Reader& m) {
  if (m.Has("windows")) ReadVersion(m.At("windows"));
  wow64_ = m.Bool("wow64", false);
  if (wow64_ && !HasIsWow64Process(version_, servicePack_))
    m.At("wow64").Fail("this Windows version has no 64-bit edition that runs 32-bit programs");
  // A 32-bit program on 64-bit Windows is shown the 32-bit system directory.
  systemDirectory_ = wow64_ ? L"C:\\Windows\\SysWOW64" : L"C:\\Windows\\system32";
  if (m.Has("systemDirectory")) {
    systemDirectory_ = AnsiToWideLatin1(m.At("systemDirectory").String());
    while (!systemDirectory_.empty() && systemDirectory_.back() == L'\\') systemDirectory_.pop_back();
    if (systemDirectory_.empty()) m.At("systemDirectory").Fail("must name a directory");
  }
  if (m.Has("program")) programPath_ = AnsiToWideLatin1(m.At("program").String());
  if (m.Has("threadId")) threadId_ = Dword(m.At("threadId"));
}

bool Windows::HasIsWow64Process(const plat::OsVersion& version, std::uint16_t servicePack) {
  // kernel32 exports it from Windows XP SP2 and Server 2003 on.
  if (version.platformId != 2 || version.major < 5) return false;
  if (version.major > 5 || version.minor >= 2) return true;
  return version.minor == 1 && servicePack >= 2;
}

bool Windows::RtlGetVersion(plat::OsVersion& out) {
  std::uint32_t err;
  if (!hasRtlGetVersion_ || faults_.Fails("RtlGetVersion", err)) return false;
  out = version_;
  return true;
}

std::uint32_t Windows::IsWow64Process(bool& wow64) {
  wow64 = false;
  std::uint32_t err;
  if (!HasIsWow64Process(version_, servicePack_)) return win::kErrorProcNotFound;
  if (faults_.Fails("IsWow64Process", err)) return err;
  wow64 = wow64_;
  return 0;
}

std::uint32_t Windows::VerifyVersionInfo(const plat::VersionTest& test) {
  std::uint32_t err;
  if (faults_.Fails("VerifyVersionInfo", err)) return err;
  const std::uint32_t known = plat::kVerMajorVersion | plat::kVerMinorVersion | plat::kVerServicePackMajor;
  if (test.typeMask == 0 || (test.typeMask & ~known) || test.condition < 1 || test.condition > 5)
    return win::kErrorInvalidParameter;
  // Major version, minor version and service pack are compared as one
  // number, most significant first, as Windows does.
  int order = 0;
  auto compare = [&order](std::uint32_t system, std::uint32_t wanted) {
    if (order == 0 && system != wanted) order = system < wanted ? -1 : 1;
  };
  if (test.typeMask & plat::kVerMajorVersion) compare(version_.major, test.major);
  if (test.typeMask & plat::kVerMinorVersion) compare(version_.minor, test.minor);
  if (test.typeMask & plat::kVerServicePackMajor) compare(servicePack_, test.servicePackMajor);
  bool pass = false;
  switch (test.condition) {
    case 1: pass = order == 0; break;  // VER_EQUAL
    case 2: pass = order > 0; break;   // VER_GREATER
    case 3: pass = order >= 0; break;  // VER_GREATER_EQUAL
    case 4: pass = order < 0; break;   // VER_LESS
    case 5: pass = order <= 0; break;  // VER_LESS_EQUAL
  }
  return pass ? 0 : plat::kErrorOldWinVersion;
}

std::uint32_t Windows::GetSystemDirectory(std::wstring& out) {
  std::uint32_t err;
  if (faults_.Fails("GetSystemDirectory", err)) return err;
  out = systemDirectory_;
  return 0;
}

std::wstring Windows::GetModuleFileName() const {
  std::wstring p = programPath_;
  if (p.empty()) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    p = WindowsPath(n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("halvane"));
  }
  return p.substr(0, 260);
}

std::wstring Windows::GetCurrentDirectory() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return L"";
  return WindowsPath(buf).substr(0, 260);
}

// The system's texts of the errors a technician meets, as English Windows
// words them.
std::string Windows::FormatMessage(std::uint32_t code) {
  static const std::map<std::uint32_t, const char*> kTexts = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {29, "The system cannot write to the specified device."},
      {31, "A device attached to the system is not functioning."},
      {32, "The process cannot access the file because it is being used by another process."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {112, "There is not enough space on the disk."},
      {121, "The semaphore timeout period has expired."},
      {122, "The data area passed to a system call is too small."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {170, "The requested resource is in use."},
      {183, "Cannot create a file when that file already exists."},
      {206, "The filename or extension is too long."},
      {1167, "The device is not connected."},
  };
  const auto it = kTexts.find(code);
  return it == kTexts.end() ? std::string() : it->second;
}

}  // namespace qvl::sim
