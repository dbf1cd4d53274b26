// The hub tool settings record, the hub access object's settings load and
// the simulated profile functions.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "access/isp.h"
#include "settings/hub_ini_setting.h"
#include "support/profile_cases.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

// A host path in Windows form, as the program's path is given.
std::string Windows(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Runs the test in `path` as the current directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) {
    if (!getcwd(old_, sizeof old_)) old_[0] = '\0';
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(old_), 0); }

 private:
  char old_[4096];
};

// The program lives in home/bin; the current directory is home/work.
class SettingsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    qvl::sim::Pc::Get().Load({{"program", Windows(home / "bin/Halvane.exe")}});
    ::mkdir((home / "bin").c_str(), 0755);
    ::mkdir((home / "work").c_str(), 0755);
  }
  void TearDown() override {
    // The process-wide record back to its defaults for the other tests.
    InDirectory in(home / "work");
    qvl::HubIniSetting::GetInstance().Load(L"./QVHub*.ini");
    qvl::sim::Pc::Get().Reset();
    LogTest::TearDown();
  }
  std::wstring Win(const std::string& path) const { return qvl::sim::Pc::WindowsPath(path); }
  TempDir home;
};

// ---- hub tool settings ------------------------------------------------------

TEST_F(SettingsTest, NoFileAnywhereGivesTheDefaults) {
  InDirectory in(home / "work");
  qvl::HubIniSetting s;
  s.Customer = true;
  s.HubImages.push_back({0, L"x"});
  s.Load(L"./QVHub*.ini");
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.document, nullptr);
  EXPECT_FALSE(s.Customer);
  EXPECT_TRUE(s.HubImages.empty());
  EXPECT_EQ(s.DisableSelectiveSuspend, 1);
  EXPECT_EQ(s.FileFolder, L"Log\\");
  EXPECT_EQ(s.FileSize, 52428800);
  EXPECT_EQ(s.DebugLevel, 0x80010001u);
  EXPECT_EQ(s.RecycleOption, 0x10004u);
  EXPECT_EQ(s.ResetTimeoutMs, 5000);
  EXPECT_TRUE(s.BlockOldSetPdToSinkFail);
  EXPECT_EQ(s.DelayTimeAfterEraseBlock, 500);
  EXPECT_EQ(s.DelayTimeAfterEraseBlockStep1, 50);
  EXPECT_EQ(s.ShowSupportFW, 0xFFFFFFFFu);
}

TEST_F(SettingsTest, WhichFileIsRead) {
  InDirectory in(home / "work");
  WriteFile(home / "bin/QVHub.ini", "[QVHub]\nResetTimeoutMs=2\n");
  qvl::HubIniSetting s;
  s.Load(L"./QVHub*.ini");
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.path, Win(home / "bin/QVHub.ini"));
  EXPECT_EQ(s.ResetTimeoutMs, 2);

  // The current directory comes first; of two matches the first listed.
  WriteFile(home / "work/QVHub_old.ini", "[QVHub]\nResetTimeoutMs=4\n");
  WriteFile(home / "work/qvhub.ini", "[QVHub]\nResetTimeoutMs=3\n");
  s.Load(L"./QVHub*.ini");
  EXPECT_EQ(s.path, L"qvhub.ini");
  EXPECT_EQ(s.ResetTimeoutMs, 3);
}

