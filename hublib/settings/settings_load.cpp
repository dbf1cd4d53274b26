// The settings load of the hub access object: the settings and flash files
// next to the program, the debug log's configuration, and the section "QVHub"
// read through the profile functions.
#include <cstring>

#include "access/isp.h"
#include "diag/debug_log.h"
#include "discovery/records.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "settings/hub_ini_setting.h"
#include "targets/config_files.h"
#include "targets/ini_reader.h"

namespace qvl {

namespace {

// The exact name wins over the pattern, so another matching file is used only when the usual one
// is absent. On failure path is left as it was.
bool FindBesideProgram(const wchar_t* name, const wchar_t* pattern, std::wstring& path) {
  const std::wstring directory = ProgramDirectory();
  if (FileExists(directory + name)) {
    path = directory + name;
    return true;
  }
  auto& fs = plat::Fs();
  plat::Handle find;
  plat::FindData data;
  if (fs.FindFirstFile(directory + pattern, find, data) != 0) return false;
  fs.FindClose(find);
  path = directory + data.fileName;
  return true;
}

// The match is exact: "Yes", "true" and "2" all give 0, as does a missing key.
std::uint32_t Flag(const std::string& text) { return text == "yes" || text == "1" ? 1 : 0; }

// The fallback replaces only empty text. An explicit 0 is kept, so MaxRetryTimes=0 gives 0 and not
// the fallback of 3.
std::uint32_t Number(const std::string& text, std::uint32_t whenEmpty) {
  if (text.empty()) return whenEmpty;
  std::uint32_t v = 0;
  StrToULong(text.c_str(), 10, v);
  return v;
}

// Letters and digits only, at most 19 characters; a rejected serial number
// is stored empty.
std::string ValidSerial(const std::string& serial) {
  if (serial.size() > 19) {
    DebugPrint(kLevelError, "Serial string too long!\n");
    return std::string();
  }
  // The ranges are spelled out so that the result does not depend on the locale, which could let
  // accented letters through.
  for (char c : serial) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) {
      DebugPrint(kLevelError, "Serial string includes invalid character!\n");
      return std::string();
    }
  }
  return serial;
}

void ConfigureDebugLog(const std::wstring& settingsPath) {
  // The log values come from the process-wide record, which does its own file search and may have
  // read a different file; settingsPath is used only for the message at the end.
  const HubIniSetting& hub = HubIniSetting::GetInstance();
  DebugLogState& log = DebugLog();
  log.folder = ProgramDirectory() + hub.FileFolder;
  log.prefix = hub.FileName;
  log.recycleOption = hub.RecycleOption;
  CloseLogFile();
  log.debugLevel = hub.DebugLevel;
  log.fileLogging = hub.EnableLog;
  // A negative FileSize wraps to a very large limit: -1 becomes 4294967295.
  log.sizeLimit = static_cast<std::uint32_t>(hub.FileSize);
  if (log.fileLogging) plat::Fs().CreateDirectory(log.folder);  // an existing folder is fine
  if (log.recycleOption & kRecycleAtLoad) RecycleLogFiles();
  // Logged last, so that this message already goes out under the new configuration.
  DebugPrint(kLevelError, "%s DebugLevel = 0x%X\n", plat::Sys().WideToAnsi(settingsPath).c_str(), log.debugLevel);
}

}  // namespace

bool FindSettingsFile(std::wstring& path) { return FindBesideProgram(L"QVHub.ini", L"*.ini", path); }
bool FindFlashFile(std::wstring& path) { return FindBesideProgram(L"QVFlash.fl", L"*.fl", path); }

