// Hub enumeration as the device manager runs it: selection modes, the clean-up
// of identifications, component slots and port devices.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/device_manager.h"
#include "discovery/hub_enum.h"
#include "power/power_manager.h"
#include "support/usb_machine.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

// Runs hub collection on simulated PCs and checks the resulting device entries: which hubs get
// one, in what order, and with what cleaned-up identification, companion and component slots. A
// test describes its machine as JSON; Collect loads it and calls CollectHubDevices directly, while
// the selection mode test goes through the device manager. Both fill the fixture's one list, so
// entry pointers taken from it, by Find or by index, are stale once the list is cleared for the
// next collection.
class HubCollectTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // The power manager is one shared instance, so its options are set before each test and not
    // left as an earlier test had them.
    qvl::PowerManagerUsbHub::GetInstance().SetOption(false, false);  // as Halvane runs it
  }
  void TearDown() override {
    // The list holds plain pointers to its entries, so it is emptied through ClearDeviceList and
    // not left to its own destructor.
    qvl::ClearDeviceList(list);
    LogTest::TearDown();
  }
  // The result is the fixture's own list, not a copy: a second call empties what the first one
  // returned.
  qvl::DeviceList& Collect(const json& machine, std::uint32_t selectionMode = 0) {
    qvl::sim::Pc::Get().Load(machine);
    qvl::ClearDeviceList(list);
    qvl::AcquireRequest request;
    request.selectionMode = selectionMode;
    qvl::CollectHubDevices(request, list);
    return list;
  }
  // Compares the whole instance id and gives null when no entry has it, so callers assert on the
  // result before they use it.
  const qvl::DeviceEntry* Find(const std::string& id) const {
    for (const auto* e : list)
      if (id == e->record->instanceId) return e;
    return nullptr;
  }
  qvl::DeviceList list;
};

// A USB 3 hub seen as two halves on root ports 1 and 7, and a USB 2 hub on port 2.
json TwoHubs() {
  json root = RootHub();
  // Ports 1 and 7 name each other, so the companion can be found from whichever half a selection
  // mode keeps.
  root["hub"]["ports"] = {{{"port", 1}, {"companion", {{"hub", kRootId}, {"port", 7}}}},
                          {{"port", 7}, {"companion", {{"hub", kRootId}, {"port", 1}}}}};
  return {{"devices",
           {root, QvHub("USB\\VID_3C4E&PID_0610\\A_HS", 1, 0x0210, 0x0403),
            QvHub("USB\\VID_3C4E&PID_0620\\A_SS", 7, 0x0320, 0x0403),
            QvHub("USB\\VID_3C4E&PID_0610\\B", 2, 0x0200, 0x0101)}}};
}

TEST_F(HubCollectTest, SelectionModes) {
  struct Case {
    std::uint32_t mode;
    std::vector<std::string> ids;  // in the manager's order (by location)
    const char* companion;         // of the USB 3 hub's entry
  };
  // Location order is A_HS (port 1), B (port 2), A_SS (port 7). Modes 0 and 1 keep one half of the
  // USB 3 hub and attach the other as its companion; modes 2 and 3 keep the same entries without
  // the companion. Mode 4 leaves out B as well, and mode 6 lists both halves as entries of their
  // own.
  const Case cases[] = {
      {0, {"B", "A_SS"}, "A_HS"}, {1, {"A_HS", "B"}, "A_SS"}, {2, {"B", "A_SS"}, nullptr},
      {3, {"A_HS", "B"}, nullptr}, {4, {"A_SS"}, nullptr},     {5, {"A_HS", "B"}, nullptr},
      {6, {"A_HS", "B", "A_SS"}, nullptr},
  };
  for (const Case& c : cases) {
    qvl::sim::Pc::Get().Load(TwoHubs());
    qvl::AcquireRequest request;
    request.componentIndex = 8;
    request.selectionMode = c.mode;
    request.matchMode = 1;
    qvl::ClearDeviceList(list);
    ASSERT_EQ(qvl::QvDeviceManager::GetInstance().AcquireDevice(request, list), 0u) << c.mode;
    std::vector<std::string> ids;
    const qvl::DeviceEntry* usb3 = nullptr;
    for (const auto* e : list) {
      const std::string id = e->record->instanceId;
      ids.push_back(id.substr(id.rfind('\\') + 1));
      // In mode 6 both halves match, and the later one, A_SS, is the entry whose companion is
      // checked.
      if (ids.back() != "B") usb3 = e;
    }
    EXPECT_EQ(ids, c.ids) << "mode " << c.mode;
    ASSERT_NE(usb3, nullptr);
    if (c.companion) {
      ASSERT_NE(usb3->companion, nullptr) << "mode " << c.mode;
      // The 22 characters skipped are the prefix up to the second backslash, as in
      // USB\VID_3C4E&PID_0610\, which leaves A_HS or A_SS.
      EXPECT_EQ(std::string(usb3->companion->instanceId).substr(22), c.companion) << "mode " << c.mode;
    } else {
      EXPECT_EQ(usb3->companion, nullptr) << "mode " << c.mode;
    }
  }
}

