// QvSnapshot on the simulated PC: what it records replays as the PC it
// recorded, and recording changes nothing.
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/scenario.h"

namespace qvltest {
namespace {

using nlohmann::json;

// What a snapshot cannot see of a PC: injected faults, the programs and the
// power plan, the filter driver (it sends no vendor request), the clock and
// the program's own path. The original is compared without them.
json Visible(json machine) {
  for (const char* key : {"faults", "shell", "power", "filterDriver", "localTime", "program", "threadId",
                          "systemDirectory"})
    machine.erase(key);
  return machine;
}

std::vector<json> HubRequests(const ScenarioRun& r) { return r.Events("hub-request"); }

struct Recording {
  bool refused = false;  // the simulated PC refuses the machine itself
  json machine;
  ScenarioRun run;
};

Recording Record(Scenario& s, const json& machine, const std::vector<std::string>& args = {"recording.json"}) {
  Recording r;
  r.run = s.Run(QVL_SNAPSHOT_EXE, machine, args);
  if (r.run.status == 2 && r.run.err.rfind("bad machine file:", 0) == 0) {
    r.refused = true;
    return r;
  }
  const std::string file = s.Dir() / (args.empty() ? "QvSnapshot.json" : args.back());
  if (FileExists(file)) r.machine = json::parse(ReadFile(file));
  return r;
}

// The snapshot's recording of `original`, then halvane -v and brenmoor on both.
void ExpectRoundTrip(const json& original) {
  const json visible = Visible(original);
  Scenario s;
  Recording rec = Record(s, visible);
  if (rec.refused) return;  // a machine-file test's broken file: no program runs on it
  ASSERT_EQ(rec.run.code, 0u) << rec.run.err;
  ASSERT_TRUE(rec.machine.is_object());
  struct Program {
    const char* exe;
    std::vector<std::string> args;
  };
  for (const Program& p : {Program{QVL_HALVANE_EXE, {"-v"}}, Program{QVL_BRENMOOR_EXE, {}}}) {
    const ScenarioRun a = s.Run(p.exe, visible, p.args);
    const ScenarioRun b = s.Run(p.exe, rec.machine, p.args);
    SCOPED_TRACE(std::string(p.exe) + "\nrecording:\n" + rec.machine.dump(1));
    EXPECT_EQ(b.err.find("bad machine file"), std::string::npos) << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.status, b.status);
    const auto ra = HubRequests(a), rb = HubRequests(b);
    EXPECT_EQ(ra, rb) << "original: " << json(ra).dump() << "\nrecording: " << json(rb).dump();
  }
}

TEST(Snapshot, ExampleMachinesReplayAsRecorded) {
  const auto files = FilesIn(std::string(QVL_EXAMPLES_DIR) + "/machines");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    ExpectRoundTrip(json::parse(ReadFile(f)));
  }
}

// The PCs of the scenario tests, kept by the scenario_machines run
// (QVL_KEEP_MACHINES); skipped when that run has not kept any.
TEST(Snapshot, ScenarioMachinesReplayAsRecorded) {
  std::string error;
  const std::vector<std::string> files = KeptScenarioMachines(error);
  ASSERT_EQ(error, "");
  if (files.empty()) GTEST_SKIP() << "no scenario machines kept (run through ctest)";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ExpectRoundTrip(json::parse(ReadFile(f)));
  }
}

