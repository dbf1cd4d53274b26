#include "targets/target_firmware_checker.h"

#include <cstring>

#include "access/isp.h"
#include "diag/debug_log.h"
#include "pd/billboard_ctrl.h"
#include "pd/pd_transport.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/winusb.h"
#include "targets/ini_reader.h"

namespace qvl {

namespace {

constexpr std::uint32_t kFileAttributeNormal = 0x80;

// The driver's selected hubs are in the driver's order, not the list's: the
// hub is found there by its instance id, and nothing is sent to a hub whose
// identity did not match.
std::int32_t SwitchHub(const DeviceEntry& entry) {
  CIspEx& isp = CIspEx::GetInstance();
  isp.ReopenDriver();
  const HubChoice hub{-1, entry.record, entry.companion};
  if (isp.FindSelectedHub(hub.hub, hub.companion) < 0) {
    DebugPrint(kLevelError, "CheckTargetFirmware() hub %s is not among the driver's hubs; nothing sent.\n",
               FieldText(entry.record->instanceId).c_str());
    return -1;
  }
  isp.ModifyHubIspMode(hub);
  return isp.CheckHubMode(hub);
}

}  // namespace

TargetFirmwareChecker& TargetFirmwareChecker::GetInstance() {
  static TargetFirmwareChecker instance;
  return instance;
}

void TargetFirmwareChecker::LoadTargetFirmware(const std::wstring& path) {
  FirmwareVersion = 0;
  Loaded = false;
  IniDocument doc;
  ReadIniFile(doc, path);
  char name[16];
  std::snprintf(name, sizeof name, "Dev%d", 1);
  const IniSection* section = doc.FindSection(name);
  if (!section) return;
  FirmwareVersion = GetIniHex(*section, "FirmwareVersion", 0);
  BillboardToMaskCode = GetIniInt(*section, "BillboardToMaskCode", 0);
  Loaded = true;
}

std::int32_t TargetFirmwareChecker::CheckTargetFirmware(DeviceList& list) {
  if (!Loaded) return -1;
  std::int32_t r = -1;
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i) {
    const DeviceEntry* e = list[i];
    if (!e || !e->record) continue;
    if (e->record->deviceType == kDeviceTypeHub) {
      const std::uint32_t version = (e->componentFlags & (1u << kSlotHub)) ? e->slots[kSlotHub][0] : 0xFFFFFFFF;
      if (version != FirmwareVersion) continue;
      // Its type and mode were not read whole: whether it may be switched,
      // and how, is not known.
      if (e->Hub() && e->Hub()->identityIncomplete) {
        DebugPrint(kLevelError, "CheckTargetFirmware() hub %s: identification not read whole; nothing sent.\n",
                   FieldText(e->record->instanceId).c_str());
        LeftAlone.push_back(FieldText(e->record->instanceId));
        continue;
      }
      r = SwitchHub(*e);
    } else if (e->record->deviceType == kDeviceTypeBillboard && BillboardToMaskCode == 1) {
      r = static_cast<std::int32_t>(HandleBillboardDevice(*e));
    }
  }
  return r;
}

std::uint32_t HandleBillboardDevice(const DeviceEntry& entry) {
  const UsbDevInfo& record = *entry.record;
  QvBillboardCtrl ctrl;
  auto& usb = plat::Usb();
  plat::Handle file = plat::kInvalidHandle;
  // A device that cannot be opened fails WinUsb_Initialize on the invalid handle.
  plat::Fs().CreateFile(plat::Sys().AnsiToWide(FieldText(record.interfacePath)),
                        plat::kGenericRead | plat::kGenericWrite, plat::kFileShareRead | plat::kFileShareWrite,
                        plat::kOpenExisting, kFileAttributeNormal | plat::kFileFlagOverlapped, file);
  plat::WinUsbHandle h = 0;
  if (usb.WinUsbInitialize(file, h) != 0) {
    DebugPrint(kLevelError, "Initialize WinUSB device fail!\n");
    return kStatusBillboardNotHandled;
  }
  const int n = FindPdDeviceIndex(FieldText(record.instanceId));
  const std::uint8_t off = 0;
  usb.WinUsbSetPowerPolicy(h, plat::kWinUsbAutoSuspend, &off, 1);
  // Only a failed status check and a result of 0 release the device; on the
  // other ways out it stays open until the process ends.
  auto release = [&] {
    usb.WinUsbFree(h);
    plat::Fs().CloseHandle(file);
  };
  if (!ReadxData(h)) {
    DebugPrint(kLevelError | kLevelConsole, "ERROR! CheckD1D2Model Failed!\n");
    return kStatusBillboardNotHandled;
  }
  if (CheckPdStatus(h) == 0) {
    release();
    return kStatusBillboardNotHandled;
  }
  std::uint32_t result = 0;
  if (ctrl.m_bReadAdc) {
    result = ReadAdc(h);
  } else if (ctrl.m_bSkipSetPdToSinkProcess) {
    SoftwareReset(h, 4);
  } else {
    // Seconds; a wait past what Sleep takes (49 days) is cut there, not wrapped.
    const std::uint64_t ms = std::uint64_t{ctrl.m_dwDelayTimeBeforePDSetToSink} * 1000;
    plat::Sys().Sleep(static_cast<std::uint32_t>(ms < 0xFFFFFFFEu ? ms : 0xFFFFFFFEu));
    result = ctrl.SetPDtoSink(h, n, record.descriptor.idVendor, record.descriptor.idProduct);
  }
  if (result == 0) release();
  return result;
}

}  // namespace qvl
