// Halvane -v with a "TargerFirmware.ini" in the current directory: selected
// hubs are put into ISP mode and through the hub mode check, and the last
// hub handled decides the exit code.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/scenario.h"
#include "support/usb_machine.h"

namespace qvltest {
namespace {

const char kDemoLines[] = "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n";
// A rejected request prints no version, only this on standard error.
const char kRejected[] =
    "TargerFirmware.ini: the last device checked was switched (restarted or set to sink); run again for the "
    "versions\n";

// A filter driver hub: its handle, bcdDev and instance id.
json DriverHub(unsigned handle, unsigned bcdDev, const std::string& instanceId, unsigned busyPolls = 0) {
  return {{"handle", handle},  {"vid", 0x3C4E},         {"pid", 0x0610},
          {"bcdDev", bcdDev},  {"bcdUSB", 0x0210},      {"busyPolls", busyPolls},
          {"instanceId", instanceId}};
}

// The demo PC with the maker's filter driver, which lists the USB 2 halves
// of its hubs in the order of the report.
json DemoWithDriver() {
  json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  demo["filterDriver"] = {{"devices",
                           {DriverHub(1, 0x0112, "USB\\VID_3C4E&PID_2000\\5&2B8E3A9C&0&3"),
                            DriverHub(2, 0x0403, "USB\\VID_3C4E&PID_0610\\5&2B8E3A9C&0&1", 2),
                            DriverHub(3, 0x0521, "USB\\VID_3C4E&PID_0610\\5&2B8E3A9C&0&2", 1),
                            DriverHub(4, 0x0307, "USB\\VID_3C4E&PID_0610\\6&1F2E3D4C&0&4")}}};
  return demo;
}

// The vendor requests the driver carried: "effect" or the request's code
// and wValue.
std::vector<std::string> Requests(const ScenarioRun& r) {
  std::vector<std::string> out;
  for (const auto& e : r.Events("vendor-request")) {
    char text[64];
    std::snprintf(text, sizeof text, "%u:0x%02X/%u", e["handle"].get<unsigned>(), e["bRequest"].get<unsigned>(),
                  e["wValue"].get<unsigned>());
    out.push_back(e.contains("effect") ? std::to_string(e["handle"].get<unsigned>()) + ":" +
                                             e["effect"].get<std::string>()
                                       : text);
  }
  return out;
}

TEST(TargetFirmware, HubNotInMaskRomIsRestarted) {
  Scenario s;
  WriteFile(s.Dir() / "TargerFirmware.ini", "[Dev1]\nFirmwareVersion=0x0403\nBillboardToMaskCode=1\n");
  ScenarioRun r = s.Halvane(DemoWithDriver(), {"-v"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kRejected);
  EXPECT_EQ(r.code, 0x70002004u);
  EXPECT_EQ(r.status, 4);
  // Hub-2 is position 1: ISP mode, the flash status polled until ready
  // (two busy answers), the 0x73 request and the restart.
  EXPECT_EQ(Requests(r), (std::vector<std::string>{"2:enter-isp", "2:0x82/1282", "2:0x82/1282", "2:0x82/1282",
                                                   "2:0x73/4", "2:restart"}));
  const auto requests = r.Events("vendor-request");
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[4]["wIndex"], 0x06FF);
  EXPECT_EQ(requests[4]["data"], json::array({1}));
}

TEST(TargetFirmware, HubInMaskRomIsLeftAsItIs) {
  Scenario s;
  WriteFile(s.Dir() / "TargerFirmware.ini", "[Dev1]\nFirmwareVersion=0x0521\n");
  ScenarioRun r = s.Halvane(DemoWithDriver(), {"-v"});
  EXPECT_EQ(r.out, kDemoLines);
  EXPECT_EQ(r.code, 0u);
  // Nothing is sent after the status poll.
  EXPECT_EQ(Requests(r), (std::vector<std::string>{"3:enter-isp", "3:0x82/1282", "3:0x82/1282"}));
}

TEST(TargetFirmware, NoHubOfTheVersionOrNoSection) {
  for (const char* file : {"[Dev1]\nFirmwareVersion=0x0999\n", "[Dev2]\nFirmwareVersion=0x0403\n"}) {
    Scenario s;
    WriteFile(s.Dir() / "TargerFirmware.ini", file);
    ScenarioRun r = s.Halvane(DemoWithDriver(), {"-v"});
    EXPECT_EQ(r.out, kDemoLines) << file;
    EXPECT_EQ(r.code, 0u) << file;
    EXPECT_TRUE(Requests(r).empty()) << file;
  }
}

TEST(TargetFirmware, TwoSelectedHubsFollowTheSecond) {
  // Two hubs of the same version; the driver's second record runs mask ROM
  // code (or not): the second hub's check decides.
  const json machine = Machine({QvHub("USB\\VID_3C4E&PID_0610\\A", 1, 0x0210, 0x0403),
                                QvHub("USB\\VID_3C4E&PID_0610\\B", 2, 0x0210, 0x0403)});
  struct Case {
    unsigned first, second;
    std::uint32_t code;
  };
  for (const Case c : {Case{0x0403, 0x0400, 0u}, Case{0x0400, 0x0403, 0x70002004u}}) {
    json m = machine;
    m["filterDriver"] = {{"devices",
                          {DriverHub(1, c.first, "USB\\VID_3C4E&PID_0610\\A"),
                           DriverHub(2, c.second, "USB\\VID_3C4E&PID_0610\\B")}}};
    Scenario s;
    WriteFile(s.Dir() / "TargerFirmware.ini", "[Dev1]\nFirmwareVersion=403\n");
    ScenarioRun r = s.Halvane(m, {"-v"});
    EXPECT_EQ(r.out, c.code ? "" : "Hub-1 = 0x0403\nHub-2 = 0x0403\n");
    EXPECT_EQ(r.code, c.code);
    // The hub mode check ran for both, each on its own hub.
    const std::vector<std::string> both = {"1:enter-isp", "1:0x82/1282", "2:enter-isp", "2:0x82/1282"};
    std::vector<std::string> sent = Requests(r);
    sent.erase(std::remove_if(sent.begin(), sent.end(),
                              [](const std::string& q) { return q.find("0x73") != std::string::npos ||
                                                                q.find("restart") != std::string::npos; }),
               sent.end());
    EXPECT_EQ(sent, both);
  }
}

// Hub A (0x0658) and hub B (0x0530) on ports 1 and 2; the driver's own list
// is in another order than the report's.
struct TwoHubs {
  std::string a = "USB\\VID_3C4E&PID_0610\\5&3A1F2C7B&0&1";
  std::string b = "USB\\VID_3C4E&PID_0610\\5&3A1F2C7B&0&2";
  unsigned portA = 1, portB = 2;
  json Pc(const std::vector<json>& driver) const {
    json m = Machine({QvHub(a, portA, 0x0210, 0x0658), QvHub(b, portB, 0x0210, 0x0530)});
    m["filterDriver"] = {{"devices", driver}};
    return m;
  }
};

// The handles of the hubs that the driver carried requests to.
std::set<unsigned> Handles(const ScenarioRun& r) {
  std::set<unsigned> handles;
  for (const auto& e : r.Events("vendor-request")) handles.insert(e["handle"].get<unsigned>());
  return handles;
}

TEST(TargetFirmware, TheSelectedHubIsFoundByItsIdentity) {
  const char kFile[] = "[Dev1]\nFirmwareVersion=0x0658\n";
  const std::vector<std::string> switched = {"1:enter-isp", "1:0x82/1282", "1:0x73/4", "1:restart"};
  TwoHubs hubs;
  struct Case {
    const char* name;
    json machine;
  } cases[] = {
      // The driver lists B first: position 0 of the report is B's place there.
      {"driver lists B first", hubs.Pc({DriverHub(2, 0x0530, hubs.b), DriverHub(1, 0x0658, hubs.a)})},
      // The driver's text in another letter case is the same id.
      {"lower-case id", hubs.Pc({DriverHub(2, 0x0530, hubs.b), DriverHub(1, 0x0658, "usb\\vid_3c4e&pid_0610\\5&3a1f2c7b&0&1")})},
      // Without location paths, on ports 2 and 3: the failed first parent
      // lookup leaves A's location at its own port, which sorts behind B.
      {"failed parent lookup", [&] {
         TwoHubs noPaths = hubs;
         noPaths.portA = 2;
         noPaths.portB = 3;
         json m = noPaths.Pc({DriverHub(1, 0x0658, hubs.a), DriverHub(2, 0x0530, hubs.b)});
         for (json& d : m["devices"]) d.erase("locationPaths");
         m["devices"][0]["locationPaths"] = {kRootLocation};
         m["faults"] = {{{"call", "CmGetParent"}, {"nth", 1}, {"error", 13}}};
         return m;
       }()},
  };
  for (const Case& c : cases) {
    Scenario s;
    WriteFile(s.Dir() / "TargerFirmware.ini", kFile);
    ScenarioRun r = s.Halvane(c.machine, {"-v"});
    EXPECT_EQ(r.code, 0x70002004u) << c.name;
    EXPECT_EQ(Requests(r), switched) << c.name;
  }
}

TEST(TargetFirmware, AHubTheDriverDoesNotListGetsNothing) {
  TwoHubs hubs;
  // Ports 12 and 1 of one parent: B's "...&0&1" lies within A's "...&0&12",
  // but is another hub.
  TwoHubs ports;
  ports.a = "USB\\VID_3C4E&PID_0610\\5&3A1F2C7B&0&12";
  ports.b = "USB\\VID_3C4E&PID_0610\\5&3A1F2C7B&0&1";
  ports.portA = 12;
  ports.portB = 1;
  const char kAB[] = "Hub-1 = 0x0658\nHub-2 = 0x0530\n", kBA[] = "Hub-1 = 0x0530\nHub-2 = 0x0658\n";
  struct Case {
    const char* name;
    json machine;
    std::set<unsigned> handles;
    const char* out;  // when nothing was switched
  } cases[] = {
      {"A not listed", hubs.Pc({DriverHub(2, 0x0530, hubs.b), DriverHub(3, 0x0658, "USB\\VID_3C4E&PID_0610\\5&9&0&1")}),
       {}, kAB},
      {"ports 12 and 1, A not listed", ports.Pc({DriverHub(2, 0x0530, ports.b)}), {}, kBA},
      {"ports 12 and 1", ports.Pc({DriverHub(2, 0x0530, ports.b), DriverHub(1, 0x0658, ports.a)}), {1}, ""},
  };
  for (const Case& c : cases) {
    Scenario s;
    WriteFile(s.Dir() / "TargerFirmware.ini", "[Dev1]\nFirmwareVersion=0x0658\n");
    ScenarioRun r = s.Halvane(c.machine, {"-v"});
    EXPECT_EQ(Handles(r), c.handles) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.code, c.handles.empty() ? 0u : 0x70002004u) << c.name;
  }
}

// What the identification strings say decides whether and how a selected
// hub is switched: a vendor string that marks the hub's variant (device
// type 5) or a dynamic string that says it runs from mask ROM (version 0)
// keeps it from being switched. Where that string did not come back (the
// hub stalls the request), the hub is not known well enough to be switched
// either: it is left alone, and standard error says so.
TEST(TargetFirmware, AHubWhoseIdentificationWasNotReadWholeIsLeftAlone) {
  const std::string kept = "USB\\VID_3C4E&PID_0620\\5&2B8E3A9C&0&7";  // Hub-2's USB 3 half, the one kept
  const std::string leftAlone = "TargerFirmware.ini: hub " + kept +
                                " was not switched: its identification strings could not all be read; run Halvane "
                                "-v again\n";
  struct Case {
    const char* what;
    const char* string;  // of the kept half
    const char* text;    // its new text; null: the hub stalls the request
    std::string err;
  } cases[] = {
      {"the variant's vendor string", "0x86", "V00000000000000100000", ""},
      {"no vendor string", "0x86", nullptr, leftAlone},
      {"running from mask ROM", "0x85", "M110020000", ""},
      {"no dynamic string", "0x85", nullptr, leftAlone},
  };
  for (const Case& c : cases) {
    json machine = DemoWithDriver();
    for (json& d : machine["devices"])
      if (d["instanceId"] == kept) {
        if (c.text)
          d["usb"]["strings"][c.string] = c.text;
        else
          d["usb"]["strings"].erase(c.string);
      }
    Scenario s;
    WriteFile(s.Dir() / "TargerFirmware.ini", "[Dev1]\nFirmwareVersion=0x0403\n");
    ScenarioRun r = s.Halvane(machine, {"-v"});
    EXPECT_EQ(Requests(r), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(r.out, kDemoLines) << c.what;
    EXPECT_EQ(r.code, 0u) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(TargetFirmware, WithoutTheDriverTheRequestSucceeds) {
  Scenario s;
  WriteFile(s.Dir() / "TargerFirmware.ini", "[Dev1]\nFirmwareVersion=0x0403\n");
  const json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  ScenarioRun r = s.Halvane(demo, {"-v"});
  EXPECT_EQ(r.out, kDemoLines);
  EXPECT_EQ(r.code, 0u);  // the hub mode check fails: -1
}

}  // namespace
}  // namespace qvltest
