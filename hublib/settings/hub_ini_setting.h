// The hub tool settings: the process-wide record loaded once from the first
// "./QVHub*.ini". Readers take the fields directly; every field starts at its
// built-in default.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "targets/ini_reader.h"

namespace qvl {

// Finds a settings file by pattern and holds its parsed document.
class IniSetting {
 public:
  IniSetting() = default;
  IniSetting(const IniSetting&) = delete;
  IniSetting& operator=(const IniSetting&) = delete;

  // The first match of `pattern` in the current directory, else in the
  // program's directory, read into a new document.
  virtual void Load(const std::wstring& pattern);
  // Writes the document back to the file found; false when none was found.
  virtual bool Save();
  // Writes the document to `path`; false when no file was found.
  virtual bool SaveAs(const std::wstring& path);
  virtual ~IniSetting();

  std::unique_ptr<IniDocument> document;
  std::wstring path;
  bool found = false;
};

struct HubImage {
  std::uint32_t hub = 0;  // counted from 0
  std::wstring path;
};

struct DeviceImage {
  std::uint32_t kind = 0;
  std::uint32_t reserved = 0;
  std::wstring path;
  std::uint32_t version = 0xFFFFFFFF;
};

// The settings of the record, with their built-in defaults.
struct HubSettings {
  std::int32_t DisableSelectiveSuspend = 1;
  // Section "Log".
  bool EnableLog = false;
  std::wstring FileFolder = L"Log\\";
  std::wstring FileName = L"Test_Log_";
  std::int32_t FileSize = 52428800;
  std::uint32_t DebugLevel = 0x80010001;
  std::uint32_t RecycleOption = 0x10004;
  // Section "QVHub".
  bool Customer = false;
  bool EepOption = false;
  bool PHYFullMode = false;
  std::int32_t IsSupportHostBridge = 0;
  std::int32_t IsSupportPowerDelivery = 0;
  std::int32_t IsSupportRecovery = 0;
  std::int32_t ConfigUI = 0;
  std::uint32_t Capability1 = 0;
  std::uint32_t Capability2 = 0;
  std::uint32_t DisplayPhase = 0;
  bool UUUIsp = false;
  bool CheckShareFlashMode = false;
  std::int32_t BondingOptionAllPackages = 0;
  bool SupportmultiINOUT = false;
  bool FWRecovery = false;
  bool NotAutoReset = false;
  std::int32_t ResetTimeoutMs = 5000;
  std::vector<HubImage> HubImages;
  std::vector<DeviceImage> DeviceImages;
  std::int32_t SupportQV3000 = 0;
  std::int32_t PdRecovery = 0;
  std::int32_t BBRecovery = 0;
  std::int32_t IspType = 0;
  std::int32_t PdCount = 0;
  bool NoCheckSignatureBeforeDumpExPD = false;
  bool ReadADC = false;
  bool BlockOldSetPdToSinkFail = true;
  bool SkipSetPdToSinkProcess = false;
  bool SkipPdSlaveAddressChecking = false;
  std::int32_t DelayTimeBeforePDSetToSink = 0;
  std::int32_t DelayTimeBeforePDEnterISP = 0;
  std::int32_t DelayTimeAfterEraseBlock = 500;
  std::int32_t DelayTimeAfterEraseBlockStep1 = 50;
  std::int32_t PdWriteDelay = 0;
  // Section "UiOption".
  std::uint32_t ShowSupportFW = 0xFFFFFFFF;
  bool I2cDialog = false;
  // Section "3rdPartyModule": "PD", "Scaler", "MCU".
  std::map<std::string, std::wstring> ModulePaths;
};

class HubIniSetting : public IniSetting, public HubSettings {
 public:
  // The process's record: built with its defaults and loaded from
  // "./QVHub*.ini" on the first call.
  static HubIniSetting& GetInstance();
  HubIniSetting() = default;
  void Load(const std::wstring& pattern) override;
  ~HubIniSetting() override;

  // Every setting back to its built-in default.
  void SetDefaults() { static_cast<HubSettings&>(*this) = HubSettings(); }
};

// "ShareMemory" 1, "i2c" 2, "Billboard" 3, anything else 0 (exact words).
std::int32_t IspTypeOf(const std::string& word);

}  // namespace qvl
