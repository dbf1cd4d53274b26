// The optional target firmware check: whether a version request as a whole
// succeeds, acting on the selected devices.
#pragma once
#include <string>

#include "discovery/records.h"

namespace qvl {

class TargetFirmwareChecker {
 public:
  static TargetFirmwareChecker& GetInstance();
  virtual ~TargetFirmwareChecker() = default;

  void LoadTargetFirmware(const std::wstring& path);
  // -1 when there is nothing to check, 0 when the check rejects the request,
  // else non-zero.
  int CheckTargetFirmware(DeviceList& list);

 private:
  TargetFirmwareChecker() = default;
  bool m_bLoaded = false;
};

}  // namespace qvl
