// The WinUSB calls of the product's platform. winusb.dll is loaded from the
// system directory at run time, once, and its functions looked up once: a PC
// without it (or without one of its functions) answers ERROR_MOD_NOT_FOUND or
// ERROR_PROC_NOT_FOUND instead of refusing to start the program.
#include <windows.h>
#include <winusb.h>

#include <cstddef>
#include <cstdint>

#include "platform/win32/convert.h"
#include "platform/win32/system_library.h"
#include "platform/winusb.h"

namespace qvl::plat {
namespace {

// The setup packet goes to the device as the eight bytes of a USB control request, so its size and
// field places must hold.
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8, "WINUSB_SETUP_PACKET");
static_assert(offsetof(WINUSB_SETUP_PACKET, Value) == 2 && offsetof(WINUSB_SETUP_PACKET, Length) == 6,
              "WINUSB_SETUP_PACKET fields");
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9, "USB_INTERFACE_DESCRIPTOR");
static_assert(ERROR_MOD_NOT_FOUND == kErrorModNotFound, "module not found");
// These numbers pass between callers and WinUSB untranslated, so the portable constants must equal
// the SDK's.
static_assert(AUTO_SUSPEND == kWinUsbAutoSuspend && DEVICE_SPEED == kWinUsbDeviceSpeed, "WinUSB constants");
static_assert(UsbdPipeTypeBulk == kPipeBulk && UsbdPipeTypeInterrupt == kPipeInterrupt, "pipe types");

using win32::FromHandle;

using InitializeFn = BOOL(WINAPI*)(HANDLE, PWINUSB_INTERFACE_HANDLE);
using FreeFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE);
using QueryDeviceInformationFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, ULONG, PULONG, PVOID);
using QueryInterfaceSettingsFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR, PUSB_INTERFACE_DESCRIPTOR);
using QueryPipeFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, PWINUSB_PIPE_INFORMATION);
using SetPowerPolicyFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, ULONG, ULONG, PVOID);
using ControlTransferFn = BOOL(WINAPI*)(WINUSB_INTERFACE_HANDLE, WINUSB_SETUP_PACKET, PUCHAR, ULONG, PULONG,
                                        LPOVERLAPPED);

// The library and its functions, looked up on first use.
struct Functions {
  // Stays 0 when winusb.dll loaded; a null pointer below then means that the library lacks just
  // that function.
  DWORD loadError = 0;  // why the library is missing
  InitializeFn initialize = nullptr;
  FreeFn free = nullptr;
  QueryDeviceInformationFn queryDeviceInformation = nullptr;
  QueryInterfaceSettingsFn queryInterfaceSettings = nullptr;
  QueryPipeFn queryPipe = nullptr;
  SetPowerPolicyFn setPowerPolicy = nullptr;
  ControlTransferFn controlTransfer = nullptr;
};

// The first call loads the library and looks up the functions, once even when threads race for it.
// The outcome is final for the process, a failure too: later calls do not try again.
const Functions& Winusb() {
  static const Functions functions = [] {
    static const win32::SystemLibrary library(L"winusb.dll");
    Functions f;
    f.loadError = library.Error();
    // The error of each lookup is dropped, since the null pointer is enough for Missing to work it
    // out later.
    DWORD unused = 0;
    f.initialize = library.Function<InitializeFn>("WinUsb_Initialize", unused);
    f.free = library.Function<FreeFn>("WinUsb_Free", unused);
    f.queryDeviceInformation = library.Function<QueryDeviceInformationFn>("WinUsb_QueryDeviceInformation", unused);
    f.queryInterfaceSettings = library.Function<QueryInterfaceSettingsFn>("WinUsb_QueryInterfaceSettings", unused);
    f.queryPipe = library.Function<QueryPipeFn>("WinUsb_QueryPipe", unused);
    f.setPowerPolicy = library.Function<SetPowerPolicyFn>("WinUsb_SetPowerPolicy", unused);
    f.controlTransfer = library.Function<ControlTransferFn>("WinUsb_ControlTransfer", unused);
    return f;
  }();
  return functions;
}

// The error of a call whose function is missing: the library's, or
// ERROR_PROC_NOT_FOUND.
template <class Fn>
std::uint32_t Missing(Fn fn) {
  // Zero tells the caller that the function can be used. On a PC without winusb.dll the answer is
  // loadError, 126; with the library loaded but the function null it is 127.
  if (fn) return 0;
  return Winusb().loadError ? static_cast<std::uint32_t>(Winusb().loadError) : ERROR_PROC_NOT_FOUND;
}

// Portable code carries a handle as 64 bits. On a 32-bit build the cast keeps the lower half,
// which loses nothing of a value that WinUsbInitialize widened.
WINUSB_INTERFACE_HANDLE FromUsb(WinUsbHandle h) {
  return reinterpret_cast<WINUSB_INTERFACE_HANDLE>(static_cast<std::uintptr_t>(h));
}

