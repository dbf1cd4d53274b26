// Starts a program through the shell, hidden, and waits for it to end while
// the calling thread's window messages are served.
#pragma once
#include <cstdint>
#include <string>

namespace qvl {

constexpr std::uint32_t kStatusShellExecuteFailed = 0xE0010100;
constexpr std::uint32_t kStatusShellInstanceFailed = 0xE0010101;
constexpr std::uint32_t kStatusWaitTimeout = 0xE0000012;
constexpr std::uint32_t kStatusWaitFailed = 0xE000000F;
constexpr std::uint32_t kStatusWaitError = 0xE0010104;

struct ProcessInvokeInfo {
  std::wstring file;        // program to start
  std::wstring parameters;  // its command-line parameters
  std::wstring directory;   // working directory; empty: the caller's
  // Out: the process's exit code, or the detail of a failure. The caller
  // sets it to 0.
  std::uint32_t result = 0;
  // One-second waits that may pass without the process ending; 0 or less:
  // no waiting at all.
  std::int32_t timeout = 0;
};

class ProcessInvoke {
 public:
  virtual ~ProcessInvoke() = default;

  // 0 when the process was started and ended within the timeout (or when the
  // shell started no new process); the exit code is in info.result and is
  // not judged here.
  std::uint32_t Execute(ProcessInvokeInfo& info);
};

}  // namespace qvl
