// The PD controller's answers as the billboard sequence and the version read
// take them, with every answer from the fuzz data: WinUSB initialisation,
// the status, model, ADC and set-to-sink bytes (short, failed or wrong), the
// identification texts and version bytes, and the PD device search.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "access/isp.h"
#include "diag/debug_log.h"
#include "discovery/records.h"
#include "pd/pd_ctrl.h"
#include "pd/pd_transport.h"
#include "seam/fuzz_input.h"
#include "seam/fuzz_pc.h"
#include "settings/hub_ini_setting.h"
#include "targets/target_firmware_checker.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvl::fuzz::SilenceStdout();
  qvl::DebugLog().debugLevel = 0xFFFFFFFF;
  // The process-wide objects are made once, from no data at all.
  qvl::fuzz::Begin(nullptr, 0);
  qvl::CIspEx::GetInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::Begin(data, size);
  // The first byte chooses the settings: ADC check, skipped set-to-sink,
  // the block switch.
  const std::uint8_t mode = qvl::fuzz::In().Byte();
  qvl::HubIniSetting& s = qvl::HubIniSetting::GetInstance();
  s.SetDefaults();
  s.ReadADC = (mode & 1) != 0;
  s.SkipSetPdToSinkProcess = (mode & 2) != 0;
  s.BlockOldSetPdToSinkFail = (mode & 4) == 0;

  qvl::DeviceEntry entry;
  entry.record = new qvl::QvDevInfo;
  std::strcpy(entry.record->instanceId, "USB\\VID_3C4E&PID_0F01\\7&1");
  std::strcpy(entry.record->interfacePath, "\\\\?\\usb#vid_3c4e&pid_0f01#7&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  entry.record->descriptor.idVendor = 0x3C4E;
  entry.record->descriptor.idProduct = 0x0F01;
  entry.record->deviceType = 1;
  qvl::HandleBillboardDevice(entry);

  // The version read: the search and opening of the PD devices, then the
  // identification of the one found.
  qvl::QvPdCtrl ctrl;
  qvl::FwVersionRecord version;
  ctrl.GetFwVersion(&entry, version);
  char text[128];
  std::uint8_t bytes[2] = {0, 0};
  qvl::GetCurrentFwVersion(qvl::PdWinUsbHandle(0), text, bytes);
  if (std::strlen(text) > 32) __builtin_trap();  // at most 32 characters of a text
  qvl::ClosePdDevices();
  qvl::PdDevices() = qvl::PdDeviceTable{};
  s.SetDefaults();
  return 0;
}
