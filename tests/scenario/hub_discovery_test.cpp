// Halvane -v on simulated USB trees: the demo PC, locations, and devices that
// answer with malformed data.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/scenario.h"
#include "support/real_pcs.h"
#include "support/usb_machine.h"

namespace qvltest {
namespace {

// Descriptor requests and connection-information requests sent to `hub`.
int RequestsTo(const ScenarioRun& r, const std::string& hub, unsigned port) {
  int n = 0;
  for (const auto& e : r.Events("hub-request"))
    if (e["hub"] == hub && e.value("port", 0u) == port) ++n;
  return n;
}

TEST(HubDiscovery, DemoPcReportsItsHubs) {
  Scenario s;
  const json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  ScenarioRun r = s.Halvane(demo, {"-v"});
  // The QV2000 card hub, the USB 3 hub and the dock's two hub chips, each
  // pair of halves merged into its SuperSpeed half.
  EXPECT_EQ(r.out, "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n");
  EXPECT_EQ(r.code, 0u);
  // The Intel companion and the foreign hub are never asked about.
  const std::string root = "USB\\ROOT_HUB30\\4&2B8E3A9C&0&0";
  EXPECT_EQ(RequestsTo(r, root, 5), 0);
  EXPECT_EQ(RequestsTo(r, root, 4), 0);
  EXPECT_GT(RequestsTo(r, root, 1), 0);
}

TEST(HubDiscovery, ReportOrderAndWhatIsLeftOut) {
  struct Case {
    const char* what;
    std::vector<json> devices;
    std::string out;
  };
  json noPath = QvHub("USB\\VID_3C4E&PID_0610\\NOPATH", 2, 0x0210, 0x0222);
  noPath.erase("locationPaths");  // the address chain gives 0x0102...
  json maskRom = QvHub("USB\\VID_3C4E&PID_0610\\M", 3, 0x0210, 0x0401);
  maskRom["usb"]["strings"]["0x82"] = "M";
  json foreign = QvHub("USB\\VID_1A2B&PID_0101\\F", 4, 0x0210, 0x0999);
  foreign["usb"]["strings"]["0x80"] = "Generic Hub";
  json skipped = QvHub("USB\\VID_2109&PID_0817\\S", 6, 0x0210, 0x0999);
  const Case cases[] = {
      {"a hub without location paths", {QvHub("USB\\VID_3C4E&PID_0610\\P", 5, 0x0210, 0x0111), noPath},
       "Hub-1 = 0x0222\nHub-2 = 0x0111\n"},
      {"a hub in mask ROM", {maskRom}, "Hub-1 = 0x0401\n"},
      {"another maker's hubs", {foreign, skipped, maskRom}, "Hub-1 = 0x0401\n"},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = s.Halvane(Machine(c.devices), {"-v"});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.code, 0u) << c.what;
  }
}

// Every hub here is on its own root port N and reports bcdDevice 0x0A00 + N.
json BadHub(unsigned port) {
  return QvHub("USB\\VID_3C4E&PID_0610\\BAD" + std::to_string(port), port, 0x0210, 0x0A00 + port);
}

json Utf16(std::uint8_t bLength, std::uint8_t type, const std::string& text) {
  json d = {bLength, type};
  for (char c : text) d.push_back(static_cast<unsigned char>(c)), d.push_back(0);
  return d;
}

TEST(HubDiscovery, MalformedDeviceDataIsReadWithinItsBuffers) {
  std::vector<json> hubs;
  for (unsigned port = 1; port <= 18; ++port) hubs.push_back(BadHub(port));
  auto usb = [&](unsigned port) -> json& { return hubs[port - 1]["usb"]; };
  const std::string location = std::string(kRootLocation) + "#USB(";
  usb(2)["strings"]["0x80"] = Utf16(0, 3, "QV 3.1 Hub");                  // bLength 0: left out
  usb(3)["strings"]["0x80"] = Utf16(21, 3, "QV 3.1 Hub");                 // odd: "QV 3.1 Hu", left out
  usb(4)["strings"]["0x80"] = Utf16(200, 3, "QV 3.1 Hub");                // longer than what came back
  usb(5)["strings"]["0x80"] = Utf16(22, 1, "QV 3.1 Hub");                 // not a string: left out
  usb(6)["bos"] = {{"reads", {{5, 15, 12, 0, 1}, {5, 15, 40, 0, 1}}}};    // wTotalLength changes
  usb(7)["descriptor"]["bcdUSB"] = 0x0320;
  usb(7)["strings"]["0x84"] = "36150A01130005";
  usb(7)["bos"] = {5, 15, 16, 0, 6, 4, 16, 2, 0, 20, 16, 4, 0, 1, 2, 3};  // a container id past the end
  hubs[7]["interfaces"][0]["path"] = "\\\\?\\" + std::string(300, 'p');  // interface path too long: skipped
  hubs[8]["instanceId"] = "USB\\VID_3C4E&PID_0610\\" + std::string(230, 'X');  // instance id too long: skipped
  hubs[8]["interfaces"][0]["path"] = "\\\\?\\long-id";
  hubs[11]["locationPaths"] = {location + "12)#garbage#USB(#USB)"};         // garbage after the hops
  hubs[12]["locationPaths"] = {location + "99999999999999999999)"};        // no port 255: left out
  hubs[13]["locationPaths"] = {location + "1)#USB(2)#USB(3)#USB(4)#USB(5)#USB(6)#USB(30)#USB(8)#USB(9)"};
  usb(15)["descriptor"] = {18, 1};                                         // a descriptor cut short: no hub
  usb(16)["strings"]["0x81"] = Utf16(255, 3, std::string(126, '3'));       // longer than the field
  usb(17)["descriptor"]["iProduct"] = 2;
  usb(17)["strings"]["2"] = Utf16(255, 3, std::string(126, 'P'));
  json root = RootHub();
  root["hub"]["ports"] = {{{"port", 10}, {"companion", {{"hub", kRootId}, {"port", 11}}}},
                          {{"port", 11}, {"nodeName", std::string(400, 'N')}},  // unterminated in its buffer
                          {{"port", 18}, {"companion", {{"hub", kRootId}, {"port", 1}}}, {"actualLength", 5}}};
  std::vector<json> devices = {root};
  devices.insert(devices.end(), hubs.begin(), hubs.end());
  Scenario s;
  ScenarioRun r = s.Halvane({{"devices", devices}}, {"-v"});
  // Hubs of the maker's vendor id whose answers could not be taken are
  // named (so is the one whose instance id is too long to be had), and the
  // report of the others is no success; those that answered
  // something that is not the maker's name are no maker's hubs.
  EXPECT_EQ(r.err,
            "A USB hub is not reported: the instance id request of entry 10 of the list failed (error 122: The data "
            "area passed to a system call is too small); check its cable and power and run Halvane -v again\n"
            "Hub USB\\VID_3C4E&PID_0610\\BAD5 (3c4e:0610 at location 0105000000000000) is not reported: the string "
            "0x80 request failed (error 13: The data is invalid); check its cable and power and run Halvane -v again\n"
            "Hub USB\\VID_3C4E&PID_0610\\BAD13 (3c4e:0610 at location 01FF000000000000) is not reported: the "
            "connection information request failed (error 87: The parameter is incorrect); check its cable and power "
            "and run Halvane -v again\n"
            "Hub USB\\VID_3C4E&PID_0610\\BAD14 (3c4e:0610 at location 010102030405061E) is not reported: the "
            "connection information request failed (error 87: The parameter is incorrect); check its cable and power "
            "and run Halvane -v again\n");
  EXPECT_EQ(r.out,
            "Hub-1 = 0x0A01\nHub-2 = 0x0A04\nHub-3 = 0x0A06\nHub-4 = 0x0A07\nHub-5 = 0x0A0A\nHub-6 = 0x0A0B\n"
            "Hub-7 = 0x0A0C\nHub-8 = 0x0A10\nHub-9 = 0x0A11\nHub-10 = 0x0A12\n");
  EXPECT_EQ(r.code, 0xE0010008u);
}

}  // namespace
}  // namespace qvltest

