// What the programs ask of a PC, counted from the simulated PC's journal on
// machines made here: hub requests and waits per hub for -v, vendor requests
// and waits per hub the target firmware check selects, what -ds does on
// Windows 7, and Brenmoor's HID calls. The counts are deterministic; each has
// a floor, and a count above its floor fails.
//
// Usage: bench_counts [--out FILE] [--machines DIR]
//   --out writes the table as markdown to FILE too; --machines writes the
//   machines of 8 and 32 USB 2 hubs there (usb2-8.json, usb2-32.json), for
//   scripts/bench's instruction counts.
// Exit status 1 when a count exceeds its floor.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/usb_machine.h"

namespace {

using nlohmann::json;
using qvltest::QvHub;
using qvltest::RootHub;

constexpr char kRootId[] = "USB\\ROOT_HUB30\\4&1";
constexpr char kRootLocation[] = "PCIROOT(0)#PCI(1400)#USBROOT(0)";

// One of the maker's hubs, with the manufacturer and product strings that
// the hubs have.
json Hub(const std::string& id, unsigned port, unsigned bcdUSB, unsigned bcdDevice, const std::string& parent = kRootId,
         const std::string& parentLocation = kRootLocation) {
  json hub = QvHub(id, port, bcdUSB, bcdDevice, parent, parentLocation);
  hub["usb"]["descriptor"]["iManufacturer"] = 1;
  hub["usb"]["descriptor"]["iProduct"] = 2;
  hub["usb"]["strings"]["1"] = "Quarvel";
  hub["usb"]["strings"]["2"] = "USB Hub";
  return hub;
}

struct Run {
  std::string out;
  json journal;
};

Run RunProgram(const std::string& exe, const std::vector<std::string>& args, const json& machine,
               const std::map<std::string, std::string>& files = {}) {
  qvltest::TempDir dir;
  qvltest::WriteFile(dir / "machine.json", machine.dump());
  for (const auto& [name, text] : files) qvltest::WriteFile(dir / name, text);
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  const qvltest::ProcessResult p = qvltest::RunProcess(
      argv, dir.path(), {{"QVL_MACHINE", dir / "machine.json"}, {"QVL_JOURNAL", dir / "journal.json"}}, 120);
  Run r;
  r.out = p.out;
  r.journal = json::parse(qvltest::ReadFile(dir / "journal.json"), nullptr, false);
  if (r.journal.is_discarded()) r.journal = json::object();
  return r;
}

// Events of the journal that `keep` selects.
std::size_t Count(const json& journal, const std::function<bool(const json&)>& keep) {
  std::size_t n = 0;
  for (const json& e : journal.value("events", json::array())) n += keep(e) ? 1 : 0;
  return n;
}
bool Is(const json& e, const char* ev) { return e.value("ev", "") == ev; }
bool Sleep(const json& e, unsigned ms) { return Is(e, "sleep") && e.value("ms", 0u) == ms; }

// A root hub whose ports 1..n hold USB 2 hubs.
json Usb2Hubs(unsigned n) {
  json devices = json::array({RootHub(kRootId, kRootLocation)});
  for (unsigned i = 1; i <= n; ++i)
    devices.push_back(Hub("USB\\VID_3C4E&PID_0610\\5&1&0&" + std::to_string(i), i, 0x0210, 0x0620));
  return {{"windows", "10"}, {"devices", devices}};
}

// n USB 2 hubs in a tree: hubs on the root hub's ports, each with up to ten
// hubs on its own ports. Windows numbers at most 255 ports a hub, so a PC of
// a thousand hubs is one of hubs behind hubs.
json Usb2Tree(unsigned n) {
  json devices = json::array({RootHub(kRootId, kRootLocation)});
  for (unsigned made = 0, top = 1; made < n; ++top) {
    const std::string id = "USB\\VID_3C4E&PID_0610\\5&1&0&" + std::to_string(top);
    devices.push_back(Hub(id, top, 0x0210, 0x0620));
    ++made;
    const std::string location = std::string(kRootLocation) + "#USB(" + std::to_string(top) + ")";
    for (unsigned k = 1; k <= 10 && made < n; ++k, ++made)
      devices.push_back(Hub("USB\\VID_3C4E&PID_0610\\6&" + std::to_string(top) + "&0&" + std::to_string(k), k,
                            0x0210, 0x0620, id, location));
  }
  return {{"windows", "10"}, {"devices", devices}};
}

// A machine of a root hub whose ports i and 100 + i (i = 1..n) are each
// other's companions, and of what `add` puts on them for each i.
json PairedPorts(unsigned n, const std::function<void(unsigned, json&)>& add) {
  json root = RootHub(kRootId, kRootLocation);
  json ports = json::array();
  json devices = json::array({root});
  for (unsigned i = 1; i <= n; ++i) {
    add(i, devices);
    ports.push_back({{"port", i}, {"companion", {{"hub", kRootId}, {"port", 100 + i}}}});
    ports.push_back({{"port", 100 + i}, {"companion", {{"hub", kRootId}, {"port", i}}}});
  }
  devices[0]["hub"] = {{"ports", ports}};
  return {{"windows", "10"}, {"devices", devices}};
}

// n USB 3 hubs, each seen as a USB 2 half on port i and a USB 3 half on port
// 100 + i.
json PairedHubs(unsigned n) {
  return PairedPorts(n, [](unsigned i, json& devices) {
    devices.push_back(Hub("USB\\VID_3C4E&PID_0610\\5&1&0&" + std::to_string(i), i, 0x0210, 0x0403));
    devices.push_back(Hub("USB\\VID_3C4E&PID_0620\\5&1&0&" + std::to_string(100 + i), 100 + i, 0x0320, 0x0403));
  });
}

// n docks: each two hub chips behind one another, both USB 3 hubs seen as
// their two halves (the inner chip's halves on port 4 of the outer's).
json Docks(unsigned n) {
  return PairedPorts(n, [](unsigned i, json& devices) {
    const std::string k = std::to_string(i);
    const std::string o2 = "USB\\VID_3C4E&PID_0610\\5&1&0&" + k, o3 = "USB\\VID_3C4E&PID_0620\\5&1&0&" + k + "0";
    const std::string i2 = "USB\\VID_3C4E&PID_0610\\6&" + k + "&0&4", i3 = "USB\\VID_3C4E&PID_0620\\6&" + k + "0&0&4";
    const std::string loc2 = std::string(kRootLocation) + "#USB(" + k + ")";
    const std::string loc3 = std::string(kRootLocation) + "#USB(" + std::to_string(100 + i) + ")";
    json outer2 = Hub(o2, i, 0x0210, 0x0521), outer3 = Hub(o3, 100 + i, 0x0320, 0x0521);
    // The inner chip is fixed in the dock: its ports are not user-connectable.
    outer2["hub"] = {{"ports", {{{"port", 4}, {"userConnectable", false}}}}};
    outer3["hub"] = {{"ports", {{{"port", 4}, {"userConnectable", false}}}}};
    devices.push_back(outer2);
    devices.push_back(outer3);
    devices.push_back(Hub(i2, 4, 0x0210, 0x0307, o2, loc2));
    devices.push_back(Hub(i3, 4, 0x0300, 0x0307, o3, loc3));
  });
}

struct Row {
  std::string what;
  double count;  // per unit
  double floor;
};

int Lines(const std::string& out) {
  int n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outFile, machines;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--out") outFile = argv[i + 1];
    if (std::string(argv[i]) == "--machines") machines = argv[i + 1];
  }
  if (!machines.empty()) {
    for (unsigned n : {8u, 32u})
      qvltest::WriteFile(machines + "/usb2-" + std::to_string(n) + ".json", Usb2Hubs(n).dump(1));
    // The growth with the number of hubs: the same work per hub, so twice
    // the hubs should cost twice the instructions (scripts/bench).
    for (unsigned n : {250u, 500u, 1000u})
      qvltest::WriteFile(machines + "/usb2-tree-" + std::to_string(n) + ".json", Usb2Tree(n).dump(1));
  }
  std::vector<Row> rows;
  std::vector<std::string> problems;
  auto per = [](std::size_t n, unsigned units) { return static_cast<double>(n) / units; };

