#include "power/power_manager.h"

namespace qvl {

PowerManagerUsbHub& PowerManagerUsbHub::GetInstance() {
  static PowerManagerUsbHub instance;
  return instance;
}

PowerManagerUsbHub::PowerManagerUsbHub() = default;
PowerManagerUsbHub::~PowerManagerUsbHub() = default;

void PowerManagerUsbHub::SetOption(bool enable, bool restoreOnExit) {
  m_bEnable = enable;
  m_bRestoreOnExit = restoreOnExit;
}

void PowerManagerUsbHub::GetOption(bool& enable, bool& restoreOnExit) {
  enable = m_bEnable;
  restoreOnExit = m_bRestoreOnExit;
}

void PowerManagerUsbHub::SetSelectiveSuspend(const HubList& hubs, bool enableSuspend) {
  if (m_bPowerPlanSupported) SetSelectiveSuspendPowerPlan(enableSuspend);
  if (m_bRegistrySupported) SetSelectiveSuspendRegedit(hubs, enableSuspend);
}

std::uint32_t PowerManagerUsbHub::SetSelectiveSuspendPowerPlan(bool /*enableSuspend*/) {
  if (!m_bEnable || !m_bPowerPlanSupported) return kStatusPowerDisabled;
  return kStatusPowerDisabled;
}

std::uint32_t PowerManagerUsbHub::SetSelectiveSuspendRegedit(const HubList& /*hubs*/, bool /*enableSuspend*/) {
  if (!m_bEnable || !m_bRegistrySupported) return kStatusPowerDisabled;
  return kStatusPowerDisabled;
}

}  // namespace qvl
