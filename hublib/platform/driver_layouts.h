// The maker's USB filter driver ("\\\\.\\qvusbflt"): its control codes and the
// byte layouts of its buffers (little-endian, no gaps). Portable code and the
// simulated driver both read and write them by offset with platform/bytes.h.
#pragma once
#include <cstdint>

namespace qvl::drv {

// Buffered-method codes of device type 0x22, any access.
constexpr std::uint32_t kIoctlGetDeviceNum = 0x222000;    // QV_IOCTL_GET_DEVICE_NUM
constexpr std::uint32_t kIoctlEnumDevices = 0x222004;     // QV_IOCTL_ENUM_DEVICES
constexpr std::uint32_t kIoctlUsbRequest = 0x222008;      // QV_IOCTL_USB_REQUEST
constexpr std::uint32_t kIoctlGetInstanceId = 0x222024;   // QV_IOCTL_GET_INSTANCE_ID
constexpr std::uint32_t kIoctlGetContainerId = 0x22202C;  // QV_IOCTL_GET_CONTAINER_ID

// QvUsbDevEnum: a header, then DevNum records.
namespace dev_enum {
constexpr std::uint32_t kSerialNo = 0;
constexpr std::uint32_t kDevNum = 4;
constexpr std::uint32_t kRecords = 8;
constexpr std::uint32_t kHeaderBuffer = 23;  // what QV_IOCTL_GET_DEVICE_NUM is given
}  // namespace dev_enum

// QvUsbDevice.
namespace record {
constexpr std::uint32_t kHandle = 0;
constexpr std::uint32_t kType = 4;
constexpr std::uint32_t kVid = 6;
constexpr std::uint32_t kPid = 8;
constexpr std::uint32_t kBcdDev = 10;
constexpr std::uint32_t kBcdUsb = 12;
constexpr std::uint32_t kByte14 = 14;
constexpr std::uint32_t kSize = 15;
}  // namespace record

// The request buffer of QV_IOCTL_USB_REQUEST: header, setup packet, data.
namespace request {
constexpr std::uint32_t kSerialNo = 0;
constexpr std::uint32_t kHandle = 4;
constexpr std::uint32_t kBmRequestType = 8;
constexpr std::uint32_t kBRequest = 9;
constexpr std::uint32_t kWValue = 10;
constexpr std::uint32_t kWIndex = 12;
constexpr std::uint32_t kWLength = 14;
constexpr std::uint32_t kData = 16;
}  // namespace request

// The identifier buffers of QV_IOCTL_GET_CONTAINER_ID and _GET_INSTANCE_ID.
namespace id_buffer {
constexpr std::uint32_t kHandle = 4;
constexpr std::uint32_t kRoom = 8;
constexpr std::uint32_t kText = 12;
constexpr std::uint32_t kContainerRoom = 40;
constexpr std::uint32_t kContainerSize = 52;
constexpr std::uint32_t kInstanceRoom = 260;
constexpr std::uint32_t kInstanceSize = 272;
}  // namespace id_buffer

}  // namespace qvl::drv