// Recording is read-only: no state change, no vendor request, nothing
// written but the snapshot; the hubs are asked only for descriptors and the
// information that comes with them.
TEST(Snapshot, RecordingChangesNothing) {
  json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  for (const char* windows : {"10", "7"}) {
    demo["windows"] = windows;
    Scenario s;
    Recording rec = Record(s, demo, {});
    ASSERT_EQ(rec.run.code, 0u) << rec.run.err;
    EXPECT_TRUE(rec.machine.is_object()) << "the default file QvSnapshot.json";
    const std::set<std::string> allowed = {"hub-request", "sleep", "hid-open", "hid-close", "hid-get-feature"};
    const std::set<std::string> reads = {"node-information", "connection-information", "descriptor",
                                         "connection-name", "port-connector"};
    for (const json& e : rec.run.journal["events"]) {
      // The one change: the recording, written whole, takes the file's name.
      if (e["ev"] == "move-file") {
        EXPECT_EQ(e, (json{{"ev", "move-file"}, {"from", "QvSnapshot.json.1.tmp"}, {"to", "QvSnapshot.json"}, {"t", e["t"]}}));
        continue;
      }
      EXPECT_TRUE(allowed.count(e["ev"].get<std::string>())) << e.dump();
      if (e["ev"] == "hub-request") {
        EXPECT_TRUE(reads.count(e["request"].get<std::string>())) << e.dump();
      }
      // Only the string reads that -v sends wait, as long as -v waits.
      if (e["ev"] == "sleep") {
        EXPECT_EQ(e["ms"], 5) << e.dump();
      }
    }
    EXPECT_TRUE(rec.run.journal["open"].empty()) << rec.run.journal["open"].dump();
    std::set<std::string> files;
    for (const auto& f : FilesIn(s.Dir().path(), false)) files.insert(f.substr(f.rfind('/') + 1));
    // Beside the scenario's own machine and journal, only the snapshot.
    EXPECT_EQ(files, (std::set<std::string>{".journal.json", ".machine.json", "QvSnapshot.json"}));
  }
}

TEST(Snapshot, PrintsWhatItRecordedAndWhere) {
  const json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  Scenario s;
  const Recording rec = Record(s, demo, {"pc.json"});
  ASSERT_EQ(rec.run.code, 0u);
  const std::size_t hubs = std::count_if(rec.machine["devices"].begin(), rec.machine["devices"].end(),
                                         [](const json& d) { return d.contains("hub"); });
  const std::size_t hid = rec.machine.contains("hid") ? rec.machine["hid"].size() : 0;
  std::string where = s.Dir() / "pc.json";  // in Windows form
  std::replace(where.begin(), where.end(), '/', '\\');
  EXPECT_EQ(rec.run.out, "Recorded " + std::to_string(hubs) + " hubs, " +
                             std::to_string(rec.machine["devices"].size()) + " devices and " + std::to_string(hid) +
                             " HID interfaces in " + where + "\n");
  EXPECT_GT(hid, 0u);
}

TEST(Snapshot, NoSerialsWritesZerosAndStillReplays) {
  json machine = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  // A hub whose serial number is also its instance id's last part, as
  // Windows names devices that have one.
  const std::string serial = "QX7731A0042";
  json& hub = machine["devices"].back();
  ASSERT_EQ(hub["instanceId"], "USB\\VID_2109&PID_0817\\5&2B8E3A9C&0&4");
  hub["instanceId"] = "USB\\VID_2109&PID_0817\\" + serial;
  hub["interfaces"][0]["path"] = "\\\\?\\usb#vid_2109&pid_0817#qx7731a0042#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
  hub["usb"]["descriptor"]["iSerialNumber"] = 3;
  hub["usb"]["strings"]["3"] = serial;
  Scenario s;
  const Recording plain = Record(s, machine, {"plain.json"});
  const Recording zeroed = Record(s, machine, {"--no-serials", "zeroed.json"});
  ASSERT_EQ(zeroed.run.code, 0u) << zeroed.run.err;
  EXPECT_NE(plain.machine.dump().find(serial), std::string::npos);
  std::string lower = serial;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(zeroed.machine.dump().find(serial), std::string::npos);
  EXPECT_EQ(zeroed.machine.dump().find(lower), std::string::npos);
  EXPECT_NE(zeroed.machine.dump().find("\"00000000000\""), std::string::npos) << zeroed.machine.dump(1);
  const ScenarioRun a = s.Halvane(plain.machine, {"-v"});
  const ScenarioRun b = s.Halvane(zeroed.machine, {"-v"});
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.code, b.code);
}