TEST_F(HubCollectTest, IdentificationCleanUpAndDeviceTypes) {
  struct Case {
    const char* what;
    const char* basic;
    const char* dynamic;
    const char* firmware;
    const char* vendor;
    std::uint32_t deviceType;
    std::int32_t family;
  };
  // The row with USB in its vendor string also carries the 1 that makes the type 5 in the next
  // row, yet its type stays 0: a string that is cleared no longer counts for the type. The two
  // 6180 rows differ in the dynamic string alone, M1 giving type 5 and R1 type 0.
  const Case cases[] = {
      {"plain", "36150A01130005", "R1", "QVF", "V000000000000000000", 0, 2},
      {"USB in basic", "3USB0A01130005", "R1", "QVF", "V000000000000000000", 0, 1},
      {"USB in dynamic", "36150A01130005", "USB", "QVF", "V000000000000000000", 0, 2},
      {"USB in firmware", "36150A01130005", "R1", "xUSB", "V000000000000000000", 0, 2},
      {"USB in vendor", "36150A01130005", "R1", "QVF", "V00000000000000100USB", 0, 2},
      {"vendor byte 15", "36150A01130005", "R1", "QVF", "V000000000000001000", 5, 2},
      {"6180 variant in mask ROM", "36180103130005", "M1", "QVF", "V000000000000000000", 5, 2},
      {"6180 variant running", "36180103130005", "R1", "QVF", "V000000000000000000", 0, 2},
      {"6160 variant", "36160607130005", "R1", "QVF", "V000000000000000000", 0, 2},
  };
  for (const Case& c : cases) {
    json hub = QvHub("USB\\VID_3C4E&PID_0610\\H", 1, 0x0210, 0x0401);
    hub["usb"]["strings"]["0x81"] = c.basic;
    hub["usb"]["strings"]["0x82"] = c.dynamic;
    hub["usb"]["strings"]["0x83"] = c.firmware;
    hub["usb"]["strings"]["0x86"] = c.vendor;
    ASSERT_EQ(Collect(Machine({hub})).size(), 1u) << c.what;
    const qvl::DeviceEntry& e = *list[0];
    const qvl::QvHubInfo& r = *e.Hub();
    EXPECT_EQ(r.deviceType, c.deviceType) << c.what;
    EXPECT_EQ(e.chip->family, c.family) << c.what;
    const std::string what = c.what;
    if (what == "USB in basic") {
      // Plain char may be signed, in which case 0xFF would compare as -1 without the cast.
      EXPECT_EQ(static_cast<unsigned char>(r.basic[0]), 0xFF);
      EXPECT_EQ(std::string(r.basic + 1, 63), std::string(63, '\0'));
      EXPECT_TRUE(e.chip->maskRom);  // bcdDevice 0x0401
    }
    if (what == "USB in dynamic") {
      EXPECT_EQ(r.dynamic[0], 0);
    }
    if (what == "USB in firmware") {
      EXPECT_EQ(r.firmware[0], 0);
    }
    if (what == "USB in vendor") {
      EXPECT_EQ(r.vendor[0], 0);
    }
    if (what == "6160 variant") {
      // The identification read was 36160607130005. Byte 5 has gone from 6 to 9 and byte 12 from 0
      // to 2; byte 0 is left out of the comparison.
      EXPECT_EQ(std::string(r.basic + 1, 13), "6160907130025");
    }
  }
  // A basic identification that comes back empty drops the hub.
  json hub = QvHub("USB\\VID_3C4E&PID_0610\\H", 1);
  // Length 2 and type 3 make a string descriptor that is all header and no text. Unlike a basic
  // string containing USB, which is overwritten but keeps its entry, this one leaves no entry.
  hub["usb"]["strings"]["0x81"] = json::array({2, 3});
  EXPECT_TRUE(Collect(Machine({hub})).empty());
}

