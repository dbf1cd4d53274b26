// Halvane's command line on the simulated PC: usage, exit codes, -v and -log.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "scenario/scenario.h"
#include "support/halvane_usage.h"

namespace qvltest {
namespace {

using nlohmann::json;

TEST(HalvaneCommandLine, NoArgumentPrintsUsage) {
  Scenario s;
  ScenarioRun r = s.Halvane(json::object(), {});
  EXPECT_EQ(r.out, kHalvaneUsage);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.code, 0u);
  EXPECT_TRUE(r.journal["events"].empty());
}

// Nothing on standard output; on standard error what was given, then the
// usage text.
TEST(HalvaneCommandLine, BadArgumentsEndWithOneAndTellWhatWasGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  const Case cases[] = {{{"-v", "-v"}, "More than one argument: \"-v\" \"-v\""},
                        {{"-ds", "x", ""}, "More than one argument: \"-ds\" \"x\" \"\""},
                        {{"-V"}, "Unknown command \"-V\""},
                        {{"-LOG"}, "Unknown command \"-LOG\""},
                        {{"--v"}, "Unknown command \"--v\""},
                        {{"v"}, "Unknown command \"v\""},
                        {{"/?"}, "Unknown command \"/?\""},
                        {{""}, "Unknown command \"\""},
                        {{"-log "}, "Unknown command \"-log \""},
                        {{"-\xE9s"}, "Unknown command \"-\xE9s\""}};  // Latin-1, the simulated ANSI code page
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = s.Halvane(json::object(), c.args);
    EXPECT_EQ(r.status, 1) << c.told;
    EXPECT_EQ(r.code, 1u) << c.told;
    EXPECT_EQ(r.out, "") << c.told;
    EXPECT_EQ(r.err, c.told + "\n" + kHalvaneUsage);
    EXPECT_FALSE(FileExists(s.Dir() / "QVHubVer.log")) << c.told;
  }
}

const char kNoHub[] =
    "No Quarvel hub found: check that the hubs are attached and powered (only the maker's hubs are reported)\n";

// The folder as the simulated PC names it: the host path with backslashes.
std::string WindowsFolder(const std::string& host) {
  std::string p = host;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
}

TEST(HalvaneCommandLine, VersionReportWithoutHubsEndsWithNoDevice) {
  Scenario s;
  ScenarioRun r = s.Halvane(json::object(), {"-v"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNoHub);
  EXPECT_EQ(r.code, 0xE0000100u);
  EXPECT_NE(r.status, 0);  // never 0 for a failure, though 8 bits cannot hold the code
}

TEST(HalvaneCommandLine, LogWithoutHubsLeavesAnEmptyFile) {
  Scenario s;
  WriteFile(s.Dir() / "QVHubVer.log", "Hub-1 = 0x0403\n");  // from an earlier run
  ScenarioRun r = s.Halvane(json::object(), {"-log"});
  EXPECT_EQ(r.code, 0xE0000100u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNoHub);
  ASSERT_TRUE(FileExists(s.Dir() / "QVHubVer.log"));
  EXPECT_EQ(ReadFile(s.Dir() / "QVHubVer.log"), "");
}

// A hub list that cannot be had at all is no PC without hubs: the line says
// what failed, not to check the hubs; standard output and the exit code stay
// those of no hub found.
TEST(HalvaneCommandLine, HubListThatCannotBeReadSaysWhatFailed) {
  const json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  struct Case {
    std::uint32_t error;
    std::string err;
  } cases[] = {
      {5, "Cannot list the USB hubs (error 5: Access is denied): run Halvane as administrator\n"},
      {8, "Cannot list the USB hubs (error 8: Not enough memory resources are available to process this "
          "command)\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"-v", "-log"}) {
      Scenario s;
      json machine = demo;
      machine["faults"] = {{{"call", "GetClassDevs"}, {"error", c.error}}};
      ScenarioRun r = s.Halvane(machine, {command});
      EXPECT_EQ(r.code, 0xE0000100u) << command << " " << c.error;
      EXPECT_EQ(r.out, "") << command << " " << c.error;
      EXPECT_EQ(r.err, c.err) << command << " " << c.error;
    }
  }
}

TEST(HalvaneCommandLine, LogFileThatCannotBeCreatedFailsClearly) {
  // A directory of that name, a read-only file, and a new file that cannot
  // be made: the folder, the Windows error's text and what to do.
  struct Case {
    const char* what;
    json machine;
    std::string err;  // after "Cannot create QVHubVer.log in <folder> "
  } cases[] = {
      {"a directory", json::object(), "(error 5: Access is denied): run Halvane in a folder you can write to"},
      {"a read-only file", json::object(), "(error 5: Access is denied): run Halvane in a folder you can write to"},
      {"held by another program", {{"faults", {{{"call", "OpenStream"}, {"error", 32}}}}},
       "(error 32: The process cannot access the file because it is being used by another process): close the "
       "program that has QVHubVer.log open"},
  };
  for (const Case& c : cases) {
    Scenario s;
    const std::string log = s.Dir() / "QVHubVer.log";
    if (std::string(c.what) == "a directory") mkdir(log.c_str(), 0755);
    if (std::string(c.what) == "a read-only file") {
      WriteFile(log, "Hub-1 = 0x0403\n");
      chmod(log.c_str(), 0444);
    }
    ScenarioRun r = s.Halvane(c.machine, {"-log"});
    EXPECT_EQ(r.code, 0xE0010005u) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "Cannot create QVHubVer.log in " + WindowsFolder(s.Dir().path()) + " " + c.err + "\n") << c.what;
    if (std::string(c.what) == "a read-only file") EXPECT_EQ(ReadFile(log), "Hub-1 = 0x0403\n");
  }
}

