// Halvane -v with a "TargerFirmware.ini" in the current directory: selected
// hubs are put into ISP mode and through the hub mode check, and the last
// hub handled decides the exit code.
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
json DriverHub(unsigned handle, unsigned bcdDev, unsigned busyPolls = 0) {
  return {{"handle", handle},
          {"vid", 0x3C4E},
          {"pid", 0x0610},
          {"bcdDev", bcdDev},
          {"bcdUSB", 0x0210},
          {"busyPolls", busyPolls},
          {"instanceId", "USB\\VID_3C4E&PID_0610\\5&" + std::to_string(handle)}};
}

// The demo PC with the maker's filter driver, which lists its hubs in the
// order of the report.
json DemoWithDriver() {
  json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  demo["filterDriver"] = {
      {"devices", {DriverHub(1, 0x0112), DriverHub(2, 0x0403, 2), DriverHub(3, 0x0521, 1), DriverHub(4, 0x0307)}}};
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
    m["filterDriver"] = {{"devices", {DriverHub(1, c.first), DriverHub(2, c.second)}}};
    Scenario s;
    WriteFile(s.Dir() / "TargerFirmware.ini", "[Dev1]\nFirmwareVersion=403\n");
    ScenarioRun r = s.Halvane(m, {"-v"});
    EXPECT_EQ(r.out, c.code ? "" : "Hub-1 = 0x0403\nHub-2 = 0x0403\n");
    EXPECT_EQ(r.code, c.code);
    // The hub mode check ran for both.
    int isp1 = 0, isp2 = 0;
    for (const std::string& q : Requests(r)) isp1 += q == "1:enter-isp", isp2 += q == "2:enter-isp";
    EXPECT_EQ(isp1, 1);
    EXPECT_EQ(isp2, 1);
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
