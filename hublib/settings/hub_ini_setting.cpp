/*
 * Finds a settings file, parses it into an IniDocument and copies its values into typed fields
 * that the rest of the program reads directly. The base class does the search, the parsing and the
 * saving; HubIniSetting::Load builds on it and falls back to the defaults when no file is found.
 * The fields are a one-way copy: Save and SaveAs write the document, so a changed field reaches
 * the file only if the document is changed too.
 */
#include "settings/hub_ini_setting.h"

#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "settings/ini_writer.h"

namespace qvl {

// ---- IniSetting -----------------------------------------------------------

IniSetting::~IniSetting() = default;

void IniSetting::Load(const std::wstring& pattern) {
  auto& fs = plat::Fs();
  plat::Handle find;
  plat::FindData data;
  if (fs.FindFirstFile(pattern, find, data) == 0) {
    fs.FindClose(find);
    // The search returns a bare file name, so this path stays relative and a later Save resolves
    // it against whatever directory is current then. The match beside the program gets its full
    // directory instead.
    path = data.fileName;
    found = true;
  } else {
    const std::wstring directory = ProgramDirectory();
    path = directory;
    if (fs.FindFirstFile(directory + pattern, find, data) == 0) {
      fs.FindClose(find);
      path = directory + data.fileName;
      found = true;
    }
  }
  if (!found) return;
  document = std::make_unique<IniDocument>();
  ReadIniFile(*document, path);
}

bool IniSetting::Save() { return found && document && WriteIniFile(*document, path); }

bool IniSetting::SaveAs(const std::wstring& target) { return found && document && WriteIniFile(*document, target); }

// ---- HubIniSetting --------------------------------------------------------

HubIniSetting::~HubIniSetting() = default;

HubIniSetting& HubIniSetting::GetInstance() {
  static HubIniSetting instance;
  static std::once_flag once;
  // Construction only sets the defaults; the file is read here, once, while other first callers
  // wait. Load must not call GetInstance itself, since re-entering the same once_flag would
  // deadlock.
  std::call_once(once, [] { instance.Load(L"./QVHub*.ini"); });
  return instance;
}

std::int32_t IspTypeOf(const std::string& word) {
  if (word == "ShareMemory") return 1;
  if (word == "i2c") return 2;
  if (word == "Billboard") return 3;
  return 0;
}

void HubIniSetting::Load(const std::wstring& pattern) {
  // This has to come first: it sets found and creates the document that everything below reads.
  IniSetting::Load(pattern);
  if (!found) {
    SetDefaults();
    return;
  }
  IniDocument& doc = *document;
  // A missing key reads as empty text, so a missing key and a key with no value are treated alike
  // below.
  auto text = [](IniSection& s, const char* key) { return s.HasKey(key) ? s.GetValue(key) : std::string(); };
  auto wide = [](const std::string& t) { return plat::Sys().AnsiToWide(t); };

  // The fallbacks passed in this method repeat the initial values in HubSettings. Change both
  // together, or a missing key and a missing file would give different settings.
  DisableSelectiveSuspend = GetIniInt(doc.GetSection("QVHub"), "DisableSelectiveSuspend", 1);

  IniSection& log = doc.GetSection("Log");
  // Some switches need exactly 1 and others accept any number but 0: EnableLog=2 leaves logging
  // off, while Customer=2 counts as true.
  EnableLog = GetIniInt(log, "EnableLog", 0) == 1;
  const std::string folder = text(log, "FileFolder"), name = text(log, "FileName");
  FileFolder = folder.empty() ? L"Log\\" : wide(folder);
  FileName = name.empty() ? L"Test_Log_" : wide(name);
  FileSize = GetIniInt(log, "FileSize", 52428800);
  DebugLevel = GetIniHex(log, "DebugLevel", 0x80010001);
  RecycleOption = GetIniHex(log, "RecycleOption", 0x10004);

  IniSection& hub = doc.GetSection("QVHub");
  Customer = GetIniInt(hub, "Customer", 0) != 0;
  EepOption = GetIniInt(hub, "EepOption", 0) != 0;
  PHYFullMode = GetIniInt(hub, "PHYFullMode", 0) != 0;
  IsSupportHostBridge = GetIniInt(hub, "IsSupportHostBridge", 0);
  IsSupportPowerDelivery = GetIniInt(hub, "IsSupportPowerDelivery", 0);
  IsSupportRecovery = GetIniInt(hub, "IsSupportRecovery", 0);
  const std::string configUi = text(hub, "ConfigUI");
  ConfigUI = configUi == "FullFunc" ? 2 : configUi == "AdvanceFunc" ? 1 : 0;
  Capability1 = GetIniHex(hub, "Capability1", 0);
  Capability2 = GetIniHex(hub, "Capability2", 0);
  // The chosen UI level adds capability bits to those in the file and clears none. With
  // Capability2=1000, "FullFunc" gives 0x1FFF and "AdvanceFunc" gives 0x10EF, where bit 4 stays as
  // the file has it.
  if (ConfigUI == 2) Capability2 |= 0xFFF;
  if (ConfigUI == 1) Capability2 |= 0xEF;
  DisplayPhase = GetIniHex(hub, "DisplayPhase", 0);

  IniSection& ui = doc.GetSection("UiOption");
  ShowSupportFW = GetIniHex(ui, "ShowSupportFW", 0xFFFFFFFF);
  I2cDialog = GetIniInt(ui, "I2cDialog", 0) == 1;

  IniSection& hub2 = doc.GetSection("QVHub");
  UUUIsp = GetIniInt(hub2, "UUUIsp", 0) == 1;
  CheckShareFlashMode = GetIniInt(hub2, "CheckShareFlashMode", 0) == 1;
  BondingOptionAllPackages = GetIniInt(hub2, "BondingOptionAllPackages", 0);
  SupportmultiINOUT = GetIniInt(hub2, "SupportmultiINOUT", 0) != 0;
  FWRecovery = GetIniInt(hub2, "FWRecovery", 0) != 0;
  NotAutoReset = GetIniInt(hub2, "NotAutoReset", 0) != 0;
  ResetTimeoutMs = GetIniInt(hub2, "ResetTimeoutMs", 5000);

  // Hub1 to Hub9, then the characters after '9', up to the first gap.
  HubImages.clear();
  // The bound keeps '0' + n at 127 or below, the top of a signed char.
  for (int n = 1; n < 80; ++n) {
    const std::string section = "Hub" + std::string(1, static_cast<char>('0' + n));
    if (!doc.HasSection(section)) break;
    const std::string bin = text(doc.GetSection(section), "BinFile");
    // A section without a BinFile adds no image but does not end the search or shift the numbers:
    // if Hub2 has none, Hub1 and Hub3 are stored as hubs 0 and 2.
    if (!bin.empty()) HubImages.push_back({static_cast<std::uint32_t>(n - 1), wide(bin)});
  }
  DeviceImages.clear();
  // The position in this table is the kind stored with the image, so the order matters. One "PD"
  // section yields two entries, kinds 1 and 2, with the same file.
  static const char* const kKinds[8] = {"Hub", "PD", "PD", "Dev", "SD", "SIM", "Scaler", "MCU"};
  for (std::uint32_t k = 0; k < 8; ++k) {
    if (!doc.HasSection(kKinds[k])) continue;
    IniSection& s = doc.GetSection(kKinds[k]);
    const std::string bin = text(s, "BinFile");
    if (!bin.empty()) DeviceImages.push_back({k, 0, wide(bin), GetIniHex(s, "BinFileVersion", 0xFFFFFFFF)});
  }

  IniSection& hub3 = doc.GetSection("QVHub");
  SupportQV3000 = GetIniInt(hub3, "SupportQV3000", 0);
  PdRecovery = GetIniInt(hub3, "PdRecovery", 0);
  BBRecovery = GetIniInt(hub3, "BBRecovery", 0);
  PdCount = GetIniInt(hub3, "PdCount", 0);
  IspType = IspTypeOf(text(hub3, "IspType"));
  NoCheckSignatureBeforeDumpExPD = GetIniInt(hub3, "NoCheckSignatureBeforeDumpExPD", 0) != 0;
  ReadADC = GetIniInt(hub3, "ReadADC", 0) == 1;
  BlockOldSetPdToSinkFail = GetIniInt(hub3, "BlockOldSetPdToSinkFail", 1) == 1;
  SkipSetPdToSinkProcess = GetIniInt(hub3, "SkipSetPdToSinkProcess", 0) == 1;
  SkipPdSlaveAddressChecking = GetIniInt(hub3, "SkipPdSlaveAddressChecking", 0) == 1;
  DelayTimeBeforePDSetToSink = GetIniInt(hub3, "DelayTimeBeforePDSetToSink", 0);
  DelayTimeBeforePDEnterISP = GetIniInt(hub3, "DelayTimeBeforePDEnterISP", 0);
  DelayTimeAfterEraseBlock = GetIniInt(hub3, "DelayTimeAfterEraseBlock", 500);
  DelayTimeAfterEraseBlockStep1 = GetIniInt(hub3, "DelayTimeAfterEraseBlockStep1", 50);
  PdWriteDelay = GetIniInt(hub3, "PdWriteDelay", 0);

  ModulePaths.clear();
  if (doc.HasSection("3rdPartyModule")) {
    IniSection& modules = doc.GetSection("3rdPartyModule");
    for (const char* key : {"PD", "Scaler", "MCU"}) {
      const std::string value = text(modules, key);
      // Only modules with a path get an entry, so a reader has to expect the key to be absent.
      if (!value.empty()) ModulePaths[key] = wide(value);
    }
  }
}

}  // namespace qvl