  // -v: the library's requests to the parent hubs and its waits. The
  // fixed arrays hold 32 hub records: 32 USB 2 hubs, 16 pairs, 8 docks.
  struct Shape {
    const char* name;
    std::function<json(unsigned)> make;
    std::vector<unsigned> sizes;
    int linesPerUnit;
    double requests, waits;  // floors per unit
  };
  const Shape shapes[] = {
      {"USB 2 hub", Usb2Hubs, {1, 8, 32}, 1, 10, 5},
      {"USB 2 hub in a tree", Usb2Tree, {250, 1000}, 1, 10, 5},
      {"USB 3 hub (two halves)", PairedHubs, {1, 8, 16}, 1, 25, 10},
      {"dock (two USB 3 hub chips)", Docks, {1, 8}, 2, 44, 20},
  };
  for (const Shape& s : shapes) {
    for (unsigned n : s.sizes) {
      const Run r = RunProgram(QVL_HALVANE_EXE, {"-v"}, s.make(n));
      if (Lines(r.out) != s.linesPerUnit * static_cast<int>(n))
        problems.push_back(std::string(s.name) + " x" + std::to_string(n) + ": -v reported " +
                           std::to_string(Lines(r.out)) + " lines");
      const std::string what = std::string("-v, ") + s.name + " x" + std::to_string(n);
      rows.push_back({what + ": hub requests per unit", per(Count(r.journal, [](const json& e) {
                                                                  return Is(e, "hub-request");
                                                                }),
                                                                n),
                      s.requests});
      rows.push_back({what + ": waits of 5 ms per unit", per(Count(r.journal, [](const json& e) {
                                                                 return Sleep(e, 5);
                                                               }),
                                                               n),
                      s.waits});
      rows.push_back({what + ": other waits", per(Count(r.journal, [](const json& e) {
                                                     return Is(e, "sleep") && !Sleep(e, 5);
                                                   }),
                                                   1),
                      0});
    }
  }

