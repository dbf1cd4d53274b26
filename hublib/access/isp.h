// The hub access object: the process-wide door to the maker's filter driver.
// Its construction runs the settings load, which fills the settings fields.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvl {

// The switches and numbers of the section "QVHub", read through the profile
// functions; each named after its key.
struct IspSettings {
  std::uint32_t EUserAutoUninstall = 0;
  std::uint32_t NotCheckQV4000Bonding = 0;
  std::string AddPIDVID;
  std::uint32_t BondingOptionAllPackages = 0;
  std::uint32_t DisableCheckMaskID = 0;
  std::uint32_t IsSupportHostBridge = 0;
  std::uint32_t IsSupportPowerDelivery = 0;
  std::uint32_t IsSupportRecovery = 0;
  std::uint32_t UUUIsp = 0;
  std::uint32_t SupportmultiINOUT = 0;
  std::uint32_t FWRecovery = 0;
  std::uint32_t SupportUUHub = 0;
  std::uint32_t DebugSWVersion = 0;
  std::uint32_t CheckShareFlashMode = 0;
  std::uint32_t LoadBinShowCheckSum = 0;
  std::uint32_t SupportQV3000 = 0;
  std::uint32_t PdRecovery = 0;
  std::uint32_t BBRecovery = 0;
  std::uint32_t HIDRule = 0;
  std::uint32_t isconfirmmultiplehubupdate = 0;
  std::uint32_t IspType = 0;
  std::uint32_t PdCount = 0;
  std::uint32_t MaxRetryTimes = 0;
  std::uint32_t RetryTimeInterval = 0;
  std::uint32_t ReadTimeInterval = 0;
  std::uint32_t WriteTimeInterval = 0;
  std::uint32_t SupportMultiFileMode = 0;
  std::uint32_t ScalerMode = 0;
  std::uint32_t BillBoardMode = 0;
  std::uint32_t PDMode = 0;        // the flag
  std::uint32_t PDModeNumber = 0;  // the same key read as a number
  std::uint32_t SupportEepXRom = 0;
  std::uint32_t SameGuid = 0;
  std::uint32_t LongSerialNumber = 0;
  std::uint32_t SupportU2Only = 0;
  std::uint32_t ProgramOpt = 0;
  std::string SerialNumber;
  std::uint32_t SupportHidMode = 0;
  std::uint32_t UuidCustomer = 0;
  std::uint32_t Tarvik = 0;
};

constexpr std::size_t kFlashTableSize = 256;
constexpr std::size_t kFlashRecordSize = 28;

class CISP {
 public:
  CISP();
  virtual ~CISP() = default;
  CISP(const CISP&) = delete;
  CISP& operator=(const CISP&) = delete;

  // Finds the settings and flash files next to the program, configures the
  // debug log from the tool settings and reads the section "QVHub".
  void LoadSettings();
  // The keys of the section "QVHub" of `path`, into m_settings.
  void ReadSettingsKeys(const std::wstring& path);
  // Fills the flash table from the flash file (or the settings file): 1, or
  // 0 when the section holds more entries than the table.
  int LoadFlashTable();

  std::string m_strLastError;
  int m_bAutoOpen = 1;
  int m_iHubIndex = 0;

  char m_szWorkingDir[260] = {};
  std::string m_strIniStatus;
  std::wstring m_strIniPath;
  std::wstring m_strFlashPath;
  std::wstring m_strIniPathCopy;  // empty when no settings file was found
  std::uint32_t m_bFlashFileFound = 0;
  IspSettings m_settings;
  std::uint8_t m_flashTable[kFlashTableSize][kFlashRecordSize] = {};
  std::int32_t m_iFlashCount = 0;
};

class CIspEx : public CISP {
 public:
  // The process's instance, created on first use and destroyed at exit.
  static CIspEx& GetInstance();
  ~CIspEx() override = default;

 private:
  CIspEx();
};

// "QVHub.ini" next to the program, else the first "*.ini" there.
bool FindSettingsFile(std::wstring& path);
// "QVFlash.fl" next to the program, else the first "*.fl" there.
bool FindFlashFile(std::wstring& path);
// GetPrivateProfileStringA in the section "QVHub", default "", 260 characters.
std::string GetProfileStr(const std::wstring& path, const char* key);
// Every non-empty line of `section`, as "key=value" text, appended to `out`;
// 0 (and `out` emptied) when the file's attributes cannot be read.
std::size_t GetProfileSection(const std::wstring& path, const char* section, std::vector<std::string>& out);
// One flash record from a "name=EF 40 15 ..." entry.
void ParseFlashEntry(const std::string& entry, std::uint8_t (&record)[kFlashRecordSize]);

}  // namespace qvl
