#include "discovery/device_manager.h"

#include <mutex>

#include "access/isp.h"
#include "diag/debug_log.h"
#include "discovery/billboard_enum.h"
#include "discovery/hub_enum.h"
#include "discovery/location.h"
#include "targets/config_files.h"
#include "targets/target_device_checker.h"
#include "targets/target_firmware_checker.h"

namespace qvl {

namespace {
const char kAcquire[] = "qvl::QvDeviceManager::AcquireDevice";

// Loaded once per process; an exception leaves the flag unset for the next try.
TargetDeviceChecker& TargetDevices() {
  static std::once_flag once;
  TargetDeviceChecker& checker = TargetDeviceChecker::GetInstance();
  std::call_once(once, [&] { checker.LoadTargetDevices(L"./TargetDevice.ini"); });
  return checker;
}

TargetFirmwareChecker& TargetFirmware() {
  static std::once_flag once;
  TargetFirmwareChecker& checker = TargetFirmwareChecker::GetInstance();
  std::call_once(once, [&] { checker.LoadTargetFirmware(L"./TargerFirmware.ini"); });
  return checker;
}
}  // namespace

QvDeviceManager& QvDeviceManager::GetInstance() {
  static QvDeviceManager instance;
  return instance;
}

QvDeviceManager::QvDeviceManager()
    : m_pIsp(&CIspEx::GetInstance()), m_pTargetDevices(&TargetDevices()), m_pTargetFirmware(&TargetFirmware()) {}

QvDeviceManager::~QvDeviceManager() = default;

void QvDeviceManager::SortByLocation(DeviceList& list) { qvl::SortByLocation(list); }

std::uint32_t QvDeviceManager::AcquireDevice(const AcquireRequest& request, DeviceList& out) {
  if (const std::uint32_t status = ListDevices(request, out)) return status;
  return m_pTargetFirmware->CheckTargetFirmware(out) != 0 ? 0 : kStatusFirmwareCheckRejected;
}

std::uint32_t QvDeviceManager::ListDevices(const AcquireRequest& request, DeviceList& out) {
  ClearDeviceList(out);
  if (!UnreadableConfigs().empty()) {
    DebugPrint(kLevelError, "%s a configuration file could not be read; no device is looked for.\n", kAcquire);
    return kStatusConfigUnreadable;
  }
  switch (request.deviceType) {
    case kDeviceTypeHub:
    case kDeviceTypeMarkedHub: CollectHubDevices(request, out); break;
    case kDeviceTypeBillboard: CollectBillboardDevices(request, out); break;
    default: break;
  }
  if (out.size() >= 2) SortByLocation(out);
  m_debug.Print(kLevelDetail, "%s AcquireDevice:%u", kAcquire, static_cast<unsigned>(out.size()));

  // A negative component index is treated like 8 or more: no component filter.
  const bool componentFilter = request.componentIndex >= 0 && request.componentIndex < kAnyComponent;
  for (auto it = out.begin(); it != out.end();) {
    DeviceEntry* e = *it;
    const bool wrongType = request.deviceType != kDeviceTypeHub && request.deviceType != e->record->deviceType;
    const bool missingComponent =
        !wrongType && componentFilter && !(e->componentFlags & (1u << request.componentIndex));
    if (wrongType || missingComponent) {
      delete e;
      it = out.erase(it);
    } else {
      ++it;
    }
  }
  if (out.empty()) return kStatusNoDevice;

  if (request.matchMode == kMatchTargetDevices) {
    DeviceList rest;
    m_pTargetDevices->MatchTargetDevices(out, rest);
    ClearDeviceList(rest);
  }
  m_debug.Print(kLevelTrace, "%s MatchDevice:%u", kAcquire, static_cast<unsigned>(out.size()));
  return out.empty() ? kStatusNoDevice : 0;
}

}  // namespace qvl
