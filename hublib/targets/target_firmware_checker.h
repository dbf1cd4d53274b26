// The optional target firmware check: whether a version request as a whole
// succeeds, acting on the selected devices (hubs of the configured version
// into ISP mode and through the hub mode check; billboard devices set to
// sink).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/records.h"

namespace qvl {

// What the billboard sequence ends with when the device cannot be handled.
constexpr std::uint32_t kStatusBillboardNotHandled = 0xE00000F2;

class TargetFirmwareChecker {
 public:
  // The process's checker (loaded by the device manager).
  static TargetFirmwareChecker& GetInstance();
  TargetFirmwareChecker() = default;
  virtual ~TargetFirmwareChecker() = default;

  // Reads the section Dev1 of `path`; Loaded only when the file has it.
  void LoadTargetFirmware(const std::wstring& path);
  // -1 when not loaded or no device was handled, else the result of the last
  // device handled (0: it was switched). The list is not changed.
  std::int32_t CheckTargetFirmware(DeviceList& list);

  std::uint32_t FirmwareVersion = 0;
  bool Loaded = false;
  std::int32_t BillboardToMaskCode = 0;
  // The instance ids of selected hubs that were left alone because their
  // identification was not read whole, for the command to tell.
  std::vector<std::string> LeftAlone;
};

// The billboard sequence for one billboard device: 0 when it was reset or
// set to sink, else a status.
std::uint32_t HandleBillboardDevice(const DeviceEntry& entry);

}  // namespace qvl
