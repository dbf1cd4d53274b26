/*
 * Runs one command per process and returns its exit code. Run compares the single argument and
 * hands over either to the version report or to the selective suspend switch. The report writes
 * its lines to standard output or to g_logFile, which RunLog must have opened first and closes
 * afterwards. Messages about failures go through Tell to standard error, apart from the report
 * lines.
 */
#include "halvane/halvane.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "discovery/device_manager.h"
#include "discovery/hub_enum.h"
#include "halvane/messages.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/windows_version.h"
#include "power/power_manager.h"

namespace halvane {

namespace {

// The log-file stream, open only while "-log" runs.
std::FILE* g_logFile = nullptr;

// The usage text; "%ls" takes the version.
const wchar_t kUsage[] =
    L"FW Version Check Tool version: v%ls\n"
    L"----------------------------------------------------\n"
    L"Valid Command Set:\n"
    L" -ds  : To disable usb selective suspend\n"
    L" -es  : To enable usb selective suspend\n"
    L" -v   : Show firmware version\n"
    L" -log : Export firmware version to QVHubVer.log\n"
    L"\n"
    L"----------------------------------------------------\n";

void PrintUsage() { std::wprintf(kUsage, kVersion); }

// A wrong command line: what was given, then the usage text, on standard
// error (which carries narrow text only).
void TellBadArguments(int argc, const wchar_t* const* argv) {
  std::string given;
  // Starts at 1 to leave out the program name; each argument is quoted, so -v -log is shown as
  // "-v" "-log".
  for (int i = 1; i < argc; ++i)
    given += (i > 1 ? " \"" : "\"") + qvl::plat::Sys().WideToAnsi(argv[i]) + "\"";
  Tell(BadArguments(argc > 2, given));
  // Formatted as wide text first, then converted by "%ls" on the narrow stream; the text with its
  // version and terminator must fit in 512 characters.
  wchar_t usage[512];
  std::swprintf(usage, 512, kUsage, kVersion);
  std::fprintf(stderr, "%ls", usage);
}

// A failed query counts as no, so the advice to use the other program appears only when WOW64 is
// confirmed.
bool RunsUnderWow64() {
  bool wow64 = false;
  return qvl::plat::Sys().IsWow64Process(wow64) == 0 && wow64;
}

std::uint32_t RunLog() {
  g_logFile = qvl::plat::Fs().OpenStream(L"QVHubVer.log", L"w");
  // Opened before any hub is searched for, so a folder that cannot be written to ends the command
  // early.
  if (!g_logFile) {
    const std::uint32_t error = qvl::plat::Fs().OpenStreamError();
    Tell(CannotCreateLog(qvl::plat::Sys().WideToAnsi(qvl::plat::Sys().GetCurrentDirectory()), error));
    return kExitLogFileFailed;
  }
  const std::uint32_t result = ReportHubVersions(true);
  // Buffered lines may reach the disk only at the close, so its error decides whether the log is
  // complete.
  const std::uint32_t error = qvl::plat::Fs().CloseStream(g_logFile);
  g_logFile = nullptr;
  // Lines that never reached the file are no report.
  if (error != 0) {
    Tell(CannotWriteLog(qvl::plat::Sys().WideToAnsi(qvl::plat::Sys().GetCurrentDirectory()), error));
    // A failed search keeps its own exit code; the log's code is used only when the report itself
    // succeeded.
    return result != 0 ? result : kExitLogNotWritten;
  }
  return result;
}

}  // namespace

// A failing status from the search is returned unchanged as the exit code; only two of them get a
// message here.
std::uint32_t ReportHubVersions(bool toLogFile) {
  qvl::QvDeviceManager& manager = qvl::QvDeviceManager::GetInstance();
  qvl::AcquireRequest request;
  qvl::DeviceList list;
  const std::uint32_t result = manager.AcquireDevice(request, list);
  if (result != 0) {
    // No hub found because none could be looked for: say what failed.
    if (result == qvl::kStatusNoDevice) Tell(qvl::HubListError() ? CannotListHubs(qvl::HubListError()) : NoHubToReport());
    if (result == qvl::kStatusFirmwareCheckRejected) Tell(kFirmwareCheckRejected);
    qvl::ClearDeviceList(list);
    return result;
  }
  std::FILE* out = toLogFile ? g_logFile : stdout;
  // Numbers follow the list order from 1, and the version is padded to four hex digits: 0x12 on
  // the first hub prints "Hub-1 = 0x0012".
  int number = 1;
  for (const qvl::DeviceEntry* entry : list)
    std::fprintf(out, "Hub-%d = 0x%04X\n", number++, static_cast<unsigned>(entry->record->descriptor.bcdDevice));
  qvl::ClearDeviceList(list);
  return 0;
}

std::uint32_t RunSelectiveSuspendCommand(bool enable) {
  const char* command = enable ? "-es" : "-ds";
  qvl::HubList hubs;
  std::vector<qvl::QvHubInfo> records;
  // Only below version id 6 are hubs looked up here and passed on by instance id. From 6 on the
  // list stays empty, and finding no hub cannot end the command here.
  if (qvl::GetWindowsVersionId() < 6) {
    const int found = qvl::QueryQvHubDevice(records);
    if (found < 1) {
      if (qvl::HubListError())
        Tell(CannotListHubsToSwitch(qvl::HubListError()));
      else
        Tell(NoHubToSwitch(command));
      return qvl::kStatusNoDevice;
    }
    for (int i = 0; i < found; ++i) hubs.push_back(records[i].instanceId);
    // 64-bit Windows refuses a 32-bit program the hubs' state changes.
    if (RunsUnderWow64()) Tell(kWow64NeedsTheOtherProgram);
  }
  qvl::PowerManagerUsbHub& power = qvl::PowerManagerUsbHub::GetInstance();
  // Replaces the (false, false) that Run set, and must come before the switch.
  power.SetOption(true, false);
  power.SetSelectiveSuspend(hubs, enable);
  // The exit code stays 0 whatever happened: callers rely on it.
  for (const qvl::SuspendFailure& failure : power.Failures()) Tell(DescribeFailure(failure));
  return 0;
}

std::uint32_t Run(int argc, const wchar_t* const* argv) {
  if (argc == 1) {
    PrintUsage();
    return 0;
  }
  qvl::PowerManagerUsbHub::GetInstance().SetOption(false, false);
  if (argc != 2) {
    TellBadArguments(argc, argv);
    return kExitBadArguments;
  }
  // The match is exact and case-sensitive, so "-LOG" is an unknown command.
  const std::wstring command = argv[1];
  if (command == L"-ds") return RunSelectiveSuspendCommand(false);
  if (command == L"-es") return RunSelectiveSuspendCommand(true);
  if (command == L"-v") return ReportHubVersions(false);
  if (command == L"-log") return RunLog();
  TellBadArguments(argc, argv);
  return kExitBadArguments;
}

}  // namespace halvane
