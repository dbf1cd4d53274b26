// The Windows model: how Windows answers the library's and Brenmoor's calls
// for a described PC. Model holds the parts, made from one description;
// ModelSeams serves the hub library's seams from the parts of whichever Model
// its owner names, as far as the model answers them.
#pragma once
#include <vector>

#include "platform/devices.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "winmodel/description.h"
#include "winmodel/device_tree.h"
#include "winmodel/files.h"
#include "winmodel/handles.h"
#include "winmodel/hid_model.h"
#include "winmodel/hub_model.h"
#include "winmodel/monitor.h"
#include "winmodel/windows.h"

namespace qvl::wm {

class Model {
 public:
  // `endpoints` serve the device paths that neither a hub nor a file is,
  // after the hubs. `monitor` must outlive the model.
  Model(PcDescription pc, Monitor& monitor, std::vector<DeviceEndpoint*> endpoints = {});
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Handles, device information sets and HID objects still open.
  void ListOpen(std::vector<OpenObject>& open) const;

  Handles handles;
  Windows windows;
  DeviceTree tree;
  HubModel hubs;
  HidModel hid;
  FileSystem files;
};

// The owner gives the clock, the thread, the program's paths and the
// processes; the Windows part answers the version, the system directory and
// the text conversions.
class ModelSeams : public plat::System,
                   public plat::Files,
                   public plat::Devices,
                   public plat::Profile,
                   public plat::Shell {
 public:
  // plat::System: the Windows part's calls.
  bool RtlGetVersion(plat::OsVersion& out) override;
  std::uint32_t IsWow64Process(bool& wow64) override;
  std::string WideToAnsi(const std::wstring& text) override;
  std::wstring AnsiToWide(const std::string& text) override;
  std::string FormatMessage(std::uint32_t code) override;
  // plat::Shell: the Windows part's calls.
  std::uint32_t VerifyVersionInfo(const plat::VersionTest& test) override;
  std::uint32_t GetSystemDirectory(std::wstring& out) override;

  // plat::Files
  std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, plat::Handle& out) override;
  std::uint32_t CloseHandle(plat::Handle h) override;
  std::uint32_t GetFileSize(plat::Handle h, std::uint64_t& size) override;
  std::uint32_t SeekToEnd(plat::Handle h) override;
  std::uint32_t WriteFile(plat::Handle h, const void* data, std::uint32_t size, std::uint32_t& written) override;
  std::uint32_t DeviceIoControl(plat::Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                std::uint32_t outSize, std::uint32_t& returned) override;
  std::uint32_t FindFirstFile(const std::wstring& pattern, plat::Handle& find, plat::FindData& data) override;
  std::uint32_t FindNextFile(plat::Handle find, plat::FindData& data) override;
  void FindClose(plat::Handle find) override;
  std::uint32_t DeleteFile(const std::wstring& path) override;
  std::uint32_t MoveFile(const std::wstring& from, const std::wstring& to, std::uint32_t flags) override;
  std::uint32_t CreateDirectory(const std::wstring& path) override;
  std::uint32_t GetFileAttributes(const std::wstring& path, std::uint32_t& attributes) override;
  std::uint32_t GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes, std::uint64_t& size) override;
  std::FILE* OpenStream(const std::wstring& path, const wchar_t* mode) override;
  std::uint32_t OpenStreamError() override;
  std::uint32_t CloseStream(std::FILE* stream) override;
  std::uint32_t FlushStream(std::FILE* stream) override;

  // plat::Devices
  std::uint32_t GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, plat::DevInfoSet& out) override;
  void DestroyDeviceInfoList(plat::DevInfoSet set) override;
  std::uint32_t EnumDeviceInterfaces(plat::DevInfoSet set, const plat::Guid& interfaceClass, std::uint32_t index,
                                     plat::DevInterfaceData& out, const plat::DevInfoData* device = nullptr) override;
  std::uint32_t EnumDeviceInfo(plat::DevInfoSet set, std::uint32_t index, plat::DevInfoData& out) override;
  std::uint32_t GetDeviceInterfaceDetail(plat::DevInfoSet set, const plat::DevInterfaceData& iface, void* detail,
                                         std::uint32_t detailSize, std::uint32_t* required,
                                         plat::DevInfoData* info) override;
  std::uint32_t GetDeviceInstanceId(plat::DevInfoSet set, const plat::DevInfoData& info, char* buffer,
                                    std::uint32_t size, std::uint32_t* required) override;
  std::uint32_t GetDeviceRegistryProperty(plat::DevInfoSet set, const plat::DevInfoData& info,
                                          std::uint32_t property, std::uint32_t* type, void* buffer,
                                          std::uint32_t size, std::uint32_t* required) override;
  std::uint32_t OpenDeviceInfo(plat::DevInfoSet set, const std::string& instanceId, plat::DevInfoData& out) override;
  std::uint32_t SetClassInstallParams(plat::DevInfoSet set, const plat::DevInfoData& info, const void* params,
                                      std::uint32_t size) override;
  std::uint32_t ChangeState(plat::DevInfoSet set, const plat::DevInfoData& info) override;
  std::uint32_t CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) override;
  std::uint32_t CmGetParent(std::uint32_t devInst, std::uint32_t& parent) override;
  std::uint32_t CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) override;
  std::uint32_t CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                             std::uint32_t* type, void* buffer, std::uint32_t* size) override;
  // The devices' registry keys are not the model's: without an owner that
  // has them, no key opens (ERROR_NOT_SUPPORTED).
  std::uint32_t OpenDevRegKey(plat::DevInfoSet set, const plat::DevInfoData& info, std::uint32_t scope,
                              std::uint32_t profile, std::uint32_t keyType, std::uint32_t access,
                              plat::Handle& key) override;
  std::uint32_t RegQueryValue(plat::Handle key, const std::string& name, std::uint32_t* type, void* data,
                              std::uint32_t* size) override;
  std::uint32_t RegSetValue(plat::Handle key, const std::string& name, std::uint32_t type, const void* data,
                            std::uint32_t size) override;
  std::uint32_t RegCloseKey(plat::Handle key) override;

  // plat::Profile
  std::uint32_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                        char* buffer, std::uint32_t size, const std::string& path, std::uint32_t& error) override;
  std::uint32_t GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                         const std::string& path) override;

 protected:
  // The model the calls go to.
  virtual Model& Current() = 0;
};

}  // namespace qvl::wm
