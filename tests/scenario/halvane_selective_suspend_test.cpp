// Halvane -ds and -es on the simulated PC: the power plan, the hubs' registry
// values, and which Windows versions use which.
#include <gtest/gtest.h>

#include "scenario/scenario.h"
#include "support/journal.h"

namespace qvltest {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// The two hubs the tests work on. Machine puts these ids into the simulated device list, and the
// expected journal lines and error texts are built from the same constants, so both sides change
// together. The registry values noted here are Machine's defaults, which its v1 and v2 override.
const std::string kH1 = "USB\\VID_3C4E&PID_0610\\5&1";  // "EnableSelectiveSuspend" 1
const std::string kH2 = "USB\\VID_3C4E&PID_0620\\5&2";  // no such value
// Both ids must appear verbatim in the POWERCFG value commands that
// RunsPowercfgThroughTheSystemsInterpreter compares; the lines of Plan leave them out.
const char kSub[] = "2a737441-1930-4402-8d77-b2bebba308a3";
const char kSetting[] = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";

// The parent repeats the root hub's instanceId from Machine, and the port extends the root's
// location path: port 2 gives PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2). Hubs of one machine need
// different ports to get different paths.
json Hub(const std::string& id, int port, json value) {
  json d = {{"instanceId", id},
            {"parent", "USB\\ROOT_HUB30\\4&1"},
            {"locationPaths", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + std::to_string(port) + ")"}},
            {"interfaces", {{{"class", "hub"}, {"path", "\\\\?\\" + id + "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"}}}}};
  // Null leaves the whole registry object out, which describes a hub without the value. A 0 is not
  // null and is stored, so "no value" and "value 0" stay distinct.
  if (!value.is_null()) d["registry"] = {{"EnableSelectiveSuspend", value}};
  return d;
}

// The device order matters: the expected lines name kH1 before kH2, and the tests that fail the
// nth call count on it. The root hub is listed as well, yet no expected change names it.
json Machine(const char* windows, json v1 = 1, json v2 = nullptr) {
  json root = {{"instanceId", "USB\\ROOT_HUB30\\4&1"},
               {"locationPaths", {"PCIROOT(0)#PCI(1400)#USBROOT(0)"}},
               {"interfaces", {{{"class", "hub"}, {"path", "\\\\?\\root"}}}}};
  return {{"windows", windows}, {"devices", {root, Hub(kH1, 1, v1), Hub(kH2, 2, v2)}}};
}

// The changes expected from a complete power plan step, in order: the state, then three
// interpreter starts, each followed by its effect, then one pause. Plan(1) holds "state
// 0x80000000", "ac 1", "dc 1" and "activate". The starts of powercfg.exe itself are not among
// these lines, though the journal records them as process-start events.
Lines Plan(int v) {
  const std::string n = std::to_string(v);
  return {v ? "state 0x80000000" : "state 0x80000003", "start cmd.exe", "ac " + n, "start cmd.exe", "dc " + n,
          "start cmd.exe", "activate", "sleep 3000"};
}

// The registry step on the machine above: -ds writes 0 to both hubs, -es
// passes over the hub that holds 1 and gives the other one the value.
Lines Registry(int v) {
  // A missing value counts as different from 0 and from 1, so kH2 is written either way. Both hubs
  // are disabled and written before the single pause, and enabled after it. With -ds the state
  // changes are therefore numbered 1 disable kH1, 2 disable kH2, 3 enable kH1, 4 enable kH2, which
  // the nth of a ChangeState fault relies on.
  if (v == 0)
    return {"disable " + kH1, "set " + kH1 + " 0", "disable " + kH2, "set " + kH2 + " 0",
            "sleep 3000",     "enable " + kH1,     "enable " + kH2};
  return {"disable " + kH2, "set " + kH2 + " 1", "sleep 3000", "enable " + kH2};
}

