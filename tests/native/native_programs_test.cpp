// The native Linux programs on umockdev testbeds made from the simulated PC's
// machines, against the simulation variants on the same machines: standard
// output and exit status must be the same, byte for byte.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/common/access.h"
#include "native/common/sysfs_path.h"
#include "native/linux_pc.h"
#include "support/inventory_schema.h"
#include "support/process.h"

namespace qvltest {
namespace {

const std::string kExamples = std::string(QVL_EXAMPLES_DIR) + "/machines";

json Load(const std::string& path) { return json::parse(ReadFile(path)); }

// A run under the testbed of `machine` (written into `dir`).
ProcessResult OnTestbed(const TempDir& dir, const json& machine, const std::vector<std::string>& program,
                        const std::vector<std::string>& denyWrite = {},
                        const std::vector<std::string>& removeNodes = {}) {
  WriteFile(dir / "machine.json", machine.dump(2));
  std::vector<std::string> argv{QVL_MACHINE_TESTBED_EXE};
  for (const std::string& name : denyWrite) argv.insert(argv.end(), {"--deny-write", name});
  for (const std::string& name : removeNodes) argv.insert(argv.end(), {"--remove-node", name});
  argv.insert(argv.end(), {dir / "machine.json", "--"});
  // Without write access root still opens anything: run as nobody.
  if (!denyWrite.empty() && geteuid() == 0)
    argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  argv.insert(argv.end(), program.begin(), program.end());
  return RunProcess(argv, dir.path(), {}, 120);
}

// The usbfs node of a device by its sysfs name.
std::string NodeOf(const LinuxPc& pc, const std::string& name) {
  for (const auto& [node, u] : pc.usb)
    if (u.name == name) return node;
  return "";
}

std::string StringDescriptorHex(const std::string& text) {
  std::string hex;
  char b[8];
  std::snprintf(b, sizeof b, "%02x03", static_cast<unsigned>(2 + 2 * text.size()));
  hex = b;
  for (char c : text) std::snprintf(b, sizeof b, "%02x00", static_cast<unsigned char>(c)), hex += b;
  return hex;
}

// The testbed itself, seen through the calls the native programs make: the
// demo PC's sysfs, one GET_DESCRIPTOR answered and one stalled by the
// machine's device, the dock's report descriptor and feature report, and a
// node without write access.
TEST(LinuxTestbed, ShowsTheMachineThroughSysfsUsbfsAndHidraw) {
  const json demo = Load(kExamples + "/demo.json");
  LinuxPc pc;
  std::string why;
  ASSERT_TRUE(DescribeAsLinux(demo, pc, why)) << why;
  const std::string hub = NodeOf(pc, "1-1");  // the USB 3 hub's USB 2 half, Windows port 1
  ASSERT_FALSE(hub.empty());
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::vector<std::string> probe;
    std::vector<std::string> lines;  // each a whole line of the output
    std::vector<std::string> denyWrite;
  } cases[] = {
      {"sysfs",
       {"usb"},
       {"usb1 -> ../../../devices/pci0000:00/0000:00:14.0/usb1",
        "2-2.4 -> ../../../devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2.4",
        "  bus 1 dev 2 maxchild 4 speed 480 descriptor 12011002090000404e3c1006030401020001",
        "  bus 2 dev 2 maxchild 4 speed 5000 descriptor 12012003090000404e3c2006030401020001",
        "  usb1-port1 hotplug peer ../../../usb2/2-0:1.0/usb2-port1",
        "  usb1-port5 hardwired",
        // As the kernel shows a hub's ports: their connect_type is from the
        // firmware, which describes the root hubs' only, and port n of two
        // halves on peer ports are peers.
        "  2-2-port4 unknown peer ../../../../usb1/1-2/1-2:1.0/1-2-port4"},
       {}},
      {"a string", {"control", hub, "0x0380", "0", "255"}, {"22: " + StringDescriptorHex("QV 3.1 Hub")}, {}},
      {"no such string", {"control", hub, "0x0399", "0", "255"}, {"ioctl: EPIPE"}, {}},
      {"hidraw", {"hid"}, {"hidraw0 HID_ID=0003:00002E6A:0000C302 "}, {}},
      {"a feature report", {"feature", "/dev/hidraw0", "9", "1"}, {"9: 010123000000000000"}, {}},
      {"no write access", {"control", hub, "0x0380", "0", "255"}, {"open: EACCES"}, {"1-1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> program{QVL_TESTBED_PROBE_EXE};
    program.insert(program.end(), c.probe.begin(), c.probe.end());
    const ProcessResult r = OnTestbed(dir, demo, program, c.denyWrite);
    for (const std::string& line : c.lines) {
      const bool prefix = line.back() == ' ';  // the rest of the line is checked elsewhere
      EXPECT_NE(("\n" + r.out).find("\n" + line + (prefix ? "" : "\n")), std::string::npos)
          << c.what << ": no line \"" << line << "\" in\n" << r.out << r.err;
    }
  }
}

// --- The machines, both platforms, and what they print ------------------------

#ifndef QVL_NATIVE_HALVANE_EXE
#define QVL_NATIVE_HALVANE_EXE ""
#endif
#ifndef QVL_NATIVE_BRENMOOR_EXE
#define QVL_NATIVE_BRENMOOR_EXE ""
#endif
#ifndef QVL_NATIVE_SNAPSHOT_EXE
#define QVL_NATIVE_SNAPSHOT_EXE ""
#endif
#ifndef QVL_NATIVE_INVENTORY_EXE
#define QVL_NATIVE_INVENTORY_EXE ""
#endif

struct NamedMachine {
  std::string name;
  json machine;
};

// A short stable name for a machine's content.
std::string Fingerprint(const json& machine) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", qvl::native::StableHash(machine.dump()));
  return buf;
}

// The example machines, then the PCs the hub-discovery scenarios describe:
// scenario_tests keeps them (QVL_KEEP_MACHINES), one test at a time, so each
// is named by its test. A PC seen before is not taken twice.
std::vector<NamedMachine> Machines() {
  std::vector<NamedMachine> all;
  for (const std::string& f : FilesIn(kExamples))
    all.push_back({"examples/machines/" + f.substr(f.rfind('/') + 1), Load(f)});
  // The demo PC without location paths: every location is the address
  // chain, which both platforms must build alike. A root hub with an
  // address would add a byte to each chain that Linux has not.
  json pathless = Load(kExamples + "/demo.json");
  for (json& d : pathless["devices"]) d.erase("locationPaths");
  all.push_back({"examples/machines/demo.json without location paths", pathless});
  pathless["devices"][0]["address"] = 1;  // the root hub
  all.push_back({"examples/machines/demo.json without location paths, the root hub at address 1", pathless});
  const ProcessResult list =
      RunProcess({QVL_SCENARIO_TESTS_EXE, "--gtest_list_tests", "--gtest_filter=HubDiscovery.*"}, "", {}, 60);
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) continue;
    const std::string test = "HubDiscovery." + line.substr(2);
    TempDir kept;
    const ProcessResult r =
        RunProcess({QVL_SCENARIO_TESTS_EXE, "--gtest_filter=" + test}, "", {{"QVL_KEEP_MACHINES", kept.path()}}, 120);
    EXPECT_EQ(r.status, 0) << test << " fails itself:\n" << r.out;
    std::vector<NamedMachine> found;
    for (const std::string& f : FilesIn(kept.path())) {
      const json m = Load(f);
      if (std::none_of(all.begin(), all.end(), [&](const NamedMachine& n) { return n.machine == m; }))
        found.push_back({test + " " + Fingerprint(m), m});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    if (found.size() == 1) found[0].name = test;
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

// A simulation variant on `machine` (a file).
ProcessResult Simulated(const TempDir& dir, const std::string& machine, const std::string& exe,
                        const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, dir.path(), {{"QVL_MACHINE", machine}}, 120);
}

struct Program {
  const char* name;
  std::string simulated, native;
  std::vector<std::string> args;
};
const Program kPrograms[] = {{"halvane -v", QVL_HALVANE_EXE, QVL_NATIVE_HALVANE_EXE, {"-v"}},
                             {"brenmoor", QVL_BRENMOOR_EXE, QVL_NATIVE_BRENMOOR_EXE, {}}};

// "same", or "differs" with the test failed on the difference.
std::string Compare(const std::string& what, const ProcessResult& simulated, const ProcessResult& other) {
  EXPECT_EQ(other.out, simulated.out) << what << "\nstandard error:\n" << other.err;
  EXPECT_EQ(other.status, simulated.status) << what << "\nstandard error:\n" << other.err;
  return other.out == simulated.out && other.status == simulated.status ? "same" : "differs";
}

// The native inventory's documents of the table's machines, validated
// against the schema together at the end.
TempDir& InventoryDocuments() {
  static TempDir dir;
  return dir;
}

// The native inventory against the native halvane -v and brenmoor on the
// same testbed: its hubs are halvane's lines in order, its one dock
// Brenmoor's line, and its status 0.
std::string InventoryAgrees(const TempDir& dir, const NamedMachine& m) {
  if (std::string(QVL_NATIVE_INVENTORY_EXE).empty()) return "not built";
  const ProcessResult inv = OnTestbed(dir, m.machine, {QVL_NATIVE_INVENTORY_EXE});
  const ProcessResult halvane = OnTestbed(dir, m.machine, {QVL_NATIVE_HALVANE_EXE, "-v"});
  const ProcessResult brenmoor = OnTestbed(dir, m.machine, {QVL_NATIVE_BRENMOOR_EXE});
  EXPECT_EQ(inv.status, 0) << m.name << ": qvinventory\n" << inv.err;
  const json doc = json::parse(inv.out, nullptr, false);
  if (inv.status != 0 || doc.is_discarded()) return "differs";
  static int count = 0;
  WriteFile(InventoryDocuments() / (std::to_string(count++) + ".json"), inv.out);
  std::string lines;
  for (const json& h : doc["hubs"]) lines += h["line"].get<std::string>() + "\n";
  EXPECT_EQ(lines, halvane.out) << m.name << ": qvinventory's lines";
  const bool docks = DocksAreBrenmoors(doc["docks"], brenmoor.out);
  EXPECT_TRUE(docks) << m.name << ": qvinventory's docks " << doc["docks"].dump() << " against brenmoor's " << brenmoor.out;
  return lines == halvane.out && docks ? "same" : "differs";
}

// One row of the agreement table: whether Linux can show the machine and,
// if so, whether each native program and the replayed snapshot print what
// the simulation variants print, and the native inventory what the native
// halvane -v and brenmoor print.
std::string Row(const NamedMachine& m) {
  SCOPED_TRACE(m.name);
  std::string row = "| `" + m.name + "` | ";
  LinuxPc pc;
  std::string why;
  if (!DescribeAsLinux(m.machine, pc, why)) {
    std::string cell;
    for (char c : why) cell += c == '|' ? std::string("\\|") : std::string(1, c);
    return row + "no: " + cell + " | | | | |";
  }
  TempDir dir;
  EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string original = dir / "original.json";
  WriteFile(original, m.machine.dump(2));
  row += "yes |";
  for (const Program& p : kPrograms) {
    if (p.native.empty()) {
      row += " not built |";
      continue;
    }
    const ProcessResult sim = Simulated(dir, original, p.simulated, p.args);
    std::vector<std::string> native{p.native};
    native.insert(native.end(), p.args.begin(), p.args.end());
    row += " " + Compare(m.name + ": " + p.name, sim, OnTestbed(dir, m.machine, native)) + " |";
  }
  // The round trip: QvSnapshot records the testbed's PC, and the simulation
  // variants on the recording print what they print on the original.
  if (std::string(QVL_NATIVE_SNAPSHOT_EXE).empty()) return row + " not built | " + InventoryAgrees(dir, m) + " |";
  const ProcessResult rec = OnTestbed(dir, m.machine, {QVL_NATIVE_SNAPSHOT_EXE, dir / "recording.json"});
  EXPECT_EQ(rec.status, 0) << m.name << ": qvsnapshot\n" << rec.err;
  std::string replayed = "same";
  for (const Program& p : kPrograms) {
    const ProcessResult sim = Simulated(dir, original, p.simulated, p.args);
    if (Compare(m.name + ": " + p.name + " on the recording", sim,
                Simulated(dir, dir / "recording.json", p.simulated, p.args)) != "same")
      replayed = "differs";
  }
  return row + " " + replayed + " | " + InventoryAgrees(dir, m) + " |";
}

// What Linux cannot show is refused, each named, whatever part of the
// machine it is in: the converter compares all it can show with the whole.
TEST(LinuxTestbed, RefusesWhatLinuxCannotShowAndNamesIt) {
  const json demo = Load(kExamples + "/demo.json");
  std::size_t hub = 0, device = 0;  // a hub with ports, and a device with an interface
  for (std::size_t i = 0; i < demo["devices"].size(); ++i) {
    const json& d = demo["devices"][i];
    if (d.contains("hub") && d["hub"].contains("ports") && d.contains("usb") && !hub) hub = i;
    if (d.contains("usb") && d.contains("interfaces") && !d.contains("hub")) device = i;
  }
  ASSERT_TRUE(hub && device);
  const std::string id = demo["devices"][device]["instanceId"];
  struct Case {
    const char* what;
    json machine;
    std::string said;
  };
  std::vector<Case> cases = {
      {"faults", demo, "\"faults\": Linux has nothing like it"},
      {"Windows 7", demo, "Windows 6.1.7601 SP1: the native programs answer as Windows 10"},
      {"disabled", demo, id + " is disabled"},
      {"not connected", demo, id + " is not connected"},
      {"WinUSB", demo, id + " is bound to WinUSB"},
      {"a string's error", demo, id + ": usb.strings.0x88.0x0000 fails with an error usbfs cannot give"},
      {"a hub driver's error", demo, "port \"nameError\" is the Windows hub driver's own"},
      {"HID held", demo, "HID \"heldExclusively\" is a failure of Windows' HID stack"},
  };
  cases[0].machine["faults"] = {{{"call", "CreateFile"}, {"error", 5}}};
  cases[1].machine["windows"] = "7";
  cases[2].machine["devices"][device]["enabled"] = false;
  cases[3].machine["devices"][device]["usb"]["connected"] = false;
  cases[4].machine["devices"][device]["winusb"] = json::object();
  cases[5].machine["devices"][device]["usb"]["strings"]["0x88"] = {{"0x0000", {{"error", 5}}}};
  cases[6].machine["devices"][hub]["hub"]["ports"][0]["nameError"] = 5;
  cases[7].machine["hid"][0]["interfaces"][0]["heldExclusively"] = true;
  for (const Case& c : cases) {
    LinuxPc pc;
    std::string why;
    EXPECT_FALSE(DescribeAsLinux(c.machine, pc, why)) << c.what;
    EXPECT_NE(why.find(c.said), std::string::npos) << c.what << ": " << why;
  }
}

const char kTableStart[] = "<!-- The agreement table: NativePrograms.AgreeWithTheSimulationOnEachMachine writes it. -->";
const char kTableEnd[] = "<!-- End of the agreement table. -->";

TEST(NativePrograms, AgreeWithTheSimulationOnEachMachine) {
  std::string table =
      "| machine | Linux shows it | `halvane -v` | `brenmoor` | `qvsnapshot`, replayed | `qvinventory` |\n"
      "|---|---|---|---|---|---|\n";
  for (const NamedMachine& m : Machines()) table += Row(m) + "\n";
  // Every document the native inventory printed, against the schema.
  if (const std::vector<std::string> documents = FilesIn(InventoryDocuments().path()); !documents.empty()) {
    const ProcessResult valid = ValidateInventories(documents, InventoryDocuments().path());
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  }

  // The readme's table is this one: QVL_UPDATE_README=1 writes it there.
  if (table.find("not built") != std::string::npos)
    GTEST_SKIP() << "not every native program is built; what was found:\n" << table;
  const std::string readme = std::string(QVL_SOURCE_DIR) + "/tests/native/README.md";
  std::string text = ReadFile(readme);
  const std::size_t from = text.find(kTableStart), to = text.find(kTableEnd);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << readme << ": no table markers";
  const std::size_t start = from + sizeof kTableStart;  // after the marker's line end
  const std::string current = text.substr(start, to - start);
  if (current != table && std::getenv("QVL_UPDATE_README")) {
    text.replace(start, to - start, table);
    WriteFile(readme, text);
  } else {
    EXPECT_EQ(current, table) << readme << " is not what was found; QVL_UPDATE_README=1 writes it";
  }
}

// The machine without these device nodes and what is behind them.
json Without(json machine, std::set<std::string> ids) {
  json kept = json::array();
  for (bool grew = true; grew;) {
    grew = false;
    for (const json& d : machine["devices"])
      if (d.contains("parent") && ids.count(d["parent"]) && ids.insert(d["instanceId"]).second) grew = true;
  }
  for (const json& d : machine["devices"])
    if (!ids.count(d["instanceId"])) kept.push_back(d);
  machine["devices"] = kept;
  return machine;
}

// Hubs whose usbfs node the user may not write: halvane leaves them out,
// prints the others as the simulation variant does on the PC without them,
// and names each node it could not open. A hub of the maker missing from
// the report for want of access is no success: the status is 9
// (0xE0010009), whether other hubs were reported or none; a USB 3 hub one
// of whose halves was read is there.
TEST(NativePrograms, HalvaneWithoutWriteAccessToSomeHubs) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  const json demo = Load(kExamples + "/demo.json");
  LinuxPc pc;
  std::string why;
  ASSERT_TRUE(DescribeAsLinux(demo, pc, why)) << why;
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"1-3"}, 9},                 // the card hub
      {{"2-1"}, 0},                 // the USB 3 hub's SuperSpeed half: its USB 2 half is left
      {{"1-1", "2-1"}, 9},          // both halves of the USB 3 hub
      {{"1-2", "1-2.4", "2-2", "2-2.4", "1-1", "2-1", "1-3"}, 9},  // every hub of the maker
  };
  for (const auto& [denied, status] : cases) {
    std::set<std::string> ids;
    for (const std::string& name : denied)
      for (const auto& [node, u] : pc.usb)
        if (u.name == name) ids.insert(u.instanceId);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    WriteFile(dir / "readable.json", Without(demo, ids).dump(2));
    const ProcessResult sim = Simulated(dir, dir / "readable.json", QVL_HALVANE_EXE, {"-v"});
    const ProcessResult native = OnTestbed(dir, demo, {QVL_NATIVE_HALVANE_EXE, "-v"}, denied);
    SCOPED_TRACE(denied.front() + "...");
    EXPECT_EQ(native.out, sim.out) << native.err;
    EXPECT_EQ(native.status, status) << native.err;
    // The first line says it is access, and the advice is the one that fits
    // the user the program ran as (nobody, in no group) and the rule this
    // system has installed, as its own files say.
    EXPECT_NE(native.err.substr(0, native.err.find('\n')).find("could not be asked for its strings: no write access"),
              std::string::npos)
        << native.err;
    struct AsNobody : qvl::native::PosixOs {
      void Identity(unsigned& uid, std::vector<unsigned>& groups) override {
        uid = 65534;
        groups = {65534};
      }
    } nobody;
    EXPECT_NE(native.err.find("halvane: to grant access, " + qvl::native::AccessSteps(qvl::native::LearnAccess(nobody), "the hubs") +
                              " (or run as root).\n"),
              std::string::npos)
        << native.err;
    for (const std::string& name : denied) {
      const std::string node = NodeOf(pc, name);
      EXPECT_NE(native.err.find(node), std::string::npos) << name << " (" << node << ") is not named:\n"
                                                          << native.err;
    }
  }
}

