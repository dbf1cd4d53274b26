#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/device_manager.h"
#include "discovery/location.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

qvl::DeviceEntry* Entry(std::uint64_t location) {
  auto* e = new qvl::DeviceEntry;
  e->record = new qvl::QvHubInfo;
  e->record->location = location;
  return e;
}

TEST(DeviceManagerSort, OrdersByUnsignedLocation) {
  qvl::DeviceList list = {Entry(0x0203000000000000), Entry(0x0103020000000000), Entry(0xFF00000000000000),
                          Entry(0x0103010000000000)};
  qvl::QvDeviceManager::SortByLocation(list);
  std::vector<std::uint64_t> got;
  for (auto* e : list) got.push_back(e->record->location);
  EXPECT_EQ(got, (std::vector<std::uint64_t>{0x0103010000000000, 0x0103020000000000, 0x0203000000000000,
                                             0xFF00000000000000}));
  qvl::ClearDeviceList(list);
  EXPECT_TRUE(list.empty());
  qvl::ClearDeviceList(list);  // an empty list stays empty
  EXPECT_TRUE(list.empty());
}

// Every root hub is USBROOT(0): hubs on port 1 of two controllers have equal
// locations, and the controllers' paths decide, whichever came first.
TEST(DeviceManagerSort, EqualLocationsOrderedByController) {
  const char* paths[] = {"PCIROOT(0)#PCI(1400)", "PCIROOT(0)#PCI(0D00)", "PCIROOT(0)#PCI(1C04)#PCI(0000)",
                         "PCIROOT(0)#PCI(1C04)", "PCIROOT(10)#PCI(0000)", "PCIROOT(2)#PCI(0000)", ""};
  const std::vector<std::string> want = {"",
                                         "PCIROOT(0)#PCI(0D00)",
                                         "PCIROOT(0)#PCI(1400)",
                                         "PCIROOT(0)#PCI(1C04)",
                                         "PCIROOT(0)#PCI(1C04)#PCI(0000)",
                                         "PCIROOT(2)#PCI(0000)",
                                         "PCIROOT(10)#PCI(0000)"};
  for (bool reversed : {false, true}) {
    qvl::DeviceList list;
    for (const char* p : paths) {
      list.push_back(Entry(0x0101000000000000));
      std::strcpy(list.back()->record->controllerPath, p);
    }
    list.push_back(Entry(0x0100000000000000));  // a lower location still comes first
    if (reversed) std::reverse(list.begin(), list.end());
    qvl::QvDeviceManager::SortByLocation(list);
    EXPECT_EQ(list.front()->record->location, 0x0100000000000000u);
    std::vector<std::string> got;
    for (std::size_t i = 1; i < list.size(); ++i) got.push_back(list[i]->record->controllerPath);
    EXPECT_EQ(got, want) << reversed;
    qvl::ClearDeviceList(list);
  }
  EXPECT_EQ(qvl::ControllerPath(L"pciroot(0)#pci(1400)#usbroot(0)#usb(3)"), "PCIROOT(0)#PCI(1400)");
  EXPECT_EQ(qvl::ControllerPath(L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS01)"), "");
}

TEST(DeviceEntry, SetComponentIgnoresSlotsPastEight) {
  qvl::DeviceEntry e;
  e.SetComponent(8, 0, 0x1234);
  EXPECT_EQ(e.componentFlags, 0u);
  e.SetComponent(3, 0, 0x0102);
  EXPECT_EQ(e.componentFlags, 0x8u);
  EXPECT_EQ(e.slots[3][1], 0x0102u);
  EXPECT_EQ(e.slots[3][0], 0xFFFFFFFFu);
}

using DeviceManagerTest = LogTest;

TEST_F(DeviceManagerTest, UnknownDeviceTypeEnumeratesNothing) {
  qvl::QvDeviceManager::GetInstance();  // built first: its settings load has messages of its own
  Configure(0x80030005, false, 100, 0);
  qvl::AcquireRequest request;
  request.deviceType = 2;
  qvl::DeviceList list = {Entry(1)};  // emptied first
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvl::QvDeviceManager::GetInstance().AcquireDevice(request, list), 0xE0000100u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "qvl::QvDeviceManager::AcquireDevice AcquireDevice:0\n");
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qvltest