// A request that failed is recorded with its error and fails so again: the
// card hub whose product string times out is not reported, before and after.
TEST(Snapshot, FailedRequestsAreRecordedWithTheirErrors) {
  json machine = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  const std::string cardHub = "USB\\VID_3C4E&PID_2000\\5&2B8E3A9C&0&3";
  json* hub = nullptr;
  for (json& d : machine["devices"])
    if (d["instanceId"] == cardHub) hub = &d;
  ASSERT_NE(hub, nullptr);
  (*hub)["usb"]["strings"]["0x80"] = {{"0x0000", {{"error", 121}}}};
  (*hub)["usb"]["bos"] = {{"error", 1167}};
  (*hub)["usb"]["lowSpeed"] = true;  // and what the connection information says beside the descriptor
  json& rootPort = machine["devices"][0]["hub"]["ports"][0];
  rootPort["connectorError"] = 1167;
  rootPort["nameError"] = 5;
  rootPort["connectionError"] = 22;
  Scenario s;
  const Recording rec = Record(s, machine);
  ASSERT_EQ(rec.run.code, 0u) << rec.run.err;
  const json* recorded = nullptr;
  for (const json& d : rec.machine["devices"])
    if (d["instanceId"] == cardHub) recorded = &d;
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ((*recorded)["usb"]["strings"]["0x80"], json({{"0x0000", {{"error", 121}}}}));
  EXPECT_EQ((*recorded)["usb"]["bos"], json({{"error", 1167}}));
  EXPECT_EQ((*recorded)["usb"].value("lowSpeed", false), true);
  const json& ports = rec.machine["devices"][0]["hub"]["ports"];
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports[0]["port"], 1);
  EXPECT_EQ(ports[0]["connectorError"], 1167);
  EXPECT_EQ(ports[0]["nameError"], 5);
  EXPECT_EQ(ports[0]["connectionError"], 22);
  EXPECT_EQ(s.Halvane(machine, {"-v"}).out.find("0x0112"), std::string::npos);
  ExpectRoundTrip(machine);
}

// A file that cannot be written is said on standard error with the Windows
// error's text and what to do; the exit code is the Windows error, and
// nothing is printed as recorded.
TEST(Snapshot, AFileThatCannotBeWrittenIsSaid) {
  Scenario s;
  const ScenarioRun r = s.Run(QVL_SNAPSHOT_EXE, json::object(), {"no-such-folder\\pc.json"});
  EXPECT_EQ(r.code, 3u);  // ERROR_PATH_NOT_FOUND: the folder is missing
  EXPECT_EQ(r.out, "");
  std::string folder = s.Dir().path();
  for (char& c : folder) c = c == '/' ? '\\' : c;
  EXPECT_EQ(r.err, "Cannot write " + folder + "\\no-such-folder\\pc.json (error 3: The system cannot find the path "
                   "specified): the folder does not exist\n");
}

// A PC with nothing the tools look for is recorded all the same, and said.
TEST(Snapshot, ARecordingOfNothingIsSaid) {
  Scenario s;
  const ScenarioRun r = s.Run(QVL_SNAPSHOT_EXE, json::object(), {});
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.out.rfind("Recorded 0 hubs, 0 devices and 0 HID interfaces in ", 0), 0u) << r.out;
  EXPECT_EQ(r.err.rfind("No USB hub and no dock interface was found", 0), 0u) << r.err;
}

// A recording that cannot be written whole leaves the earlier one as it was,
// and no file of its own behind.
TEST(Snapshot, AFailedWriteKeepsTheEarlierRecording) {
  const std::string earlier = "{\"windows\": \"10\"}\n";
  struct Case {
    const char* what;
    json faults;
    bool readOnly;
    std::uint32_t code;
  } cases[] = {
      {"a failing write", {{{"call", "WriteFile"}, {"error", 112}}}, false, 112},
      {"a failing replace", {{{"call", "MoveFile"}, {"error", 32}}}, false, 32},
      {"a read-only recording", json::array(), true, 5},
      // Without its version a recording would not load: none is written.
      {"no version to be had",
       {{{"call", "RtlGetVersion"}, {"error", 122}}, {{"call", "VerifyVersionInfo"}, {"error", 31}}}, false, 31},
  };
  for (const Case& c : cases) {
    Scenario s;
    const std::string file = s.Dir() / "QvSnapshot.json";
    WriteFile(file, earlier);
    if (c.readOnly) chmod(file.c_str(), 0444);
    const ScenarioRun r = s.Run(QVL_SNAPSHOT_EXE, {{"faults", c.faults}}, {});
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(ReadFile(file), earlier) << c.what;
    std::set<std::string> files;
    for (const auto& f : FilesIn(s.Dir().path(), false)) files.insert(f.substr(f.rfind('/') + 1));
    EXPECT_EQ(files, (std::set<std::string>{".journal.json", ".machine.json", "QvSnapshot.json"})) << c.what;
  }
  // A file of the temporary's name that is not the snapshot's own stays.
  Scenario s;
  WriteFile(s.Dir() / "pc.json.1.tmp", "someone else's");
  const ScenarioRun r = s.Run(QVL_SNAPSHOT_EXE, json::object(), {"pc.json"});
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(ReadFile(s.Dir() / "pc.json.1.tmp"), "someone else's");
  EXPECT_TRUE(json::parse(ReadFile(s.Dir() / "pc.json")).is_object());
}

