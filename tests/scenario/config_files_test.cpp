// Configuration files on the demo PC: the target device list in the current
// directory and beside the program, and the settings file's debug log.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "scenario/scenario.h"

namespace qvltest {
namespace {

using nlohmann::json;

json Demo() { return json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json")); }

// The demo PC with the program in bin/ below the current directory; `files`
// are written there first (paths relative to the current directory).
ScenarioRun RunDemo(Scenario& s, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& localTime = "") {
  ::mkdir((s.Dir() / "bin").c_str(), 0755);
  for (const auto& [name, text] : files)
    if (!text.empty()) WriteFile(s.Dir() / name, text);
  json machine = Demo();
  machine["program"] = "bin\\Halvane.exe";
  if (!localTime.empty()) machine["localTime"] = localTime;
  return s.Halvane(machine, {"-v"});
}
std::string DockList() { return ReadFile(std::string(QVL_EXAMPLES_DIR) + "/config/TargetDevice.ini"); }

TEST(TargetDeviceFile, RestrictsAndOrdersTheReport) {
  struct Case {
    const char* what;
    std::string here, beside;  // the list in the current directory, beside the program
    std::string out;
  };
  const std::string outerOnly = "[dev1]\r\nREV=0x0500\r\nproduct=Kestra2 Dock Hub\r\n";
  const Case cases[] = {
      {"the dock's group, from the current directory", DockList(), "", "Hub-1 = 0x0521\nHub-2 = 0x0307\n"},
      {"the dock's group, from beside the program", "", DockList(), "Hub-1 = 0x0521\nHub-2 = 0x0307\n"},
      {"the current directory wins", outerOnly, DockList(), "Hub-1 = 0x0521\n"},
      {"groups come in id order",
       "[Dev1]\nGroupId=2\nRev=0x0100\n[Dev2]\nGroupId=1\nRev=0x0400\n[Dev3]\nGroupId=2\nRev=0x0300\n",
       "", "Hub-1 = 0x0403\nHub-2 = 0x0112\nHub-3 = 0x0307\n"},
      {"a list without Dev1 changes nothing", "[Dev2]\nRev=0x0500\n", "",
       "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n"},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = RunDemo(s, {{"TargetDevice.ini", c.here}, {"bin/TargetDevice.ini", c.beside}});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.code, 0u) << c.what;
  }

  Scenario s;
  WriteFile(s.Dir() / "TargetDevice.ini", "[Dev1]\nChipId=QV1100\nVID=0x1234\n");
  ScenarioRun r = s.Halvane(Demo(), {"-v"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0xE0000100u);  // nothing taken: no device
}

TEST(SettingsFile, EnableLogWritesTheTraceBesideTheProgram) {
  Scenario s;
  ScenarioRun r = RunDemo(s, {{"bin/QVHub.ini", "[Log]\r\nEnableLog=1\r\n"}}, "2026-12-15 10:00:00");
  EXPECT_EQ(r.out, "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n");
  EXPECT_EQ(r.code, 0u);
  const std::string log = ReadFile(s.Dir() / "bin/Log/Test_Log_0.txt");
  EXPECT_EQ(log.rfind("2026-12-15 10:00:00 bin\\QVHub.ini DebugLevel = 0x80010001\n", 0), 0u) << log;
  EXPECT_NE(log.find("qvl::QueryQvHubDevice found "), std::string::npos) << log;
  EXPECT_EQ(log.find("Hub-1"), std::string::npos);  // console lines stay on the console
}

TEST(SettingsFile, DefaultsAndMessages) {
  struct Case {
    const char* what;
    std::string settings;  // beside the program; empty: none
    std::string out;
  };
  const std::string report = "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n";
  const Case cases[] = {
      {"no settings file: nothing is shown or written", "", report},
      {"errors on the console",
       "[Log]\nDebugLevel=0x80000005\n[QVHub]\nSerialNumber=AB-12\n",
       "bin\\QVHub.ini DebugLevel = 0x80000005\nSerial string includes invalid character!\n" + report},
      {"only level-1 messages", "[Log]\nDebugLevel=1\n", report},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = RunDemo(s, {{"bin/QVHub.ini", c.settings}});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.code, 0u) << c.what;
    struct stat st{};
    EXPECT_NE(::stat((s.Dir() / "bin/Log").c_str(), &st), 0) << c.what;
  }
}

// A configuration file that is there but cannot be read is no missing one:
// taken as missing, TargetDevice.ini would let the hubs it leaves out be
// reported (or restarted), and QVHub.ini's switches would read as their
// defaults. So no hub is looked for; standard error names the file and the
// exit code says it (0xE0010007). Windows' own answers stand in the faults:
// a file another program holds (32), a key read failing with 1167.
TEST(ConfigurationFiles, AFileThatIsThereButCannotBeReadIsNoMissingOne) {
  const std::string consequence = "; no hub was reported or switched: ";
  struct Case {
    const char* what;
    std::string file;  // where it is put, relative to the current folder
    json faults;
    std::string err;
  } cases[] = {
      {"TargetDevice.ini held by another program", "TargetDevice.ini",
       {{{"call", "OpenStream"}, {"error", 32}}},
       "Cannot read ./TargetDevice.ini (error 32: The process cannot access the file because it is being used by "
       "another process)" + consequence + "close the program that has it open\n"},
      {"TargetDevice.ini a FIFO", "TargetDevice.ini", json::array(),
       "Cannot read ./TargetDevice.ini: it is not a regular file (a pipe or a device)" + consequence + "remove it\n"},
      {"TargerFirmware.ini a device that never ends", "TargerFirmware.ini", json::array(),
       "Cannot read ./TargerFirmware.ini: it is not a regular file (a pipe or a device)" + consequence +
           "remove it\n"},
      {"TargetDevice.ini larger than any list", "TargetDevice.ini", json::array(),
       "Cannot read ./TargetDevice.ini: it is larger than 16 MiB, which no configuration file is" + consequence +
           "remove it\n"},
      {"a key of QVHub.ini that cannot be read", "bin/QVHub.ini",
       {{{"call", "GetPrivateProfileString"}, {"nth", 5}, {"error", 1167}}},
       "Cannot read bin\\QVHub.ini (error 1167: The device is not connected)" + consequence +
           "make it readable or remove it\n"},
  };
  for (const Case& c : cases) {
    Scenario s;
    ::mkdir((s.Dir() / "bin").c_str(), 0755);
    const std::string path = s.Dir() / c.file, what = c.what;
    if (what.find("FIFO") != std::string::npos) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (what.find("device") != std::string::npos) {
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    } else {
      WriteFile(path, c.file == "bin/QVHub.ini" ? "[QVHub]\nSupportU2Only=1\n" : DockList());
      if (what.find("larger") != std::string::npos) ASSERT_EQ(::truncate(path.c_str(), 17 << 20), 0);  // sparse
    }
    json machine = Demo();
    machine["program"] = "bin\\Halvane.exe";
    machine["faults"] = c.faults;
    ScenarioRun r = s.Halvane(machine, {"-v"});
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.code, 0xE0010007u) << what;
    EXPECT_EQ(r.status, 7) << what;
    EXPECT_TRUE(r.Events("vendor-request").empty()) << what;
  }
}

// A QVHub.ini anybody may leave in the current folder sets the log's folder
// and prefix: "-v", which changes nothing, must not delete another folder's
// files through them. The recycling at load (the default RecycleOption)
// deletes only files named as the log names its own.
TEST(ConfigurationFiles, TheDebugLogDeletesNoOtherFiles) {
  for (const char* name : {"*", "notes"}) {
    Scenario s;
    ::mkdir((s.Dir() / "victim").c_str(), 0755);
    for (const char* file : {"notes.txt", "report.txt", "notes_1.txt"}) WriteFile(s.Dir() / ("victim/" + std::string(file)), "keep");
    WriteFile(s.Dir() / "victim/notes1.txt", "an old log");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"QVHub.ini", std::string("[Log]\nFileFolder=..\\victim\\\nFileName=") + name + "\n"},
        {"bin/TargetDevice.ini", "; beside the program: any *.ini there loads the settings\n"}};
    ScenarioRun r = RunDemo(s, files);
    EXPECT_EQ(r.out, "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n") << name;
    for (const char* file : {"notes.txt", "report.txt", "notes_1.txt"})
      EXPECT_EQ(ReadFile(s.Dir() / ("victim/" + std::string(file))), "keep") << name << " " << file;
    // With a literal prefix, the log's own old file goes, as recycling asks.
    EXPECT_EQ(FileExists(s.Dir() / "victim/notes1.txt"), std::string(name) == "*") << name;
  }
}

}  // namespace
}  // namespace qvltest
