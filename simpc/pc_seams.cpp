// The seam table: each call of the platform seam that the Windows model does
// not answer (model.cpp) goes to the part that answers it. The parts check the
// fault hook themselves, where the call's own rules put it.
#include <unistd.h>

#include "simpc/machine.h"
#include "simpc/pc.h"
#include "winmodel/text.h"

namespace qvl::sim {

using plat::DevInfoData;
using plat::DevInfoSet;
using plat::Handle;

// plat::System: the clock, the thread, the program's paths (the Windows part's calls are the model's).
void Pc::Sleep(std::uint32_t milliseconds) { m_->journal.Sleep(milliseconds); }
std::uint32_t Pc::GetTickCount() { return m_->journal.GetTickCount(); }
plat::SystemTime Pc::GetLocalTime() { return m_->journal.GetLocalTime(); }
// The simulated PC's clock keeps UTC: its local time is UTC's.
plat::SystemTime Pc::GetSystemTime() { return m_->journal.GetLocalTime(); }
std::uint32_t Pc::GetComputerName(std::wstring& name) {
  std::uint32_t err;
  if (m_->faults.Fails("GetComputerName", err)) return err;
  name = L"QVSIM-PC";
  return 0;
}
std::uint32_t Pc::GetCurrentThreadId() { return m_->threadId; }
std::wstring Pc::GetModuleFileName() {
  std::wstring p = m_->program;
  if (p.empty()) {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    p = WindowsPath(n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("halvane"));
  }
  return p.substr(0, 260);
}
std::wstring CurrentDirectory() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return L"";
  return WindowsPath(buf).substr(0, 260);
}
std::wstring Pc::GetCurrentDirectory() { return CurrentDirectory(); }

// plat::Devices: the registry part.
std::uint32_t Pc::OpenDevRegKey(DevInfoSet set, const DevInfoData& info, std::uint32_t, std::uint32_t,
                                std::uint32_t keyType, std::uint32_t access, Handle& key) {
  // Scope and profile stop here: the registry part is not given them, so they cannot affect which
  // key is opened.
  return m_->registry.OpenDevRegKey(set, info, keyType, access, key);
}
std::uint32_t Pc::RegQueryValue(Handle key, const std::string& name, std::uint32_t* type, void* data,
                                std::uint32_t* size) {
  // The optional pointers are passed on as they came; what a null one means is for the registry
  // part to decide.
  return m_->registry.RegQueryValue(key, name, type, data, size);
}
std::uint32_t Pc::RegSetValue(Handle key, const std::string& name, std::uint32_t type, const void* data,
                              std::uint32_t size) {
  return m_->registry.RegSetValue(key, name, type, data, size);
}
std::uint32_t Pc::RegCloseKey(Handle key) { return m_->registry.RegCloseKey(key); }

// plat::Shell: the programs part (the version test and system directory are the model's).
std::uint32_t Pc::ShellExecuteEx(const plat::ShellExecuteInfo& info, std::uint64_t& instance, Handle& process) {
  return m_->programs.ShellExecuteEx(info, instance, process);
}
std::uint32_t Pc::MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                            std::uint32_t milliseconds, std::uint32_t wakeMask,
                                            std::uint32_t& error) {
  // The wait's result and its error code travel separately, the latter through the reference, so
  // both must be handed through.
  return m_->programs.MsgWaitForMultipleObjects(count, handles, waitAll, milliseconds, wakeMask, error);
}
bool Pc::PeekAndDispatchMessage() { return m_->programs.PeekAndDispatchMessage(); }
std::uint32_t Pc::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  return m_->programs.GetExitCodeProcess(process, exitCode);
}
std::uint32_t Pc::SetThreadExecutionState(std::uint32_t flags) { return m_->programs.SetThreadExecutionState(flags); }

// plat::WinUsb: the WinUSB part.
std::uint32_t Pc::WinUsbInitialize(Handle file, plat::WinUsbHandle& out) { return m_->winusb.Initialize(file, out); }
// Handles are not checked in this table; the part's result code goes back to the caller unchanged,
// here and in the WinUSB calls below.
std::uint32_t Pc::WinUsbFree(plat::WinUsbHandle h) { return m_->winusb.Free(h); }
std::uint32_t Pc::WinUsbQueryDeviceInformation(plat::WinUsbHandle h, std::uint32_t type, void* buffer,
                                               std::uint32_t& length) {
  return m_->winusb.QueryDeviceInformation(h, type, buffer, length);
}
std::uint32_t Pc::WinUsbQueryInterfaceSettings(plat::WinUsbHandle h, std::uint8_t alternate,
                                               plat::InterfaceDescriptor& out) {
  return m_->winusb.QueryInterfaceSettings(h, alternate, out);
}
std::uint32_t Pc::WinUsbQueryPipe(plat::WinUsbHandle h, std::uint8_t alternate, std::uint8_t pipeIndex,
                                  plat::PipeInformation& out) {
  return m_->winusb.QueryPipe(h, alternate, pipeIndex, out);
}
std::uint32_t Pc::WinUsbSetPowerPolicy(plat::WinUsbHandle h, std::uint32_t policy, const void* value,
                                       std::uint32_t length) {
  return m_->winusb.SetPowerPolicy(h, policy, value, length);
}
std::uint32_t Pc::WinUsbControlTransfer(plat::WinUsbHandle h, const plat::SetupPacket& setup, void* buffer,
                                        std::uint32_t length, std::uint32_t& transferred) {
  // The transferred count is the part's to set through the reference; nothing is preset here.
  return m_->winusb.ControlTransfer(h, setup, buffer, length, transferred);
}

}  // namespace qvl::sim