// RtlGetVersion failing on the PC: the version is learned from
// VerifyVersionInfoW instead, and the replay fails RtlGetVersion too, so the
// programs answer on the recording as they did on the PC.
TEST(Snapshot, AFailedVersionQueryIsRecordedSoThatItReplays) {
  json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  demo["faults"] = {{{"call", "RtlGetVersion"}, {"error", 122}, {"times", 100}}};
  const struct {
    const char* windows;
    json recorded;
  } cases[] = {
      {"10", {{"major", 10}, {"minor", 0}, {"rtlGetVersion", false}}},  // service pack 0 is the default
      {"7", {{"major", 6}, {"minor", 1}, {"servicePack", 1}, {"rtlGetVersion", false}}},
      {"xp", {{"major", 5}, {"minor", 1}, {"servicePack", 3}, {"rtlGetVersion", false}}},
  };
  for (const auto& c : cases) {
    demo["windows"] = c.windows;
    Scenario s;
    Recording rec = Record(s, demo);
    ASSERT_EQ(rec.run.code, 0u) << c.windows << rec.run.err;
    EXPECT_EQ(rec.machine["windows"], c.recorded) << c.windows;
    for (const char* command : {"-v", "-ds"}) {
      const ScenarioRun a = s.Halvane(demo, {command});
      const ScenarioRun b = s.Halvane(rec.machine, {command});
      EXPECT_EQ(b.err.find("bad machine file"), std::string::npos) << b.err;
      EXPECT_EQ(a.out, b.out) << c.windows << command;
      EXPECT_EQ(a.code, b.code) << c.windows << command;
    }
  }
}

TEST(Snapshot, WrongCommandLinesAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* told;
  } cases[] = {
      {{"a.json", "b.json"}, "More than one file: \"a.json\" \"b.json\""},
      {{"--no-serials", "a.json", "b.json"}, "More than one file: \"a.json\" \"b.json\""},
      {{"--serials"}, "Unknown option \"--serials\""},
      {{"-h"}, "Unknown option \"-h\""},
      {{"/?"}, "Unknown option \"/?\""},
      {{"a.json", "-x"}, "Unknown option \"-x\""},
  };
  for (const auto& c : cases) {
    Scenario s;
    const ScenarioRun r = s.Run(QVL_SNAPSHOT_EXE, json::object(), c.args);
    EXPECT_EQ(r.code, 1u) << c.told;
    EXPECT_EQ(r.out, "") << c.told;
    EXPECT_EQ(r.err.rfind(std::string(c.told) + "\nUsage: QvSnapshot", 0), 0u) << r.err;
  }
  // --help and --version: on standard output, status 0, nothing recorded,
  // whatever else the line holds.
  const std::string usage =
      "Usage: QvSnapshot [--no-serials] [file]\n"
      "Records this PC's USB hubs, USB devices and the dock's HID interfaces into a machine file\n"
      "(default QvSnapshot.json in the current folder). Nothing on the PC is changed.\n"
      "--no-serials writes serial numbers as zeros. --help shows this text, --version the version.\n";
  for (const auto& [args, out] :
       {std::pair<std::vector<std::string>, std::string>{{"--help"}, usage},
        {{"a.json", "--help", "-x"}, usage},
        {{"--version"}, "QvSnapshot 1.0.1.0\n"},
        {{"--no-serials", "--version"}, "QvSnapshot 1.0.1.0\n"}}) {
    Scenario s;
    const ScenarioRun r = s.Run(QVL_SNAPSHOT_EXE, json::object(), args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(FileExists(s.Dir() / "a.json"));
    EXPECT_FALSE(FileExists(s.Dir() / "QvSnapshot.json"));
  }
  // --no-serials is taken before or after the file name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-serials", "a.json"}, {"a.json", "--no-serials"}}) {
    Scenario s;
    const ScenarioRun r = s.Run(QVL_SNAPSHOT_EXE, json::object(), args);
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_TRUE(FileExists(s.Dir() / "a.json"));
  }
}

}  // namespace
}  // namespace qvltest