// The names of the USB devices (root hubs aside) of the maker's vendor id, or
// of other vendors'.
std::vector<std::string> DevicesOf(const LinuxPc& pc, bool makers) {
  std::vector<std::string> names;
  for (const auto& [node, u] : pc.usb)
    if (!u.instanceId.empty() && (u.descriptor[8] == 0x4e && u.descriptor[9] == 0x3c) == makers)
      names.push_back(u.name);
  return names;
}

// The lines of a text that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

// Without root, as on any laptop, no program may ask other makers' hubs for
// their strings: with the udev rule installed, halvane reports every hub as
// root would and says so in one line, which offers no udev rule (it covers
// the maker's vendor id only); without the rule each of the maker's hubs is
// named, the rule offered once, and the other makers' hubs are still one line.
TEST(NativePrograms, HalvaneWithoutRootSaysOnceWhatItCouldNotAsk) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  // The demo PC with a laptop's hub of another maker on root port 4, one
  // that halvane asks (it knows some makers' hubs by their ids, as the one
  // in the demo PC, and asks them nothing).
  std::string text = ReadFile(kExamples + "/demo.json");
  for (const auto& [from, to] : {std::pair{"VID_2109&PID_0817", "VID_0409&PID_0050"},
                                 {"vid_2109&pid_0817", "vid_0409&pid_0050"}})
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  const json laptop = json::parse(text);
  LinuxPc pc;
  std::string why;
  ASSERT_TRUE(DescribeAsLinux(laptop, pc, why)) << why;
  ASSERT_EQ(NodeOf(pc, "1-4").empty(), false);
  const std::vector<std::string> makers = DevicesOf(pc, true), others = DevicesOf(pc, false);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir / "laptop.json", laptop.dump(2));
  const ProcessResult asRoot = Simulated(dir, dir / "laptop.json", QVL_HALVANE_EXE, {"-v"});
  const std::string othersLine =
      "halvane: 1 USB hub of another maker (1-4 0409:0050) was not checked: only root may read its strings. A "
      "Quarvel hub chip built into another maker's dock would be missing so, and the Hub numbers would then differ "
      "from a run as root: run halvane as root to check it too.";

  const ProcessResult withRule = OnTestbed(dir, laptop, {QVL_NATIVE_HALVANE_EXE, "-v"}, others);
  Compare("halvane -v with the udev rule", asRoot, withRule);
  EXPECT_EQ(LinesWith(withRule.err, "halvane: "), std::vector<std::string>{othersLine}) << withRule.err;

  std::vector<std::string> everyone = makers;
  everyone.insert(everyone.end(), others.begin(), others.end());
  const ProcessResult noRule = OnTestbed(dir, laptop, {QVL_NATIVE_HALVANE_EXE, "-v"}, everyone);
  EXPECT_EQ(LinesWith(noRule.err, "70-qv-hubs.rules").size(), 1u) << noRule.err;
  EXPECT_EQ(LinesWith(noRule.err, othersLine).size(), 1u) << noRule.err;
  // Each of the maker's seven hubs (a USB 3 hub's halves counted apart) by name.
  EXPECT_EQ(LinesWith(noRule.err, "could not be asked for its strings").size(), 7u) << noRule.err;
  EXPECT_TRUE(LinesWith(noRule.err, "(0409:0050)").empty()) << noRule.err;
}

