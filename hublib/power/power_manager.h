// USB selective suspend for the whole PC: the power plan and, on older
// Windows, each hub's registry value.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qvl {

// Pointers to the instance-identifier texts of hub records.
using HubList = std::vector<const char*>;

class IPowerManager {
 public:
  virtual void SetOption(bool enable, bool restoreOnExit) = 0;
  virtual void GetOption(bool& enable, bool& restoreOnExit) = 0;
  virtual void SetSelectiveSuspend(const HubList& hubs, bool enableSuspend) = 0;

 protected:
  ~IPowerManager() = default;
};

constexpr std::uint32_t kStatusEmptyHubList = 0xE0001000;
constexpr std::uint32_t kStatusPowerDisabled = 0xE0001002;
constexpr std::uint32_t kStatusRestoreWriteFailed = 0xE0001007;
constexpr std::uint32_t kStatusHubClassDevsFailed = 0xE0010000;
constexpr std::uint32_t kStatusSetClassInstallParamsFailed = 0xE0010003;
constexpr std::uint32_t kStatusChangeStateFailed = 0xE0010004;

class PowerManagerUsbHub : public IPowerManager {
 public:
  // The process's instance, created on the first call and destroyed at exit.
  static PowerManagerUsbHub& GetInstance();

  void SetOption(bool enable, bool restoreOnExit) override;
  void GetOption(bool& enable, bool& restoreOnExit) override;
  // enableSuspend false switches selective suspend off, true on.
  void SetSelectiveSuspend(const HubList& hubs, bool enableSuspend) override;
  // With the restore option set, puts back what this object changed.
  virtual ~PowerManagerUsbHub();

  PowerManagerUsbHub(const PowerManagerUsbHub&) = delete;
  PowerManagerUsbHub& operator=(const PowerManagerUsbHub&) = delete;

  std::uint32_t SetSelectiveSuspendPowerPlan(bool enableSuspend);
  std::uint32_t SetSelectiveSuspendRegedit(const HubList& hubs, bool enableSuspend);
  std::uint32_t RestoreSelectiveSuspendRegedit();
  std::uint32_t ChangeDeviceState(plat::DevInfoSet set, const plat::DevInfoData& info, bool enable);

 protected:
  // GetInstance makes the process's one; tests derive to make their own.
  PowerManagerUsbHub();

 private:
  // Runs "cmd.exe" from the system directory with `parameters`.
  std::uint32_t RunCommand(const wchar_t* parameters);
  // Enables the hubs that a registry step disabled, with the device
  // information they were disabled through; returns the last failure, else 0.
  std::uint32_t EnableHubs(plat::DevInfoSet set, const std::vector<plat::DevInfoData>& hubs, const char* function,
                           int step);

  bool m_bEnable = true;
  bool m_bRestoreOnExit = true;
  bool m_bPowerPlanSupported = false;
  bool m_bRegistrySupported = false;
  bool m_bPowerPlanChanged = false;
  std::uint8_t m_byPowerPlanRestore = 1;
  std::map<std::string, std::uint8_t> m_mapRestore;
};

}  // namespace qvl
