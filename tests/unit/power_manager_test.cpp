// Selective suspend in-process: the power plan and its memory, the hubs'
// registry values, and what an object puts back when it is destroyed.
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "simpc/registry.h"
#include "power/power_manager.h"
#include "support/journal.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

using nlohmann::json;
using qvl::sim::Pc;
using Lines = std::vector<std::string>;

// GetInstance makes the process's one; each test makes its own.
class Manager : public qvl::PowerManagerUsbHub {};

const std::string kH1 = "USB\\VID_3C4E&PID_0610\\5&1";
const std::string kH2 = "USB\\VID_3C4E&PID_0610\\5&2";
const std::string kH3 = "USB\\VID_3C4E&PID_0620\\5&3";
const std::string kH4 = "USB\\VID_3C4E&PID_0620\\5&4";
const char kRegedit[] = "qvl::PowerManagerUsbHub::SetSelectiveSuspendRegedit";

// A hub with its "EnableSelectiveSuspend" value, or without one (null).
json Hub(const std::string& id, json value) {
  json d = {{"instanceId", id}, {"interfaces", {{{"class", "hub"}, {"path", "\\\\?\\" + id}}}}};
  // A null leaves the whole registry block out, which is how a hub that never had the value
  // differs from one holding 0.
  if (!value.is_null()) d["registry"] = {{"EnableSelectiveSuspend", value}};
  return d;
}

json Machine(const char* windows, const std::vector<json>& hubs, json faults = json::array()) {
  return {{"windows", windows}, {"devices", hubs}, {"faults", faults}};
}

qvl::HubList List(std::initializer_list<std::reference_wrapper<const std::string>> ids) {
  qvl::HubList list;
  for (const std::string& id : ids) list.push_back(id.c_str());
  return list;
}

const json& Journal() { return Pc::Get().Journal(); }

// Reads the hub's value straight from the simulated registry. An absent value comes back as
// 0xFFFFFFFF, which cannot be confused with the 0 and 1 that the tests use; only the first element
// of the data is looked at.
std::uint32_t Value(const std::string& id) {
  const auto& reg = Pc::Get().Registry().KeyOf(Pc::Get().DeviceTree().FindNode(id));
  auto it = reg.find("EnableSelectiveSuspend");
  return it == reg.end() ? 0xFFFFFFFF : it->second.data[0];
}

class PowerManagerTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    Configure(0x80030005, false, 52428800, 0x10004);  // every message on the console
  }
};

