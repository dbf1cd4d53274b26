// Finding the maker's hubs among the hub interfaces, and their locations.
#include <gtest/gtest.h>

#include "discovery/hub_enum.h"
#include "discovery/location.h"
#include "simpc/pc.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

using nlohmann::json;

TEST(LocationPath, ParsesHopsAndAddresses) {
  struct Case {
    const wchar_t* text;
    std::uint64_t addresses, want;
  };
  const Case cases[] = {
      {L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)", 0, 0x0103020000000000},
      {L"pciroot(0)#pci(1400)#usbroot(1)#usb(4)", 0, 0x0204000000000000},
      {L"PCIROOT(0)#PCI(1400)#USBROOT(0)", 0x0302, 0x0102030000000000},  // addresses fill in below, lowest first
      {L"PCIROOT(0)#USBROOT(0)#USB(X)#USB(5)", 0, 0x0100050000000000},  // a hop without a number still moves on
      {L"PCIROOT(0)#USBROOT(0)#USB(99999999999999999999)", 0, 0x01FF000000000000},  // kept to one byte
      {L"PCIROOT(0)#USBROOT(0)#USB(1)#USB(2)#USB(3)#USB(4)#USB(5)#USB(6)#USB(7)#USB(8)#USB(9)", 0x55,
       0x0101020304050607},  // eight hops at most; no room left for addresses
      {L"garbage", 0, 0},
      {L"", 0x0201, 0x0102000000000000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qvl::ParseLocationPath(c.text, 0, c.addresses), c.want) << std::string(c.text, c.text + wcslen(c.text));
  EXPECT_EQ(qvl::PortOfLocation(0x0103020000000000), 2u);
  EXPECT_EQ(qvl::PortOfLocation(0), 0u);
}

json Hub(const std::string& id, const std::string& parent, json extra = json::object()) {
  json d = {{"instanceId", id},
            {"parent", parent},
            {"interfaces", {{{"class", "hub"}, {"path", "\\\\?\\" + id + "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"}}}}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

const json kRoot = {{"instanceId", "USB\\ROOT_HUB30\\4&1"},
                    {"locationPaths", {"PCIROOT(0)#PCI(1400)#USBROOT(0)"}},
                    {"interfaces", {{{"class", "hub"}, {"path", "\\\\?\\root"}}}}};

using HubQueryTest = LogTest;

TEST_F(HubQueryTest, SkipListAndLocations) {
  json devices = json::array({kRoot});
  devices.push_back(Hub("USB\\VID_8087&PID_8001\\5&1", "USB\\ROOT_HUB30\\4&1"));
  devices.push_back(Hub("USB\\VID_2109&PID_0817\\5&2", "USB\\ROOT_HUB30\\4&1"));
  devices.push_back(Hub("USB\\VID_2109&PID_2210\\5&3", "USB\\ROOT_HUB30\\4&1",
                        {{"locationPaths", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)"}}}));
  devices.push_back(Hub("USB\\VID_050D&PID_0307\\5&4", "USB\\ROOT_HUB30\\4&1"));
  devices.push_back(Hub("USB\\VID_3C4E&PID_0608\\5&5", "USB\\ROOT_HUB30\\4&1"));
  devices.push_back(Hub("USB\\VID_3C4E&PID_0610\\5&6", "USB\\ROOT_HUB30\\4&1",
                        {{"locationPaths", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}}}));
  // No location paths: the address chain up to a parent that has them.
  devices.push_back(Hub("USB\\VID_3C4E&PID_0620\\6&7", "USB\\VID_3C4E&PID_0610\\5&6", {{"address", 2}}));
  // A long location path: the buffer grows.
  std::string longPath = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)";
  while (longPath.size() < 300) longPath += "#PCI(0000)";
  devices.push_back(Hub("USB\\VID_3C4E&PID_0630\\5&8", "USB\\ROOT_HUB30\\4&1", {{"locationPaths", {longPath}}}));
  qvl::sim::Pc::Get().Load({{"devices", devices}});
  Configure(0xC0010005, false, 100, 0);

  std::vector<qvl::QvHubInfo> records;
  testing::internal::CaptureStdout();
  const int n = qvl::QueryQvHubDevice(records);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(n, 4) << log;
  EXPECT_STREQ(records[0].instanceId, "USB\\VID_2109&PID_2210\\5&3");
  EXPECT_EQ(records[0].location, 0x0101000000000000u);
  EXPECT_STREQ(records[1].instanceId, "USB\\VID_3C4E&PID_0610\\5&6");
  EXPECT_EQ(records[1].location, 0x0103000000000000u);
  EXPECT_STREQ(records[1].interfacePath, "\\\\?\\USB\\VID_3C4E&PID_0610\\5&6#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  EXPECT_EQ(records[1].deviceType, 0u);
  EXPECT_EQ(records[2].location, 0x0103020000000000u);
  EXPECT_EQ(records[3].location, 0x0104000000000000u);
  EXPECT_NE(log.find("qvl::QueryQvHubDevice skip 1 InstID=USB\\ROOT_HUB30\\4&1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("skip 2 InstID=USB\\VID_8087"), std::string::npos);
  EXPECT_NE(log.find("skip 3 InstID=USB\\VID_2109&PID_0817"), std::string::npos);
  EXPECT_NE(log.find("skip 5 InstID=USB\\VID_050D"), std::string::npos);
  EXPECT_NE(log.find("skip 6 InstID=USB\\VID_3C4E&PID_0608"), std::string::npos);
  EXPECT_NE(log.find("qvl::QueryQvHubDevice GetDeviceRegistryProperty 8 path failed(0x08D), "
                     "InstID=USB\\VID_3C4E&PID_0620\\6&7\n"),
            std::string::npos)
      << log;
}

// Which hubs are the maker's only their strings tell, so every hub is listed:
// 40 hubs of which three cannot be read.
TEST_F(HubQueryTest, EveryHubListedAndFailedStepsSkipped) {
  json devices = json::array({kRoot});
  for (int i = 0; i < 40; ++i)
    devices.push_back(Hub("USB\\VID_3C4E&PID_0610\\7&" + std::to_string(i), "USB\\ROOT_HUB30\\4&1",
                          {{"locationPaths", {"PCIROOT(0)#USBROOT(0)#USB(" + std::to_string(i + 1) + ")"}}}));
  json machine = {{"devices", devices},
                  {"faults",
                   {{{"call", "EnumDeviceInterfaces"}, {"nth", 3}, {"error", 31}},
                    {{"call", "GetDeviceInstanceId"}, {"nth", 4}, {"error", 31}},
                    {{"call", "GetDeviceRegistryProperty"}, {"nth", 5}, {"error", 5}}}}};
  qvl::sim::Pc::Get().Load(machine);
  std::vector<qvl::QvHubInfo> records(3);  // what was in it is replaced
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvl::QueryQvHubDevice(records), 37);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(records.size(), 37u);
  // Hub 1 failed to enumerate, hub 3 had no instance id (the root took the
  // first), hub 6's location read failed (the 5th read): each is passed over.
  const char* want[] = {"7&0", "7&2", "7&4", "7&5", "7&7"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(std::string(records[i].instanceId), std::string("USB\\VID_3C4E&PID_0610\\") + want[i]);
  EXPECT_STREQ(records[36].instanceId, "USB\\VID_3C4E&PID_0610\\7&39");

  // No device information set at all: nothing found.
  qvl::sim::Pc::Get().Load({{"devices", devices}, {"faults", {{{"call", "GetClassDevs"}, {"error", 8}}}}});
  EXPECT_EQ(qvl::QueryQvHubDevice(records), 0);
  EXPECT_TRUE(records.empty());
}

TEST_F(HubQueryTest, FailingReadsNeitherOverrunNorLoop) {
  json devices = json::array({kRoot});
  for (int i = 0; i < 3; ++i)
    devices.push_back(Hub("USB\\VID_3C4E&PID_0610\\8&" + std::to_string(i), "USB\\ROOT_HUB30\\4&1",
                          {{"locationPaths", {"PCIROOT(0)#USBROOT(0)#USB(" + std::to_string(i + 1) + ")"}}}));
  std::vector<qvl::QvHubInfo> records;
  testing::internal::CaptureStdout();
  // The first location read fails for want of room and asks for none: that hub
  // is passed over, and the next one's read still fits its buffer.
  qvl::sim::Pc::Get().Load(
      {{"devices", devices},
       {"faults", {{{"call", "GetDeviceRegistryProperty"}, {"nth", 1}, {"times", 1}, {"error", 122}}}}});
  ASSERT_EQ(qvl::QueryQvHubDevice(records), 2);
  EXPECT_EQ(records[0].location, 0x0102000000000000u);
  EXPECT_EQ(records[1].location, 0x0103000000000000u);
  // Location paths longer than any device has are not read: that hub is
  // passed over.
  json longPaths = devices;
  longPaths[1]["locationPaths"] = {"PCIROOT(0)#USBROOT(0)#USB(1)" + std::string(40000, '#')};
  qvl::sim::Pc::Get().Load({{"devices", longPaths}});
  ASSERT_EQ(qvl::QueryQvHubDevice(records), 2);
  EXPECT_STREQ(records[0].instanceId, "USB\\VID_3C4E&PID_0610\\8&1");
  // A set that never stops failing to give its next interface is given up on.
  qvl::sim::Pc::Get().Load(
      {{"devices", devices},
       {"faults", {{{"call", "EnumDeviceInterfaces"}, {"nth", 1}, {"times", 0xFFFFFFFFu}, {"error", 31}}}}});
  EXPECT_EQ(qvl::QueryQvHubDevice(records), 0);
  EXPECT_EQ(qvl::sim::Pc::Get().Calls("EnumDeviceInterfaces"), 4096u);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace qvltest
