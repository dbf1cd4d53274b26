// Vendor requests of the firmware-update machinery, carried by the hub
// access object. No command of the programs uses them.
#pragma once
#include <cstdint>

namespace qvl {

class CIspEx;
struct DeviceEntry;

class HubVendorCommand {
 public:
  explicit HubVendorCommand(CIspEx* isp) : m_pIsp(isp) {}
  virtual ~HubVendorCommand() = default;

  std::uint32_t EnterIspMode(std::uint8_t mode);
  std::uint32_t ExitIspMode();
  std::uint32_t AutoHotPlug();
  std::uint32_t WaitFlashRegisterStatus(std::uint32_t limitMs);
  std::uint32_t BridgeI2cSlaveQvHub();
  // Unlocks the SPI flash when the hub reports it locked; identifying the
  // flash belongs to the update machinery, which this system does not have.
  std::uint32_t LockGpioSpiFlash();
  std::uint32_t WriteFlashUnprotected();
  // Any other vendor request, carried by CIspEx::SendControlRequest (the PD
  // controller's I2C bridge reads).
  std::uint32_t ControlRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                               std::uint16_t wIndex, std::uint8_t* data, std::uint16_t wLength);

  CIspEx* m_pIsp;
  DeviceEntry* m_pEntry = nullptr;
  bool m_bAltRequestCodes = false;

 private:
  std::uint8_t Command() const { return m_bAltRequestCodes ? 0xA1 : 0x81; }
  std::uint8_t Read() const { return m_bAltRequestCodes ? 0xA2 : 0x82; }
};

}  // namespace qvl