// The folder's entries other than the scenario's own files.
std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char kDemoLines[] = "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n";

json Demo() { return json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json")); }

// Lines that did not reach QVHubVer.log are no report: a full disk and a
// close that fails end with 0xE0010006, say why, and leave an earlier log as
// it was, with no file of the run's left behind.
TEST(HalvaneCommandLine, LogThatCannotBeWrittenFailsClearly) {
  json diskFull = Demo(), closeFails = Demo();
  diskFull["faults"] = {{{"call", "CloseStream"}, {"error", 112}}};
  closeFails["faults"] = {{{"call", "CloseStream"}, {"error", 5}}};
  struct Case {
    const char* what;
    json machine;
    std::string err;  // after "Cannot write QVHubVer.log in <folder> "
  } cases[] = {
      {"a full disk", diskFull,
       "(error 112: There is not enough space on the disk): it was left as it was: free some space on that disk "
       "and run Halvane -log again"},
      {"a failing close", closeFails, "(error 5: Access is denied): it was left as it was"},
  };
  for (const Case& c : cases) {
    Scenario s;
    const std::string log = s.Dir() / "QVHubVer.log";
    WriteFile(log, "Hub-1 = 0x0403\n");
    ScenarioRun r = s.Halvane(c.machine, {"-log"});
    EXPECT_EQ(r.code, 0xE0010006u) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "Cannot write QVHubVer.log in " + WindowsFolder(s.Dir().path()) + " " + c.err + "\n") << c.what;
    EXPECT_EQ(ReadFile(log), "Hub-1 = 0x0403\n") << c.what;
    EXPECT_EQ(Entries(s.Dir()), std::vector<std::string>{"QVHubVer.log"}) << c.what;
  }
}

// The log is replaced whole (a new file renamed over it, as rename(2) and
// MoveFileEx do it): a link of that name is replaced, never written through,
// so what it pointed to keeps its text; a FIFO does not hang the run.
TEST(HalvaneCommandLine, LogReplacesWhatHasItsNameNeverWhatThatPointsTo) {
  for (const char* what : {"a symbolic link", "a hard link", "a FIFO", "a file another run left"}) {
    Scenario s;
    const std::string log = s.Dir() / "QVHubVer.log", other = s.Dir() / "other.txt";
    WriteFile(other, "not the log\n");
    const std::string kind = what;
    if (kind == "a symbolic link") ASSERT_EQ(symlink(other.c_str(), log.c_str()), 0);
    if (kind == "a hard link") ASSERT_EQ(link(other.c_str(), log.c_str()), 0);
    if (kind == "a FIFO") ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    if (kind == "a file another run left") WriteFile(s.Dir() / "QVHubVer.log.1.tmp", "someone's\n");
    ScenarioRun r = s.Halvane(Demo(), {"-log"});
    EXPECT_EQ(r.code, 0u) << what;
    EXPECT_EQ(r.err, "") << what;
    struct stat st {};
    ASSERT_EQ(lstat(log.c_str(), &st), 0) << what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
    EXPECT_EQ(ReadFile(log), kDemoLines) << what;
    EXPECT_EQ(ReadFile(other), "not the log\n") << what;
    if (kind == "a file another run left") {
      EXPECT_EQ(ReadFile(s.Dir() / "QVHubVer.log.1.tmp"), "someone's\n");
      EXPECT_EQ(Entries(s.Dir()), (std::vector<std::string>{"QVHubVer.log", "QVHubVer.log.1.tmp", "other.txt"}));
    } else {
      EXPECT_EQ(Entries(s.Dir()), (std::vector<std::string>{"QVHubVer.log", "other.txt"})) << what;
    }
  }
}

