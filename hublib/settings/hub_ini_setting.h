// The process-wide hub tool settings record. Readers take the fields
// directly; every field starts at its built-in default.
#pragma once
#include <cstdint>
#include <string>

namespace qvl {

class HubIniSetting {
 public:
  // The process's record, built with its defaults on the first call.
  static HubIniSetting& GetInstance();
  virtual ~HubIniSetting() = default;

  // Section "Log".
  bool EnableLog = false;
  std::wstring FileFolder = L"Log\\";
  std::wstring FileName = L"Test_Log_";
  std::int32_t FileSize = 52428800;
  std::uint32_t DebugLevel = 0x80010001;
  std::uint32_t RecycleOption = 0x10004;

  // Section "QVHub", the switches read by the hub records and progress.
  std::int32_t DisableSelectiveSuspend = 1;
  std::uint32_t DisplayPhase = 0;
  bool CheckShareFlashMode = false;
  std::int32_t SupportQV3000 = 0;

 protected:
  HubIniSetting() = default;
};

}  // namespace qvl
