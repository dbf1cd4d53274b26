/*
 * Maps the system's version to one number: 5.1 gives 1 + 1 = 2, 6.1 gives 4 + 1 = 5, 6.4 gives -1.
 */
#include "platform/windows_version.h"

#include "platform/system.h"

namespace qvl {

int GetWindowsVersionId() {
  plat::OsVersion v;
  if (!plat::Sys().RtlGetVersion(v)) return -1;
  if (v.platformId == 1) return 0;
  if (v.major == 10) return 8;
  if (v.major == 5 && v.minor <= 2) return 1 + static_cast<int>(v.minor);
  if (v.major == 6 && v.minor <= 3) return 4 + static_cast<int>(v.minor);
  return -1;
}

}  // namespace qvl