// Takes the left side by value and appends to that copy, so the operands stay as they were and an
// empty Lines adds nothing. Argument-dependent lookup would search only std for a vector of
// strings; the tests find this operator because they share its namespace.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HalvaneSelectiveSuspend, EachWindowsVersionUsesItsMechanisms) {
  struct Case {
    const char* windows;
    bool plan, registry;
  };
  // Where both mechanisms apply, the plan comes first, with its pause, then the hubs. For "7" with
  // -ds that is 8 lines of Plan(0) and 7 of Registry(0), 15 in all; "10" expects the 8 alone
  // although its machine has the same two hubs.
  const Case cases[] = {{"11", true, false},   {"10", true, false},   {"8.1", true, false}, {"8", true, false},
                        {"7", true, true},     {"vista", true, true}, {"xp", false, true},  {"2000", false, true}};
  for (const Case& c : cases) {
    for (int v : {0, 1}) {
      Scenario s;
      ScenarioRun r = s.Halvane(Machine(c.windows), {v ? "-es" : "-ds"});
      const std::string what = std::string(c.windows) + (v ? " -es" : " -ds");
      EXPECT_EQ(r.code, 0u) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(Changes(r.journal["events"]), (c.plan ? Plan(v) : Lines{}) + (c.registry ? Registry(v) : Lines{}))
          << what;
    }
  }
}

TEST(HalvaneSelectiveSuspend, RunsPowercfgThroughTheSystemsInterpreter) {
  Scenario s;
  // A "cmd.exe" and a "POWERCFG.bat" in the current directory are never run.
  WriteFile(s.Dir() / "cmd.exe", "planted");
  // cmd.exe looks for a bare command name such as POWERCFG in its current directory first, so this
  // file would win if the interpreter were started in the scenario's folder. The directory
  // compared below rules that out.
  WriteFile(s.Dir() / "POWERCFG.bat", "planted");
  ScenarioRun r = s.Halvane(Machine("10"), {"-ds"});
  EXPECT_EQ(r.code, 0u);
  // One entry per process start: image, command line and directory, plus the show value where the
  // event has one. The expected list pairs each interpreter with the powercfg.exe it runs, and
  // just the interpreter entries carry "show 0".
  Lines started;
  for (const auto& e : r.Events("process-start"))
    started.push_back(e["image"].get<std::string>() + " | " + e["commandLine"].get<std::string>() + " | " +
                      e["directory"].get<std::string>() + (e.contains("show") ? " | show " + e["show"].dump() : ""));
  const std::string cmd = "C:\\Windows\\system32\\cmd.exe", powercfg = "C:\\Windows\\system32\\powercfg.exe";
  const std::string dir = "C:\\Windows\\system32";
  // The value is passed as three digits, 000, while Plan(0) expects the journal to hold "ac 0":
  // this test checks the text handed over as well as its effect.
  const std::string ac = std::string("POWERCFG -SETACVALUEINDEX SCHEME_CURRENT ") + kSub + " " + kSetting + " 000";
  const std::string dc = std::string("POWERCFG -SETDCVALUEINDEX SCHEME_CURRENT ") + kSub + " " + kSetting + " 000";
  const std::string active = "POWERCFG -SETACTIVE SCHEME_CURRENT";
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would split the list into further macro arguments.
  EXPECT_EQ(started, (Lines{cmd + " | \"" + cmd + "\" /c " + ac + " | " + dir + " | show 0",
                            powercfg + " | " + ac + " | " + dir,
                            cmd + " | \"" + cmd + "\" /c " + dc + " | " + dir + " | show 0",
                            powercfg + " | " + dc + " | " + dir,
                            cmd + " | \"" + cmd + "\" /c " + active + " | " + dir + " | show 0",
                            powercfg + " | " + active + " | " + dir}));
  EXPECT_EQ(Changes(r.journal["events"]), Plan(0));
}

TEST(HalvaneSelectiveSuspend, NoHubOnOlderWindowsChangesNothing) {
  // An explicit empty array, since a default json would be null rather than a list without
  // devices.
  json empty = {{"devices", json::array()}};
  for (const char* windows : {"7", "vista", "xp"}) {
    for (const char* command : {"-ds", "-es"}) {
      Scenario s;
      empty["windows"] = windows;
      ScenarioRun r = s.Halvane(empty, {command});
      EXPECT_EQ(r.code, 0xE0000100u) << windows << command;
      EXPECT_EQ(r.out, "") << windows << command;
      EXPECT_EQ(r.err, std::string("No Quarvel hub found: selective suspend was not changed; attach the hubs and run "
                                   "Halvane ") + command + " again\n")
          << windows << command;
      // Compares the raw journal rather than Changes, so no event of any kind may occur. On "7"
      // and "vista" this also shows that the power plan is left alone when there is no hub.
      EXPECT_EQ(r.journal["events"], json::array()) << windows << command;
    }
  }
}

