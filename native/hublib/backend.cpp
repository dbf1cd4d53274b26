/*
 * Builds the process's single HubPc from the USB tree in sysfs and answers the platform calls that
 * need the real system rather than the Windows model. Start reads the devices, has them described
 * as model nodes plus a map of usbfs nodes, and stores the PC that Get then hands out, so Start
 * has to come first. Clock, thread and path calls go straight to Linux. Process, power and WinUSB
 * calls give fixed answers without touching the system.
 */
#include "native/hublib/backend.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/status.h"
#include "winmodel/errno_map.h"
#include "winmodel/text.h"

namespace qvl::native {

namespace {

std::unique_ptr<HubPc>& Platform() {
  static std::unique_ptr<HubPc> pc;
  return pc;
}

}  // namespace

// A second call replaces the stored PC and destroys the earlier one, so references from before it
// must not be kept.
HubPc& HubPc::Start(Os& os, std::vector<SysfsProblem>& problems, std::vector<LeftOut>& leftOut) {
  std::map<std::string, UsbfsNode> nodes;
  // This fills `nodes` and so must be finished before the next statement moves the map into the
  // descriptors.
  std::vector<wm::Node> tree = DescribeUsbTree(ReadUsbDevices(os, problems), nodes, leftOut);
  Platform() = std::make_unique<HubPc>(std::move(tree), UsbfsDescriptors(os, std::move(nodes)));
  // Only a failed listing of the whole bus blocks the hub list; the other kinds cost single
  // devices, and the rest of the tree stays usable.
  for (const SysfsProblem& p : problems)
    if (p.kind == SysfsProblem::kNoListing) Platform()->listError_ = wm::WindowsErrorOf(p.error);
  return *Platform();
}

std::uint32_t HubPc::GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, plat::DevInfoSet& out) {
  if (listError_ != 0) {
    out = plat::kInvalidDevInfoSet;
    return listError_;
  }
  return ModelSeams::GetClassDevs(interfaceClass, flags, out);
}

// Valid only after Start: the holder is empty until then, and the pointer is not checked.
HubPc& HubPc::Get() { return *Platform(); }

// The model gets its descriptor source in the body because descriptors_ is declared after model_
// and is not yet built when model_ is.
HubPc::HubPc(std::vector<wm::Node> nodes, UsbfsDescriptors descriptors)
    : model_(wm::PcDescription{{}, std::move(nodes), {}}, monitor_), descriptors_(std::move(descriptors)) {
  model_.hubs.SetDescriptorSource(&descriptors_);
}

// Members are destroyed in reverse order, descriptors_ before model_, so the model's pointer is
// cleared first.
HubPc::~HubPc() { model_.hubs.SetDescriptorSource(nullptr); }

// plat::System: the system's clock, thread and paths (the model's Windows is 10).

void HubPc::Sleep(std::uint32_t milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep writes the
  // remaining time back into `left`, so the loop sleeps only the rest.
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Milliseconds since the system started, as Windows counts them: 32 bits that wrap.
std::uint32_t HubPc::GetTickCount() {
  // CLOCK_BOOTTIME goes on counting while the system is suspended, unlike CLOCK_MONOTONIC.
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // The sum is made in 64 bits and cut to 32 only at the end, so it wraps after about 49.7 days; 5
  // s and 250000000 ns give 5250.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
}

namespace {

// The system's time now, broken down by `breakDown` (localtime_r or gmtime_r).
plat::SystemTime Now(tm* (*breakDown)(const time_t*, tm*)) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm t{};
  breakDown(&now.tv_sec, &t);
  return wm::Windows::SystemTimeOf(t, static_cast<unsigned>(now.tv_nsec / 1000000));
}

}  // namespace

plat::SystemTime HubPc::GetLocalTime() { return Now(::localtime_r); }
plat::SystemTime HubPc::GetSystemTime() { return Now(::gmtime_r); }

// The host name, as uname gives it (gethostname).
std::uint32_t HubPc::GetComputerName(std::wstring& name) {
  // Zeroed, and passed one byte short, so the name ends in a null even if gethostname cuts it off.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return wm::WindowsErrorOf(errno);
  name = wm::AnsiToWideLatin1(buf);
  return 0;
}

std::uint32_t HubPc::GetCurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

std::wstring HubPc::GetModuleFileName() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? wm::AnsiToWideLatin1(std::string(buf, static_cast<std::size_t>(n))) : std::wstring();
}

std::wstring HubPc::GetCurrentDirectory() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? wm::AnsiToWideLatin1(buf) : std::wstring();
}


// plat::Shell: no program is started, no power request is made.
std::uint32_t HubPc::ShellExecuteEx(const plat::ShellExecuteInfo&, std::uint64_t& instance, plat::Handle& process) {
  instance = 0;
  process = plat::kInvalidHandle;
  return win::kErrorNotSupported;
}
std::uint32_t HubPc::MsgWaitForMultipleObjects(std::uint32_t, const plat::Handle*, bool, std::uint32_t, std::uint32_t,
                                               std::uint32_t& error) {
  error = win::kErrorInvalidHandle;
  return plat::kWaitFailed;
}
bool HubPc::PeekAndDispatchMessage() { return false; }
std::uint32_t HubPc::GetExitCodeProcess(plat::Handle, std::uint32_t&) { return win::kErrorInvalidHandle; }
// Windows returns the previous state on success and zero on failure, so callers read this as a
// refused request.
std::uint32_t HubPc::SetThreadExecutionState(std::uint32_t) { return 0; }

// plat::WinUsb: no device is bound to WinUSB here.
std::uint32_t HubPc::WinUsbInitialize(plat::Handle, plat::WinUsbHandle&) { return win::kErrorNotSupported; }
// WinUsbInitialize hands out no handle, so whatever handle reaches this call or the ones below is
// invalid.
std::uint32_t HubPc::WinUsbFree(plat::WinUsbHandle) { return win::kErrorInvalidHandle; }
std::uint32_t HubPc::WinUsbQueryDeviceInformation(plat::WinUsbHandle, std::uint32_t, void*, std::uint32_t&) {
  return win::kErrorInvalidHandle;
}
std::uint32_t HubPc::WinUsbQueryInterfaceSettings(plat::WinUsbHandle, std::uint8_t, plat::InterfaceDescriptor&) {
  return win::kErrorInvalidHandle;
}
std::uint32_t HubPc::WinUsbQueryPipe(plat::WinUsbHandle, std::uint8_t, std::uint8_t, plat::PipeInformation&) {
  return win::kErrorInvalidHandle;
}
std::uint32_t HubPc::WinUsbSetPowerPolicy(plat::WinUsbHandle, std::uint32_t, const void*, std::uint32_t) {
  return win::kErrorInvalidHandle;
}
std::uint32_t HubPc::WinUsbControlTransfer(plat::WinUsbHandle, const plat::SetupPacket&, void*, std::uint32_t,
                                           std::uint32_t&) {
  return win::kErrorInvalidHandle;
}

}  // namespace qvl::native
