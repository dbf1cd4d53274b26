// The simulated PC: one machine, described by a machine file (JSON), behind
// the platform seam. The Windows model answers the device, file and profile
// calls for the machine's description; the simulated PC adds its own parts
// (the clock and journal, the fault hook, programs, registry, filter driver,
// WinUSB), each reading its own sections of the machine file (the map is in
// README.md). Pc composes them and hands each seam call to its part.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/system.h"
#include "platform/winusb.h"
#include "simpc/programs.h"
#include "machinefile/machine_file.h"
#include "winmodel/model.h"

namespace qvl::sim {

struct Machine;
class FilterDriverModel;
class Registry;
class WinUsbModel;

class Pc : public wm::ModelSeams, public plat::WinUsb {
 public:
  static Pc& Get();

  // Replaces the machine. Throws MachineError for a malformed description;
  // the machine is then left as it was.
  void Load(const json& machine, const std::string& origin = "machine");
  void Load(mf::MachineFile machine);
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
  // Handles and device information sets still open (for leak checks).
  std::size_t OpenHandles() const;
  std::size_t OpenDevInfoSets() const;
  // The Windows version the machine runs.
  const plat::OsVersion& Version() const;
  const std::wstring& SystemDirectory() const;

  // Host path for a Windows-form path: backslashes become separators, a drive
  // letter is dropped.
  static std::string HostPath(const std::wstring& windowsPath);
  static std::wstring WindowsPath(const std::string& hostPath);

  // The parts, for what the seams do not show.
  wm::DeviceTree& DeviceTree();
  wm::HubModel& HubModel();
  wm::HidModel& HidModel();
  sim::Registry& Registry();
  sim::FilterDriverModel& FilterDriverModel();
  sim::WinUsbModel& WinUsbModel();
  sim::PowerScheme& PowerScheme();

  // plat::System: the clock, the thread, the paths
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;
  plat::SystemTime GetLocalTime() override;
  plat::SystemTime GetSystemTime() override;
  std::uint32_t GetComputerName(std::wstring& name) override;
  std::uint32_t GetCurrentThreadId() override;
  std::wstring GetModuleFileName() override;
  std::wstring GetCurrentDirectory() override;

  // plat::Devices: the registry's calls (the model answers the others).
  std::uint32_t OpenDevRegKey(plat::DevInfoSet set, const plat::DevInfoData& info, std::uint32_t scope,
                              std::uint32_t profile, std::uint32_t keyType, std::uint32_t access,
                              plat::Handle& key) override;
  std::uint32_t RegQueryValue(plat::Handle key, const std::string& name, std::uint32_t* type, void* data,
                              std::uint32_t* size) override;
  std::uint32_t RegSetValue(plat::Handle key, const std::string& name, std::uint32_t type, const void* data,
                            std::uint32_t size) override;
  std::uint32_t RegCloseKey(plat::Handle key) override;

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
  wm::Model& Current() override;

 private:
  Pc();
  std::unique_ptr<Machine> m_;
  bool recording_ = true;
  std::string journalPath_;
};

}  // namespace qvl::sim