namespace qvltest {
namespace {

// Windows 7 has no IOCTL_USB_GET_PORT_CONNECTOR_PROPERTIES (it came with
// Windows 8): the hub driver answers it as an unknown request, so no hub
// learns its companion from its port, every hub record inherits its parent's
// identifier, and only pairing by location is left. On the demo PC (a USB 3
// hub and a dock with two hub chips) that pairs nothing: the top-level halves
// have the root hub as parent, which is no hub record, so neither they nor
// the dock's inner halves behind them are paired, and each half is reported.
TEST(HubDiscovery, WindowsSevenAnswersNoPortConnectorPropertiesAndPairsByLocationOnly) {
  json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  demo["windows"] = "7";
  Scenario s;
  ScenarioRun r = s.Halvane(demo, {"-v"});
  EXPECT_EQ(r.out,
            "Hub-1 = 0x0403\nHub-2 = 0x0521\nHub-3 = 0x0307\nHub-4 = 0x0112\n"
            "Hub-5 = 0x0403\nHub-6 = 0x0521\nHub-7 = 0x0307\n");
  EXPECT_EQ(r.code, 0u);
  int asked = 0;
  for (const auto& e : r.Events("hub-request")) {
    if (e["request"] != "port-connector") continue;
    ++asked;
    EXPECT_EQ(e.value("error", 0u), 1u) << e.dump();  // ERROR_INVALID_FUNCTION
  }
  EXPECT_GE(asked, 7);
  // Windows 8 answers the request: the halves are paired from their ports.
  demo["windows"] = "8";
  Scenario s8;
  ScenarioRun r8 = s8.Halvane(demo, {"-v"});
  EXPECT_EQ(r8.out, "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n");
  for (const auto& e : r8.Events("hub-request")) EXPECT_FALSE(e.contains("error")) << e.dump();
}

TEST(HubDiscovery, WindowsXpLocationsFromTheAddressChain) {
  // No location paths anywhere: two hubs on ports 4 and 3 of a rate-matching
  // hub at address 1 of a root hub that has no address. The hub on port 4 is
  // found first.
  const std::string root = "USB\\ROOT_HUB20\\4&1", rmh = "USB\\VID_8087&PID_0024\\5&1";
  json rootHub = RootHub(root);
  rootHub.erase("locationPaths");
  json matching = QvHub(rmh, 1, 0x0200, 0x0000, root);
  matching.erase("locationPaths");
  json devices = json::array({rootHub, matching});
  for (const auto& [port, version] : {std::pair{4u, 0x0530u}, {3u, 0x0520u}}) {
    json hub = QvHub("USB\\VID_3C4E&PID_0610\\6&1&0&" + std::to_string(port), port, 0x0200, version, rmh);
    hub.erase("locationPaths");
    devices.push_back(hub);
  }
  const json xp = {{"windows", "xp"}, {"devices", devices}};
  // The first parent lookup failing cuts that hub's chain to its own port,
  // which is still the port its parent is asked about.
  json faulted = xp;
  faulted["faults"] = {{{"call", "CmGetParent"}, {"nth", 1}, {"error", 13}}};
  for (const json& machine : {xp, faulted}) {
    Scenario s;
    ScenarioRun r = s.Halvane(machine, {"-v"});
    EXPECT_EQ(r.out, "Hub-1 = 0x0520\nHub-2 = 0x0530\n") << machine.contains("faults");
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(RequestsTo(r, rmh, 1), 0);
  }
}

}  // namespace
}  // namespace qvltest

