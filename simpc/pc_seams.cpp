// The seam table: each call of the platform seam goes to the part that answers
// it. The parts check the fault hook themselves, where the call's own rules put it.
#include <chrono>
#include <thread>

#include "simpc/machine.h"
#include "simpc/pc.h"
#include "simpc/text.h"

namespace qvl::sim {

using plat::DevInfoData;
using plat::DevInfoSet;
using plat::Handle;

// plat::System: the Windows part, the clock.
bool Pc::RtlGetVersion(plat::OsVersion& out) { return m_->windows.RtlGetVersion(out); }
std::uint32_t Pc::IsWow64Process(bool& wow64) { return m_->windows.IsWow64Process(wow64); }
void Pc::Sleep(std::uint32_t milliseconds) {
  m_->journal.Sleep(milliseconds);
  if (realTime_) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
std::uint32_t Pc::GetTickCount() { return m_->journal.GetTickCount(); }
plat::SystemTime Pc::GetLocalTime() { return m_->journal.GetLocalTime(); }
std::uint32_t Pc::GetCurrentThreadId() { return m_->windows.GetCurrentThreadId(); }
std::wstring Pc::GetModuleFileName() { return m_->windows.GetModuleFileName(); }
std::wstring Pc::GetCurrentDirectory() { return Windows::GetCurrentDirectory(); }
std::string Pc::WideToAnsi(const std::wstring& text) { return WideToAnsiLatin1(text); }
std::wstring Pc::AnsiToWide(const std::string& text) { return AnsiToWideLatin1(text); }
std::string Pc::FormatMessage(std::uint32_t code) { return Windows::FormatMessage(code); }

// plat::Files: the files part (device paths and I/O controls included).
std::uint32_t Pc::CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t, Handle& out) {
  return m_->files.CreateFile(path, access, share, disposition, out);
}
std::uint32_t Pc::CloseHandle(Handle h) { return m_->files.CloseHandle(h); }
std::uint32_t Pc::GetFileSize(Handle h, std::uint64_t& size) { return m_->files.GetFileSize(h, size); }
std::uint32_t Pc::SeekToEnd(Handle h) { return m_->files.SeekToEnd(h); }
std::uint32_t Pc::WriteFile(Handle h, const void* data, std::uint32_t size, std::uint32_t& written) {
  return m_->files.WriteFile(h, data, size, written);
}
std::uint32_t Pc::DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                  std::uint32_t outSize, std::uint32_t& returned) {
  return m_->files.DeviceIoControl(h, code, in, inSize, out, outSize, returned);
}
std::uint32_t Pc::FindFirstFile(const std::wstring& pattern, Handle& find, plat::FindData& data) {
  return m_->files.FindFirstFile(pattern, find, data);
}
std::uint32_t Pc::FindNextFile(Handle find, plat::FindData& data) { return m_->files.FindNextFile(find, data); }
void Pc::FindClose(Handle find) { m_->files.FindClose(find); }
std::uint32_t Pc::DeleteFile(const std::wstring& path) { return m_->files.DeleteFile(path); }
std::uint32_t Pc::MoveFile(const std::wstring& from, const std::wstring& to, std::uint32_t flags) {
  return m_->files.MoveFile(from, to, flags);
}
std::uint32_t Pc::CreateDirectory(const std::wstring& path) { return m_->files.CreateDirectory(path); }
std::uint32_t Pc::GetFileAttributes(const std::wstring& path, std::uint32_t& attributes) {
  return m_->files.GetFileAttributes(path, attributes);
}
std::uint32_t Pc::GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes, std::uint64_t& size) {
  return m_->files.GetFileAttributesEx(path, attributes, size);
}
std::FILE* Pc::OpenStream(const std::wstring& path, const wchar_t* mode) { return m_->files.OpenStream(path, mode); }
std::uint32_t Pc::OpenStreamError() { return m_->files.OpenStreamError(); }
std::uint32_t Pc::CloseStream(std::FILE* stream) { return m_->files.CloseStream(stream); }