TEST(HalvaneSelectiveSuspend, SwitchingOffAgainWritesThePlanButLeavesTheHubs) {
  Scenario s;
  // Both hubs already hold 0, so the registry step adds no line, not even its pause. The plan is
  // written without such a comparison, although ac and dc are 0 too.
  json machine = Machine("7", 0, 0);
  machine["power"] = {{"ac", 0}, {"dc", 0}};
  ScenarioRun r = s.Halvane(machine, {"-ds"});
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(Changes(r.journal["events"]), Plan(0));
}

TEST(HalvaneSelectiveSuspend, SlowPowercfgShowsProgressAndIsWaitedFor) {
  Scenario s;
  json machine = Machine("10");
  // Each command runs 2500 ms and shows two dots; the remaining 500 ms is not carried over, or the
  // 7500 ms in total would give seven dots instead of six.
  machine["shell"] = {{"programs", {{"C:\\Windows\\system32\\powercfg.exe", {{"runMs", 2500}}}}}};
  ScenarioRun r = s.Halvane(machine, {"-ds"});
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.out, "......");  // two full seconds for each of the three commands
  EXPECT_EQ(Changes(r.journal["events"]), Plan(0));
  ASSERT_EQ(r.Events("sleep").size(), 1u);
  // The pause starts at 3 x 2500 = 7500 ms, so all three commands have ended before it.
  EXPECT_EQ(r.Events("sleep")[0]["t"], 7500);
}

TEST(HalvaneSelectiveSuspend, APowerPlanFailureLeavesTheHubsToTheRegistryStep) {
  struct Case {
    const char* what;
    json change;
    Lines plan;
  };
  // The two failures end differently: an interpreter that cannot start ends the plan step at once,
  // without further starts or pause, whereas a failing POWERCFG does not keep the later commands
  // from being tried. The full registry step follows in both cases.
  const Case cases[] = {
      {"the interpreter cannot start", {{"faults", {{{"call", "ShellExecuteEx"}, {"error", 2}}}}},
       {"state 0x80000003", "fault ShellExecuteEx"}},
      {"POWERCFG fails",
       {{"shell", {{"programs", {{"C:\\Windows\\system32\\powercfg.exe", {{"exitCode", 1}}}}}}}},
       {"state 0x80000003", "start cmd.exe", "start cmd.exe", "start cmd.exe", "sleep 3000"}},
  };
  for (const Case& c : cases) {
    Scenario s;
    json machine = Machine("7");
    // update replaces whole top-level keys. The changes bring "faults" or "shell", which Machine
    // does not set, so the Windows version and the devices remain.
    machine.update(c.change);
    ScenarioRun r = s.Halvane(machine, {"-ds"});
    EXPECT_EQ(r.code, 0u) << c.what;  // the command does not judge the power manager's outcome
    EXPECT_EQ(Changes(r.journal["events"]), c.plan + Registry(0)) << c.what;
  }
}

