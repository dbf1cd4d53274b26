#include "winmodel/model.h"

#include "winmodel/text.h"

namespace qvl::wm {

using plat::DevInfoData;
using plat::DevInfoSet;
using plat::Handle;

Model::Model(PcDescription pc, Monitor& monitor, std::vector<DeviceEndpoint*> endpoints)
    : windows(monitor, std::move(pc.windows)),
      tree(monitor, windows, std::move(pc.devices)),
      hubs(monitor, windows, tree),
      hid(monitor, windows, std::move(pc.hid)),
      files(monitor, handles, tree, windows, [&] {
        endpoints.insert(endpoints.begin(), &hubs);
        return endpoints;
      }()) {}

bool ModelSeams::RtlGetVersion(plat::OsVersion& out) { return Current().windows.RtlGetVersion(out); }
std::uint32_t ModelSeams::IsWow64Process(bool& wow64) { return Current().windows.IsWow64Process(wow64); }
std::string ModelSeams::WideToAnsi(const std::wstring& text) { return WideToAnsiLatin1(text); }
std::wstring ModelSeams::AnsiToWide(const std::string& text) { return AnsiToWideLatin1(text); }
std::string ModelSeams::FormatMessage(std::uint32_t code) { return Windows::FormatMessage(code); }
std::uint32_t ModelSeams::VerifyVersionInfo(const plat::VersionTest& test) {
  return Current().windows.VerifyVersionInfo(test);
}
std::uint32_t ModelSeams::GetSystemDirectory(std::wstring& out) { return Current().windows.GetSystemDirectory(out); }

void Model::ListOpen(std::vector<OpenObject>& open) const {
  handles.ListOpen(open);
  tree.ListOpen(open);
  hid.ListOpen(open);
}

// plat::Files: the files part (device paths and I/O controls included).
std::uint32_t ModelSeams::CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t, Handle& out) {
  return Current().files.CreateFile(path, access, share, disposition, out);
}
std::uint32_t ModelSeams::CloseHandle(Handle h) { return Current().files.CloseHandle(h); }
std::uint32_t ModelSeams::GetFileSize(Handle h, std::uint64_t& size) { return Current().files.GetFileSize(h, size); }
std::uint32_t ModelSeams::SeekToEnd(Handle h) { return Current().files.SeekToEnd(h); }
std::uint32_t ModelSeams::WriteFile(Handle h, const void* data, std::uint32_t size, std::uint32_t& written) {
  return Current().files.WriteFile(h, data, size, written);
}
std::uint32_t ModelSeams::DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                  std::uint32_t outSize, std::uint32_t& returned) {
  return Current().files.DeviceIoControl(h, code, in, inSize, out, outSize, returned);
}
std::uint32_t ModelSeams::FindFirstFile(const std::wstring& pattern, Handle& find, plat::FindData& data) {
  return Current().files.FindFirstFile(pattern, find, data);
}
std::uint32_t ModelSeams::FindNextFile(Handle find, plat::FindData& data) { return Current().files.FindNextFile(find, data); }
void ModelSeams::FindClose(Handle find) { Current().files.FindClose(find); }
std::uint32_t ModelSeams::DeleteFile(const std::wstring& path) { return Current().files.DeleteFile(path); }
std::uint32_t ModelSeams::MoveFile(const std::wstring& from, const std::wstring& to, std::uint32_t flags) {
  return Current().files.MoveFile(from, to, flags);
}
std::uint32_t ModelSeams::CreateDirectory(const std::wstring& path) { return Current().files.CreateDirectory(path); }
std::uint32_t ModelSeams::GetFileAttributes(const std::wstring& path, std::uint32_t& attributes) {
  return Current().files.GetFileAttributes(path, attributes);
}
std::uint32_t ModelSeams::GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes, std::uint64_t& size) {
  return Current().files.GetFileAttributesEx(path, attributes, size);
}
std::FILE* ModelSeams::OpenStream(const std::wstring& path, const wchar_t* mode) { return Current().files.OpenStream(path, mode); }
std::uint32_t ModelSeams::OpenStreamError() { return Current().files.OpenStreamError(); }
std::uint32_t ModelSeams::CloseStream(std::FILE* stream) { return Current().files.CloseStream(stream); }
std::uint32_t ModelSeams::FlushStream(std::FILE* stream) { return Current().files.FlushStream(stream); }