std::string GetProfileStr(const std::wstring& path, const char* key, std::uint32_t* error) {
  char buffer[260] = {};
  std::uint32_t err = 0;
  plat::Prof().GetPrivateProfileString("QVHub", key, "", buffer, sizeof buffer, plat::Sys().WideToAnsi(path), err);
  if (error) *error = err;
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::size_t GetProfileSection(const std::wstring& path, const char* section, std::vector<std::string>& out) {
  std::uint64_t size = 0;
  if (CheckConfigFile(path, size) != 0) {
    out.clear();
    return 0;
  }
  // Room for the two closing NULs: an empty or tiny file must not make the
  // section read write past its buffer.
  const std::uint64_t capacity = size + 2 < 0xFFFFFFFFull ? size + 2 : 0xFFFFFFFFull;
  std::vector<char> buffer(static_cast<std::size_t>(capacity), '\0');
  const std::uint32_t n = plat::Prof().GetPrivateProfileSection(section, buffer.data(),
                                                              static_cast<std::uint32_t>(buffer.size()),
                                                              plat::Sys().WideToAnsi(path));
  for (std::size_t i = 0; i < n && i < buffer.size();) {
    const std::size_t len = strnlen(buffer.data() + i, buffer.size() - i);
    // Each entry passes through a 260-character buffer: longer ones are cut.
    if (len > 0) out.emplace_back(buffer.data() + i, len < 259 ? len : 259);
    i += len + 1;
  }
  return out.size();
}

// Fills a record from the hex digits after the first "=", or from the whole entry if it has none.
// Blanks between bytes are optional: "x=0A 1B2C" starts the record with 0x0A, 0x1B and 0x2C.
void ParseFlashEntry(const std::string& entry, std::uint8_t (&record)[kFlashRecordSize]) {
  const auto eq = entry.find('=');
  std::string rest = eq == std::string::npos ? entry : entry.substr(eq + 1);
  std::size_t pos = 0;
  for (auto& byte : record) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    // pos never passes the end of rest, so substr does not throw; once the entry is used up it
    // returns empty text for the remaining bytes.
    const std::string two = rest.substr(pos, 2);
    pos += two.size();
    std::uint32_t v = 0;
    StrToULong(two.c_str(), 16, v);
    byte = static_cast<std::uint8_t>(v);
  }
}

// Reads the flash table from m_strFlashPath, which must be set beforehand together with
// m_bFlashFileFound. The older section name "FlashInfo" is tried only when the path is the
// settings file and "FlashInfo_V2" gave nothing; entries is still empty then, so the two sections
// never mix. Returns 1 on success and 0 for too many entries.
int CISP::LoadFlashTable() {
  std::vector<std::string> entries;
  if (m_bFlashFileFound) {
    GetProfileSection(m_strFlashPath, "FlashInfo_V2", entries);
  } else if (GetProfileSection(m_strFlashPath, "FlashInfo_V2", entries) == 0) {
    GetProfileSection(m_strFlashPath, "FlashInfo", entries);
  }
  // Too many entries leave the table and its count as they were.
  if (entries.size() > kFlashTableSize) {
    m_strLastError = "414 Error:Too many flash type!";
    return 0;
  }
  m_iFlashCount = static_cast<std::int32_t>(entries.size());
  // Clears rows left by an earlier, longer table.
  std::memset(m_flashTable, 0, sizeof m_flashTable);
  for (std::size_t i = 0; i < entries.size(); ++i) ParseFlashEntry(entries[i], m_flashTable[i]);
  return 1;
}

// Loads the flash table first, since it is wanted even without a settings file, and then either
// resets the settings or reads them from the file found.
void CISP::LoadSettings() {
  std::wstring settingsPath;
  const bool haveSettings = FindSettingsFile(settingsPath);
  CopyField(m_szWorkingDir, plat::Sys().WideToAnsi(plat::Sys().GetCurrentDirectory()));

  std::wstring flashPath;
  if (FindFlashFile(flashPath)) {
    m_bFlashFileFound = 1;
    m_strFlashPath = flashPath;
    LoadFlashTable();
  } else {
    // Without a flash file the table is looked for in the settings file; this path is still empty
    // if that was not found either.
    m_strFlashPath = settingsPath;
    LoadFlashTable();
    DebugPrint(kLevelError, "Flash Ini file doesn't exist!, using default setting\n");
  }

  IspSettings& s = m_settings;
  if (!haveSettings) {
    m_strIniPathCopy.clear();
    m_strIniStatus = "Ini file doesn't exist, using default setting";
    // Only the retry timing, BBRecovery and the two texts keep their values.
    IspSettings zero;
    zero.MaxRetryTimes = s.MaxRetryTimes;
    zero.BBRecovery = s.BBRecovery;
    zero.RetryTimeInterval = s.RetryTimeInterval;
    zero.ReadTimeInterval = s.ReadTimeInterval;
    zero.WriteTimeInterval = s.WriteTimeInterval;
    zero.AddPIDVID = s.AddPIDVID;
    zero.SerialNumber = s.SerialNumber;
    // The same value that ReadSettingsKeys uses when "PDMode" is missing.
    zero.PDModeNumber = 2;
    s = zero;
    return;
  }
  m_strIniPath = m_strIniPathCopy = settingsPath;
  // Done before the keys are read, so that a rejected serial number is logged under the configured
  // level and folder.
  ConfigureDebugLog(settingsPath);
  ReadSettingsKeys(settingsPath);
}

