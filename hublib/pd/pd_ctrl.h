// The PD controller: one power-delivery controller, reached over WinUSB (a PD
// device of the transport) or through a hub whose vendor requests bridge to
// it over I2C.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "pd/isp_ctrl.h"
#include "platform/winusb.h"

namespace qvl {

class CIspEx;
class HubIniSetting;
class HubVendorCommand;

class QvPdCtrl : public IspCtrl {
 public:
  QvPdCtrl();
  ~QvPdCtrl() override;

  std::uint32_t UpdateFirmware(DeviceEntry* entry) override;
  // The firmware version into out.firmwareVersion: over WinUSB for a record
  // of device type 1, else over the hub's I2C bridge.
  std::uint32_t GetFwVersion(DeviceEntry* entry, FwVersionRecord& out) override;
  std::uint32_t DumpFlash(DeviceEntry* entry, std::vector<std::uint8_t>& out) override;
  std::uint32_t EraseFlash(DeviceEntry* entry) override;
  std::uint32_t Isp(DeviceEntry* entry) override;
  std::uint32_t Reset(DeviceEntry* entry) override;

  // The set-to-sink sequence on PD device `n` (handle `h`): 0, or 0x70002003
  // when it was stopped.
  std::uint32_t SetPDtoSink(plat::WinUsbHandle h, int n, std::uint16_t vid, std::uint16_t pid);
  // The PD count and ISP type through the hub (or from the settings).
  std::uint32_t GetPdCountAndIspType_I2C(std::uint32_t& count, std::int32_t& ispType);

  // Settings, taken at construction.
  bool m_bBlockOldSetPdToSinkFail = true;
  bool m_bSkipSetPdToSinkProcess = false;
  bool m_bSkipPdSlaveAddressChecking = false;
  std::uint32_t m_dwDelayTimeBeforePDEnterISP = 0;
  std::uint32_t m_dwDelayTimeBeforePDSetToSink = 0;
  std::uint32_t m_dwDelayTimeAfterEraseBlock = 0;
  std::uint32_t m_dwDelayTimeAfterEraseBlockStep1 = 0;
  std::uint32_t m_dwPdWriteDelay = 0;
  std::unique_ptr<HubVendorCommand> m_pVendorCommand;
  HubIniSetting* m_pSetting = nullptr;
  std::uint32_t m_updateState[3] = {0, 0, 0};
  bool m_bReadAdc = false;
  CIspEx* m_pIsp = nullptr;
  bool m_bRecovery = false;

 private:
  std::uint32_t GetFwVersionWinUsb(DeviceEntry& entry, FwVersionRecord& out);
  std::uint32_t GetFwVersionI2c(DeviceEntry& entry, FwVersionRecord& out);
  // Serialises the search and opening of PD devices between controllers.
  static std::mutex& SearchLock();
};

// A decimal number's digits read as hexadecimal: 1234 gives 0x1234.
std::uint32_t DecimalDigitsAsHex(std::uint32_t value);

}  // namespace qvl
