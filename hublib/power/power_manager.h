// USB selective suspend for the whole PC: the power plan and, on older
// Windows, each hub's registry value.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

constexpr std::uint32_t kStatusPowerDisabled = 0xE0001002;

class PowerManagerUsbHub : public IPowerManager {
 public:
  // The process's instance, created on the first call and destroyed at exit.
  static PowerManagerUsbHub& GetInstance();

  void SetOption(bool enable, bool restoreOnExit) override;
  void GetOption(bool& enable, bool& restoreOnExit) override;
  void SetSelectiveSuspend(const HubList& hubs, bool enableSuspend) override;
  virtual ~PowerManagerUsbHub();

  std::uint32_t SetSelectiveSuspendPowerPlan(bool enableSuspend);
  std::uint32_t SetSelectiveSuspendRegedit(const HubList& hubs, bool enableSuspend);

 private:
  PowerManagerUsbHub();

  bool m_bEnable = true;
  bool m_bRestoreOnExit = true;
  bool m_bPowerPlanSupported = false;
  bool m_bRegistrySupported = false;
  bool m_bPowerPlanChanged = false;
  std::uint8_t m_byPowerPlanRestore = 1;
  std::map<std::string, std::uint8_t> m_mapRestore;
};

}  // namespace qvl
