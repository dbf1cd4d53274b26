// The one place where a program asks the hub library for devices.
#pragma once
#include <cstdint>

#include "diag/callback_debug.h"
#include "discovery/acquire_request.h"
#include "discovery/records.h"

namespace qvl {

class CIspEx;
class TargetDeviceChecker;
class TargetFirmwareChecker;

constexpr std::uint32_t kStatusNoDevice = 0xE0000100;
constexpr std::uint32_t kStatusFirmwareCheckRejected = 0x70002004;
// A configuration file is there but could not be read (UnreadableConfigs()):
// no device is looked for, so none is reported or switched against it.
constexpr std::uint32_t kStatusConfigUnreadable = 0xE0010007;

class QvDeviceManager {
 public:
  // The process's manager, created on the first call.
  static QvDeviceManager& GetInstance();
  virtual ~QvDeviceManager();

  // Fills `out` with the devices the request asks for: 0 on success (at least
  // one entry), else a status.
  std::uint32_t AcquireDevice(const AcquireRequest& request, DeviceList& out);
  // The same list, read only: the target firmware check, which may switch
  // hubs, is left out. 0 with at least one entry, else a status.
  std::uint32_t ListDevices(const AcquireRequest& request, DeviceList& out);

  // Orders entries by the unsigned 64-bit location of their records.
  static void SortByLocation(DeviceList& list);

 private:
  QvDeviceManager();
  CIspEx* m_pIsp = nullptr;
  TargetDeviceChecker* m_pTargetDevices = nullptr;
  TargetFirmwareChecker* m_pTargetFirmware = nullptr;
  CallbackDebug m_debug;
};

}  // namespace qvl