// What the console shows while `f` runs.
template <class F>
std::string Console(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST_F(PowerManagerTest, DefaultOptionsPutPlanAndHubsBackAtExit) {
  Pc::Get().Load(Machine("7", {Hub(kH1, 1), Hub(kH2, nullptr)}));
  const auto hubs = List({kH1, kH2});
  auto m = std::make_unique<Manager>();
  EXPECT_EQ(Console([&] { m->SetSelectiveSuspend(hubs, false); }),
            "Power plan Success : 0!\n" + std::string(kRegedit) + " SS key not exist.\n");
  // All hubs are disabled and written before the single 3000 ms wait and then enabled together, so
  // the wait is paid once for the list and not once per hub. The plan takes three commands, AC
  // value, DC value and activation, and has a wait of its own.
  EXPECT_EQ(Changes(Journal()),
            (Lines{"state 0x80000003", "start cmd.exe", "ac 0", "start cmd.exe", "dc 0", "start cmd.exe", "activate",
                   "sleep 3000", "disable " + kH1, "set " + kH1 + " 0", "disable " + kH2, "set " + kH2 + " 0",
                   "sleep 3000", "enable " + kH1, "enable " + kH2}));
  // The journal keeps growing, so its length is noted here and Changes later looks only at what
  // the destructor adds.
  const std::size_t mark = Journal().size();
  Console([&] { m.reset(); });
  // The plan goes back to 1, both hubs to 1 (the value-less one too), with
  // one wait before they are enabled again.
  EXPECT_EQ(Changes(Journal(), mark),
            (Lines{"state 0x80000000", "start cmd.exe", "ac 1", "start cmd.exe", "dc 1", "start cmd.exe", "activate",
                   "sleep 3000", "disable " + kH1, "set " + kH1 + " 1", "disable " + kH2, "set " + kH2 + " 1",
                   "sleep 3000", "enable " + kH1, "enable " + kH2}));
  EXPECT_EQ(Pc::Get().PowerScheme().ac, 1u);
  EXPECT_EQ(Pc::Get().PowerScheme().dc, 1u);
  EXPECT_EQ(Pc::Get().OpenHandles(), 0u);
  EXPECT_EQ(Pc::Get().OpenDevInfoSets(), 0u);
}

// Switching on by hand uses up what the object remembered: both hubs read 1, including kH2 that
// started without a value, and the destructor then has nothing left to change.
TEST_F(PowerManagerTest, SwitchingBackInTheSameProcessLeavesNothingToPutBack) {
  Pc::Get().Load(Machine("vista", {Hub(kH1, 1), Hub(kH2, nullptr)}));
  const auto hubs = List({kH1, kH2});
  auto m = std::make_unique<Manager>();
  Console([&] {
    m->SetSelectiveSuspend(hubs, false);
    m->SetSelectiveSuspend(hubs, true);
  });
  EXPECT_EQ(Value(kH1), 1u);
  EXPECT_EQ(Value(kH2), 1u);
  const std::size_t mark = Journal().size();
  Console([&] { m.reset(); });
  EXPECT_EQ(Changes(Journal(), mark), Lines{});
}

TEST_F(PowerManagerTest, SwitchingOffTwiceRemembersThePlanAndPassesOverSwitchedHubs) {
  Pc::Get().Load(Machine("7", {Hub(kH1, 1), Hub(kH2, 1)}));
  const auto hubs = List({kH1, kH2});
  auto m = std::make_unique<Manager>();
  Console([&] { m->SetSelectiveSuspend(hubs, false); });
  const std::size_t mark = Journal().size();
  // The plan holds 0 by this object's own change; the hubs hold 0 already.
  EXPECT_EQ(Console([&] { m->SetSelectiveSuspend(hubs, false); }), "already disable SS.\nalready disable SS.\n");
  // The second run answers once per hub and changes nothing: no command is started, no hub is
  // disabled and no wait is spent.
  EXPECT_EQ(Changes(Journal(), mark), Lines{});
  Console([&] { m.reset(); });
}

// Each Manager lives in its own block so that its destructor runs before the next Load replaces
// the machine it worked on. Status 0xE0001002 answers a step that is switched off or not used on
// this Windows, 0xE0001000 an empty hub list.
TEST_F(PowerManagerTest, SwitchedOffOrUnusedMechanismsChangeNothing) {
  Pc::Get().Load(Machine("7", {Hub(kH1, 1)}));
  {
    Manager m;
    m.SetOption(false, true);
    m.SetSelectiveSuspend(List({kH1}), false);
    EXPECT_EQ(m.SetSelectiveSuspendPowerPlan(false), 0xE0001002u);
    EXPECT_EQ(m.SetSelectiveSuspendRegedit(List({kH1}), false), 0xE0001002u);
    m.SetOption(true, false);
    EXPECT_EQ(m.SetSelectiveSuspendRegedit({}, false), 0xE0001000u);
  }
  Pc::Get().Load(Machine("10", {Hub(kH1, 1)}));
  {
    Manager m;
    m.SetOption(true, false);
    EXPECT_EQ(m.SetSelectiveSuspendRegedit(List({kH1}), false), 0xE0001002u);
  }
  Pc::Get().Load(Machine("xp", {Hub(kH1, 1)}));
  {
    Manager m;
    m.SetOption(true, false);
    EXPECT_EQ(m.SetSelectiveSuspendPowerPlan(false), 0xE0001002u);
  }
  EXPECT_EQ(Journal(), json::array());
  EXPECT_EQ(Value(kH1), 1u);
}

TEST_F(PowerManagerTest, RegistryStepPassesOverHubsItCannotHandle) {
  const std::string gone = "USB\\VID_3C4E&PID_0610\\GONE";
  // Uses are counted across hubs. kH1 and kH2 open their keys first and the missing hub never gets
  // that far, so the third OpenDevRegKey belongs to kH3. kH1 already holds 0 and is not written,
  // so the writes are kH2 and then kH4, and the second RegSetValue fault lands on kH4.
  Pc::Get().Load(Machine("7", {Hub(kH1, 0), Hub(kH2, nullptr), Hub(kH3, 1), Hub(kH4, 1)},
                         {{{"call", "OpenDevRegKey"}, {"nth", 3}, {"error", 5}},
                          {{"call", "RegSetValue"}, {"nth", 2}, {"error", 5}}}));
  Manager m;
  m.SetOption(true, false);
  const std::string out = Console([&] { m.SetSelectiveSuspendRegedit(List({kH1, kH2, gone, kH3, kH4}), false); });
  const std::string f = kRegedit;
  // The messages come in list order, one per hub, and the run goes on after each. 3758096907 is
  // 0xE000020B printed in decimal.
  EXPECT_EQ(out, "already disable SS.\n" + f + " SS key not exist.\n" + f +
                       " SetupDiOpenDeviceInfo ERROR! 3758096907!\n" + f + " SetupDiOpenDevRegKey ERROR! 5!\n" + f +
                       " Set SS value ERROR! 5\n");
  // kH4 was disabled before its write failed, so it still has to be enabled at the end; kH1, the
  // missing hub and kH3 drop out before any disable.
  EXPECT_EQ(Changes(Journal()),
            (Lines{"disable " + kH2, "set " + kH2 + " 0", "fault OpenDevRegKey", "disable " + kH4, "fault RegSetValue",
                   "sleep 3000", "enable " + kH2, "enable " + kH4}));
  // Only the hub whose value was written is remembered.
  const std::size_t mark = Journal().size();
  std::uint32_t status = 1;
  Console([&] { status = m.RestoreSelectiveSuspendRegedit(); });
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Changes(Journal(), mark),
            (Lines{"disable " + kH2, "set " + kH2 + " 1", "sleep 3000", "enable " + kH2}));
}

