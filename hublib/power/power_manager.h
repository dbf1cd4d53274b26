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

// A step of SetSelectiveSuspend that did not take effect, kept for the caller
// to tell the user; the statuses of the steps stay as they are.
struct SuspendFailure {
  enum Step {
    kPowerPlanAc,      // POWERCFG -SETACVALUEINDEX
    kPowerPlanDc,      // POWERCFG -SETDCVALUEINDEX
    kPowerPlanActive,  // POWERCFG -SETACTIVE
    kHubClass,         // the device information set of the hub class
    kHubOpen,          // a hub's device information
    kHubKey,           // a hub's device registry key
    kHubDisable,
    kHubWrite,  // its "EnableSelectiveSuspend" value
    kHubEnable,
  };
  Step step;
  std::string hub;          // the hub's instance identifier, for the hub steps
  std::uint32_t status;     // the step's status; 0 for a POWERCFG that ran and failed
  std::uint32_t detail;     // the Windows error, or the process's result (its exit code)
};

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
  // The steps of the last SetSelectiveSuspend that did not take effect, in
  // the order they ran.
  const std::vector<SuspendFailure>& Failures() const { return m_vecFailures; }

 protected:
  // GetInstance makes the process's one; tests derive to make their own.
  PowerManagerUsbHub();

 private:
  struct DisabledHub {
    plat::DevInfoData info;  // the device information it was disabled through
    std::string id;
  };
  // Runs "cmd.exe" from the system directory with `parameters`; `result` as
  // the process invocation gives it.
  std::uint32_t RunCommand(const wchar_t* parameters, std::uint32_t& result);
  // One POWERCFG command of the power-plan step; a failure, or an exit code
  // other than 0, is kept for the caller.
  std::uint32_t RunPowercfg(const wchar_t* parameters, SuspendFailure::Step step);
  // Opens a hub's device information and its device registry key; a failure
  // is logged under `function`, kept, and the hub is passed over.
  bool OpenHub(plat::DevInfoSet set, const char* id, const char* function, plat::DevInfoData& info,
               plat::Handle& key);
  // The device information set of the hub interface class: 0, or the
  // status of a failure, which is kept.
  std::uint32_t OpenHubClass(plat::DevInfoSet& set);
  // Disables a hub with ChangeDeviceState: a failure is kept, a success
  // joins `disabled`. Returns the status.
  std::uint32_t DisableHub(plat::DevInfoSet set, const plat::DevInfoData& info, const std::string& id,
                           std::vector<DisabledHub>& disabled);
  // Enables the hubs that a registry step disabled; returns the last failure, else 0.
  std::uint32_t EnableHubs(plat::DevInfoSet set, const std::vector<DisabledHub>& hubs, const char* function, int step);
  // ChangeDeviceState with the Windows error of the call that failed.
  std::uint32_t ChangeDeviceState(plat::DevInfoSet set, const plat::DevInfoData& info, bool enable,
                                  std::uint32_t& error);
  void Keep(SuspendFailure::Step step, const std::string& hub, std::uint32_t status, std::uint32_t detail);

  bool m_bEnable = true;
  bool m_bRestoreOnExit = true;
  bool m_bPowerPlanSupported = false;
  bool m_bRegistrySupported = false;
  bool m_bPowerPlanChanged = false;
  std::uint8_t m_byPowerPlanRestore = 1;
  std::map<std::string, std::uint8_t> m_mapRestore;
  std::vector<SuspendFailure> m_vecFailures;
};

}  // namespace qvl