// What QvSnapshot could not ask a hub it records, and why, worded for a
// recording: it is in the file, with the Windows error that means what went
// wrong (a node it may not write is access denied, a node that is not there
// file not found, not a stall), and the run ends with 0: the file was written.
TEST(NativePrograms, QvSnapshotSaysWhatItRecordedWithoutStrings) {
  if (std::string(QVL_NATIVE_SNAPSHOT_EXE).empty()) GTEST_SKIP() << "qvsnapshot: the native program is not built";
  const json demo = Load(kExamples + "/demo.json");
  LinuxPc pc;
  std::string why;
  ASSERT_TRUE(DescribeAsLinux(demo, pc, why)) << why;
  const std::string hub = "1-3";  // the card hub
  const std::string node = NodeOf(pc, hub);
  // Without a node of its own, the testbed's program opens the host's path.
  const bool hostHasUsbfs = access("/dev/bus/usb", F_OK) == 0;
  const struct {
    const char* what;
    std::vector<std::string> denyWrite, removeNodes;
    std::string said;
    unsigned error;
  } cases[] = {
      // One hub: umockdev's preload library takes no more than about 50
      // failed opens of its nodes in one program.
      {"no write access", {hub}, {}, "(no access to " + node + "): the recording shows it as refusing them.", 5},
      {"no node", {}, {hub}, "(" + node + " does not exist): the recording shows it as refusing them.", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.removeNodes.empty() && hostHasUsbfs)
      GTEST_SKIP() << "this host has /dev/bus/usb, whose nodes would answer instead of the testbed's";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // nobody writes the recording
    const ProcessResult r =
        OnTestbed(dir, demo, {QVL_NATIVE_SNAPSHOT_EXE, dir / "recording.json"}, c.denyWrite, c.removeNodes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Recorded ", 0), 0u) << r.out;
    EXPECT_EQ(LinesWith(r.err, "USB device " + hub + " (3c4e:2000) was recorded without its strings " + c.said).size(),
              1u)
        << r.err;
    EXPECT_EQ(r.err.find("not reported"), std::string::npos) << r.err;
    const json recording = Load(dir / "recording.json");
    // The native program makes up its own instance ids; the card hub's ids are its own.
    const auto device = std::find_if(recording["devices"].begin(), recording["devices"].end(), [](const json& d) {
      return d["instanceId"].get<std::string>().find("VID_3C4E&PID_2000") != std::string::npos;
    });
    ASSERT_NE(device, recording["devices"].end());
    EXPECT_EQ((*device)["usb"]["strings"]["0x80"]["0x0000"], json({{"error", c.error}})) << device->dump();
  }
}

// The configuration files are read where the documents say, as on Windows:
// with each sample in the current directory, halvane -v and -log on the
// demo PC's testbed print and write what the simulation variant does. The
// firmware list switches nothing, which standard error says.
TEST(NativePrograms, ConfigurationFilesWorkAsOnWindows) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  const json demo = Load(kExamples + "/demo.json");
  const std::string config = std::string(QVL_EXAMPLES_DIR) + "/config/";
  for (const char* file : {"TargetDevice.ini", "QVHub.ini", "TargerFirmware.ini"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    WriteFile(dir / file, ReadFile(config + file));
    WriteFile(dir / "demo.json", demo.dump(2));
    for (const char* command : {"-v", "-log"}) {
      const ProcessResult sim = Simulated(dir, dir / "demo.json", QVL_HALVANE_EXE, {command});
      const std::string simLog = FileExists(dir / "QVHubVer.log") ? ReadFile(dir / "QVHubVer.log") : "(none)";
      std::remove((dir / "QVHubVer.log").c_str());
      const ProcessResult native = OnTestbed(dir, demo, {QVL_NATIVE_HALVANE_EXE, command});
      const std::string nativeLog = FileExists(dir / "QVHubVer.log") ? ReadFile(dir / "QVHubVer.log") : "(none)";
      std::remove((dir / "QVHubVer.log").c_str());
      Compare(std::string("halvane ") + command, sim, native);
      EXPECT_EQ(nativeLog, simLog) << command;
      EXPECT_EQ(native.err.find("TargerFirmware.ini switches nothing on Linux") != std::string::npos,
                std::string(file) == "TargerFirmware.ini")
          << native.err;
    }
  }
}

// -v into a full disk (standard output is /dev/full, whose writes fail
// with ENOSPC): the demo PC's four lines do not reach it, which is said, and
// the status is not 0 (0xE0010006's low byte).
TEST(NativePrograms, HalvaneVersionsIntoAFullDiskFail) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const ProcessResult r = OnTestbed(dir, Load(kExamples + "/demo.json"),
                                    {"/bin/sh", "-c", "exec \"$0\" -v >/dev/full", QVL_NATIVE_HALVANE_EXE});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "Cannot write the Hub lines to standard output (error 112: There is not enough space on the "
                   "disk): not every Hub line was written: free some space on that disk and run halvane -v again\n");
}