void CISP::ReadSettingsKeys(const std::wstring& settingsPath) {
  IspSettings& s = m_settings;
  // A key that is there but could not be read is no missing key: the file is
  // recorded, and the command acts on no hub rather than on the defaults.
  std::uint64_t size = 0;
  std::uint32_t unreadable = CheckConfigFile(settingsPath, size);
  auto str = [&](const char* key) {
    if (unreadable) return std::string();
    std::uint32_t err = 0;
    std::string value = GetProfileStr(settingsPath, key, &err);
    if (err != 0 && !ConfigMissing(err)) unreadable = err;
    return value;
  };
  auto flag = [&](const char* key) { return Flag(str(key)); };
  s.EUserAutoUninstall = flag("EUserAutoUninstall");
  s.NotCheckQV4000Bonding = flag("NotCheckQV4000Bonding");
  s.AddPIDVID = str("AddPIDVID");
  s.BondingOptionAllPackages = flag("BondingOptionAllPackages");
  s.DisableCheckMaskID = flag("DisableCheckMaskID");
  s.IsSupportHostBridge = flag("IsSupportHostBridge");
  s.IsSupportPowerDelivery = flag("IsSupportPowerDelivery");
  const std::string recovery = str("IsSupportRecovery");
  s.IsSupportRecovery = recovery == "2" ? 2 : Flag(recovery);
  s.UUUIsp = flag("UUUIsp");
  s.SupportmultiINOUT = flag("SupportmultiINOUT");
  s.FWRecovery = flag("FWRecovery");
  s.SupportUUHub = flag("SupportUUHub");
  s.DebugSWVersion = flag("DebugSWVersion");
  s.CheckShareFlashMode = flag("CheckShareFlashMode");
  s.LoadBinShowCheckSum = flag("LoadBinShowCheckSum");
  s.SupportQV3000 = flag("SupportQV3000");
  s.PdRecovery = flag("PdRecovery");
  s.BBRecovery = Number(str("BBRecovery"), 0);
  s.HIDRule = flag("HIDRule");
  s.isconfirmmultiplehubupdate = flag("isconfirmmultiplehubupdate");
  s.IspType = static_cast<std::uint32_t>(IspTypeOf(str("IspType")));
  s.PdCount = Number(str("PdCount"), 0);
  s.MaxRetryTimes = Number(str("MaxRetryTimes"), 3);
  s.RetryTimeInterval = Number(str("RetryTimeInterval"), 0);
  s.ReadTimeInterval = Number(str("ReadTimeInterval"), 0);
  s.WriteTimeInterval = Number(str("WriteTimeInterval"), 0);
  s.SupportMultiFileMode = flag("SupportMultiFileMode");
  s.ScalerMode = flag("ScalerMode");
  s.BillBoardMode = flag("BillBoardMode");
  s.PDMode = flag("PDMode");
  s.PDModeNumber = Number(str("PDMode"), 2);
  s.SupportEepXRom = flag("SupportEepXRom");
  s.SameGuid = flag("SameGuid");
  s.LongSerialNumber = flag("LongSerialNumber");
  if (str("SupportU2Only") == "1") {
    s.SupportU2Only = 1;
    s.SupportEepXRom = 1;
    s.SupportUUHub = 1;
    s.UUUIsp = 0;
  } else {
    s.SupportU2Only = 0;
  }
  const std::string programOpt = str("ProgramOpt");
  std::uint32_t opt = 0;
  if (!programOpt.empty()) StrToULong(programOpt.c_str(), 16, opt);
  s.ProgramOpt = (opt & 0xFFFF) >> 12 & 1;
  s.SerialNumber = ValidSerial(str("SerialNumber"));
  s.SupportHidMode = flag("SupportHidMode");
  s.UuidCustomer = Number(str("UuidCustomer"), 0);
  s.Tarvik = flag("Tarvik");
  if (unreadable) NoteUnreadableConfig(settingsPath, unreadable);
}

}  // namespace qvl
