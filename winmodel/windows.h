// The Windows the program runs on: version calls, IsWow64Process, the system
// directory, the system's error texts.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/shell.h"
#include "platform/system.h"
#include "winmodel/description.h"
#include "winmodel/monitor.h"

namespace qvl::wm {

class Windows {
 public:
  Windows(Monitor& monitor, WindowsInfo info) : monitor_(monitor), info_(std::move(info)) {}

  const plat::OsVersion& Version() const { return info_.version; }
  bool Wow64() const { return info_.wow64; }
  const std::wstring& SystemDirectory() const { return info_.systemDirectory; }

  bool RtlGetVersion(plat::OsVersion& out);
  std::uint32_t IsWow64Process(bool& wow64);
  std::uint32_t VerifyVersionInfo(const plat::VersionTest& test);
  std::uint32_t GetSystemDirectory(std::wstring& out);
  static std::string FormatMessage(std::uint32_t code);
  // SYSTEMTIME of a broken-down time and its milliseconds.
  static plat::SystemTime SystemTimeOf(const std::tm& time, unsigned milliseconds);

 private:
  Monitor& monitor_;
  WindowsInfo info_;
};

}  // namespace qvl::wm