// plat::Devices: the device tree, the registry.
std::uint32_t ModelSeams::GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) {
  return Current().tree.GetClassDevs(interfaceClass, flags, out);
}
void ModelSeams::DestroyDeviceInfoList(DevInfoSet set) { Current().tree.DestroyDeviceInfoList(set); }
std::uint32_t ModelSeams::EnumDeviceInterfaces(DevInfoSet set, const plat::Guid& interfaceClass, std::uint32_t index,
                                       plat::DevInterfaceData& out, const DevInfoData* device) {
  return Current().tree.EnumDeviceInterfaces(set, interfaceClass, index, out, device);
}
std::uint32_t ModelSeams::EnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData& out) {
  return Current().tree.EnumDeviceInfo(set, index, out);
}
std::uint32_t ModelSeams::GetDeviceInterfaceDetail(DevInfoSet set, const plat::DevInterfaceData& iface, void* detail,
                                           std::uint32_t detailSize, std::uint32_t* required, DevInfoData* info) {
  return Current().tree.GetDeviceInterfaceDetail(set, iface, detail, detailSize, required, info);
}
std::uint32_t ModelSeams::GetDeviceInstanceId(DevInfoSet set, const DevInfoData& info, char* buffer, std::uint32_t size,
                                      std::uint32_t* required) {
  return Current().tree.GetDeviceInstanceId(set, info, buffer, size, required);
}
std::uint32_t ModelSeams::GetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& info, std::uint32_t property,
                                            std::uint32_t* type, void* buffer, std::uint32_t size,
                                            std::uint32_t* required) {
  return Current().tree.GetDeviceRegistryProperty(set, info, property, type, buffer, size, required);
}
std::uint32_t ModelSeams::OpenDeviceInfo(DevInfoSet set, const std::string& instanceId, DevInfoData& out) {
  return Current().tree.OpenDeviceInfo(set, instanceId, out);
}
std::uint32_t ModelSeams::SetClassInstallParams(DevInfoSet set, const DevInfoData& info, const void* params,
                                        std::uint32_t size) {
  return Current().tree.SetClassInstallParams(set, info, params, size);
}
std::uint32_t ModelSeams::ChangeState(DevInfoSet set, const DevInfoData& info) { return Current().tree.ChangeState(set, info); }
std::uint32_t ModelSeams::CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) {
  return Current().tree.CmLocateDevNode(instanceId, devInst);
}
std::uint32_t ModelSeams::CmGetParent(std::uint32_t devInst, std::uint32_t& parent) {
  return Current().tree.CmGetParent(devInst, parent);
}
std::uint32_t ModelSeams::CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) {
  return Current().tree.CmGetDeviceId(devInst, buffer, size);
}
std::uint32_t ModelSeams::CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                               std::uint32_t* type, void* buffer, std::uint32_t* size) {
  return Current().tree.CmGetDevNodeRegistryProperty(devInst, property, wide, type, buffer, size);
}

// plat::Profile: the files part.
std::uint32_t ModelSeams::GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                          char* buffer, std::uint32_t size, const std::string& path, std::uint32_t& error) {
  return Current().files.GetPrivateProfileString(section, key, def, buffer, size, path, error);
}
std::uint32_t ModelSeams::GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                           const std::string& path) {
  return Current().files.GetPrivateProfileSection(section, buffer, size, path);
}

std::uint32_t ModelSeams::OpenDevRegKey(DevInfoSet, const DevInfoData&, std::uint32_t, std::uint32_t, std::uint32_t,
                                        std::uint32_t, Handle& key) {
  key = plat::kInvalidHandle;
  return win::kErrorNotSupported;
}
std::uint32_t ModelSeams::RegQueryValue(Handle, const std::string&, std::uint32_t*, void*, std::uint32_t*) {
  return win::kErrorInvalidHandle;
}
std::uint32_t ModelSeams::RegSetValue(Handle, const std::string&, std::uint32_t, const void*, std::uint32_t) {
  return win::kErrorInvalidHandle;
}
std::uint32_t ModelSeams::RegCloseKey(Handle) { return win::kErrorInvalidHandle; }

}  // namespace qvl::wm
