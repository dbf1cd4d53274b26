// QvInventory on the simulated PC: its hubs are halvane -v's lines and its
// docks Brenmoor's, every document is valid against the schema, and it
// writes nothing but its document.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/scenario.h"
#include "support/inventory_schema.h"

namespace qvltest {
namespace {

using nlohmann::json;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Documents kept for one validation run of the schema.
class Documents {
 public:
  void Keep(const std::string& text) {
    const std::string path = dir_ / ("doc" + std::to_string(count_++) + ".json");
    WriteFile(path, text);
    paths_.push_back(path);
  }
  // Each kept document against the schema, by Debian's jsonschema.
  void ExpectValid() const {
    if (paths_.empty()) return;
    const ProcessResult r = ValidateInventories(paths_, dir_.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

 private:
  TempDir dir_;
  std::vector<std::string> paths_;
  int count_ = 0;
};

// The inventory of `machine` against halvane -v and Brenmoor on it.
void ExpectAgrees(const json& machine, const std::string& name, Documents& documents) {
  // A fault fails the Nth use of a call, which is another call in each
  // program: the fault sweep runs the inventory on those.
  if (machine.contains("faults")) return;
  Scenario s;
  const ScenarioRun inv = s.Run(QVL_INVENTORY_EXE, machine, {});
  if (inv.status == 2 && inv.err.rfind("bad machine file:", 0) == 0) return;  // a machine-file test's broken file
  SCOPED_TRACE(name);
  ASSERT_EQ(inv.code, 0u) << inv.err;
  documents.Keep(inv.out);
  const json doc = json::parse(inv.out);
  const ScenarioRun halvane = s.Halvane(machine, {"-v"});
  std::vector<std::string> lines;
  for (const json& hub : doc["hubs"]) lines.push_back(hub["line"]);
  EXPECT_EQ(lines, Lines(halvane.out));
  for (std::size_t i = 0; i < doc["hubs"].size(); ++i) EXPECT_EQ(doc["hubs"][i]["index"], i + 1);
  // A hub of the maker left out fails halvane's report: the inventory is not complete.
  if (halvane.code == 0xE0010008u || halvane.code == 0xE0010007u) EXPECT_FALSE(doc["complete"]) << halvane.err;

  // Read only, and no request beyond halvane -v's: the same hub requests,
  // the dock's reads, nothing written, nothing left open.
  const std::set<std::string> allowed = {"hub-request", "sleep", "hid-open", "hid-close", "hid-get-feature"};
  for (const json& e : inv.journal["events"]) EXPECT_TRUE(allowed.count(e["ev"].get<std::string>())) << e.dump();
  EXPECT_EQ(inv.Events("hub-request"), halvane.Events("hub-request"));
  EXPECT_TRUE(inv.journal["open"].empty()) << inv.journal["open"].dump();
  std::set<std::string> files;
  for (const auto& f : FilesIn(s.Dir().path(), false)) files.insert(f.substr(f.rfind('/') + 1));
  EXPECT_EQ(files, (std::set<std::string>{".journal.json", ".machine.json"}));

  const ScenarioRun brenmoor = s.Brenmoor(machine);
  EXPECT_TRUE(DocksAreBrenmoors(doc["docks"], brenmoor.out)) << doc["docks"].dump() << " against " << brenmoor.out;
}

TEST(Inventory, ExampleMachinesAgreeWithHalvaneAndBrenmoor) {
  Documents documents;
  for (const std::string& f : FilesIn(std::string(QVL_EXAMPLES_DIR) + "/machines"))
    ExpectAgrees(json::parse(ReadFile(f)), f, documents);
  documents.ExpectValid();
}

// The PCs of the scenario tests, kept by their scenario_machines run
// (QVL_SCENARIO_MACHINES, split by QVL_SCENARIO_SHARD "i/n"); skipped
// without them.
TEST(Inventory, ScenarioMachinesAgreeWithHalvaneAndBrenmoor) {
  std::string error;
  const std::vector<std::string> files = KeptScenarioMachines(error);
  ASSERT_EQ(error, "");
  if (files.empty()) GTEST_SKIP() << "no scenario machines kept (run through ctest)";
  Documents documents;
  for (const std::string& f : files) ExpectAgrees(json::parse(ReadFile(f)), f, documents);
  documents.ExpectValid();
}

json Demo() { return json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json")); }

// What the demo PC's hubs are, from its machine file's USB facts: ids,
// firmware, where each sits, and a key that is the serial where the hub has
// one (the USB 3 hub's two halves are one hub).
TEST(Inventory, DemoHubsWithTheirIdentity) {
  Scenario s;
  const ScenarioRun r = s.Run(QVL_INVENTORY_EXE, Demo(), {});
  ASSERT_EQ(r.code, 0u) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["schema"], "qv-inventory/1");
  EXPECT_EQ(doc["tool"], json({{"name", "QvInventory"}, {"version", "1.0.1.0"}}));
  EXPECT_EQ(doc["host"]["os"], "Windows");
  EXPECT_EQ(doc["collectedAt"], "2026-12-15T09:30:00Z");  // the machine's clock
  EXPECT_TRUE(doc["complete"]);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(doc["hubs"].size(), 4u);
  const json& usb3 = doc["hubs"][1];
  EXPECT_EQ(usb3["firmware"], json({{"bcd", "0x0403"}, {"raw", 1027}}));
  EXPECT_EQ(usb3["vendorId"], "3C4E");
  EXPECT_EQ(usb3["productId"], "0620");
  EXPECT_EQ(usb3["usbVersion"]["bcd"], "0x0320");
  EXPECT_EQ(usb3["location"]["instanceIds"],
            json({"USB\\VID_3C4E&PID_0620\\5&2B8E3A9C&0&7", "USB\\VID_3C4E&PID_0610\\5&2B8E3A9C&0&1"}));
  EXPECT_EQ(usb3["location"]["locationPath"], "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)");
  EXPECT_EQ(usb3["key"], "PCIROOT(0)#PCI(1400)/7");
  EXPECT_EQ(usb3["containerId"], "{5C3A7E21-9B4D-4F6A-8E12-3D4C5B6A7F80}");
  EXPECT_FALSE(usb3["location"].contains("sysfs"));  // Linux's names only
  EXPECT_EQ(doc["hubs"][2]["serial"], "K2D0001842");
  EXPECT_EQ(doc["hubs"][2]["key"], "K2D0001842");
  EXPECT_EQ(doc["hubs"][3]["location"]["portChain"], json({8, 4}));
  ASSERT_EQ(doc["docks"].size(), 1u);
  EXPECT_EQ(doc["docks"][0]["mcu"], json({{"version", "0x0123"}, {"bytes", {1, 35}}}));

  // No serial shows with --no-serials, and the key is then the place.
  const ScenarioRun zeroed = s.Run(QVL_INVENTORY_EXE, Demo(), {"--no-serials"});
  ASSERT_EQ(zeroed.code, 0u) << zeroed.err;
  EXPECT_EQ(zeroed.out.find("K2D0001842"), std::string::npos);
  const json z = json::parse(zeroed.out);
  EXPECT_EQ(z["hubs"][2]["serial"], "0000000001");
  EXPECT_EQ(z["hubs"][2]["key"].get<std::string>().find("PCIROOT(0)#PCI(1400)/"), 0u);
}

// A hub whose identification string fails is left out: the document says
// so, and the lines are still halvane's.
TEST(Inventory, AHubLeftOutMakesItIncomplete) {
  json machine = Demo();
  for (json& d : machine["devices"])
    if (d["instanceId"] == "USB\\VID_3C4E&PID_2000\\5&2B8E3A9C&0&3") d["usb"]["strings"]["0x80"] = {{"0x0000", {{"error", 121}}}};
  Scenario s;
  const ScenarioRun r = s.Run(QVL_INVENTORY_EXE, machine, {});
  ASSERT_EQ(r.code, 0u) << r.err;  // the document was written
  const json doc = json::parse(r.out);
  EXPECT_FALSE(doc["complete"]);
  ASSERT_EQ(doc["problems"].size(), 1u);
  EXPECT_EQ(doc["problems"][0]["code"], 121);
  EXPECT_EQ(doc["problems"][0]["scope"], "hub");
  EXPECT_EQ(doc["problems"][0]["device"], "USB\\VID_3C4E&PID_2000\\5&2B8E3A9C&0&3");
  EXPECT_NE(r.err.find("not complete"), std::string::npos) << r.err;
  Documents documents;
  ExpectAgrees(machine, "left out", documents);
  documents.Keep(r.out);
  documents.ExpectValid();
}

// A PC without hubs or docks is no failure; the command line as the usage says.
TEST(Inventory, CommandLineAndOutputFile) {
  Scenario s;
  const ScenarioRun empty = s.Run(QVL_INVENTORY_EXE, json::object(), {});
  EXPECT_EQ(empty.code, 0u);
  const json doc = json::parse(empty.out);
  EXPECT_EQ(doc["hubs"], json::array());
  EXPECT_EQ(doc["docks"], json::array());
  EXPECT_TRUE(doc["complete"]);

  for (const char* option : {"--help", "--version"}) {
    const ScenarioRun r = s.Run(QVL_INVENTORY_EXE, json::object(), {option});
    EXPECT_EQ(r.code, 0u) << option;
    EXPECT_EQ(r.err, "") << option;
  }
  EXPECT_EQ(s.Run(QVL_INVENTORY_EXE, json::object(), {"--version"}).out, "QvInventory 1.0.1.0\n");
  const struct {
    std::vector<std::string> args;
    const char* told;
  } wrong[] = {{{"-v"}, "Unknown option \"-v\""},
               {{"--output"}, "--output needs a file name"},
               {{"--output", "a.json", "--output", "b.json"}, "--output is given twice"},
               {{"file.json"}, "Unknown option \"file.json\""}};
  for (const auto& w : wrong) {
    const ScenarioRun r = s.Run(QVL_INVENTORY_EXE, json::object(), w.args);
    EXPECT_EQ(r.code, 1u) << w.told;
    EXPECT_EQ(r.out, "") << w.told;
    EXPECT_EQ(r.err.rfind(w.told, 0), 0u) << r.err;
  }

  // --output replaces the file whole; a write that fails leaves it as it was.
  WriteFile(s.Dir() / "inventory.json", "earlier");
  const ScenarioRun written = s.Run(QVL_INVENTORY_EXE, Demo(), {"--output", "inventory.json"});
  EXPECT_EQ(written.code, 0u) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(json::parse(ReadFile(s.Dir() / "inventory.json"))["hubs"].size(), 4u);
  json full = Demo();
  full["faults"] = {{{"call", "WriteFile"}, {"error", 112}}};  // ERROR_DISK_FULL
  WriteFile(s.Dir() / "inventory.json", "earlier");
  const ScenarioRun failed = s.Run(QVL_INVENTORY_EXE, full, {"--output", "inventory.json"});
  EXPECT_EQ(failed.code, 112u);
  EXPECT_EQ(ReadFile(s.Dir() / "inventory.json"), "earlier");
  EXPECT_NE(failed.err.find("Cannot write"), std::string::npos) << failed.err;
  const ScenarioRun noFolder = s.Run(QVL_INVENTORY_EXE, Demo(), {"--output", "no-such-folder\\inventory.json"});
  EXPECT_EQ(noFolder.code, 3u);  // ERROR_PATH_NOT_FOUND
  std::vector<std::string> left;
  for (const std::string& f : FilesIn(s.Dir().path(), false))
    if (f.find(".tmp") != std::string::npos) left.push_back(f);
  EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace qvltest