TEST_F(HubCollectTest, HubVersionAndPortDevices) {
  const std::string qv2000 = "USB\\VID_3C4E&PID_2000\\Q";
  json hub = QvHub(qv2000, 3, 0x0210, 0x0112);
  hub["usb"]["strings"]["0x81"] = "36200B01200002";
  hub["usb"]["strings"]["0x82"] = "R10000100123";
  const std::string where = std::string(kRootLocation) + "#USB(3)";
  auto port = [&](unsigned number, const char* text, unsigned bcdDevice) {
    json d = {{"instanceId", "USB\\VID_3C4E&PID_2001\\P" + std::to_string(number)},
              {"parent", qv2000},
              {"address", number},
              {"usb", {{"descriptor", {{"bcdDevice", bcdDevice}}}, {"strings", {{"0x88", text}}}}}};
    return d;
  };
  json masked = QvHub("USB\\VID_3C4E&PID_0610\\M", 5, 0x0210, 0x0401);
  masked["usb"]["strings"]["0x82"] = "M";
  // The first two texts show that a space or a dash may follow QVL5200 and that more text may
  // follow SD. The other three must not match; their 0x0999 would show up in a slot if one did.
  Collect(Machine({hub, port(1, "QVL5200 SD Reader", 0x0105), port(2, "QVL5200-SC", 0x0203),
                   port(3, "QVL5200 XY", 0x0999), port(4, "QVL5201 SD", 0x0999), port(5, "QVL5200S", 0x0999),
                   masked}));
  // Two hubs, two entries: the port devices fill slots of their hub's entry and get none of their
  // own.
  ASSERT_EQ(list.size(), 2u);
  const qvl::DeviceEntry* q = Find(qv2000);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->chip->family, 4);
  // One bit per filled slot: 0x33 is bits 0, 1, 4 and 5, the slots checked below.
  EXPECT_EQ(q->componentFlags, 0x33u);
  EXPECT_EQ(q->slots[0][0], 0x0112u);
  EXPECT_EQ(q->slots[1][0], 1u);       // from the dynamic identification
  EXPECT_EQ(q->slots[4][0], 0x0105u);  // the SD port device
  EXPECT_EQ(q->slots[5][0], 0x0203u);  // the SC port device
  // A hub in mask ROM: slot 0 gets 0, while its record keeps its bcdDevice.
  const qvl::DeviceEntry* m = Find("USB\\VID_3C4E&PID_0610\\M");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->slots[0][0], 0u);
  EXPECT_EQ(m->record->descriptor.bcdDevice, 0x0401);
  EXPECT_EQ(m->componentFlags, 0x1u);

  // Port strings only count on a QV2000; at most 8 port devices are taken.
  std::vector<json> devices = {hub};
  // Twelve ports leave room for the ten port devices, more than are taken.
  devices[0]["hub"] = {{"portCount", 12}};
  for (unsigned i = 1; i <= 10; ++i) devices.push_back(port(i, i % 2 ? "QVL5200 SD" : "QVL5200 SC", 0x0100 + i));
  Collect(Machine(devices));
  ASSERT_EQ(list.size(), 1u);
  // Odd ports are SD and even ones SC, and a later device replaces an earlier one in its slot. Of
  // the first eight, port 7 is the last SD and port 8 the last SC; without the limit the values
  // would be 0x0109 and 0x010A.
  EXPECT_EQ(list[0]->slots[4][0], 0x0107u);
  EXPECT_EQ(list[0]->slots[5][0], 0x0108u);
}

// No fixed number of records runs out: every one of 40 hubs is collected.
TEST_F(HubCollectTest, MoreThanThirtyTwoHubs) {
  std::vector<json> hubs;
  for (unsigned i = 1; i <= 40; ++i) hubs.push_back(QvHub("USB\\VID_3C4E&PID_0610\\H" + std::to_string(i), i, 0x0210, i));
  Collect(Machine(hubs));
  ASSERT_EQ(list.size(), 40u);
  // bcdDevice holds the port number, so this also checks the order: sorted by instance id text, H9
  // would come last.
  EXPECT_EQ(list.back()->record->descriptor.bcdDevice, 40);
}

}  // namespace
}  // namespace qvltest