// -log where QVHubVer.log is a link to a file elsewhere: rename(2) replaces
// the link itself, so the file it named keeps its text.
TEST(NativePrograms, HalvaneLogReplacesALinkNotWhatItNames) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  TempDir dir, elsewhere;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  WriteFile(elsewhere / "victim.txt", "keep\n");
  ASSERT_EQ(symlink((elsewhere / "victim.txt").c_str(), (dir / "QVHubVer.log").c_str()), 0);
  const ProcessResult r = OnTestbed(dir, Load(kExamples + "/demo.json"), {QVL_NATIVE_HALVANE_EXE, "-log"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(elsewhere / "victim.txt"), "keep\n");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "QVHubVer.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir / "QVHubVer.log").rfind("Hub-1 = 0x", 0), 0u);
}

// -log by a user in a folder of their own, where an earlier run as root
// left QVHubVer.log: rename(2) replaces a file in a folder the user may
// write, whoever owns the file, so the log is the user's new one (before, the
// file was opened for writing, which the user may not, and the advice was to
// run in a folder they can write to: the one they were in).
TEST(NativePrograms, HalvaneLogReplacesALogThatRootLeft) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir / "QVHubVer.log", "Hub-1 = 0x0001\n");  // root's, 0644
  WriteFile(dir / "machine.json", Load(kExamples + "/demo.json").dump(2));
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);  // the folder is the user's
  // The testbed is made readable to others, and its nodes writable, by
  // --deny-write; the device denied is a hub that is never reported.
  LinuxPc pc;
  std::string why;
  ASSERT_TRUE(DescribeAsLinux(Load(kExamples + "/demo.json"), pc, why)) << why;
  std::string intel;
  for (const auto& [node, u] : pc.usb)
    if (u.instanceId.find("VID_8087") != std::string::npos) intel = u.name;
  ASSERT_FALSE(intel.empty());
  const ProcessResult r =
      RunProcess({QVL_MACHINE_TESTBED_EXE, "--deny-write", intel, dir / "machine.json", "--", "/usr/bin/setpriv",
                  "--reuid=65534", "--regid=65534", "--clear-groups", QVL_NATIVE_HALVANE_EXE, "-log"},
                 dir.path(), {}, 120);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat((dir / "QVHubVer.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(ReadFile(dir / "QVHubVer.log").rfind("Hub-1 = 0x0112\n", 0), 0u);
  ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
}

// A system without USB (no /sys/bus/usb, as in a container without it):
// the list of commands and a wrong command line say nothing of it; -v says
// what is missing and that the hubs could not be listed, not that none is
// attached.
TEST(NativePrograms, HalvaneOnASystemWithoutUsb) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  TempDir dir;
  const json none = {{"windows", "10"}};
  const ProcessResult usage = OnTestbed(dir, none, {QVL_NATIVE_HALVANE_EXE});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.err, "");
  const ProcessResult wrong = OnTestbed(dir, none, {QVL_NATIVE_HALVANE_EXE, "--help"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err.rfind("Unknown command \"--help\"\n", 0), 0u) << wrong.err;
  const ProcessResult report = OnTestbed(dir, none, {QVL_NATIVE_HALVANE_EXE, "-v"});
  EXPECT_EQ(report.status, 255);
  EXPECT_EQ(report.out, "");
  EXPECT_EQ(report.err, std::string("halvane: /sys/bus/usb/devices: ") + std::strerror(ENOENT) +
                            "\nCannot list the USB hubs (error 2: The system cannot find the file specified)\n");
}

