// The platform seam: WinUSB (WinUsb_...), the control transfers to PD
// controllers and billboard devices. Each call returns a Windows error code
// (0 for success); the Win32 backend loads winusb.dll at run time, and a
// missing library or function answers ERROR_MOD_NOT_FOUND (126) or
// ERROR_PROC_NOT_FOUND (127).
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace qvl::plat {

// A WINUSB_INTERFACE_HANDLE; 0 is none.
using WinUsbHandle = std::uint64_t;

constexpr std::uint32_t kErrorModNotFound = 126;

// WinUsb_QueryDeviceInformation information type.
constexpr std::uint32_t kWinUsbDeviceSpeed = 1;
// WinUsb_SetPowerPolicy policy type.
constexpr std::uint32_t kWinUsbAutoSuspend = 0x81;

// USBD_PIPE_TYPE.
constexpr std::uint32_t kPipeControl = 0;
constexpr std::uint32_t kPipeIsochronous = 1;
constexpr std::uint32_t kPipeBulk = 2;
constexpr std::uint32_t kPipeInterrupt = 3;

// WINUSB_SETUP_PACKET.
struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// The USB_INTERFACE_DESCRIPTOR fields the library reads.
struct InterfaceDescriptor {
  std::uint8_t bInterfaceNumber = 0;
  std::uint8_t bAlternateSetting = 0;
  std::uint8_t bNumEndpoints = 0;
  std::uint8_t bInterfaceClass = 0;
};

// WINUSB_PIPE_INFORMATION.
struct PipeInformation {
  std::uint32_t pipeType = 0;
  std::uint8_t pipeId = 0;
  std::uint16_t maximumPacketSize = 0;
  std::uint8_t interval = 0;
};

class WinUsb {
 public:
  virtual ~WinUsb() = default;

  // WinUsb_Initialize on a device file handle.
  virtual std::uint32_t WinUsbInitialize(Handle file, WinUsbHandle& out) = 0;
  virtual std::uint32_t WinUsbFree(WinUsbHandle h) = 0;
  // WinUsb_QueryDeviceInformation: `length` in, the bytes written out.
  virtual std::uint32_t WinUsbQueryDeviceInformation(WinUsbHandle h, std::uint32_t type, void* buffer,
                                                     std::uint32_t& length) = 0;
  virtual std::uint32_t WinUsbQueryInterfaceSettings(WinUsbHandle h, std::uint8_t alternate,
                                                     InterfaceDescriptor& out) = 0;
  virtual std::uint32_t WinUsbQueryPipe(WinUsbHandle h, std::uint8_t alternate, std::uint8_t pipeIndex,
                                        PipeInformation& out) = 0;
  virtual std::uint32_t WinUsbSetPowerPolicy(WinUsbHandle h, std::uint32_t policy, const void* value,
                                             std::uint32_t length) = 0;
  // WinUsb_ControlTransfer on the default pipe, without OVERLAPPED.
  virtual std::uint32_t WinUsbControlTransfer(WinUsbHandle h, const SetupPacket& setup, void* buffer,
                                              std::uint32_t length, std::uint32_t& transferred) = 0;
};

WinUsb& Usb();

}  // namespace qvl::plat
