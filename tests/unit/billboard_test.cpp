// Billboard enumeration: the interface class by Windows version, the
// acceptance rule, port selection, USB generation and the entries built.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/billboard_enum.h"
#include "support/usb_machine.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

json Billboard(const std::string& id, unsigned port, const char* cls = "usbdevice", unsigned bcdUSB = 0x0201,
               unsigned deviceClass = 0x11) {
  return {{"instanceId", id},
          {"parent", kRootId},
          {"address", port},
          {"locationPaths", {std::string(kRootLocation) + "#USB(" + std::to_string(port) + ")"}},
          {"interfaces", {{{"class", cls}, {"path", "\\\\?\\" + id}}}},
          {"usb",
           {{"descriptor", {{"bcdUSB", bcdUSB}, {"bDeviceClass", deviceClass}, {"bcdDevice", 0x0100 + port}}}}}};
}

class BillboardTest : public LogTest {
 protected:
  void TearDown() override {
    qvl::ClearDeviceList(list);
    LogTest::TearDown();
  }
  // The ports of the entries collected.
  std::vector<unsigned> Collect(const json& machine, std::uint32_t matchMode = 0, std::uint32_t port = 0,
                                std::uint32_t selectionMode = 0) {
    qvl::sim::Pc::Get().Load(machine);
    qvl::ClearDeviceList(list);
    qvl::AcquireRequest request;
    request.deviceType = 1;
    request.matchMode = matchMode;
    request.port = port;
    request.selectionMode = selectionMode;
    qvl::CollectBillboardDevices(request, list);
    std::vector<unsigned> ports;
    for (const auto* e : list) ports.push_back(e->record->descriptor.bcdDevice - 0x0100);
    return ports;
  }
  qvl::DeviceList list;
};

TEST_F(BillboardTest, AcceptedDevicesBecomeBillboardEntries) {
  Configure(0xC0010005, false, 100, 0);
  testing::internal::CaptureStdout();
  const auto ports = Collect(Machine({Billboard("USB\\VID_3C4E&PID_0F01\\7&1", 3),
                                      Billboard("USB\\VID_3C4E&PID_0F02\\7&2", 4),
                                      Billboard("USB\\VID_3C4E&PID_0F01\\7&5", 5, "usbdevice", 0x0201, 0xEF)}));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ports, (std::vector<unsigned>{3, 5}));
  // Interfaces are counted from 0 (the root hub has no USB device interface).
  EXPECT_NE(log.find("qvl::QueryQvBillboardDevice skip 1 InstID=USB\\VID_3C4E&PID_0F02\\7&2\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("qvl::QueryQvBillboardDevice found 2 possible device(s)\n"), std::string::npos) << log;
  ASSERT_EQ(list.size(), 2u);
  const qvl::DeviceEntry& bb = *list[0];
  EXPECT_EQ(bb.Hub(), nullptr);  // a plain device record
  EXPECT_EQ(bb.record->deviceType, 1u);
  EXPECT_EQ(bb.chip->family, 6);
  EXPECT_EQ(bb.componentFlags, 0x2u);
  EXPECT_EQ(bb.slots[1][0], 0x0103u);
  EXPECT_EQ(bb.basic, nullptr);
  // Another device class: family 7, flag bit 0 and no version.
  const qvl::DeviceEntry& other = *list[1];
  EXPECT_EQ(other.chip->family, 7);
  EXPECT_EQ(other.componentFlags, 0x1u);
  for (const auto& slot : other.slots)
    for (std::uint32_t word : slot) EXPECT_EQ(word, 0xFFFFFFFFu);
}

TEST_F(BillboardTest, InterfaceClassByWindowsVersion) {
  const std::vector<json> devices = {Billboard("USB\\VID_3C4E&PID_0F01\\A", 1, "billboard"),
                                     Billboard("USB\\VID_3C4E&PID_0F01\\B", 2, "usbdevice")};
  EXPECT_EQ(Collect(Machine(devices, "10")), std::vector<unsigned>{2});
  EXPECT_EQ(Collect(Machine(devices, "8.1")), std::vector<unsigned>{2});
  EXPECT_EQ(Collect(Machine(devices, "8")), std::vector<unsigned>{1});
  EXPECT_EQ(Collect(Machine(devices, "7")), std::vector<unsigned>{1});
  json unknown = Machine(devices);
  unknown["windows"] = {{"major", 10}, {"rtlGetVersion", false}};
  EXPECT_EQ(Collect(unknown), std::vector<unsigned>{1});
}

TEST_F(BillboardTest, PortSelectionAndUsbGeneration) {
  const json machine = Machine({Billboard("USB\\VID_3C4E&PID_0F01\\A", 1), Billboard("USB\\VID_3C4E&PID_0F01\\B", 3),
                                Billboard("USB\\VID_3C4E&PID_0F01\\C", 4, "usbdevice", 0x0310)});
  EXPECT_EQ(Collect(machine, 2, 3), std::vector<unsigned>{3});
  EXPECT_EQ(Collect(machine, 2, 0), (std::vector<unsigned>{1, 3, 4}));
  EXPECT_EQ(Collect(machine, 0, 3), (std::vector<unsigned>{1, 3, 4}));  // only match mode 2 selects a port
  EXPECT_EQ(Collect(machine, 0, 0, 4), std::vector<unsigned>{4});
  EXPECT_EQ(Collect(machine, 0, 0, 5), (std::vector<unsigned>{1, 3}));
  // A device its hub does not answer for is left out.
  json gone = machine;
  gone["devices"][2]["usb"]["connected"] = false;
  EXPECT_EQ(Collect(gone), (std::vector<unsigned>{1, 4}));
}

}  // namespace
}  // namespace qvltest