// The folder as the system names it (symbolic links resolved, as getcwd()
// gives it to a process started there).
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  const std::string out = real ? real : "";
  std::free(real);
  return out;
}

// A native program on the demo PC's testbed, started in `cwd`.
ProcessResult OnDemoTestbed(const std::string& cwd, const std::vector<std::string>& program) {
  std::vector<std::string> argv{QVL_MACHINE_TESTBED_EXE, kExamples + "/demo.json", "--"};
  argv.insert(argv.end(), program.begin(), program.end());
  return RunProcess(argv, cwd, {}, 120);
}

// "2026-05-17 23:59:59", the form of the debug log's time stamps.
std::string LocalStamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// The debug log of the native halvane carries what this system says: every
// line's time stamp lies between the system's clock read before and after
// the run (either side of midnight), its thread id is the one the kernel
// gave the program (the main thread's is the process id, which the shell
// prints before it becomes the program), and the settings file it names is
// a POSIX path: beside the program (from /proc/self/exe) when run from
// elsewhere, in the current folder when run there. The folders have a blank
// and a letter beyond ASCII in their names, which are passed on as they are.
TEST(NativePrograms, DebugLogCarriesTheSystemsClockThreadAndPaths) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty()) GTEST_SKIP() << "halvane: the native program is not built";
  const std::string config = ReadFile(std::string(QVL_EXAMPLES_DIR) + "/config/QVHub.ini");
  std::string ini = config;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\nEnableLog=0\n", "\nEnableLog=1\n"},
                                 {"\nDebugLevel=0x80010001\n", "\nDebugLevel=0x80010009\n"}}) {  // + thread ids
    const std::size_t at = ini.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ini.replace(at, from.size(), to);
  }
  for (const bool fromElsewhere : {false, true}) {
    SCOPED_TRACE(fromElsewhere ? "run from another folder" : "run from the program's folder");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string bin = dir / "the pr\xc3\xb6gram", elsewhere = dir / "elsewhere";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    WriteFile(bin + "/halvane", ReadFile(QVL_NATIVE_HALVANE_EXE));
    ASSERT_EQ(chmod((bin + "/halvane").c_str(), 0755), 0);
    WriteFile(bin + "/QVHub.ini", ini);
    const std::string cwd = fromElsewhere ? elsewhere : bin;

    const std::string before = LocalStamp(std::time(nullptr));
    const ProcessResult r = OnDemoTestbed(cwd, {"/bin/sh", "-c", "echo \"pid $$\" >&2; exec \"$0\" -v", bin + "/halvane"});
    const std::string after = LocalStamp(std::time(nullptr));
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned long pid = 0;
    ASSERT_EQ(std::sscanf(r.err.c_str(), "pid %lu", &pid), 1) << r.err;
    char tid[16];
    std::snprintf(tid, sizeof tid, "0x%08lx", pid);

    const std::string log = ReadFile(bin + "/Log/Test_Log_0.txt");
    // "YYYY-MM-DD HH:MM:SS 0x%08x message"; the first line that breaks each rule.
    std::istringstream lines(log);
    std::string badTime, badThread, backslash;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const std::string stamp = line.substr(0, 19);
      if (badTime.empty() && !(line.size() >= 19 && before <= stamp && stamp <= after)) badTime = line;
      if (badThread.empty() && line.compare(19, 12, std::string(" ") + tid + " ") != 0) badThread = line;
      if (backslash.empty() && line.find('\\') != std::string::npos) backslash = line;
    }
    EXPECT_GT(count, 1) << log;
    EXPECT_EQ(badTime, "") << "not between " << before << " and " << after;
    EXPECT_EQ(badThread, "") << "not thread " << tid;
    EXPECT_EQ(backslash, "") << "a path in Windows form";
    // The settings file it took, by the name the system gives it.
    EXPECT_EQ(LinesWith(log, " " + RealPath(bin) + "/QVHub.ini DebugLevel = 0x80010009").size(), 1u) << log;
  }
}

