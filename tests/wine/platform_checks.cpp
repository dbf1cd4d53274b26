// The Win32 backend against a real Windows shell (wine_tests runs it under
// wine64): process start and wait with exit codes read back, a program that
// cannot be found, timeouts, the version test and IsWow64Process. Prints one
// line per check and ends with 1 when one failed.
//
// "platform_checks --child MS CODE" is its own child program: it waits MS
// milliseconds and ends with CODE. "--as-root" says that Wine runs as root.
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/profile.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/windows_version.h"
#include "pd/pd_transport.h"
#include "power/process_invoke.h"
#include "support/file_cases.h"
#include "support/profile_cases.h"

// system_library_check.cpp: loads `name` through the system-directory loader
// and says whether the module that came is the one in `systemDir`.
bool LoadedFromSystemDirectory(const wchar_t* name, const std::wstring& systemDir, std::uint32_t& error);
// Sets or clears the read-only attribute of `path`.
void SetReadOnly(const std::wstring& path, bool on);

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, std::uint32_t status, std::uint32_t result) {
  std::printf("%s %s: status 0x%08X result 0x%08X (%u)\n", ok ? "ok" : "FAILED", what, status, result, result);
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

std::uint32_t Run(const std::wstring& file, const std::wstring& parameters, std::int32_t timeout,
                  std::uint32_t& result) {
  qvl::ProcessInvokeInfo info;
  info.file = file;
  info.parameters = parameters;
  info.result = 0;
  info.timeout = timeout;
  const std::uint32_t status = qvl::ProcessInvoke().Execute(info);
  result = info.result;
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--child") {
    qvl::plat::Sys().Sleep(static_cast<std::uint32_t>(std::wcstoul(argv[2], nullptr, 10)));
    return static_cast<int>(std::wcstoul(argv[3], nullptr, 0));
  }
  const std::wstring self = qvl::plat::Sys().GetModuleFileName();
  std::wstring system;
  Check(qvl::plat::Sh().GetSystemDirectory(system) == 0 && !system.empty(), "system directory", 0, 0);

  std::uint32_t result = 0, status = 0;
  status = Run(system + L"\\cmd.exe", L"/c exit 7", 30, result);
  Check(status == 0 && result == 7, "the interpreter's exit code", status, result);

  status = Run(self, L"--child 0 0xE0000100", 30, result);
  Check(status == 0 && result == 0xE0000100, "a full 32-bit exit code", status, result);

  status = Run(self, L"--child 1500 5", 30, result);
  Check(status == 0 && result == 5, "a program that runs 1.5 s", status, result);

  // Windows says 2 (file not found); Wine tries to show its error message
  // box first and leaves that attempt's error (1400) instead.
  status = Run(L"no_such_program_4711.exe", L"", 30, result);
  Check(status == qvl::kStatusShellExecuteFailed && result != 0, "a program that cannot be found", status, result);

  status = Run(self, L"--child 3000 5", 1, result);
  Check(status == qvl::kStatusWaitTimeout && result == 0, "a program that outlives its timeout", status, result);

  status = Run(self, L"--child 2500 5", 0, result);
  Check(status == 0 && result == 259, "timeout 0 reads the exit code at once", status, result);

  // Looked up at run time; true only for a 32-bit program on 64-bit Windows.
  bool wow64 = true;
  const std::uint32_t wowError = qvl::plat::Sys().IsWow64Process(wow64);
  Check(wowError == 0 && wow64 == (sizeof(void*) == 4), "IsWow64Process", wowError, wow64);

  // The version test and RtlGetVersion tell the same Windows.
  qvl::plat::VersionTest test;
  test.major = 6;
  test.minor = 2;
  test.typeMask = qvl::plat::kVerMajorVersion | qvl::plat::kVerMinorVersion | qvl::plat::kVerServicePackMajor;
  test.condition = qvl::plat::kVerGreaterEqual;
  const std::uint32_t atLeast8 = qvl::plat::Sh().VerifyVersionInfo(test);
  test.minor = 0;
  const std::uint32_t atLeastVista = qvl::plat::Sh().VerifyVersionInfo(test);
  const int id = qvl::GetWindowsVersionId();
  Check((atLeast8 == 0) == (id >= 6) && (atLeastVista == 0) == (id >= 4) &&
            (atLeast8 == 0 || atLeast8 == qvl::plat::kErrorOldWinVersion),
        "the version test agrees with RtlGetVersion", atLeast8, static_cast<std::uint32_t>(id));

  Check(qvl::plat::Sh().SetThreadExecutionState(qvl::plat::kEsContinuous) != 0, "the execution state", 0, 0);

  // The system's text of an error, without its line end; none for a code
  // that is not the system's.
  const std::string denied = qvl::plat::Sys().FormatMessage(5);
  Check(!denied.empty() && denied.back() != '\n' && denied.back() != '\r' &&
            qvl::plat::Sys().FormatMessage(0xE0000235).empty(),
        ("the text of error 5: \"" + denied + "\"").c_str(), 0, 0);

  // The PD device search finds nothing here and calls no WinUSB function
  // (Wine's winusb.dll has the exports, but its stubs raise an exception
  // when called, so none is called here).
  int count = 0;
  Check(!qvl::OpenPdDevices(count, 0x3C4E, 0x0F01) && count == 0, "no PD device", 0, static_cast<std::uint32_t>(count));

  // The libraries loaded at run time are the system directory's, even with a
  // copy of the same name beside this program (wine_tests plants one there).
  for (const wchar_t* name : {L"winusb.dll", L"hid.dll"}) {
    std::uint32_t error = 0;
    const bool fromSystem = LoadedFromSystemDirectory(name, system, error);
    Check(fromSystem, (qvl::plat::Sys().WideToAnsi(name) + " from the system directory").c_str(), error, 0);
  }

  // The profile functions read the tricky files as the simulated PC does.
  const std::string dir = qvl::plat::Sys().WideToAnsi(qvl::plat::Sys().GetCurrentDirectory()) + "\\";
  qvltest::CheckProfileCases(
      qvl::plat::Prof(),
      [&](const std::string& name, const std::string& bytes) {
        if (name.empty()) return dir;
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        if (f) {
          std::fwrite(bytes.data(), 1, bytes.size(), f);
          std::fclose(f);
        }
        return dir + name;
      },
      [](bool ok, const std::string& what) { Check(ok, what.c_str(), 0, 0); });

  // Replacing and creating files: the answers the simulated PC gives.
  bool asRoot = false;
  for (int i = 1; i < argc; ++i) asRoot = asRoot || std::wstring(argv[i]) == L"--as-root";
  qvltest::CheckFileCases(
      dir, [](const std::string& path, bool on) { SetReadOnly(qvl::plat::Sys().AnsiToWide(path), on); },
      [](bool ok, const std::string& what) { Check(ok, what.c_str(), 0, 0); }, !asRoot);
  // wine_tests links full.log to /dev/full.
  qvltest::CheckFullDiskStream(dir + "full.log", [](bool ok, const std::string& what) { Check(ok, what.c_str(), 0, 0); });
  return g_failures ? 1 : 0;
}
