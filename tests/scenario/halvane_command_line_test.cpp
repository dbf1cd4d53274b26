// Halvane's command line on the simulated PC: usage, exit codes, -v and -log.
#include <sys/stat.h>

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

TEST(HalvaneCommandLine, VersionReportWithoutHubsEndsWithNoDevice) {
  Scenario s;
  ScenarioRun r = s.Halvane(json::object(), {"-v"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No Quarvel hub found\n");
  EXPECT_EQ(r.code, 0xE0000100u);
  EXPECT_NE(r.status, 0);  // never 0 for a failure, though 8 bits cannot hold the code
}

TEST(HalvaneCommandLine, LogWithoutHubsLeavesAnEmptyFile) {
  Scenario s;
  WriteFile(s.Dir() / "QVHubVer.log", "Hub-1 = 0x0403\n");  // from an earlier run
  ScenarioRun r = s.Halvane(json::object(), {"-log"});
  EXPECT_EQ(r.code, 0xE0000100u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No Quarvel hub found\n");
  ASSERT_TRUE(FileExists(s.Dir() / "QVHubVer.log"));
  EXPECT_EQ(ReadFile(s.Dir() / "QVHubVer.log"), "");
}

TEST(HalvaneCommandLine, LogFileThatCannotBeCreatedFailsClearly) {
  // A directory of that name, and a read-only directory.
  {
    Scenario s;
    mkdir((s.Dir() / "QVHubVer.log").c_str(), 0755);
    ScenarioRun r = s.Halvane(json::object(), {"-log"});
    EXPECT_EQ(r.code, 0xE0010005u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot create QVHubVer.log\n");
  }
  {
    Scenario s;
    json machine = {{"faults", {{{"call", "OpenStream"}, {"error", 5}}}}};
    ScenarioRun r = s.Halvane(machine, {"-log"});
    EXPECT_EQ(r.code, 0xE0010005u);
    EXPECT_EQ(r.err, "Cannot create QVHubVer.log\n");
    EXPECT_FALSE(FileExists(s.Dir() / "QVHubVer.log"));
  }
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