TEST_F(SettingsTest, ValuesAndTheirRules) {
  InDirectory in(home / "work");
  WriteFile(home / "work/QVHub.ini",
            "[QVHub]\nDisableSelectiveSuspend=0\nCustomer=2\nEepOption=0\nConfigUI=FullFunc\nCapability2=1\n"
            "UUUIsp=2\nCheckShareFlashMode=1\nResetTimeoutMs=abc\nIspType=Billboard\nReadADC=1\n"
            "BlockOldSetPdToSinkFail=0\nPdCount=0x10\nDisplayPhase=F\n"
            "[Log]\nEnableLog=2\nFileFolder=\nFileName=Trace_\nDebugLevel=80000003\nRecycleOption=0x4\n"
            "[UiOption]\nShowSupportFW=0x12\nI2cDialog=1\n"
            "[Hub1]\nBinFile=a.bin\n[Hub2]\nBinFile=\n[Hub3]\nBinFile=c.bin\n[Hub5]\nBinFile=e.bin\n"
            "[PD]\nBinFile=pd.bin\nBinFileVersion=0102\n[MCU]\nBinFile=mcu.bin\n"
            "[3rdPartyModule]\nPD=pd.dll\nScaler=\n");
  qvl::HubIniSetting s;
  s.Load(L"./QVHub*.ini");
  EXPECT_EQ(s.DisableSelectiveSuspend, 0);
  EXPECT_TRUE(s.Customer);
  EXPECT_FALSE(s.EepOption);
  EXPECT_EQ(s.ConfigUI, 2);
  EXPECT_EQ(s.Capability2, 0xFFFu);
  EXPECT_FALSE(s.UUUIsp);  // true only for 1
  EXPECT_TRUE(s.CheckShareFlashMode);
  EXPECT_EQ(s.ResetTimeoutMs, 5000);
  EXPECT_EQ(s.IspType, 3);
  EXPECT_TRUE(s.ReadADC);
  EXPECT_FALSE(s.BlockOldSetPdToSinkFail);
  EXPECT_EQ(s.PdCount, 16);
  EXPECT_EQ(s.DisplayPhase, 0xFu);
  EXPECT_FALSE(s.EnableLog);
  EXPECT_EQ(s.FileFolder, L"Log\\");
  EXPECT_EQ(s.FileName, L"Trace_");
  EXPECT_EQ(s.DebugLevel, 0x80000003u);
  EXPECT_EQ(s.RecycleOption, 0x4u);
  EXPECT_EQ(s.ShowSupportFW, 0x12u);
  EXPECT_TRUE(s.I2cDialog);
  ASSERT_EQ(s.HubImages.size(), 2u);  // Hub2 has no file; Hub5 is never reached
  EXPECT_EQ(s.HubImages[0].hub, 0u);
  EXPECT_EQ(s.HubImages[1].hub, 2u);
  EXPECT_EQ(s.HubImages[1].path, L"c.bin");
  ASSERT_EQ(s.DeviceImages.size(), 3u);  // kinds 1 and 2 both read [PD]
  EXPECT_EQ(s.DeviceImages[0].kind, 1u);
  EXPECT_EQ(s.DeviceImages[0].version, 0x0102u);
  EXPECT_EQ(s.DeviceImages[1].kind, 2u);
  EXPECT_EQ(s.DeviceImages[2].kind, 7u);
  EXPECT_EQ(s.DeviceImages[2].version, 0xFFFFFFFFu);
  EXPECT_EQ(s.ModulePaths, (std::map<std::string, std::wstring>{{"PD", L"pd.dll"}}));

  WriteFile(home / "work/QVHub.ini", "[qvhub]\nConfigUI=fullfunc\nCapability2=1\n[log]\nDebugLevel=0x80000003\n");
  s.Load(L"./QVHub*.ini");
  EXPECT_EQ(s.ConfigUI, 0);
  EXPECT_EQ(s.Capability2, 1u);
  EXPECT_EQ(s.DebugLevel, 0x80000003u);
  EXPECT_TRUE(s.BlockOldSetPdToSinkFail);
}

// ---- settings load of the hub access object ---------------------------------

TEST_F(SettingsTest, NoSettingsFile) {
  InDirectory in(home / "work");
  std::unique_ptr<qvl::CISP> isp;
  testing::internal::CaptureStdout();
  isp = std::make_unique<qvl::CISP>();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(isp->m_strIniStatus, "Ini file doesn't exist, using default setting");
  EXPECT_TRUE(isp->m_strIniPathCopy.empty());
  EXPECT_EQ(isp->m_settings.PDModeNumber, 2u);
  EXPECT_EQ(isp->m_settings.MaxRetryTimes, 0u);
  EXPECT_EQ(isp->m_bFlashFileFound, 0u);
  EXPECT_EQ(isp->m_iFlashCount, 0);
  EXPECT_EQ(std::string(isp->m_szWorkingDir), qvl::sim::Pc::Get().WideToAnsi(Win(home / "work")));
  EXPECT_FALSE(qvl::DebugLog().fileLogging);
  EXPECT_EQ(qvl::DebugLog().debugLevel, 0x80010001u);
}

