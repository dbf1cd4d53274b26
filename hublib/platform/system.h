// The platform seam: clock, version, process and text conversion.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace qvl::plat {

class System {
 public:
  virtual ~System() = default;

  // RtlGetVersion looked up in ntdll at run time; false when it is missing.
  virtual bool RtlGetVersion(OsVersion& out) = 0;
  // IsWow64Process for this process, looked up in kernel32 at run time (very
  // old Windows lacks it): 0 with `wow64` set, else the error code
  // (kErrorProcNotFound when the function is missing).
  virtual std::uint32_t IsWow64Process(bool& wow64) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual std::uint32_t GetTickCount() = 0;
  virtual SystemTime GetLocalTime() = 0;
  // GetSystemTime: the time in UTC.
  virtual SystemTime GetSystemTime() = 0;
  // GetComputerNameW: the computer's name, at most 15 characters on
  // Windows. 0, or the error code.
  virtual std::uint32_t GetComputerName(std::wstring& name) = 0;
  virtual std::uint32_t GetCurrentThreadId() = 0;
  // GetModuleFileNameW for the program itself, at most 260 characters.
  virtual std::wstring GetModuleFileName() = 0;
  // GetCurrentDirectoryW, at most 260 characters.
  virtual std::wstring GetCurrentDirectory() = 0;
  // WideCharToMultiByte / MultiByteToWideChar with the ANSI code page.
  virtual std::string WideToAnsi(const std::wstring& text) = 0;
  virtual std::wstring AnsiToWide(const std::string& text) = 0;
  // FormatMessageW's text for a Windows error, in the ANSI code page,
  // without its line end; empty when the system has no text for the code.
  virtual std::string FormatMessage(std::uint32_t code) = 0;
};

System& Sys();

}  // namespace qvl::plat
