// A 32-bit program on 64-bit Windows (machine key "wow64"): IsWow64Process
// says so, and device installation refuses it every state change
// (pc_devices.cpp).
#include "simpc/pc.h"

namespace qvl::sim {

bool Pc::HasIsWow64Process(const plat::OsVersion& version, std::uint16_t servicePack) {
  // kernel32 exports it from Windows XP SP2 and Server 2003 on.
  if (version.platformId != 2 || version.major < 5) return false;
  if (version.major > 5 || version.minor >= 2) return true;
  return version.minor == 1 && servicePack >= 2;
}

std::uint32_t Pc::IsWow64Process(bool& wow64) {
  wow64 = false;
  std::uint32_t err;
  if (!HasIsWow64Process(version_, servicePack_)) return win::kErrorProcNotFound;
  if (Fault("IsWow64Process", err)) return err;
  wow64 = wow64_;
  return 0;
}

}  // namespace qvl::sim
