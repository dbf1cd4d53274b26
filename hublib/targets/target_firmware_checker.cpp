#include "targets/target_firmware_checker.h"

namespace qvl {

TargetFirmwareChecker& TargetFirmwareChecker::GetInstance() {
  static TargetFirmwareChecker instance;
  return instance;
}

void TargetFirmwareChecker::LoadTargetFirmware(const std::wstring& /*path*/) {
  // Read by the INI reader, which this build does not have yet: nothing is
  // loaded, as for a missing file.
  m_bLoaded = false;
}

int TargetFirmwareChecker::CheckTargetFirmware(DeviceList& /*list*/) { return m_bLoaded ? 1 : -1; }

}  // namespace qvl