// The call has just run when ok arrives, so GetLastError still holds its error. On success it may
// hold a stale one and is not read.
std::uint32_t Result(BOOL ok) { return ok ? 0 : static_cast<std::uint32_t>(::GetLastError()); }

class Win32WinUsb : public WinUsb {
 public:
  std::uint32_t WinUsbInitialize(Handle file, WinUsbHandle& out) override {
    // Cleared before any check can return, so a failed call leaves 0, which means no handle.
    out = 0;
    const auto fn = Winusb().initialize;
    if (const std::uint32_t e = Missing(fn)) return e;
    WINUSB_INTERFACE_HANDLE h = nullptr;
    if (!fn(FromHandle(file), &h)) return static_cast<std::uint32_t>(::GetLastError());
    out = static_cast<WinUsbHandle>(reinterpret_cast<std::uintptr_t>(h));
    return 0;
  }
  std::uint32_t WinUsbFree(WinUsbHandle h) override {
    const auto fn = Winusb().free;
    if (const std::uint32_t e = Missing(fn)) return e;
    return Result(fn(FromUsb(h)));
  }
  std::uint32_t WinUsbQueryDeviceInformation(WinUsbHandle h, std::uint32_t type, void* buffer,
                                             std::uint32_t& length) override {
    const auto fn = Winusb().queryDeviceInformation;
    if (const std::uint32_t e = Missing(fn)) return e;
    // ULONG and uint32_t are different types even at equal width, so a local takes the buffer size
    // in and the byte count out. It is copied back on failure as well.
    ULONG n = length;
    const BOOL ok = fn(FromUsb(h), type, &n, buffer);
    const std::uint32_t err = Result(ok);
    length = n;
    return err;
  }
  std::uint32_t WinUsbQueryInterfaceSettings(WinUsbHandle h, std::uint8_t alternate,
                                             InterfaceDescriptor& out) override {
    const auto fn = Winusb().queryInterfaceSettings;
    if (const std::uint32_t e = Missing(fn)) return e;
    // WinUSB fills a local first, so out is unchanged when the call fails.
    USB_INTERFACE_DESCRIPTOR d{};
    if (!fn(FromUsb(h), alternate, &d)) return static_cast<std::uint32_t>(::GetLastError());
    out.bInterfaceNumber = d.bInterfaceNumber;
    out.bAlternateSetting = d.bAlternateSetting;
    out.bNumEndpoints = d.bNumEndpoints;
    out.bInterfaceClass = d.bInterfaceClass;
    return 0;
  }
  std::uint32_t WinUsbQueryPipe(WinUsbHandle h, std::uint8_t alternate, std::uint8_t pipeIndex,
                                PipeInformation& out) override {
    const auto fn = Winusb().queryPipe;
    if (const std::uint32_t e = Missing(fn)) return e;
    WINUSB_PIPE_INFORMATION p{};
    // pipeIndex counts the endpoints of the alternate setting from 0; the endpoint address,
    // direction bit included, comes back in PipeId.
    if (!fn(FromUsb(h), alternate, pipeIndex, &p)) return static_cast<std::uint32_t>(::GetLastError());
    out.pipeType = static_cast<std::uint32_t>(p.PipeType);
    out.pipeId = p.PipeId;
    out.maximumPacketSize = p.MaximumPacketSize;
    out.interval = p.Interval;
    return 0;
  }
  std::uint32_t WinUsbSetPowerPolicy(WinUsbHandle h, std::uint32_t policy, const void* value,
                                     std::uint32_t length) override {
    const auto fn = Winusb().setPowerPolicy;
    if (const std::uint32_t e = Missing(fn)) return e;
    // WinUSB takes the length before the value, and the value as a non-const pointer though it is
    // input here, hence the cast.
    return Result(fn(FromUsb(h), policy, length, const_cast<void*>(value)));
  }
  std::uint32_t WinUsbControlTransfer(WinUsbHandle h, const SetupPacket& setup, void* buffer, std::uint32_t length,
                                      std::uint32_t& transferred) override {
    transferred = 0;
    const auto fn = Winusb().controlTransfer;
    if (const std::uint32_t e = Missing(fn)) return e;
    WINUSB_SETUP_PACKET packet{};
    packet.RequestType = setup.requestType;
    packet.Request = setup.request;
    packet.Value = setup.value;
    packet.Index = setup.index;
    // setup.length is the count the device sees, length the size of the buffer; both are passed on
    // as the caller gave them.
    packet.Length = setup.length;
    ULONG n = 0;
    // Without an OVERLAPPED the call returns only when the transfer has ended, so n is final.
    const BOOL ok = fn(FromUsb(h), packet, static_cast<PUCHAR>(buffer), length, &n, nullptr);
    const std::uint32_t err = Result(ok);
    transferred = n;
    return err;
  }
};

}  // namespace

// Created on first use and shared by all callers. It holds no state of its own, and winusb.dll is
// not loaded until a method is called.
WinUsb& Usb() {
  static Win32WinUsb backend;
  return backend;
}

}  // namespace qvl::plat
