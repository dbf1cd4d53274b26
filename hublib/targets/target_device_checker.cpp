#include "targets/target_device_checker.h"

namespace qvl {

TargetDeviceChecker& TargetDeviceChecker::GetInstance() {
  static TargetDeviceChecker instance;
  return instance;
}

void TargetDeviceChecker::LoadTargetDevices(const std::wstring& /*path*/) {
  m_groups.clear();
  m_groupCount = 0;
  // The list file format is read by the INI reader, which this build does not
  // have yet: the map stays empty, as for a missing file.
}

std::uint32_t TargetDeviceChecker::MatchTargetDevices(DeviceList& list, DeviceList& /*rest*/) {
  return static_cast<std::uint32_t>(list.size());
}

}  // namespace qvl
