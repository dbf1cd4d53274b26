// The product's shell seam: each call forwards to the Windows function of the
// same name. Nothing else happens here.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/shell.h"
#include "platform/win32/convert.h"

namespace qvl::plat {
namespace {

using win32::FromHandle;
using win32::Result;
using win32::ToHandle;

static_assert(sizeof(SHELLEXECUTEINFOW) == (sizeof(void*) == 4 ? 60 : 112), "SHELLEXECUTEINFOW");
static_assert(SEE_MASK_NOCLOSEPROCESS == kSeeMaskNoCloseProcess, "mask");
static_assert(WAIT_TIMEOUT == kWaitTimeout && WAIT_FAILED == kWaitFailed, "wait");
static_assert(STILL_ACTIVE == kStillActive, "still active");
static_assert(ES_CONTINUOUS == kEsContinuous && ES_SYSTEM_REQUIRED == kEsSystemRequired &&
                  ES_DISPLAY_REQUIRED == kEsDisplayRequired,
              "execution state");
static_assert(VER_MINORVERSION == kVerMinorVersion && VER_MAJORVERSION == kVerMajorVersion &&
                  VER_SERVICEPACKMAJOR == kVerServicePackMajor && VER_GREATER_EQUAL == kVerGreaterEqual,
              "version test");
static_assert(ERROR_OLD_WIN_VERSION == kErrorOldWinVersion, "old version");

class Win32Shell : public Shell {
 public:
  std::uint32_t ShellExecuteEx(const ShellExecuteInfo& info, std::uint64_t& instance, Handle& process) override {
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = info.mask;
    sei.hwnd = nullptr;
    sei.lpVerb = info.verb.c_str();
    sei.lpFile = info.file.c_str();
    sei.lpParameters = info.parameters.c_str();
    sei.lpDirectory = info.directory.c_str();
    sei.nShow = info.show;
    const std::uint32_t err = Result(::ShellExecuteExW(&sei));
    instance = reinterpret_cast<std::uintptr_t>(sei.hInstApp);
    process = sei.hProcess ? ToHandle(sei.hProcess) : 0;
    return err;
  }
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                          std::uint32_t milliseconds, std::uint32_t wakeMask,
                                          std::uint32_t& error) override {
    HANDLE raw[MAXIMUM_WAIT_OBJECTS];
    if (count > MAXIMUM_WAIT_OBJECTS) {  // what Windows says of too many handles
      error = ERROR_INVALID_PARAMETER;
      return WAIT_FAILED;
    }
    for (std::uint32_t i = 0; i < count; ++i) raw[i] = FromHandle(handles[i]);
    const DWORD r = ::MsgWaitForMultipleObjects(count, raw, waitAll, milliseconds, wakeMask);
    error = r == WAIT_FAILED ? static_cast<std::uint32_t>(::GetLastError()) : 0;
    return r;
  }
  bool PeekAndDispatchMessage() override {
    MSG msg;
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    ::DispatchMessageW(&msg);
    return true;
  }
  std::uint32_t GetExitCodeProcess(Handle process, std::uint32_t& exitCode) override {
    DWORD code = 0;
    const std::uint32_t err = Result(::GetExitCodeProcess(FromHandle(process), &code));
    if (err == 0) exitCode = code;
    return err;
  }
  std::uint32_t SetThreadExecutionState(std::uint32_t flags) override {
    return ::SetThreadExecutionState(flags);
  }
  std::uint32_t VerifyVersionInfo(const VersionTest& test) override {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwMajorVersion = test.major;
    v.dwMinorVersion = test.minor;
    v.wServicePackMajor = test.servicePackMajor;
    DWORDLONG conditions = 0;
    for (DWORD bit = 1; bit != 0 && bit <= VER_PRODUCT_TYPE; bit <<= 1)
      if (test.typeMask & bit) conditions = ::VerSetConditionMask(conditions, bit, test.condition);
    return Result(::VerifyVersionInfoW(&v, test.typeMask, conditions));
  }
  std::uint32_t GetSystemDirectory(std::wstring& out) override {
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0) return static_cast<std::uint32_t>(::GetLastError());
    if (n > MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;
    out.assign(buf, n);
    return 0;
  }
};

}  // namespace

Shell& Sh() {
  static Win32Shell shell;
  return shell;
}

}  // namespace qvl::plat