TEST_F(PowerManagerTest, PowerPlanStopsAtTheFirstFailingCommandAndRemembersNothing) {
  struct Case {
    json faults;
    const char* out;
  };
  // The three numbered faults stop the AC, DC and activation commands in turn. The last one fails
  // before any program starts, while the system directory is being looked up, and is reported
  // under the AC step because that comes first.
  const Case cases[] = {
      {{{{"call", "ShellExecuteEx"}, {"nth", 1}, {"error", 5}}},
       "ShellExecuteEx ERROR!5\nPowercfg SetAcValueIndex ERROR!\n"},
      {{{{"call", "ShellExecuteEx"}, {"nth", 2}, {"error", 5}}},
       "ShellExecuteEx ERROR!5\nPowercfg SetDcValueIndex ERROR!\n"},
      {{{{"call", "ShellExecuteEx"}, {"nth", 3}, {"error", 5}}}, "ShellExecuteEx ERROR!5\nPowercfg SetActive ERROR!\n"},
      {{{{"call", "GetSystemDirectory"}, {"error", 5}}}, "GetSystemDirectory ERROR! 5\nPowercfg SetAcValueIndex ERROR!\n"},
  };
  for (const Case& c : cases) {
    Pc::Get().Load(Machine("8", {}, c.faults));
    // Declared outside the block because the journal is read after the Manager is gone: the check
    // covers what its destructor does, even where earlier commands had already run.
    std::size_t mark = 0;
    {
      Manager m;
      std::uint32_t status = 0;
      EXPECT_EQ(Console([&] { status = m.SetSelectiveSuspendPowerPlan(false); }), c.out);
      EXPECT_EQ(status, 0xE0010100u);
      mark = Journal().size();
    }
    EXPECT_EQ(Changes(Journal(), mark), Lines{}) << c.out;
  }
}

// What did not take effect is kept for the caller, run by run: the step's
// status as it stands and the Windows error behind it.
TEST_F(PowerManagerTest, KeepsTheFailuresOfTheLastRun) {
  // Without nth the fault strikes once, at the first ChangeState, which is the disable. The second
  // run therefore succeeds, and its empty list shows that failures are cleared at each run and not
  // piled up.
  Pc::Get().Load(Machine("7", {Hub(kH1, 1)}, {{{"call", "ChangeState"}, {"error", 5}}}));
  Manager m;
  m.SetOption(true, false);
  Console([&] { m.SetSelectiveSuspend(List({kH1}), false); });
  ASSERT_EQ(m.Failures().size(), 1u);
  EXPECT_EQ(m.Failures()[0].step, qvl::SuspendFailure::kHubDisable);
  EXPECT_EQ(m.Failures()[0].hub, kH1);
  EXPECT_EQ(m.Failures()[0].status, 0xE0010004u);
  EXPECT_EQ(m.Failures()[0].detail, 5u);
  Console([&] { m.SetSelectiveSuspend(List({kH1}), false); });
  EXPECT_TRUE(m.Failures().empty());
}