namespace qvltest {
namespace {

// Trees of real PCs: a USB 3 hub is one line wherever Windows names the
// companion of its port, user-connectable or not, and no hub of the maker is
// lost to the number of other hubs.
TEST(HubDiscovery, RealTopologies) {
  struct Case {
    const char* what;
    json machine;
    std::string out;
  };
  const Case cases[] = {
      {"a USB 3 hub on hardwired root ports", LaptopWithBoardHub(), "Hub-1 = 0x0412\n"},
      // Windows 7 has no port connector request: its halves cannot be told.
      {"the same on Windows 7", LaptopWithBoardHub("7"), "Hub-1 = 0x0412\nHub-2 = 0x0412\n"},
      {"the maker's chip on another maker's hub's internal port", DockBehindForeignHub(), "Hub-1 = 0x0521\n"},
      {"42 hub devices, the maker's listed last", BenchOfManyHubs(),
       "Hub-1 = 0x0103\nHub-2 = 0x0203\nHub-3 = 0x0303\nHub-4 = 0x0403\n"},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = s.Halvane(c.machine, {"-v"});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.code, 0u) << c.what;
  }
}

// Every root hub is USBROOT(0), so hubs on port 1 of two controllers are at
// the same location: the controllers' paths order them, whichever Windows
// lists first.
TEST(HubDiscovery, HubsOnTwoControllersInEitherEnumerationOrder) {
  for (bool cardFirst : {false, true}) {
    Scenario s;
    ScenarioRun r = s.Halvane(TwoControllerDesktop(cardFirst), {"-v"});
    EXPECT_EQ(r.out, "Hub-1 = 0x0101\nHub-2 = 0x0202\n") << cardFirst;
    EXPECT_EQ(r.code, 0u);
  }
}

// A hub request that times out (121) or is cancelled (995) is sent once
// more after a pause; what still fails and changes the report is said on
// standard error, naming the hub, and a hub of the maker left out fails the
// report. A foreign hub that stalls string 0x80 (ERROR_GEN_FAILURE, as a
// stall comes back from the hub driver) is no hub of the maker: silent.
TEST(HubDiscovery, AFailedRequestThatChangesTheReportIsTold) {
  const json demo = json::parse(ReadFile(std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json"));
  const std::string all = "Hub-1 = 0x0112\nHub-2 = 0x0403\nHub-3 = 0x0521\nHub-4 = 0x0307\n";
  const std::string withoutCardHub = "Hub-1 = 0x0403\nHub-2 = 0x0521\nHub-3 = 0x0307\n";
  const std::string cardHub = "Hub USB\\VID_3C4E&PID_2000\\5&2B8E3A9C&0&3 (3c4e:2000 at location 0103000000000000) ";
  auto fault = [](const char* code, unsigned nth, unsigned times, unsigned error) {
    return json{{"call", "DeviceIoControl"}, {"code", code}, {"nth", nth}, {"times", times}, {"error", error}};
  };
  // The card hub's connection information is the 7th asked for; the first
  // port connector properties are the USB 2 half of Hub-2's.
  struct Case {
    const char* what;
    json fault;
    std::string out, err;
    std::uint32_t code;
    std::size_t pauses;  // of 100 ms, before a request sent again
  } cases[] = {
      {"one time-out", fault("0x22040C", 7, 1, 121), all, "", 0, 1},
      {"one cancel", fault("0x22040C", 7, 1, 995), all, "", 0, 1},
      {"two time-outs", fault("0x22040C", 7, 2, 121), withoutCardHub,
       cardHub + "is not reported: the connection information request failed (error 121: The semaphore timeout "
                 "period has expired); check its cable and power and run Halvane -v again\n",
       0xE0010008, 1},
      {"a device error", fault("0x22040C", 7, 1, 31), withoutCardHub,
       cardHub + "is not reported: the connection information request failed (error 31: A device attached to the "
                 "system is not functioning); check its cable and power and run Halvane -v again\n",
       0xE0010008, 0},
      {"its USB 2 half, whose USB 3 half is reported", fault("0x22040C", 1, 1, 31), all,
       "Hub USB\\VID_3C4E&PID_0610\\5&2B8E3A9C&0&1 (3c4e:0610 at location 0101000000000000) is reported by its "
       "other half only, whose place in the order may differ: the connection information request failed (error 31: "
       "A device attached to the system is not functioning); run Halvane -v again\n",
       0, 0},
      {"a companion port that could not be read", fault("0x220458", 2, 1, 31),
       "Hub-1 = 0x0403\nHub-2 = 0x0112\nHub-3 = 0x0403\nHub-4 = 0x0521\nHub-5 = 0x0307\n",
       "Hub USB\\VID_3C4E&PID_0610\\5&2B8E3A9C&0&1 (3c4e:0610 at location 0101000000000000) may show as two "
       "lines, its USB 2 and USB 3 halves: the port connector properties request failed (error 31: A device "
       "attached to the system is not functioning); run Halvane -v again\n",
       0, 0},
  };
  for (const Case& c : cases) {
    json machine = demo;
    machine["faults"] = json::array({c.fault});
    Scenario s;
    ScenarioRun r = s.Halvane(machine, {"-v"});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    std::size_t pauses = 0;
    for (const json& e : r.Events("sleep")) pauses += e["ms"] == 100;
    EXPECT_EQ(pauses, c.pauses) << c.what;
  }

  // Another maker's hub, listed first: its stall of string 0x80 is its
  // answer; a time-out is told (it may be the maker's chip), but leaves no
  // hub of the maker's vendor id out.
  json foreign = Machine({QvHub("USB\\VID_05E3&PID_0610\\B", 1), QvHub("USB\\VID_3C4E&PID_0610\\A", 2)});
  foreign["devices"][1]["usb"]["strings"].erase("0x80");
  Scenario s;
  ScenarioRun stalled = s.Halvane(foreign, {"-v"});
  EXPECT_EQ(stalled.out, "Hub-1 = 0x0403\n");
  EXPECT_EQ(stalled.err, "");
  EXPECT_EQ(stalled.code, 0u);
  foreign["devices"][1]["usb"]["strings"]["0x80"] = "QV 3.1 Hub";
  foreign["faults"] = json::array({fault("0x220410", 1, 2, 121)});
  ScenarioRun timedOut = s.Halvane(foreign, {"-v"});
  EXPECT_EQ(timedOut.out, "Hub-1 = 0x0403\n");
  EXPECT_EQ(timedOut.err,
            "Hub USB\\VID_05E3&PID_0610\\B (05e3:0610 at location 0101000000000000) is not reported: the string 0x80 "
            "request failed (error 121: The semaphore timeout period has expired); check its cable and power and run "
            "Halvane -v again\n");
  EXPECT_EQ(timedOut.code, 0u);
}

}  // namespace
}  // namespace qvltest