// plat::Devices: the device tree, the registry.
std::uint32_t Pc::GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) {
  return m_->tree.GetClassDevs(interfaceClass, flags, out);
}
void Pc::DestroyDeviceInfoList(DevInfoSet set) { m_->tree.DestroyDeviceInfoList(set); }
std::uint32_t Pc::EnumDeviceInterfaces(DevInfoSet set, const plat::Guid& interfaceClass, std::uint32_t index,
                                       plat::DevInterfaceData& out, const DevInfoData* device) {
  return m_->tree.EnumDeviceInterfaces(set, interfaceClass, index, out, device);
}
std::uint32_t Pc::EnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData& out) {
  return m_->tree.EnumDeviceInfo(set, index, out);
}
std::uint32_t Pc::GetDeviceInterfaceDetail(DevInfoSet set, const plat::DevInterfaceData& iface, void* detail,
                                           std::uint32_t detailSize, std::uint32_t* required, DevInfoData* info) {
  return m_->tree.GetDeviceInterfaceDetail(set, iface, detail, detailSize, required, info);
}
std::uint32_t Pc::GetDeviceInstanceId(DevInfoSet set, const DevInfoData& info, char* buffer, std::uint32_t size,
                                      std::uint32_t* required) {
  return m_->tree.GetDeviceInstanceId(set, info, buffer, size, required);
}
std::uint32_t Pc::GetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& info, std::uint32_t property,
                                            std::uint32_t* type, void* buffer, std::uint32_t size,
                                            std::uint32_t* required) {
  return m_->tree.GetDeviceRegistryProperty(set, info, property, type, buffer, size, required);
}
std::uint32_t Pc::OpenDeviceInfo(DevInfoSet set, const std::string& instanceId, DevInfoData& out) {
  return m_->tree.OpenDeviceInfo(set, instanceId, out);
}
std::uint32_t Pc::OpenDevRegKey(DevInfoSet set, const DevInfoData& info, std::uint32_t, std::uint32_t,
                                std::uint32_t keyType, std::uint32_t access, Handle& key) {
  return m_->registry.OpenDevRegKey(set, info, keyType, access, key);
}
std::uint32_t Pc::SetClassInstallParams(DevInfoSet set, const DevInfoData& info, const void* params,
                                        std::uint32_t size) {
  return m_->tree.SetClassInstallParams(set, info, params, size);
}
std::uint32_t Pc::ChangeState(DevInfoSet set, const DevInfoData& info) { return m_->tree.ChangeState(set, info); }
std::uint32_t Pc::RegQueryValue(Handle key, const std::string& name, std::uint32_t* type, void* data,
                                std::uint32_t* size) {
  return m_->registry.RegQueryValue(key, name, type, data, size);
}
std::uint32_t Pc::RegSetValue(Handle key, const std::string& name, std::uint32_t type, const void* data,
                              std::uint32_t size) {
  return m_->registry.RegSetValue(key, name, type, data, size);
}
std::uint32_t Pc::RegCloseKey(Handle key) { return m_->registry.RegCloseKey(key); }
std::uint32_t Pc::CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) {
  return m_->tree.CmLocateDevNode(instanceId, devInst);
}
std::uint32_t Pc::CmGetParent(std::uint32_t devInst, std::uint32_t& parent) {
  return m_->tree.CmGetParent(devInst, parent);
}
std::uint32_t Pc::CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) {
  return m_->tree.CmGetDeviceId(devInst, buffer, size);
}
std::uint32_t Pc::CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                               std::uint32_t* type, void* buffer, std::uint32_t* size) {
  return m_->tree.CmGetDevNodeRegistryProperty(devInst, property, wide, type, buffer, size);
}

// plat::Profile: the files part.
std::uint32_t Pc::GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                          char* buffer, std::uint32_t size, const std::string& path) {
  return m_->files.GetPrivateProfileString(section, key, def, buffer, size, path);
}
std::uint32_t Pc::GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                           const std::string& path) {
  return m_->files.GetPrivateProfileSection(section, buffer, size, path);
}

// plat::Shell: the programs part; the version test and system directory are the Windows part's.
std::uint32_t Pc::ShellExecuteEx(const plat::ShellExecuteInfo& info, std::uint64_t& instance, Handle& process) {
  return m_->programs.ShellExecuteEx(info, instance, process);
}
std::uint32_t Pc::MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                            std::uint32_t milliseconds, std::uint32_t wakeMask,
                                            std::uint32_t& error) {
  return m_->programs.MsgWaitForMultipleObjects(count, handles, waitAll, milliseconds, wakeMask, error);
}
bool Pc::PeekAndDispatchMessage() { return m_->programs.PeekAndDispatchMessage(); }
std::uint32_t Pc::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  return m_->programs.GetExitCodeProcess(process, exitCode);
}
std::uint32_t Pc::SetThreadExecutionState(std::uint32_t flags) { return m_->programs.SetThreadExecutionState(flags); }
std::uint32_t Pc::VerifyVersionInfo(const plat::VersionTest& test) { return m_->windows.VerifyVersionInfo(test); }
std::uint32_t Pc::GetSystemDirectory(std::wstring& out) { return m_->windows.GetSystemDirectory(out); }

// plat::WinUsb: the WinUSB part.
std::uint32_t Pc::WinUsbInitialize(Handle file, plat::WinUsbHandle& out) { return m_->winusb.Initialize(file, out); }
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
  return m_->winusb.ControlTransfer(h, setup, buffer, length, transferred);
}

}  // namespace qvl::sim