  // The target firmware check on 8 USB 2 hubs of one version, each with two
  // busy answers: ISP mode, three status polls and their two waits of 50 ms,
  // the 0x73 request and the restart.
  {
    json machine = Usb2Hubs(8);
    json driver = json::array();
    for (unsigned i = 1; i <= 8; ++i)
      driver.push_back({{"handle", i}, {"vid", 0x3C4E}, {"pid", 0x0610}, {"bcdDev", 0x0620}, {"bcdUSB", 0x0210},
                        {"busyPolls", 2}, {"instanceId", "USB\\VID_3C4E&PID_0610\\5&1&0&" + std::to_string(i)}});
    machine["filterDriver"] = {{"devices", driver}};
    const Run r = RunProgram(QVL_HALVANE_EXE, {"-v"}, machine,
                             {{"TargerFirmware.ini", "[Dev1]\nFirmwareVersion=0x0620\n"}});
    auto vendor = [&](const std::function<bool(const json&)>& keep) {
      return per(Count(r.journal, [&](const json& e) { return Is(e, "vendor-request") && keep(e); }), 8);
    };
    rows.push_back({"target firmware check, 8 hubs: ISP mode per hub",
                    vendor([](const json& e) { return e.value("effect", "") == "enter-isp"; }), 1});
    rows.push_back({"target firmware check, 8 hubs: status polls per hub (1 + 2 busy)",
                    vendor([](const json& e) { return e.value("wValue", 0u) == 0x0502; }), 3});
    rows.push_back({"target firmware check, 8 hubs: waits of 50 ms per hub",
                    per(Count(r.journal, [](const json& e) { return Sleep(e, 50); }), 8), 2});
    rows.push_back({"target firmware check, 8 hubs: 0x73 requests per hub",
                    vendor([](const json& e) { return e.value("bRequest", 0u) == 0x73; }), 1});
    rows.push_back({"target firmware check, 8 hubs: restarts per hub",
                    vendor([](const json& e) { return e.value("effect", "") == "restart"; }), 1});
    rows.push_back({"target firmware check, 8 hubs: vendor requests per hub", vendor([](const json&) { return true; }),
                    6});
  }

