// The platform seam: starting programs through the shell, waiting
// for them while the thread's messages are served, the thread's execution
// state, the Windows version test and the system directory.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace qvl::plat {

constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x40;
constexpr std::int32_t kSwHide = 0;

// Wait results and the wake mask of MsgWaitForMultipleObjects.
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 0x102;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
// Every input kind, as each Windows version knows them: Windows 8 added touch
// and pointer input (0x1800), XP raw input (0x400). A version rejects bits it
// does not know (ERROR_INVALID_PARAMETER), so the mask follows the version.
constexpr std::uint32_t kQsAllInput = 0x1CFF;
constexpr std::uint32_t kQsAllInputBeforeWindows8 = 0x04FF;
constexpr std::uint32_t kQsAllInputBeforeXp = 0x00FF;
constexpr std::uint32_t kStillActive = 259;

// SetThreadExecutionState flags.
constexpr std::uint32_t kEsSystemRequired = 0x1;
constexpr std::uint32_t kEsDisplayRequired = 0x2;
constexpr std::uint32_t kEsContinuous = 0x80000000u;

// VerifyVersionInfoW type bits and conditions.
constexpr std::uint32_t kVerMinorVersion = 0x01;
constexpr std::uint32_t kVerMajorVersion = 0x02;
constexpr std::uint32_t kVerServicePackMajor = 0x20;
constexpr std::uint8_t kVerGreaterEqual = 3;
constexpr std::uint32_t kErrorOldWinVersion = 1150;

// The SHELLEXECUTEINFOW members the library sets; every other member is zero
// and there is no window. The strings are always passed, also when empty.
struct ShellExecuteInfo {
  std::uint32_t mask = 0;
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  std::int32_t show = 0;
};

// OSVERSIONINFOEXW's version fields for VerifyVersionInfoW, with one
// condition for every type bit in `typeMask` (the condition mask that
// VerSetConditionMask builds from them).
struct VersionTest {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint16_t servicePackMajor = 0;
  std::uint32_t typeMask = 0;
  std::uint8_t condition = kVerGreaterEqual;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ShellExecuteExW. 0, or the last-error code when it returns FALSE. In both
  // cases `instance` gets hInstApp and `process` hProcess (0: no process);
  // a process handle is closed with Files::CloseHandle.
  virtual std::uint32_t ShellExecuteEx(const ShellExecuteInfo& info, std::uint64_t& instance, Handle& process) = 0;
  // MsgWaitForMultipleObjects. Returns the wait result; with kWaitFailed the
  // last-error code is in `error`.
  virtual std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                                  std::uint32_t milliseconds, std::uint32_t wakeMask,
                                                  std::uint32_t& error) = 0;
  // PeekMessageW (no window filter, range 0 to 0, PM_REMOVE) and, when it took
  // a message, DispatchMessageW. True when a message was taken.
  virtual bool PeekAndDispatchMessage() = 0;
  virtual std::uint32_t GetExitCodeProcess(Handle process, std::uint32_t& exitCode) = 0;
  // Returns the previous state, 0 when the call failed.
  virtual std::uint32_t SetThreadExecutionState(std::uint32_t flags) = 0;
  // 0 when the system passes the test, else the error code
  // (kErrorOldWinVersion when it is older).
  virtual std::uint32_t VerifyVersionInfo(const VersionTest& test) = 0;
  // GetSystemDirectoryW ("C:\\Windows\\system32"): 0, or the last-error code.
  virtual std::uint32_t GetSystemDirectory(std::wstring& out) = 0;
};

Shell& Sh();

}  // namespace qvl::plat