TEST_F(SettingsTest, KeysOfTheSettingsFile) {
  struct Case {
    const char* keys;
    std::function<void(const qvl::IspSettings&)> check;
  };
  const Case cases[] = {
      {"", [](const qvl::IspSettings& s) {
         EXPECT_EQ(s.MaxRetryTimes, 3u);
         EXPECT_EQ(s.PDModeNumber, 2u);
         EXPECT_EQ(s.PDMode, 0u);
       }},
      {"IsSupportRecovery=2\nUUUIsp=yes\nFWRecovery=Yes\nHIDRule=1\nMaxRetryTimes=7x\nPdCount=abc\nPDMode=1",
       [](const qvl::IspSettings& s) {
         EXPECT_EQ(s.IsSupportRecovery, 2u);
         EXPECT_EQ(s.UUUIsp, 1u);
         EXPECT_EQ(s.FWRecovery, 0u);
         EXPECT_EQ(s.HIDRule, 1u);
         EXPECT_EQ(s.MaxRetryTimes, 7u);
         EXPECT_EQ(s.PdCount, 0u);
         EXPECT_EQ(s.PDMode, 1u);
         EXPECT_EQ(s.PDModeNumber, 1u);
       }},
      {"IsSupportRecovery=yes\nUUUIsp=yes\nSupportU2Only=1\nIspType=i2c\nAddPIDVID=3C4E:0610",
       [](const qvl::IspSettings& s) {
         EXPECT_EQ(s.IsSupportRecovery, 1u);
         EXPECT_EQ(s.UUUIsp, 0u);
         EXPECT_EQ(s.SupportU2Only, 1u);
         EXPECT_EQ(s.SupportEepXRom, 1u);
         EXPECT_EQ(s.SupportUUHub, 1u);
         EXPECT_EQ(s.IspType, 2u);
         EXPECT_EQ(s.AddPIDVID, "3C4E:0610");
       }},
      {"IsSupportRecovery=Yes\nSupportU2Only=yes\nProgramOpt=1000\nSerialNumber=AB12cd",
       [](const qvl::IspSettings& s) {
         EXPECT_EQ(s.IsSupportRecovery, 0u);
         EXPECT_EQ(s.SupportU2Only, 0u);
         EXPECT_EQ(s.ProgramOpt, 1u);
         EXPECT_EQ(s.SerialNumber, "AB12cd");
       }},
      {"ProgramOpt=0x2000", [](const qvl::IspSettings& s) { EXPECT_EQ(s.ProgramOpt, 0u); }},
      {"ProgramOpt=0x11000", [](const qvl::IspSettings& s) { EXPECT_EQ(s.ProgramOpt, 1u); }},
      {"SerialNumber=12345678901234567890", [](const qvl::IspSettings& s) { EXPECT_EQ(s.SerialNumber, ""); }},
      {"SerialNumber=AB-12", [](const qvl::IspSettings& s) { EXPECT_EQ(s.SerialNumber, ""); }},
  };
  InDirectory in(home / "work");
  for (const Case& c : cases) {
    WriteFile(home / "bin/QVHub.ini", std::string("[QVHub]\n") + c.keys + "\n");
    qvl::CISP isp;
    EXPECT_EQ(isp.m_strIniPath, Win(home / "bin/QVHub.ini")) << c.keys;
    EXPECT_EQ(isp.m_strIniPathCopy, isp.m_strIniPath) << c.keys;
    EXPECT_EQ(isp.m_strIniStatus, "") << c.keys;
    SCOPED_TRACE(c.keys);
    c.check(isp.m_settings);
  }
}

TEST_F(SettingsTest, SettingsConfigureTheDebugLog) {
  InDirectory in(home / "work");
  ::mkdir((home / "bin/Trace").c_str(), 0755);
  WriteFile(home / "bin/Trace/T_3.txt", "old");
  WriteFile(home / "bin/QVHub.ini",
            "[Log]\nEnableLog=1\nFileFolder=Trace\\\nFileName=T_\nDebugLevel=0x80010005\nRecycleOption=0x10004\n"
            "[QVHub]\nSerialNumber=12345678901234567890\n");
  qvl::HubIniSetting::GetInstance().Load(L"./QVHub*.ini");
  testing::internal::CaptureStdout();
  { qvl::CISP isp; }
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(FileExists(home / "bin/Trace/T_3.txt"));  // recycled at load
  const std::string settings = qvl::sim::Pc::Get().WideToAnsi(Win(home / "bin/QVHub.ini"));
  // The flash file's message came before the log was configured.
  EXPECT_EQ(shown, settings + " DebugLevel = 0x80010005\nSerial string too long!\n");
  EXPECT_EQ(ReadFile(home / "bin/Trace/T_0.txt"), "2026-01-04 09:00:00 " + settings +
                                                      " DebugLevel = 0x80010005\n"
                                                      "2026-01-04 09:00:00 Serial string too long!\n");

  // Without recycling at load the old file stays.
  WriteFile(home / "bin/Trace/T_3.txt", "old");
  WriteFile(home / "bin/QVHub.ini", "[Log]\nEnableLog=1\nFileFolder=Trace\\\nFileName=T_\nRecycleOption=0x4\n");
  qvl::HubIniSetting::GetInstance().Load(L"./QVHub*.ini");
  { qvl::CISP isp; }
  EXPECT_TRUE(FileExists(home / "bin/Trace/T_3.txt"));
  EXPECT_EQ(qvl::DebugLog().recycleOption, 0x4u);
}