  // -ds on Windows 7 with 8 hubs: the two waits of 3000 ms, and one disable,
  // write and enable per hub.
  {
    json machine = Usb2Hubs(8);
    machine["windows"] = "7";
    const Run r = RunProgram(QVL_HALVANE_EXE, {"-ds"}, machine);
    rows.push_back({"-ds, Windows 7, 8 hubs: waits of 3000 ms", per(Count(r.journal, [](const json& e) {
                                                                   return Sleep(e, 3000);
                                                                 }),
                                                                 1),
                    2});
    for (const char* ev : {"device-disable", "reg-set", "device-enable"})
      rows.push_back({std::string("-ds, Windows 7, 8 hubs: ") + ev + " per hub",
                      per(Count(r.journal, [&](const json& e) { return Is(e, ev); }), 8), 1});
  }

  // Brenmoor on the demo PC: one dock.
  {
    const json demo = json::parse(qvltest::ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
    const Run r = RunProgram(QVL_BRENMOOR_EXE, {}, demo);
    // Both HID interfaces of the dock's device are opened for their
    // capabilities (and closed), then the vendor-defined one for its report.
    const std::pair<const char*, double> floors[] = {{"hid-open", 3}, {"hid-get-feature", 1}, {"hid-close", 2}};
    for (const auto& f : floors)
      rows.push_back({std::string("brenmoor, demo PC: ") + f.first,
                      per(Count(r.journal, [&](const json& e) { return Is(e, f.first); }), 1), f.second});
  }

  // QvInventory: per hub the requests and waits of -v, nothing more (the
  // identity is what -v reads anyway), and Brenmoor's HID calls for the dock.
  {
    const json demo = json::parse(qvltest::ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
    for (unsigned n : {8u, 32u}) {
      const json machine = Usb2Hubs(n);
      const Run v = RunProgram(QVL_HALVANE_EXE, {"-v"}, machine);
      const Run inv = RunProgram(QVL_INVENTORY_EXE, {}, machine);
      const std::string what = "qvinventory, USB 2 hub x" + std::to_string(n);
      const auto requests = [](const json& e) { return Is(e, "hub-request"); };
      const auto waits = [](const json& e) { return Is(e, "sleep"); };
      rows.push_back({what + ": hub requests per hub beyond -v's",
                      per(Count(inv.journal, requests), n) - per(Count(v.journal, requests), n), 0});
      rows.push_back({what + ": waits beyond -v's",
                      static_cast<double>(Count(inv.journal, waits)) - Count(v.journal, waits), 0});
    }
    const Run r = RunProgram(QVL_INVENTORY_EXE, {}, demo);
    const std::pair<const char*, double> floors[] = {{"hid-open", 3}, {"hid-get-feature", 1}, {"hid-close", 3}};
    for (const auto& f : floors)
      rows.push_back({std::string("qvinventory, demo PC: ") + f.first,
                      per(Count(r.journal, [&](const json& e) { return Is(e, f.first); }), 1), f.second});
  }

  std::string table = "| count | measured | floor |\n|---|---|---|\n";
  int failures = 0;
  for (const Row& row : rows) {
    char line[512];
    const bool over = row.count > row.floor + 1e-9;
    failures += over ? 1 : 0;
    std::snprintf(line, sizeof line, "| %s | %g | %g%s |\n", row.what.c_str(), row.count, row.floor,
                  over ? " **exceeded**" : "");
    table += line;
  }
  for (const std::string& p : problems) table += "\nNot as expected: " + p + "\n";
  std::fputs(table.c_str(), stdout);
  if (!outFile.empty()) qvltest::WriteFile(outFile, "## Counts\n\n" + table);
  std::printf("bench counts: %zu counts, %d above their floor%s\n", rows.size(), failures,
              problems.empty() ? "" : ", and the runs reported otherwise than expected");
  return failures || !problems.empty() ? 1 : 0;
}
