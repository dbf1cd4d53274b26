#include "halvane/halvane.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "discovery/device_manager.h"
#include "discovery/hub_enum.h"
#include "discovery/hub_problems.h"
#include "halvane/messages.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/system.h"
#include "platform/windows_version.h"
#include "power/power_manager.h"
#include "targets/config_files.h"
#include "targets/target_firmware_checker.h"

namespace halvane {

namespace {

// The log-file stream, open only while "-log" runs.
std::FILE* g_logFile = nullptr;
std::function<bool(const std::string&)> g_toldElsewhere;
std::function<bool()> g_accessDenied;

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

std::string CurrentFolder() { return qvl::plat::Sys().WideToAnsi(qvl::plat::Sys().GetCurrentDirectory()); }

// QVHubVer.log is replaced whole: the lines go into a new file beside it,
// which then takes its name in one step. A link of that name is replaced,
// never written through; a failed write leaves an earlier log as it was.
std::uint32_t RunLog() {
  auto& fs = qvl::plat::Fs();
  const std::wstring name = L"QVHubVer.log";
  // What the rename would refuse is refused before the search.
  if (std::uint32_t attributes = 0;
      fs.GetFileAttributes(name, attributes) == 0 &&
      (attributes & (qvl::plat::kFileAttributeDirectory | qvl::plat::kFileAttributeReadOnly))) {
    Tell(CannotCreateLog(CurrentFolder(), qvl::win::kErrorAccessDenied));
    return kExitLogFileFailed;
  }
  std::wstring temporary;
  for (int n = 1; n <= 100 && !g_logFile; ++n) {
    temporary = name + L"." + std::to_wstring(n) + L".tmp";
    g_logFile = fs.OpenStream(temporary, L"wx");
    if (!g_logFile && fs.OpenStreamError() != qvl::win::kErrorFileExists) break;
  }
  if (!g_logFile) {
    Tell(CannotCreateLog(CurrentFolder(), fs.OpenStreamError()));
    return kExitLogFileFailed;
  }
  const std::uint32_t result = ReportHubVersions(true);
  std::uint32_t error = fs.CloseStream(g_logFile);
  g_logFile = nullptr;
  // Lines that never reached the file are no report.
  if (error != 0) {
    fs.DeleteFile(temporary);
    Tell(CannotWriteLog(CurrentFolder(), error));
    return result != 0 ? result : kExitLogNotWritten;
  }
  error = fs.MoveFile(temporary, name, qvl::plat::kMoveFileReplaceExisting | qvl::plat::kMoveFileWriteThrough);
  if (error != 0) {
    fs.DeleteFile(temporary);
    Tell(CannotReplaceLog(CurrentFolder(), error));
    return result != 0 ? result : kExitLogFileFailed;
  }
  return result;
}

}  // namespace

void SetToldElsewhere(std::function<bool(const std::string&)> told) { g_toldElsewhere = std::move(told); }
void SetAccessDenied(std::function<bool()> denied) { g_accessDenied = std::move(denied); }

std::uint32_t ReportHubVersions(bool toLogFile) {
  qvl::QvDeviceManager& manager = qvl::QvDeviceManager::GetInstance();
  qvl::AcquireRequest request;
  qvl::DeviceList list;
  const std::uint32_t result = manager.AcquireDevice(request, list);
  bool makersLeftOut = false;
  for (const qvl::HubProblem& problem : qvl::HubProblems()) {
    if (!g_toldElsewhere || !g_toldElsewhere(problem.instanceId)) Tell(DescribeHubProblem(problem));
    makersLeftOut = makersLeftOut || (problem.kind == qvl::HubProblem::kLeftOut && problem.makers);
  }
  for (const std::string& hub : qvl::TargetFirmwareChecker::GetInstance().LeftAlone) Tell(HubLeftAlone(hub));
  // Hubs of the maker that this user may not ask are no absent hubs: their
  // lines, which the platform gives, come first, and the code says access.
  const bool denied = g_accessDenied && g_accessDenied();
  if (result != 0) {
    if (result == qvl::kStatusNoDevice && denied) {
      qvl::ClearDeviceList(list);
      return kExitNoAccess;
    }
    // No hub found because none could be looked for: say what failed.
    if (result == qvl::kStatusNoDevice) Tell(qvl::HubListError() ? CannotListHubs(qvl::HubListError()) : NoHubToReport());
    if (result == qvl::kStatusFirmwareCheckRejected) Tell(kFirmwareCheckRejected);
    if (result == qvl::kStatusConfigUnreadable)
      for (const qvl::ConfigProblem& p : qvl::UnreadableConfigs())
        Tell(CannotReadConfig(qvl::plat::Sys().WideToAnsi(p.path), p.error));
    qvl::ClearDeviceList(list);
    return result;
  }
  std::FILE* out = toLogFile ? g_logFile : stdout;
  int number = 1;
  for (const qvl::DeviceEntry* entry : list)
    std::fprintf(out, "Hub-%d = 0x%04X\n", number++, static_cast<unsigned>(entry->record->descriptor.bcdDevice));
  qvl::ClearDeviceList(list);
  // Lines that did not reach standard output (a full disk behind it) are no
  // report either; the log file is checked when it is closed.
  if (!toLogFile)
    if (const std::uint32_t error = qvl::plat::Fs().FlushStream(stdout)) {
      Tell(CannotWriteOutput(error));
      return kExitLogNotWritten;
    }
  // The lines are those of the hubs that could be read: with one of the
  // maker's missing, the report is no success.
  if (!makersLeftOut) return 0;
  return denied ? kExitNoAccess : kExitHubLeftOut;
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