// Messages that name a file or folder name it in POSIX form, from the
// folder the system says the program runs in: QvSnapshot's recording (a
// relative name, written; in a folder that does not exist, not) and
// halvane -log's QVHubVer.log that cannot be created (a folder of that
// name).
TEST(NativePrograms, MessagesNameFilesInPosixForm) {
  if (std::string(QVL_NATIVE_HALVANE_EXE).empty() || std::string(QVL_NATIVE_SNAPSHOT_EXE).empty())
    GTEST_SKIP() << "the native programs are not built";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string cwd = dir / "f\xc3\xbcr Kunden";
  ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
  const std::string real = RealPath(cwd);
  const struct {
    const char* what;
    std::vector<std::string> program;
    const char* prepare;  // "folder": a folder of QVHubVer.log's name
    int status;
    std::string out, errStart;
  } cases[] = {
      {"qvsnapshot, a relative name", {QVL_NATIVE_SNAPSHOT_EXE, "rec.json"}, "", 0,
       "Recorded 10 hubs, 14 devices and 2 HID interfaces in " + real + "/rec.json\n", ""},
      {"qvsnapshot, in a folder that is not there", {QVL_NATIVE_SNAPSHOT_EXE, "sub/rec.json"}, "", 3, "",
       "Cannot write " + real + "/sub/rec.json (error 3: "},
      {"halvane -log, a folder in the way", {QVL_NATIVE_HALVANE_EXE, "-log"}, "folder", 5, "",
       "Cannot create QVHubVer.log in " + real + " (error 5: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = cwd + "/QVHubVer.log";
    if (std::string(c.prepare) == "folder") ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    const ProcessResult r = OnDemoTestbed(cwd, c.program);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    if (c.errStart.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    if (c.status == 0) EXPECT_TRUE(FileExists(cwd + "/rec.json"));
    std::remove(log.c_str());
  }
}

}  // namespace
}  // namespace qvltest
