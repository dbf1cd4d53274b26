// The simulated PC: one machine, described by a machine file (JSON), behind
// the platform seam. It is made of parts, one per concern, each answering its
// own seam calls and reading its own sections of the machine file (the map is
// in README.md); Pc composes them and hands each seam call to its part.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/winusb.h"
#include "simpc/device_tree.h"
#include "simpc/programs.h"
#include "simpc/reader.h"

namespace qvl::sim {

struct Machine;
class FilterDriverModel;
class HidModel;
class HubModel;
class Registry;
class WinUsbModel;

class Pc : public plat::System,
           public plat::Files,
           public plat::Devices,
           public plat::Shell,
           public plat::Profile,
           public plat::WinUsb {
 public:
  static Pc& Get();

  // Replaces the machine. Throws MachineError for a malformed description;
  // the machine is then left as it was.
  void Load(const json& machine, const std::string& origin = "machine");
  void LoadFile(const std::string& path);
  // An empty Windows 10 PC.
  void Reset();

  // The journal's events: every change, request and wait, with the virtual
  // time. They are kept while recording is on: from the start, until a
  // simulation variant's Boot finds no QVL_JOURNAL to write them to. Recording
  // or not, Calls and OpenObjects are exact.
  const json& Journal() const;
  void SetRecording(bool on);
  void SetExitCode(std::uint32_t code);
  // {"events": [...], "exit_code": N, "calls": {...}, "open": [...]}; false
  // when it could not be written.
  bool WriteJournal(const std::string& path) const;
  // Handles, device information sets and the parts' objects still open:
  // [{"kind": "handle"|"registry-key"|"find"|"process"|"devinfo-set"|..., "what": ...}].
  json OpenObjects() const;
  // Where the journal goes when the process ends (empty: nowhere).
  void SetJournalPath(std::string path) { journalPath_ = std::move(path); }
  ~Pc() override;

  // Every call the fault hook can name.
  static std::vector<std::string> SeamCalls();
  // How often a seam call that the fault hook can fail has been used.
  std::uint32_t Calls(const std::string& call) const;
  std::uint64_t NowMs() const;
  // Moves the virtual clock (a wait that costs no real time).
  void Advance(std::uint64_t ms);
  // Waits (Sleep) take real time as well: the machine is a real PC.
  void SetRealTime(bool on) { realTime_ = on; }
  // Handles and device information sets still open (for leak checks).
  std::size_t OpenHandles() const;
  std::size_t OpenDevInfoSets() const;
  PowerScheme& Power();
  // The Windows version the machine runs.
  const plat::OsVersion& Version() const;
  const std::wstring& SystemDirectory() const;

  // Host path for a Windows-form path: backslashes become separators, a drive
  // letter is dropped.
  static std::string HostPath(const std::wstring& windowsPath);
  static std::wstring WindowsPath(const std::string& hostPath);

  std::vector<Node>& Nodes();
  int FindNode(const std::string& instanceId) const;

  // The parts, for what the seams do not show.
  DeviceTree& Tree();
  Registry& DeviceKeys();
  HubModel& Hubs();
  HidModel& Hid();
  FilterDriverModel& FilterDriver();
  WinUsbModel& WinUsbDevices();

  // plat::System
  bool RtlGetVersion(plat::OsVersion& out) override;
  std::uint32_t IsWow64Process(bool& wow64) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;
  plat::SystemTime GetLocalTime() override;
  std::uint32_t GetCurrentThreadId() override;
  std::wstring GetModuleFileName() override;
  std::wstring GetCurrentDirectory() override;
  std::string WideToAnsi(const std::wstring& text) override;
  std::string FormatMessage(std::uint32_t code) override;
  std::wstring AnsiToWide(const std::string& text) override;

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
  std::uint32_t OpenDevRegKey(plat::DevInfoSet set, const plat::DevInfoData& info, std::uint32_t scope,
                              std::uint32_t profile, std::uint32_t keyType, std::uint32_t access,
                              plat::Handle& key) override;
  std::uint32_t SetClassInstallParams(plat::DevInfoSet set, const plat::DevInfoData& info, const void* params,
                                      std::uint32_t size) override;
  std::uint32_t ChangeState(plat::DevInfoSet set, const plat::DevInfoData& info) override;
  std::uint32_t RegQueryValue(plat::Handle key, const std::string& name, std::uint32_t* type, void* data,
                              std::uint32_t* size) override;
  std::uint32_t RegSetValue(plat::Handle key, const std::string& name, std::uint32_t type, const void* data,
                            std::uint32_t size) override;
  std::uint32_t RegCloseKey(plat::Handle key) override;
  std::uint32_t CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) override;
  std::uint32_t CmGetParent(std::uint32_t devInst, std::uint32_t& parent) override;
  std::uint32_t CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) override;
  std::uint32_t CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                             std::uint32_t* type, void* buffer, std::uint32_t* size) override;

  // plat::Profile
  std::uint32_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                        char* buffer, std::uint32_t size, const std::string& path) override;
  std::uint32_t GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                         const std::string& path) override;

  // plat::Shell
  std::uint32_t ShellExecuteEx(const plat::ShellExecuteInfo& info, std::uint64_t& instance,
                               plat::Handle& process) override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const plat::Handle* handles, bool waitAll,
                                          std::uint32_t milliseconds, std::uint32_t wakeMask,
                                          std::uint32_t& error) override;
  bool PeekAndDispatchMessage() override;
  std::uint32_t GetExitCodeProcess(plat::Handle process, std::uint32_t& exitCode) override;
  std::uint32_t SetThreadExecutionState(std::uint32_t flags) override;
  std::uint32_t VerifyVersionInfo(const plat::VersionTest& test) override;
  std::uint32_t GetSystemDirectory(std::wstring& out) override;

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

 private:
  Pc();
  std::unique_ptr<Machine> m_;
  bool recording_ = true;
  bool realTime_ = false;
  std::string journalPath_;
};

}  // namespace qvl::sim
