// The filter driver's device list and identifier answers, decoded by byte
// offset. The driver is outside input: every reader here stays within the
// bytes it returned.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver_layouts.h"

namespace qvl {

// One device of the driver's list (QvUsbDevice).
struct QvUsbDevice {
  std::uint32_t handle = 0;
  std::uint16_t QVDevType = 0;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  std::uint16_t bcdDev = 0;
  std::uint16_t bcdUSB = 0;
  std::uint8_t byte14 = 0;
};

// A device list (QvUsbDevEnum): DevNum is the number of records.
struct QvUsbDevEnum {
  std::uint32_t SerialNo = 0;
  std::uint32_t DevNum = 0;
  std::vector<QvUsbDevice> records;
};

QvUsbDevice ReadDeviceRecord(const std::uint8_t* p);
void WriteDeviceRecord(std::uint8_t* p, const QvUsbDevice& r);

// The most records a list may claim: far more than any PC has USB devices,
// few enough that the buffer for them stays small.
constexpr std::uint32_t kMaxDriverDevices = 0x10000;

// Bytes of a list of `count` records; 0 when the count is beyond kMaxDriverDevices.
std::uint32_t DeviceListSize(std::uint32_t count);

// The answer to QV_IOCTL_ENUM_DEVICES (`returned` bytes of `data`). False
// when it claims more records than the `expected` the buffer was sized for,
// or returned fewer bytes than its records need.
bool ParseDeviceList(const std::uint8_t* data, std::uint32_t returned, std::uint32_t expected, QvUsbDevEnum& out);

// The text of an identifier answer: at most `room` bytes from the text
// offset, within the `returned` bytes, up to the first NUL. False when the
// answer does not reach the text.
bool ReadIdText(const std::uint8_t* buffer, std::uint32_t returned, std::uint32_t room, std::string& out);

}  // namespace qvl
