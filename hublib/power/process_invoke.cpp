/*
 * Runs one hidden program through the shell and reports the outcome as a status, with the exit
 * code or the error detail left in info.result. A failed start, or an instance value of 32 or
 * less, skips the wait; otherwise the process handle is waited on in slices of one second. Window
 * messages that arrive meanwhile are dispatched, so a calling thread that owns windows keeps
 * responding.
 */
#include "power/process_invoke.h"

#include "diag/debug_log.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/windows_version.h"

namespace qvl {

namespace {
// All input kinds that this Windows version knows.
std::uint32_t AllInputMask() {
  const int version = GetWindowsVersionId();
  if (version >= 6) return plat::kQsAllInput;
  if (version == 0 || version == 1) return plat::kQsAllInputBeforeXp;
  return plat::kQsAllInputBeforeWindows8;
}
}  // namespace

std::uint32_t ProcessInvoke::Execute(ProcessInvokeInfo& info) {
  plat::ShellExecuteInfo sei;
  // Without this flag the shell hands back no process handle, and there would be nothing to wait
  // on or to read an exit code from.
  sei.mask = plat::kSeeMaskNoCloseProcess;
  sei.verb = L"open";
  sei.file = info.file;
  sei.parameters = info.parameters;
  sei.directory = info.directory;
  sei.show = plat::kSwHide;
  std::uint64_t instance = 0;
  plat::Handle process = 0;
  const std::uint32_t startError = plat::Sh().ShellExecuteEx(sei, instance, process);

  std::uint32_t status = 0;
  if (startError != 0) {
    info.result = startError;
    DebugPrint(kLevelError, "ShellExecuteEx ERROR!%X\n", startError);
    status = kStatusShellExecuteFailed;
  } else if (instance <= 32) {
    info.result = static_cast<std::uint32_t>(instance);
    DebugPrint(kLevelError, "ShellExecuteEx create ERROR!%X\n", info.result);
    status = kStatusShellInstanceFailed;
  } else if (process == 0) {
    DebugPrint(kLevelTrace, "ShellExecuteEx no new process is launched.\n");
  } else {
    // A wait that a window message ended does not count against the timeout.
    std::uint32_t wait = plat::kWaitObject0;
    std::uint32_t waitError = 0;
    const std::uint32_t wakeMask = AllInputMask();
    for (std::int32_t remaining = info.timeout; remaining > 0;) {
      wait = plat::Sh().MsgWaitForMultipleObjects(1, &process, false, 1000, wakeMask, waitError);
      // With a single handle, 1 means that input is waiting, not that the process ended. Leaving
      // it undispatched would freeze the thread's windows.
      if (wait == 1) {
        plat::Sh().PeekAndDispatchMessage();
      } else if (wait == plat::kWaitTimeout) {
        --remaining;
        DebugPrint(kLevelConsole, ".");
      } else {
        break;
      }
    }
    // The result of a message wake-up cannot arrive here, because only a timed-out slice can bring
    // the count down to 0.
    if (wait == plat::kWaitObject0) {
      std::uint32_t exitCode = 0;
      if (plat::Sh().GetExitCodeProcess(process, exitCode) == 0) info.result = exitCode;
    } else if (wait == plat::kWaitTimeout) {
      DebugPrint(kLevelError, "Wait process timeout!\n");
      status = kStatusWaitTimeout;
    } else if (wait == plat::kWaitFailed) {
      info.result = waitError;
      DebugPrint(kLevelError, "Wait process failed!%X\n", waitError);
      status = kStatusWaitFailed;
    } else {
      info.result = wait;
      DebugPrint(kLevelError, "Wait process error!%X\n", wait);
      status = kStatusWaitError;
    }
  }
  // A process that outlives its timeout is left running; only the handle goes.
  if (process != 0) plat::Fs().CloseHandle(process);
  return status;
}

}  // namespace qvl
