// The WinUSB transport to PD controllers and billboard devices: the search
// by interface GUID, VID and PID, the process-wide table of opened devices,
// the vendor control requests on endpoint 0 and the small sequences built on
// them (status check, model check, ADC check, firmware version text).
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "platform/winusb.h"

namespace qvl {

constexpr int kMaxPdDevices = 16;
constexpr std::size_t kPdPathSize = 260;

// Status codes of the PD transport and controllers.
constexpr std::uint32_t kStatusAdcOutOfRange = 0xE0002406;
constexpr std::uint32_t kStatusPdSearchFailed = 0xE0002401;
constexpr std::uint32_t kStatusSetToSinkStopped = 0x70002003;

// The process-wide table of opened WinUSB PD devices (plain globals).
struct PdDeviceTable {
  char paths[kMaxPdDevices][kPdPathSize] = {};  // in order of discovery, upper-cased
  plat::Handle files[kMaxPdDevices];             // at the position of their path
  plat::WinUsbHandle winusb[kMaxPdDevices] = {};  // packed: slot k is the k-th device opened completely
  std::uint8_t speed[kMaxPdDevices] = {};
  std::uint8_t bulkIn[kMaxPdDevices] = {};
  std::uint8_t bulkOut[kMaxPdDevices] = {};
  std::uint8_t interrupt[kMaxPdDevices] = {};
  bool opened = false;

  PdDeviceTable() {
    for (auto& f : files) f = plat::kInvalidHandle;
  }
};
PdDeviceTable& PdDevices();

// The interface GUID of the search: the maker's before Windows 8.1, else
// GUID_DEVINTERFACE_USB_DEVICE; `osCode` is 5 to 9 as logged.
plat::Guid PdInterfaceGuid(int* osCode = nullptr);

// Fills the table's paths with the devices of that VID and PID (at most 16);
// 0, or the Windows error code.
std::uint32_t FindPdDevicePaths(int& count, std::uint16_t vid, std::uint16_t pid);
// Searches and opens the devices once; `count` gets the devices opened
// completely. An opened table is left as it is (count not written).
bool OpenPdDevices(int& count, std::uint16_t vid, std::uint16_t pid);
void ClosePdDevices();
// The first table position whose path holds `instanceId` ("\" read as "#"),
// or -1.
int FindPdDeviceIndex(const std::string& instanceId);
// The WinUSB handle of table slot `n`, INVALID_HANDLE_VALUE outside the table.
plat::WinUsbHandle PdWinUsbHandle(int n);

// The control requests: true when the transfer succeeded (a device-to-host
// answer shorter than asked for counts as failed).
bool ReadSpiSfr(plat::WinUsbHandle h, std::uint8_t& status);
bool ReadxData(plat::WinUsbHandle h, std::uint8_t& model);
bool ReadSpiFlash(plat::WinUsbHandle h, std::uint8_t a, std::uint8_t b, std::uint8_t* buffer);  // 4096 bytes
bool ReadCode(plat::WinUsbHandle h, std::uint16_t address, std::uint16_t length, std::uint8_t* buffer);
bool ReadAdcBytes(plat::WinUsbHandle h, std::uint8_t (&adc)[6]);
bool GetPDtoSinkStatus_WinUSB(plat::WinUsbHandle h, std::uint8_t& status);
bool WriteSpiFlash(plat::WinUsbHandle h, std::uint8_t a, std::uint8_t b, std::uint16_t length,
                   const std::uint8_t* buffer);
bool EraseSpiFlash(plat::WinUsbHandle h, std::uint8_t a);
bool SoftwareReset(plat::WinUsbHandle h, std::uint8_t a);
bool SetPDtoSink_WinUSB(plat::WinUsbHandle h);

// 0 code memory, 1 or 2 SPI flash (status 2 or 3), -1 any other status or
// three failed reads, 500 ms apart.
int CheckPdStatus(plat::WinUsbHandle h);
// The model check: up to 10 reads, 500 ms apart; true when bits 0 and 1 of
// the model byte are clear.
bool ReadxData(plat::WinUsbHandle h);
// 0 (and the controller reset) when the ADC bytes are within their limits,
// else 0xE0002406.
std::uint32_t ReadAdc(plat::WinUsbHandle h);
// The firmware identification text (and, from SPI flash, the two version
// bytes); 1 on success, 0 on failure. `text` holds 128 bytes.
int GetCurrentFwVersion(plat::WinUsbHandle h, char* text, std::uint8_t (&version)[2]);

// The identification masks: 'x' matches any byte.
extern const char kCodeMemoryMask[17];
extern const char kSpiFlashMask[17];
// The first position where `data` differs from `mask`, or -1.
int MaskMismatch(const std::uint8_t* data, const char* mask);

}  // namespace qvl
