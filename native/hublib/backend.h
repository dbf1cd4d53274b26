// The hub library's platform seam on Linux: this PC's USB tree (sysfs)
// described for the Windows model, which answers the device, file and
// profile calls as Windows does, with the devices' own answers over usbfs;
// the system's clock, thread id and paths (in POSIX form). What Linux does
// not have (starting programs, power requests, the registry, WinUSB) fails
// with the Windows error ERROR_NOT_SUPPORTED.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "native/common/linux_os.h"
#include "native/hublib/usbfs_source.h"
#include "native/hublib/windows_view.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/winusb.h"
#include "winmodel/model.h"

namespace qvl::native {

class HubPc : public wm::ModelSeams, public plat::WinUsb {
 public:
  // Reads this PC's USB tree through `os` and makes it the platform of
  // plat::Sys(), Fs(), Dev(), Sh(), Prof() and Usb(). What could not be read
  // is added to `problems`; what the model cannot take, to `leftOut`.
  static HubPc& Start(Os& os, std::vector<SysfsProblem>& problems, std::vector<LeftOut>& leftOut);
  // The platform Start made.
  static HubPc& Get();

  // A PC of these nodes, whose devices answer through `descriptors`.
  HubPc(std::vector<wm::Node> nodes, UsbfsDescriptors descriptors);
  ~HubPc() override;

  const UsbfsDescriptors& Descriptors() const { return descriptors_; }

  // plat::Devices: where /sys could not list the USB devices at all (a
  // system without USB), the hubs cannot be listed either: the class's set
  // fails with that error, as Windows fails a list it cannot make, rather
  // than being an empty one, which reads as no hub attached.
  std::uint32_t GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, plat::DevInfoSet& out) override;

  // plat::System: the clock, the thread, the paths
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;
  plat::SystemTime GetLocalTime() override;
  plat::SystemTime GetSystemTime() override;
  std::uint32_t GetComputerName(std::wstring& name) override;
  std::uint32_t GetCurrentThreadId() override;
  std::wstring GetModuleFileName() override;
  std::wstring GetCurrentDirectory() override;

  // plat::Shell: processes and power requests
  std::uint32_t ShellExecuteEx(const plat::ShellExecuteInfo& info, std::uint64_t& instance,
                               plat::Handle& process) override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const plat::Handle* handles, bool waitAll,
                                          std::uint32_t milliseconds, std::uint32_t wakeMask,
                                          std::uint32_t& error) override;
  bool PeekAndDispatchMessage() override;
  std::uint32_t GetExitCodeProcess(plat::Handle process, std::uint32_t& exitCode) override;
  std::uint32_t SetThreadExecutionState(std::uint32_t flags) override;

  // plat::WinUsb
  std::uint32_t WinUsbInitialize(plat::Handle file, plat::WinUsbHandle& out) override;
  std::uint32_t WinUsbFree(plat::WinUsbHandle h) override;
  std::uint32_t WinUsbQueryDeviceInformation(plat::WinUsbHandle h, std::uint32_t type, void* buffer,
                                             std::uint32_t& length) override;
  std::uint32_t WinUsbQueryInterfaceSettings(plat::WinUsbHandle h, std::uint8_t alternate,
                                             plat::InterfaceDescriptor& out) override;
  std::uint32_t WinUsbQueryPipe(plat::WinUsbHandle h, std::uint8_t alternate, std::uint8_t pipeIndex,
                                plat::PipeInformation& out) override;
  std::uint32_t WinUsbSetPowerPolicy(plat::WinUsbHandle h, std::uint32_t policy, const void* value,
                                     std::uint32_t length) override;
  std::uint32_t WinUsbControlTransfer(plat::WinUsbHandle h, const plat::SetupPacket& setup, void* buffer,
                                      std::uint32_t length, std::uint32_t& transferred) override;

 protected:
  wm::Model& Current() override { return model_; }

 private:
  wm::Monitor monitor_;  // nobody watches a real PC
  wm::Model model_;
  UsbfsDescriptors descriptors_;
  std::uint32_t listError_ = 0;
};

}  // namespace qvl::native
