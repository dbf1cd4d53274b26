// The Windows the program runs on: version, WOW64, the system directory and
// the system's error texts.
#include "winmodel/windows.h"

#include <map>

namespace qvl::wm {

plat::SystemTime Windows::SystemTimeOf(const std::tm& time, unsigned milliseconds) {
  plat::SystemTime t;
  t.year = static_cast<std::uint16_t>(time.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(time.tm_mon + 1);
  t.dayOfWeek = static_cast<std::uint16_t>(time.tm_wday);
  t.day = static_cast<std::uint16_t>(time.tm_mday);
  t.hour = static_cast<std::uint16_t>(time.tm_hour);
  t.minute = static_cast<std::uint16_t>(time.tm_min);
  t.second = static_cast<std::uint16_t>(time.tm_sec);
  t.milliseconds = static_cast<std::uint16_t>(milliseconds);
  return t;
}

bool Windows::RtlGetVersion(plat::OsVersion& out) {
  std::uint32_t err;
  if (!info_.hasRtlGetVersion || monitor_.Fails("RtlGetVersion", err)) return false;
  out = info_.version;
  return true;
}

std::uint32_t Windows::IsWow64Process(bool& wow64) {
  wow64 = false;
  std::uint32_t err;
  if (!wm::HasIsWow64Process(info_.version, info_.servicePack)) return win::kErrorProcNotFound;
  if (monitor_.Fails("IsWow64Process", err)) return err;
  wow64 = info_.wow64;
  return 0;
}

std::uint32_t Windows::VerifyVersionInfo(const plat::VersionTest& test) {
  std::uint32_t err;
  if (monitor_.Fails("VerifyVersionInfo", err)) return err;
  const std::uint32_t known = plat::kVerMajorVersion | plat::kVerMinorVersion | plat::kVerServicePackMajor;
  if (test.typeMask == 0 || (test.typeMask & ~known) || test.condition < 1 || test.condition > 5)
    return win::kErrorInvalidParameter;
  // Major version, minor version and service pack are compared as one
  // number, most significant first, as Windows does.
  int order = 0;
  auto compare = [&order](std::uint32_t system, std::uint32_t wanted) {
    if (order == 0 && system != wanted) order = system < wanted ? -1 : 1;
  };
  if (test.typeMask & plat::kVerMajorVersion) compare(info_.version.major, test.major);
  if (test.typeMask & plat::kVerMinorVersion) compare(info_.version.minor, test.minor);
  if (test.typeMask & plat::kVerServicePackMajor) compare(info_.servicePack, test.servicePackMajor);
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
  if (monitor_.Fails("GetSystemDirectory", err)) return err;
  out = info_.systemDirectory;
  return 0;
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

}  // namespace qvl::wm
