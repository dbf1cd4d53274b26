// The Windows of a snapshot: its version and whether the program runs as
// 32-bit on 64-bit Windows.
#include <functional>

#include "platform/shell.h"
#include "platform/system.h"
#include "snapshot/snapshot.h"

namespace snapshot {

namespace plat = qvl::plat;

namespace {

// The largest value up to `limit` that passes `test`, which passes every
// value up to the system's own and fails the greater ones with
// ERROR_OLD_WIN_VERSION: 0, or the error of a test that failed otherwise.
std::uint32_t Largest(std::uint32_t limit, const std::function<std::uint32_t(std::uint32_t)>& test,
                      std::uint32_t& out) {
  std::uint32_t low = 0, high = limit;  // every version is at least 0
  while (low < high) {
    const std::uint32_t mid = low + (high - low + 1) / 2;
    const std::uint32_t err = test(mid);
    if (err == 0) low = mid;
    else if (err == plat::kErrorOldWinVersion) high = mid - 1;
    else return err;
  }
  out = low;
  return 0;
}

// The version as VerifyVersionInfoW tells it, field by field with the ones
// above held equal (it compares major, minor and service pack as one number).
std::uint32_t ProbeVersion(std::uint32_t& major, std::uint32_t& minor, std::uint32_t& servicePack) {
  auto& sh = plat::Sh();
  auto test = [&](std::uint32_t typeMask, std::uint32_t ma, std::uint32_t mi, std::uint32_t sp) {
    plat::VersionTest t;
    t.major = ma;
    t.minor = mi;
    t.servicePackMajor = static_cast<std::uint16_t>(sp);
    t.typeMask = typeMask;
    t.condition = plat::kVerGreaterEqual;
    return sh.VerifyVersionInfo(t);
  };
  const std::uint32_t both = plat::kVerMajorVersion | plat::kVerMinorVersion;
  const std::uint32_t all = both | plat::kVerServicePackMajor;
  if (const std::uint32_t err =
          Largest(0xFF, [&](std::uint32_t v) { return test(plat::kVerMajorVersion, v, 0, 0); }, major))
    return err;
  if (const std::uint32_t err = Largest(0xFF, [&](std::uint32_t v) { return test(both, major, v, 0); }, minor))
    return err;
  return Largest(0xFFFF, [&](std::uint32_t v) { return test(all, major, minor, v); }, servicePack);
}

}  // namespace

std::uint32_t RecordWindows(qvl::mf::MachineFile& machine) {
  auto& sys = plat::Sys();
  qvl::wm::WindowsInfo& w = machine.pc.windows;
  plat::OsVersion v;
  if (sys.RtlGetVersion(v)) {
    w.version = v;
    w.servicePack = 0;
  } else {
    // The replay fails RtlGetVersion too, as the library saw it here, and
    // answers every other version question as this Windows.
    std::uint32_t servicePack = 0;
    if (const std::uint32_t err = ProbeVersion(v.major, v.minor, servicePack)) return err;
    w.version = {v.major, v.minor, 0, 2};
    w.servicePack = static_cast<std::uint16_t>(servicePack);
    w.hasRtlGetVersion = false;
  }
  bool wow64 = false;
  if (sys.IsWow64Process(wow64) == 0 && wow64) {
    w.wow64 = true;
    // Windows XP has IsWow64Process from its second service pack on.
    if (v.major == 5 && v.minor == 1 && w.hasRtlGetVersion) w.servicePack = 2;
  }
  // The replay shows the system directory such a program is shown.
  w.systemDirectory = w.wow64 ? L"C:\\Windows\\SysWOW64" : L"C:\\Windows\\system32";
  return 0;
}

}  // namespace snapshot
