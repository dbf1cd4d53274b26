/*
 * Switches USB selective suspend on or off along two routes: the current power plan, through
 * POWERCFG, and a registry value per hub, written while that hub is disabled. SetSelectiveSuspend
 * runs the routes the constructor found supported; both refuse while m_bEnable is false. Failures
 * gather in m_vecFailures through Keep. What was changed is remembered in m_byPowerPlanRestore and
 * m_mapRestore, and the destructor sets out to put it back when m_bRestoreOnExit is set.
 */
#include "power/power_manager.h"

#include <cwchar>

#include "diag/debug_log.h"
#include "platform/bytes.h"
#include "platform/devices.h"
#include "platform/shell.h"
#include "platform/status.h"
#include "platform/system.h"
#include "power/process_invoke.h"

namespace qvl {

namespace {

const char kRegedit[] = "qvl::PowerManagerUsbHub::SetSelectiveSuspendRegedit";
const char kRestore[] = "qvl::PowerManagerUsbHub::RestoreSelectiveSuspendRegedit";
const char kValueName[] = "EnableSelectiveSuspend";
const wchar_t kUsbSubgroup[] = L"2a737441-1930-4402-8d77-b2bebba308a3";
const wchar_t kUsbSelectiveSuspend[] = L"48e6b7a6-50f5-4782-a5d4-53bb8f07e226";
constexpr std::uint32_t kSettleMs = 3000;

std::uint32_t WriteValue(plat::Handle key, std::uint32_t value) {
  std::uint8_t data[4];
  bytes::PutU32(data, value);
  return plat::Dev().RegSetValue(key, kValueName, win::kRegDword, data, sizeof data);
}

// Resets the key to invalid, so a second call does nothing. The hub loops call it at the head of
// each round, which lets them continue without closing.
void CloseKey(plat::Handle& key) {
  if (key == plat::kInvalidHandle) return;
  plat::Dev().RegCloseKey(key);
  key = plat::kInvalidHandle;
}

}  // namespace

PowerManagerUsbHub& PowerManagerUsbHub::GetInstance() {
  static PowerManagerUsbHub instance;
  return instance;
}

PowerManagerUsbHub::PowerManagerUsbHub() {
  // One test structure serves both questions, at least 6.0 and at least 6.2; only minor changes in
  // between. The flags read the answer in opposite senses, == 0 and != 0.
  plat::VersionTest test;
  test.major = 6;
  test.minor = 0;
  test.servicePackMajor = 0;
  test.typeMask = plat::kVerMajorVersion | plat::kVerMinorVersion | plat::kVerServicePackMajor;
  test.condition = plat::kVerGreaterEqual;
  m_bPowerPlanSupported = plat::Sh().VerifyVersionInfo(test) == 0;
  test.minor = 2;
  m_bRegistrySupported = plat::Sh().VerifyVersionInfo(test) != 0;
}

PowerManagerUsbHub::~PowerManagerUsbHub() {
  if (!m_bRestoreOnExit) return;
  // The value passed is the opposite of the last one written, so the early return for an unchanged
  // plan is not taken.
  if (m_bPowerPlanChanged) SetSelectiveSuspendPowerPlan(m_byPowerPlanRestore != 0);
  if (!m_mapRestore.empty()) RestoreSelectiveSuspendRegedit();
}

void PowerManagerUsbHub::SetOption(bool enable, bool restoreOnExit) {
  m_bEnable = enable;
  m_bRestoreOnExit = restoreOnExit;
}

void PowerManagerUsbHub::GetOption(bool& enable, bool& restoreOnExit) {
  enable = m_bEnable;
  restoreOnExit = m_bRestoreOnExit;
}

void PowerManagerUsbHub::SetSelectiveSuspend(const HubList& hubs, bool enableSuspend) {
  // The list covers one call, both routes together. The routes' return values are dropped here, so
  // this list is where a failure shows.
  m_vecFailures.clear();
  if (m_bPowerPlanSupported) SetSelectiveSuspendPowerPlan(enableSuspend);
  if (m_bRegistrySupported) SetSelectiveSuspendRegedit(hubs, enableSuspend);
}

std::uint32_t PowerManagerUsbHub::RunCommand(const wchar_t* parameters, std::uint32_t& result) {
  // The interpreter by its full path, working in the system directory: a
  // "cmd.exe" or "POWERCFG" planted in the current directory is never run.
  std::wstring system;
  if (const std::uint32_t err = plat::Sh().GetSystemDirectory(system)) {
    DebugPrint(kLevelError, "GetSystemDirectory ERROR! %u\n", err);
    result = err;
    return kStatusShellExecuteFailed;
  }
  ProcessInvokeInfo info;
  info.file = system + L"\\cmd.exe";
  info.parameters = parameters;
  info.directory = system;
  info.result = 0;
  info.timeout = 0x7FFFFFFF;
  ProcessInvoke invoke;
  const std::uint32_t status = invoke.Execute(info);
  result = info.result;
  return status;
}

std::uint32_t PowerManagerUsbHub::RunPowercfg(const wchar_t* parameters, SuspendFailure::Step step) {
  std::uint32_t result = 0;
  const std::uint32_t status = RunCommand(parameters, result);
  // Only the status stops the step; POWERCFG's own failure shows in its exit code.
  if (status != 0 || result != 0) Keep(step, std::string(), status, result);
  return status;
}

void PowerManagerUsbHub::Keep(SuspendFailure::Step step, const std::string& hub, std::uint32_t status,
                              std::uint32_t detail) {
  m_vecFailures.push_back({step, hub, status, detail});
}

// On true the caller owns key and must close it. On false the failure is already kept and key
// needs no closing, provided it was passed in as invalid.
bool PowerManagerUsbHub::OpenHub(plat::DevInfoSet set, const char* id, const char* function, plat::DevInfoData& info,
                                 plat::Handle& key) {
  auto& dev = plat::Dev();
  if (const std::uint32_t err = dev.OpenDeviceInfo(set, id, info)) {
    DebugPrint(kLevelError, "%s SetupDiOpenDeviceInfo ERROR! %u!\n", function, err);
    Keep(SuspendFailure::kHubOpen, id, err, err);
    return false;
  }
  if (const std::uint32_t err =
          dev.OpenDevRegKey(set, info, plat::kDicsFlagGlobal, 0, plat::kDiregDev, plat::kKeyAllAccess, key)) {
    key = plat::kInvalidHandle;
    DebugPrint(kLevelError, "%s SetupDiOpenDevRegKey ERROR! %u!\n", function, err);
    Keep(SuspendFailure::kHubKey, id, err, err);
    return false;
  }
  return true;
}

std::uint32_t PowerManagerUsbHub::SetSelectiveSuspendPowerPlan(bool enableSuspend) {
  const int v = enableSuspend ? 1 : 0;
  if (!m_bEnable || !m_bPowerPlanSupported) return kStatusPowerDisabled;
  // The plan already holds v by this object's own change.
  if (m_bPowerPlanChanged && m_byPowerPlanRestore != v) return 0;
  // While suspend is off, system and display are kept awake; ES_CONTINUOUS alone ends that. The
  // state belongs to the calling thread, so another thread cannot lift it.
  plat::Sh().SetThreadExecutionState(v == 0 ? plat::kEsContinuous | plat::kEsSystemRequired | plat::kEsDisplayRequired
                                            : plat::kEsContinuous);

  wchar_t parameters[200];
  // Two 36-character GUIDs and the three-digit value, 000 or 001, bring the text to 121
  // characters, inside the 200.
  std::swprintf(parameters, 200, L"/c POWERCFG -SETACVALUEINDEX SCHEME_CURRENT %ls %ls %03d", kUsbSubgroup,
                kUsbSelectiveSuspend, v);
  if (const std::uint32_t status = RunPowercfg(parameters, SuspendFailure::kPowerPlanAc)) {
    DebugPrint(kLevelError, "Powercfg SetAcValueIndex ERROR!\n");
    return status;
  }
  std::swprintf(parameters, 200, L"/c POWERCFG -SETDCVALUEINDEX SCHEME_CURRENT %ls %ls %03d", kUsbSubgroup,
                kUsbSelectiveSuspend, v);
  if (const std::uint32_t status = RunPowercfg(parameters, SuspendFailure::kPowerPlanDc)) {
    DebugPrint(kLevelError, "Powercfg SetDcValueIndex ERROR!\n");
    return status;
  }
  // Changed values of the current plan take effect when it is made active again.
  if (const std::uint32_t status = RunPowercfg(L"/c POWERCFG -SETACTIVE SCHEME_CURRENT", SuspendFailure::kPowerPlanActive)) {
    DebugPrint(kLevelError, "Powercfg SetActive ERROR!\n");
    return status;
  }
  plat::Sys().Sleep(kSettleMs);

  // Take a plan that had suspend on. Switching off sets restore to 0 ^ 1 = 1; switching off again
  // returns early, as 1 != 0; switching on finds 1 == 1, writes the plan and clears the flag.
  // Without m_bRestoreOnExit nothing is recorded here.
  if (m_bRestoreOnExit) {
    if (m_bPowerPlanChanged && m_byPowerPlanRestore == v) {
      m_bPowerPlanChanged = false;  // back where it was
    } else {
      m_bPowerPlanChanged = true;
      m_byPowerPlanRestore = static_cast<std::uint8_t>(v ^ 1);
    }
  }
  DebugPrint(kLevelDetail, "Power plan Success : %d!\n", v);
  return 0;
}

std::uint32_t PowerManagerUsbHub::SetSelectiveSuspendRegedit(const HubList& hubs, bool enableSuspend) {
  const std::uint32_t v = enableSuspend ? 1 : 0;
  if (!m_bEnable || !m_bRegistrySupported) return kStatusPowerDisabled;
  if (hubs.empty()) return kStatusEmptyHubList;
  auto& dev = plat::Dev();
  plat::DevInfoSet set;
  if (const std::uint32_t status = OpenHubClass(set)) return status;

  std::uint32_t status = 0;
  std::vector<DisabledHub> disabled;
  plat::Handle key = plat::kInvalidHandle;
  for (const char* id : hubs) {
    CloseKey(key);
    plat::DevInfoData info;
    if (!OpenHub(set, id, kRegedit, info, key)) continue;
    std::uint8_t value[4] = {};
    std::uint32_t type = 0, size = sizeof value;
    // A hub without the value is treated like one with the other value: it is disabled and the
    // write creates it.
    if (dev.RegQueryValue(key, kValueName, &type, value, &size) != 0) {
      DebugPrint(kLevelError, "%s SS key not exist.\n", kRegedit);
    } else if (bytes::U32(value) == v) {
      DebugPrint(kLevelTrace, "already disable SS.\n");
      continue;
    }
    // Disabled before the write, so that the hub starts again with the new value in place. Once in
    // the disabled list it gets its enable call below even if the write fails.
    status = DisableHub(set, info, id, disabled);
    if (status != 0) continue;
    if (const std::uint32_t err = WriteValue(key, v)) {
      DebugPrint(kLevelError, "%s Set SS value ERROR! %u\n", kRegedit, err);
      Keep(SuspendFailure::kHubWrite, id, err, err);
      continue;
    }
    // If a hub held 1 and v is 0, the map gets 1; a later call with v = 1 finds that 1 and erases
    // the entry, leaving nothing to restore.
    auto it = m_mapRestore.find(id);
    if (it != m_mapRestore.end() && it->second == v)
      m_mapRestore.erase(it);  // back where it was before this object first changed it
    else
      m_mapRestore[id] = static_cast<std::uint8_t>(v ^ 1);
  }
  CloseKey(key);
  // One wait serves all hubs, and none is needed when no hub was disabled.
  if (!disabled.empty()) {
    plat::Sys().Sleep(kSettleMs);
    EnableHubs(set, disabled, kRegedit, 5);
  }
  // The device data in disabled belong to this set, so it is destroyed last.
  dev.DestroyDeviceInfoList(set);
  return status;
}

std::uint32_t PowerManagerUsbHub::RestoreSelectiveSuspendRegedit() {
  auto& dev = plat::Dev();
  plat::DevInfoSet set;
  if (const std::uint32_t status = OpenHubClass(set)) return status;

  std::uint32_t status = 0;
  std::vector<DisabledHub> disabled;
  plat::Handle key = plat::kInvalidHandle;
  for (const auto& [id, value] : m_mapRestore) {
    CloseKey(key);
    plat::DevInfoData info;
    if (!OpenHub(set, id.c_str(), kRestore, info, key)) continue;
    status = DisableHub(set, info, id, disabled);
    if (status != 0) continue;
    if (const std::uint32_t err = WriteValue(key, value)) {
      DebugPrint(kLevelError, "Set EnableSelectiveSuspend ERROR! %u\n", err);
      Keep(SuspendFailure::kHubWrite, id, kStatusRestoreWriteFailed, err);
      status = kStatusRestoreWriteFailed;
    }
  }
  CloseKey(key);
  plat::Sys().Sleep(kSettleMs);
  // A hub that enables again does not hide a value that could not be written.
  if (const std::uint32_t err = EnableHubs(set, disabled, kRestore, 4)) status = err;
  dev.DestroyDeviceInfoList(set);
  return status;
}

// On success the caller owns the set and must destroy it; on failure there is nothing to free, and
// the failure is already kept.
std::uint32_t PowerManagerUsbHub::OpenHubClass(plat::DevInfoSet& set) {
  if (const std::uint32_t err =
          plat::Dev().GetClassDevs(plat::kGuidDevInterfaceUsbHub, plat::kDigcfDeviceInterface, set)) {
    Keep(SuspendFailure::kHubClass, std::string(), kStatusHubClassDevsFailed, err);
    return kStatusHubClassDevsFailed;
  }
  return 0;
}

std::uint32_t PowerManagerUsbHub::DisableHub(plat::DevInfoSet set, const plat::DevInfoData& info,
                                             const std::string& id, std::vector<DisabledHub>& disabled) {
  std::uint32_t error = 0;
  const std::uint32_t status = ChangeDeviceState(set, info, false, error);
  // Only hubs that were really disabled enter the list, so EnableHubs leaves alone those this run
  // did not stop.
  if (status != 0)
    Keep(SuspendFailure::kHubDisable, id, status, error);
  else
    disabled.push_back({info, id});
  return status;
}

std::uint32_t PowerManagerUsbHub::EnableHubs(plat::DevInfoSet set, const std::vector<DisabledHub>& hubs,
                                             const char* function, int step) {
  std::uint32_t failure = 0;
  // Goes on after a failure, so one hub that fails does not leave the others disabled; the last
  // failure is returned.
  for (const DisabledHub& hub : hubs) {
    std::uint32_t error = 0;
    if (const std::uint32_t err = ChangeDeviceState(set, hub.info, true, error)) {
      DebugPrint(kLevelError, "%s() ln:%d fail!(0x%08X)\n", function, step, err);
      Keep(SuspendFailure::kHubEnable, hub.id, err, error);
      failure = err;
    }
  }
  return failure;
}

std::uint32_t PowerManagerUsbHub::ChangeDeviceState(plat::DevInfoSet set, const plat::DevInfoData& info, bool enable) {
  std::uint32_t error = 0;
  return ChangeDeviceState(set, info, enable, error);
}

// The return value tells which of the two calls failed, error the Windows code behind it; both are
// 0 on success.
std::uint32_t PowerManagerUsbHub::ChangeDeviceState(plat::DevInfoSet set, const plat::DevInfoData& info, bool enable,
                                                    std::uint32_t& error) {
  // SP_PROPCHANGE_PARAMS: class-install header (size 8, DIF_PROPERTYCHANGE),
  // state change, scope DICS_FLAG_CONFIGSPECIFIC, hardware profile 0.
  std::uint8_t params[20];
  bytes::PutU32(params, 8);
  bytes::PutU32(params + 4, 0x12);
  // 1 is DICS_ENABLE, 2 is DICS_DISABLE.
  bytes::PutU32(params + 8, enable ? 1 : 2);
  bytes::PutU32(params + 12, 2);
  bytes::PutU32(params + 16, 0);
  // ChangeState is given no direction of its own: it acts on the parameters stored for the device
  // here, so the two calls cannot be swapped.
  if ((error = plat::Dev().SetClassInstallParams(set, info, params, sizeof params)) != 0)
    return kStatusSetClassInstallParamsFailed;
  if ((error = plat::Dev().ChangeState(set, info)) != 0) return kStatusChangeStateFailed;
  return 0;
}

}  // namespace qvl
