#include "halvane/halvane.h"

#include <cstdio>
#include <cwchar>
#include <memory>

#include "discovery/device_manager.h"
#include "discovery/hub_enum.h"
#include "platform/files.h"
#include "platform/windows_version.h"
#include "power/power_manager.h"

namespace halvane {

namespace {

// The log-file stream, open only while "-log" runs.
std::FILE* g_logFile = nullptr;

void PrintUsage() {
  std::wprintf(L"FW Version Check Tool version: v%ls\n", kVersion);
  std::wprintf(L"----------------------------------------------------\n");
  std::wprintf(L"Valid Command Set:\n");
  std::wprintf(L" -ds  : To disable usb selective suspend\n");
  std::wprintf(L" -es  : To enable usb selective suspend\n");
  std::wprintf(L" -v   : Show firmware version\n");
  std::wprintf(L" -log : Export firmware version to QVHubVer.log\n");
  std::wprintf(L"\n");
  std::wprintf(L"----------------------------------------------------\n");
}

std::uint32_t RunLog() {
  g_logFile = qvl::plat::Fs().OpenStream(L"QVHubVer.log", L"w");
  if (!g_logFile) {
    std::fprintf(stderr, "Cannot create QVHubVer.log\n");
    return kExitLogFileFailed;
  }
  const std::uint32_t result = ReportHubVersions(true);
  std::fclose(g_logFile);
  g_logFile = nullptr;
  return result;
}

}  // namespace

std::uint32_t ReportHubVersions(bool toLogFile) {
  qvl::QvDeviceManager& manager = qvl::QvDeviceManager::GetInstance();
  qvl::AcquireRequest request;
  qvl::DeviceList list;
  const std::uint32_t result = manager.AcquireDevice(request, list);
  if (result != 0) {
    qvl::ClearDeviceList(list);
    return result;
  }
  std::FILE* out = toLogFile ? g_logFile : stdout;
  int number = 1;
  for (const qvl::DeviceEntry* entry : list)
    std::fprintf(out, "Hub-%d = 0x%04X\n", number++, static_cast<unsigned>(entry->record->descriptor.bcdDevice));
  qvl::ClearDeviceList(list);
  return 0;
}

std::uint32_t RunSelectiveSuspendCommand(bool enable) {
  qvl::HubList hubs;
  std::unique_ptr<qvl::QvHubInfo[]> records;
  if (qvl::GetWindowsVersionId() < 6) {
    records.reset(new qvl::QvHubInfo[32]);
    const int found = qvl::QueryQvHubDevice(records.get());
    if (found < 1) return qvl::kStatusNoDevice;
    for (int i = 0; i < found; ++i) hubs.push_back(records[i].instanceId);
  }
  qvl::PowerManagerUsbHub& power = qvl::PowerManagerUsbHub::GetInstance();
  power.SetOption(true, false);
  power.SetSelectiveSuspend(hubs, enable);
  return 0;
}

std::uint32_t Run(int argc, const wchar_t* const* argv) {
  if (argc == 1) {
    PrintUsage();
    return 0;
  }
  qvl::PowerManagerUsbHub::GetInstance().SetOption(false, false);
  if (argc != 2) return kExitBadArguments;
  const std::wstring command = argv[1];
  if (command == L"-ds") return RunSelectiveSuspendCommand(false);
  if (command == L"-es") return RunSelectiveSuspendCommand(true);
  if (command == L"-v") return ReportHubVersions(false);
  if (command == L"-log") return RunLog();
  return kExitBadArguments;
}

}  // namespace halvane