TEST_F(SettingsTest, FlashTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // in bin/
    std::int32_t count;
    std::vector<int> row0;  // its first bytes
  };
  std::string many = "[FlashInfo_V2]\n";
  for (int i = 0; i < 257; ++i) many += "F" + std::to_string(i) + "=01\n";
  const Case cases[] = {
      {"blanks or none between the values",
       {{"QVHub.ini", "[FlashInfo_V2]\nA=EF 40 15\nB=EF4015\nC=\n"}},
       3,
       {0xEF, 0x40, 0x15, 0}},
      {"odd values", {{"x.ini", "[FlashInfo_V2]\nA = zz 1 -1 0x12\n"}}, 1, {0, 0x1, 0xFF, 0}},
      {"an entry without an equals sign is kept whole", {{"QVHub.ini", "[FlashInfo_V2]\nAB12\n"}}, 1, {0xAB, 0x12, 0}},
      {"FlashInfo when FlashInfo_V2 is empty", {{"QVHub.ini", "[FlashInfo]\nA=01 02\n"}}, 1, {1, 2, 0}},
      {"the flash file comes first, with FlashInfo_V2 only",
       {{"QVHub.ini", "[FlashInfo_V2]\nA=01\n"}, {"QVFlash.fl", "[FlashInfo]\nA=02\n"}, {"a.fl", "[FlashInfo_V2]\nA=03\n"}},
       0,
       {0}},
      {"else the first *.fl", {{"b.fl", "[FlashInfo_V2]\nA=04\n"}, {"c.fl", "[FlashInfo_V2]\nA=05\n"}}, 1, {4}},
      {"an empty flash file", {{"QVFlash.fl", ""}}, 0, {0}},
      {"more than 256 entries leave the table", {{"QVHub.ini", many}}, 0, {0}},
      {"28 values and no more", {{"QVHub.ini", "[FlashInfo_V2]\nA=" + std::string(60, '1') + "\n"}}, 1, {0x11}},
  };
  InDirectory in(home / "work");
  for (const Case& c : cases) {
    TempDir bin;
    qvl::sim::Pc::Get().Load({{"program", Windows(bin / "Halvane.exe")}});
    for (const auto& [name, text] : c.files) WriteFile(bin / name, text);
    qvl::CISP isp;
    EXPECT_EQ(isp.m_iFlashCount, c.count) << c.what;
    for (std::size_t i = 0; i < c.row0.size(); ++i) EXPECT_EQ(isp.m_flashTable[0][i], c.row0[i]) << c.what << i;
    EXPECT_EQ(isp.m_flashTable[0][27], c.count && c.row0[0] == 0x11 ? 0x11 : 0) << c.what;
    EXPECT_EQ(isp.m_strLastError, c.files[0].second == many ? "414 Error:Too many flash type!" : "") << c.what;
  }
}

TEST_F(SettingsTest, ProfileSectionFailures) {
  WriteFile(home / "f.ini", "[S]\nA=1\n\nB=2\n");
  std::vector<std::string> entries{"stale"};
  EXPECT_EQ(qvl::GetProfileSection(Win(home / "f.ini"), "S", entries), 3u);  // appended
  EXPECT_EQ(entries, (std::vector<std::string>{"stale", "A=1", "B=2"}));
  qvl::sim::Pc::Get().Load({{"faults", {{{"call", "GetFileAttributesEx"}, {"error", 5}}}}});
  EXPECT_EQ(qvl::GetProfileSection(Win(home / "f.ini"), "S", entries), 0u);
  EXPECT_TRUE(entries.empty());
  qvl::sim::Pc::Get().Load({{"faults", {{{"call", "GetPrivateProfileSection"}, {"error", 5}}}}});
  EXPECT_EQ(qvl::GetProfileSection(Win(home / "f.ini"), "S", entries), 0u);
  qvl::sim::Pc::Get().Load({{"faults", {{{"call", "GetPrivateProfileString"}, {"error", 5}}}}});
  WriteFile(home / "g.ini", "[QVHub]\nK=v\n");
  EXPECT_EQ(qvl::GetProfileStr(Win(home / "g.ini"), "K"), "");
  EXPECT_EQ(qvl::GetProfileStr(Win(home / "g.ini"), "K"), "v");
}

TEST_F(SettingsTest, SimulatedProfileFunctionsReadTrickyFiles) {
  const std::string where = home.path() + "/";
  CheckProfileCases(
      qvl::sim::Pc::Get(),
      [&](const std::string& name, const std::string& bytes) {
        if (!name.empty()) WriteFile(where + name, bytes);
        return qvl::sim::Pc::Get().WideToAnsi(Win(where + name));
      },
      [](bool ok, const std::string& what) { EXPECT_TRUE(ok) << what; });
}

}  // namespace
}  // namespace qvltest