// The rename refused (the log open in a program without delete sharing, or
// another user's): the lines are not lost silently, the old log stays.
TEST(HalvaneCommandLine, LogThatCannotBeReplacedFailsClearly) {
  json machine = Demo();
  machine["faults"] = {{{"call", "MoveFile"}, {"error", 5}}};
  Scenario s;
  WriteFile(s.Dir() / "QVHubVer.log", "Hub-1 = 0x0403\n");
  ScenarioRun r = s.Halvane(machine, {"-log"});
  EXPECT_EQ(r.code, 0xE0010005u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot replace QVHubVer.log in " + WindowsFolder(s.Dir().path()) +
                       " (error 5: Access is denied): it was left as it was: it is open in another program or "
                       "belongs to another user; close that program, or run Halvane -log in a folder of your own\n");
  EXPECT_EQ(ReadFile(s.Dir() / "QVHubVer.log"), "Hub-1 = 0x0403\n");
  EXPECT_EQ(Entries(s.Dir()), std::vector<std::string>{"QVHubVer.log"});
}

// -v into a standard output that cannot take the lines: /dev/full fails
// every write with ENOSPC, as Windows fails a write to a full disk with
// ERROR_DISK_FULL. Not a success: 0xE0010006 and a line on standard error.
TEST(HalvaneCommandLine, VersionsThatCannotBeWrittenAreNoSuccess) {
  Scenario s;
  WriteFile(s.Dir() / ".machine.json", Demo().dump());
  ProcessResult p = RunProcess({"/bin/sh", "-c", "exec \"$0\" -v >/dev/full", QVL_HALVANE_EXE}, s.Dir().path(),
                               {{"QVL_MACHINE", s.Dir() / ".machine.json"}, {"QVL_JOURNAL", s.Dir() / ".journal.json"}});
  EXPECT_EQ(p.status, 6);
  EXPECT_EQ(json::parse(ReadFile(s.Dir() / ".journal.json")).value("exit_code", 0u), 0xE0010006u);
  EXPECT_EQ(p.err,
            "Cannot write the Hub lines to standard output (error 112: There is not enough space on the disk): not "
            "every Hub line was written: free some space on that disk and run Halvane -v again\n");
}

// A folder's name may hold a line feed and an escape sequence (Linux allows
// both): on standard error they are shown escaped, so that the name can
// neither forge a line of the program's nor recolour the terminal.
TEST(HalvaneCommandLine, ControlCharactersOfAPathAreShownEscaped) {
  Scenario s;
  const std::string name = "a\nCannot read x\x1b[31m";
  const std::string folder = s.Dir() / name;
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder + "/QVHubVer.log").c_str(), 0755), 0);
  WriteFile(s.Dir() / ".machine.json", Demo().dump());
  ProcessResult p = RunProcess({QVL_HALVANE_EXE, "-log"}, folder, {{"QVL_MACHINE", s.Dir() / ".machine.json"}});
  EXPECT_EQ(p.err, "Cannot create QVHubVer.log in " + WindowsFolder(s.Dir().path()) +
                       "\\a\\nCannot read x\\x1B[31m (error 5: Access is denied): run Halvane in a folder you "
                       "can write to\n");
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1);
}

TEST(HalvaneCommandLine, MalformedMachineFileIsReportedWithItsPlace) {
  Scenario s;
  ScenarioRun r = s.Halvane({{"devices", {{{"instanceId", 7}}}}}, {"-v"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("devices[0].instanceId: expected a string"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");

  // Not JSON at all.
  Scenario t;
  WriteFile(t.Dir() / "bad.json", "{\"windows\": ");
  ProcessResult p = RunProcess({QVL_HALVANE_EXE, "-v"}, t.Dir().path(), {{"QVL_MACHINE", t.Dir() / "bad.json"}});
  EXPECT_EQ(p.status, 2);
  EXPECT_NE(p.err.find("not valid JSON"), std::string::npos) << p.err;
}

// The demo PC's file also describes Brenmoor's HID devices, which Halvane's
// simulated PC leaves alone.
TEST(HalvaneCommandLine, AcceptsTheDemoPc) {
  TempDir dir;
  const std::string demo = std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json";
  ProcessResult p = RunProcess({QVL_HALVANE_EXE, "-v"}, dir.path(), {{"QVL_MACHINE", demo}});
  EXPECT_EQ(p.err, "");
  EXPECT_NE(p.status, 2);
}

TEST(HalvaneCommandLine, RunsOnAnEmptyWindows10PcWithoutMachineFile) {
  TempDir dir;
  ProcessResult p = RunProcess({QVL_HALVANE_EXE, "-v"}, dir.path(), {{"QVL_MACHINE", ""}});
  EXPECT_EQ(p.status, 255);  // 0xE0000100: low byte 0, so the status is 255
  EXPECT_EQ(p.out, "");
}

}  // namespace
}  // namespace qvltest