// Each step that did not take effect is told on standard error, with the
// remedy where there is one; standard output and the exit code stay as they
// were.
TEST(HalvaneSelectiveSuspend, TellsEachStepThatDidNotTakeEffect) {
  const std::string cmd = "C:\\Windows\\system32\\cmd.exe";
  const std::string ac = "POWERCFG -SETACVALUEINDEX", dc = "POWERCFG -SETDCVALUEINDEX", active = "POWERCFG -SETACTIVE";
  const std::string admin = ": run Halvane as administrator\n";
  const std::string refused = ": POWERCFG refused the value (this power plan may lack the USB selective suspend setting)\n";
  const std::string missing = ": POWERCFG was not found; it belongs in the Windows system folder\n";
  // Makes the nth call of that name fail, counting from 1, with the given Windows error.
  auto fault = [](const char* call, int nth, std::uint32_t error) {
    return json{{"faults", {{{"call", call}, {"nth", nth}, {"error", error}}}}};
  };
  struct Case {
    const char* what;
    json change;
    std::string err;
  };
  // Exit codes 5, 1 and 9009 each select their own remedy, and the message comes once per command,
  // three in all. A failed start is told once, for the AC command, because the rest is not tried.
  // Wait 2 belongs to the DC command, ChangeState 2 to disabling kH2 and ChangeState 3 to enabling
  // kH1 again.
  const Case cases[] = {
      {"the interpreter cannot start", fault("ShellExecuteEx", 1, 2),
       "Cannot start the command interpreter for " + ac + " (error 2: The system cannot find the file specified)\n"},
      {"the interpreter ends with 5", {{"shell", {{"programs", {{cmd, {{"exitCode", 5}}}}}}}},
       ac + " failed with exit code 5" + admin + dc + " failed with exit code 5" + admin + active +
           " failed with exit code 5" + admin},
      {"POWERCFG refuses the value", {{"shell", {{"programs", {{"C:\\Windows\\system32\\powercfg.exe", {{"exitCode", 1}}}}}}}},
       ac + " failed with exit code 1" + refused + dc + " failed with exit code 1" + refused + active +
           " failed with exit code 1" + refused},
      {"POWERCFG is not there", {{"shell", {{"programs", {{cmd, {{"exitCode", 9009}}}}}}}},
       ac + " failed with exit code 9009" + missing + dc + " failed with exit code 9009" + missing + active +
           " failed with exit code 9009" + missing},
      {"the wait for POWERCFG fails", fault("MsgWaitForMultipleObjects", 2, 6),
       "Waiting for " + dc + " failed (error 6: The handle is invalid)\n"},
      {"a registry key cannot be opened", fault("OpenDevRegKey", 1, 5),
       "Cannot open the registry key of hub " + kH1 + " (error 5: Access is denied)" + admin},
      {"a hub cannot be disabled", fault("ChangeState", 2, 5), "Cannot disable hub " + kH2 + " (error 5: Access is denied)" + admin},
      {"a value cannot be written", fault("RegSetValue", 1, 5),
       "Cannot write EnableSelectiveSuspend of hub " + kH1 + " (error 5: Access is denied)" + admin},
      {"a hub cannot be enabled again", fault("ChangeState", 3, 31),
       "Cannot enable hub " + kH1 + " again (error 31: A device attached to the system is not functioning): it stays disabled, enable it in Device Manager\n"},
  };
  for (const Case& c : cases) {
    Scenario s;
    json machine = Machine("7");
    machine.update(c.change);
    ScenarioRun r = s.Halvane(machine, {"-ds"});
    EXPECT_EQ(r.code, 0u) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    // The whole text is compared, so steps that worked must stay silent.
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// On Windows 7 a hub list that cannot be had changes nothing, and the line
// says what failed rather than to attach the hubs.
TEST(HalvaneSelectiveSuspend, HubListThatCannotBeReadChangesNothingAndSaysWhy) {
  Scenario s;
  json machine = Machine("7");
  // Windows 7 also uses the power plan, but the expected changes hold no state line or start: the
  // hub list has to be read before the plan is touched.
  machine["faults"] = {{{"call", "GetClassDevs"}, {"nth", 1}, {"error", 5}}};
  ScenarioRun r = s.Halvane(machine, {"-es"});
  EXPECT_EQ(r.code, 0xE0000100u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Cannot list the USB hubs (error 5: Access is denied): run Halvane as administrator; selective suspend "
            "was not changed\n");
  EXPECT_EQ(Changes(r.journal["events"]), Lines{"fault GetClassDevs"});  // and no change
}

// The 32-bit program on 64-bit Windows 7: the power plan changes, but device
// installation refuses it every hub, so it says which program to take.
TEST(HalvaneSelectiveSuspend, On64BitWindowsThe32BitProgramNamesTheOtherOne) {
  Scenario s;
  json machine = Machine("7");
  machine["wow64"] = true;
  ScenarioRun r = s.Halvane(machine, {"-ds"});
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.out, "");
  const std::string refused = " (error 0xE0000235): use the 64-bit Halvane\n";
  EXPECT_EQ(r.err,
            "This 32-bit Halvane cannot change hubs on 64-bit Windows: use the 64-bit Halvane\n"
            "Cannot disable hub " + kH1 + refused + "Cannot disable hub " + kH2 + refused);
  // Exactly Plan(0): a hub that could not be disabled gets no value written, and there is no
  // second pause or enabling.
  EXPECT_EQ(Changes(r.journal["events"]), Plan(0));
  EXPECT_EQ(r.Events("process-start")[0]["image"], "C:\\Windows\\SysWOW64\\cmd.exe");

  // Where -ds changes only the power plan, the 32-bit program does it all.
  Scenario t;
  // The machine keeps its wow64 flag and both hubs; with the version at 10 the registry step is
  // not used, so no hub refuses and nothing is reported.
  machine["windows"] = "10";
  r = t.Halvane(machine, {"-ds"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Changes(r.journal["events"]), Plan(0));
}

}  // namespace
}  // namespace qvltest