// Every value is written while its hub is disabled, and every hub that was
// disabled is enabled again, unless that enable itself failed (and said so).
void ExpectNothingHalfDone(const json& journal, const std::string& log, const std::string& enableFailure,
                           const std::string& where) {
  // Replays the journal: a disable puts the hub in the set, an enable takes it out, so the set at
  // the end names the hubs left disabled.
  std::set<std::string> disabled;
  for (const auto& e : journal) {
    const std::string device = e.value("device", "");
    if (e["ev"] == "device-disable") disabled.insert(device);
    if (e["ev"] == "device-enable") disabled.erase(device);
    if (e["ev"] == "reg-set") {
      EXPECT_TRUE(disabled.count(device)) << where << ": " << device << " written while enabled";
    }
  }
  // One fault is injected per run, so at most one hub may stay disabled, and only with the
  // matching enable failure in the log.
  if (!disabled.empty()) {
    EXPECT_EQ(disabled.size(), 1u) << where;
    EXPECT_NE(log.find(enableFailure), std::string::npos) << where << " left " << *disabled.begin() << ":\n" << log;
  }
  for (const auto& node : Pc::Get().DeviceTree().Nodes())
    EXPECT_EQ(node.enabled, disabled.count(node.instanceId) == 0) << where << " " << node.instanceId;
  EXPECT_EQ(Pc::Get().OpenHandles(), 0u) << where;
  EXPECT_EQ(Pc::Get().OpenDevInfoSets(), 0u) << where;
}

TEST_F(PowerManagerTest, AnyFailingCallLeavesNoHubDisabled) {
  const std::vector<json> hubs = {Hub(kH1, 1), Hub(kH2, nullptr), Hub(kH3, 1)};
  const auto list = List({kH1, kH2, kH3});
  const std::vector<std::string> calls = {"GetClassDevs",          "OpenDeviceInfo", "OpenDevRegKey", "RegQueryValue",
                                          "SetClassInstallParams", "ChangeState",    "RegSetValue"};
  // The Manager is destroyed when the lambda returns, so the destructor's work is captured and
  // checked along with the step itself.
  auto run = [&](bool restore) {
    Manager m;
    m.SetOption(true, false);
    m.SetSelectiveSuspendRegedit(list, false);
    if (restore) m.RestoreSelectiveSuspendRegedit();
  };
  // A clean run counts each call's uses in the set step and the restore step.
  Pc::Get().Load(Machine("7", hubs));
  std::map<std::string, std::uint32_t> setUses, restoreUses;
  testing::internal::CaptureStdout();
  {
    Manager m;
    m.SetOption(true, false);
    m.SetSelectiveSuspendRegedit(list, false);
    // Snapshot before the restore, because the counter runs on through both steps.
    for (const auto& c : calls) setUses[c] = Pc::Get().Calls(c);
    m.RestoreSelectiveSuspendRegedit();
    for (const auto& c : calls) restoreUses[c] = Pc::Get().Calls(c) - setUses[c];
  }
  testing::internal::GetCapturedStdout();
  for (const auto& c : calls) {
    EXPECT_GT(setUses[c], 0u) << c << ": the sweep would not reach it";
    if (c != "RegQueryValue") {  // the restore step reads no value
      EXPECT_GT(restoreUses[c], 0u) << c << ": the sweep would not reach it";
    }
  }
  for (bool restore : {false, true}) {
    for (const auto& c : calls) {
      const std::uint32_t uses = restore ? restoreUses[c] : setUses[c];
      for (std::uint32_t n = 1; n <= uses; ++n) {
        // Faults are numbered from Load on, so a restore fault must skip the set step's uses. With
        // three RegSetValue uses in the set step, the first one of the restore step is number 4.
        const std::uint32_t nth = (restore ? setUses[c] : 0) + n;
        Pc::Get().Load(Machine("7", hubs, {{{"call", c}, {"nth", nth}, {"error", 31}}}));
        const std::string log = Console([&] { run(restore); });
        const std::string where = std::string(restore ? "restore" : "set") + ": " + c + " #" + std::to_string(nth);
        // A fault meant for the set step must be reported by the set method, one for the restore
        // step by the restore method, and the status depends on whether the failing call is
        // ChangeState.
        const std::string enableFailure =
            std::string(restore ? "qvl::PowerManagerUsbHub::RestoreSelectiveSuspendRegedit() ln:4"
                                : "qvl::PowerManagerUsbHub::SetSelectiveSuspendRegedit() ln:5") +
            " fail!(0x" + (c == "ChangeState" ? "E0010004" : "E0010003") + ")\n";
        ExpectNothingHalfDone(Journal(), log, enableFailure, where);
      }
    }
  }
}

}  // namespace
}  // namespace qvltest
