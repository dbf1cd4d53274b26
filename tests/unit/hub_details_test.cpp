// Reading one hub through its parent: identification, companion path,
// container id and standard strings, and the hubs that are left out.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/hub_details.h"
#include "support/usb_machine.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

// Checks ReadHubDetails on one device at a time, on port 1 of a simulated root hub. A test loads
// the machine, puts the instance id and location into a fresh record, since the read starts from
// these two, and then looks at the filled record. Some tests also compare the printed log, or the
// descriptor requests that the simulated PC noted in its journal. A full read takes in
// identification strings, companion path and container id; a plain one stops at the device
// descriptor.
const char kHub[] = "USB\\VID_3C4E&PID_0610\\5&1";

class HubDetailsTest : public LogTest {
 protected:
  // Loads a root hub with `hub` on port 1 and reads it.
  bool Read(const json& hub, qvl::QvHubInfo& record, bool full = true) {
    // Loading also starts the journal anew, which the index test relies on: it compares the
    // requests of one read at a time.
    qvl::sim::Pc::Get().Load(Machine({hub}));
    std::strcpy(record.instanceId, hub["instanceId"].get<std::string>().c_str());
    record.location = 0x0101000000000000;
    return qvl::ReadHubDetails(record, full);
  }
  // The descriptor requests the hub's parent saw, as wValue.
  std::vector<unsigned> Requests() const {
    std::vector<unsigned> out;
    // wValue holds the descriptor type in its high byte and the index in its low byte, so string
    // 0x81 appears as 0x0381. The journal's order is kept.
    for (const auto& e : qvl::sim::Pc::Get().Journal())
      if (e["ev"] == "hub-request" && e["request"] == "descriptor") out.push_back(e["wValue"].get<unsigned>());
    return out;
  }
};

TEST_F(HubDetailsTest, ReadsTheHubThroughItsParentPort) {
  json hub = QvHub(kHub, 1, 0x0210, 0x0403);
  // Manufacturer and serial number get an index and a string, the product gets neither, so its
  // field is expected to stay empty.
  hub["usb"]["descriptor"]["iManufacturer"] = 1;
  hub["usb"]["descriptor"]["iSerialNumber"] = 3;
  hub["usb"]["strings"]["1"] = "Quarvel";
  hub["usb"]["strings"]["3"] = "SN42";
  hub["usb"]["bos"] = {{"containerId", "{5C3A7E21-9B4D-4F6A-8E12-3D4C5B6A7F80}"}};
  Configure(0x00030005, false, 100, 0);
  qvl::QvHubInfo r;
  testing::internal::CaptureStdout();
  // The result is kept and asserted after the capture has ended: a failing ASSERT returns at once
  // and would leave stdout captured for the tests that follow.
  const bool read = Read(hub, r);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read) << log;
  EXPECT_STREQ(r.basic, "36150A01130005");
  EXPECT_STREQ(r.dynamic, "R110020000");
  EXPECT_STREQ(r.firmware, "QVF1300V04.03.00.0020250612A001");
  EXPECT_STREQ(r.vendor, "V0000000000000000000");
  // Empty because the basic string starts with 3; the index test below shows the extra string 0x8A
  // being read when it starts with 8.
  EXPECT_STREQ(r.project, "");
  EXPECT_EQ(r.descriptor.bcdUSB, 0x0210);
  EXPECT_EQ(r.descriptor.bcdDevice, 0x0403);
  EXPECT_EQ(r.descriptor.bDeviceClass, 9);
  EXPECT_STREQ(r.manufacturer, "Quarvel");
  EXPECT_STREQ(r.product, "");
  EXPECT_STREQ(r.serialNumber, "SN42");
  EXPECT_EQ(r.companionFlag, 1);  // a user-connectable port without companion
  EXPECT_STREQ(r.companionPath, "");
  // The first three groups of a GUID are stored low byte first, so 5C3A7E21 becomes 21 7E 3A 5C;
  // the last eight bytes keep their written order.
  const std::uint8_t id[16] = {0x21, 0x7E, 0x3A, 0x5C, 0x4D, 0x9B, 0x6A, 0x4F,
                               0x8E, 0x12, 0x3D, 0x4C, 0x5B, 0x6A, 0x7F, 0x80};
  EXPECT_EQ(std::memcmp(r.containerId, id, 16), 0);
  // The text is compared whole, wording included. nBytesReturned counts the 12-byte request
  // header, the 2-byte descriptor header and 2 bytes per character: the 14 characters of the basic
  // string give 12 + 2 + 28 = 42. The firmware line shows underscores that the record does not
  // have.
  EXPECT_EQ(log,
            "--Device location port:0101000000000000\n"
            "qvl::GetQVStringDescriptor() success, Port:1, DescIdx:80, nBytesReturned:34\n"
            "qvl::GetQVStringDescriptor() success, Port:1, DescIdx:81, nBytesReturned:42\n"
            "qvl::GetQVStringDescriptor() success, Port:1, DescIdx:82, nBytesReturned:34\n"
            "qvl::GetQVStringDescriptor() success, Port:1, DescIdx:83, nBytesReturned:76\n"
            "qvl::GetQVStringDescriptor() success, Port:1, DescIdx:86, nBytesReturned:54\n"
            "--\tBasic:36150A01130005\n"
            "--\tDanymic:\n"
            "000: 52313130 30323030 30300000 00000000\n"
            "010: 00000000 00000000 00000000 00000000\n"
            "--\tFirmware:QVF1300_V04.03.00.00_20250612A001\n"
            "--\tVendor:V0000000000000000000\n"
            "--\tProject:\n"
            "--\tCompanionPath:\n"
            "--\tContainerID:\n"
            "000: 217e3a5c 4d9b6a4f 8e123d4c 5b6a7f80\n"
            "--\n")
      << log;
}

// What the parent's port says of the companion: a hub soldered on a board or
// inside a dock sits on a port that is not user-connectable, and Windows
// still names the companion there. Only a hub that got no path inherits its
// parent's id.
TEST_F(HubDetailsTest, CompanionPathFromThePortWhetherOrNotUserConnectable) {
  const std::string half = "USB\\VID_3C4E&PID_0620\\5&2";
  struct Case {
    const char* what;
    json port1;  // the root hub's port 1, where the hub is
    const char* windows;
    std::uint8_t flag;
    std::string path;
  };
  const json companion = {{"hub", kRootId}, {"port", 5}};
  // A hub on the companion port gives flag 1 and that hub's path, hardwired or not. Port 6 has no
  // hub, so naming it comes out the same as naming no companion: flag 0 and the parent's id.
  // Windows 7 ends there too, although the machine does describe a companion.
  const Case cases[] = {
      {"user-connectable, with companion", {{"port", 1}, {"companion", companion}}, "10", 1, HubPath(half)},
      {"hardwired, with companion", {{"port", 1}, {"userConnectable", false}, {"companion", companion}}, "10", 1,
       HubPath(half)},
      {"hardwired, no companion", {{"port", 1}, {"userConnectable", false}}, "10", 0, kRootId},
      {"hardwired, nothing on the companion port",
       {{"port", 1}, {"userConnectable", false}, {"companion", {{"hub", kRootId}, {"port", 6}}}}, "10", 0, kRootId},
      {"no port connector request (Windows 7)", {{"port", 1}, {"companion", companion}}, "7", 0, kRootId},
  };
  for (const Case& c : cases) {
    json root = RootHub();
    root["hub"] = {{"ports", {c.port1}}};
    json machine = {{"windows", c.windows}, {"devices", {root, QvHub(kHub, 1), QvHub(half, 5, 0x0320)}}};
    qvl::sim::Pc::Get().Load(machine);
    // A new record per case, so a path left from the case before cannot pass for this one's.
    qvl::QvHubInfo r;
    std::strcpy(r.instanceId, kHub);
    r.location = 0x0101000000000000;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(qvl::ReadHubDetails(r, true)) << c.what;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.companionFlag, c.flag) << c.what;
    EXPECT_EQ(std::string(r.companionPath), c.path) << c.what;
  }
}

TEST_F(HubDetailsTest, IdentificationIndexesFollowBcdUsbAndFormatVersion) {
  struct Case {
    unsigned bcdUSB;
    const char* basic;
    std::vector<unsigned> want;  // the string indexes read, in order
  };
  // The product name at 0x80 is read first. From bcdUSB 0x0300 on, basic and dynamic come from
  // 0x84 and 0x85 instead of 0x81 and 0x82. The first character of basic then decides how far the
  // read goes: 2 ends at 0x83, 3 adds 0x86, and 8 adds 0x8A as well.
  const Case cases[] = {
      {0x0210, "36150A01130005", {0x80, 0x81, 0x82, 0x83, 0x86}},
      {0x0320, "36150A01130005", {0x80, 0x84, 0x85, 0x83, 0x86}},
      {0x0300, "26150A01130005", {0x80, 0x84, 0x85, 0x83}},
      {0x0210, "86150A01130005", {0x80, 0x81, 0x82, 0x83, 0x86, 0x8A}},
  };
  for (const Case& c : cases) {
    json hub = QvHub(kHub, 1, c.bcdUSB);
    // The string has to sit at the index this bcdUSB selects, or its first character would have no
    // effect.
    hub["usb"]["strings"][c.bcdUSB >= 0x0300 ? "0x84" : "0x81"] = c.basic;
    qvl::QvHubInfo r;
    ASSERT_TRUE(Read(hub, r));
    std::vector<unsigned> strings;
    for (unsigned v : Requests())
      if ((v >> 8) == 3) strings.push_back(v & 0xFF);
    EXPECT_EQ(strings, c.want) << std::hex << c.bcdUSB << " " << c.basic;
  }
}

TEST_F(HubDetailsTest, HubsThatAreNotTheMakersOrCannotBeReadAreLeftOut) {
  struct Case {
    const char* what;
    json patch;  // applied to the hub node
  };
  // In a merge patch null removes a key, so that row leaves the hub without string 0x80, while the
  // last row keeps the string but without text. The name rows show that the match is exact in
  // length and in case.
  const Case cases[] = {
      {"no device on the port", {{"usb", {{"connected", false}}}}},
      {"not a hub", {{"usb", {{"isHub", false}}}}},
      {"no product name", {{"usb", {{"strings", {{"0x80", nullptr}}}}}}},
      {"another product", {{"usb", {{"strings", {{"0x80", "QV 3.2 Hub"}}}}}}},
      {"a longer name", {{"usb", {{"strings", {{"0x80", "QV 3.1 Hub2"}}}}}}},
      {"another case", {{"usb", {{"strings", {{"0x80", "qv 3.1 hub"}}}}}}},
      {"a shorter name", {{"usb", {{"strings", {{"0x80", "QV 3.1 Hu"}}}}}}},
      {"an empty name", {{"usb", {{"strings", {{"0x80", json::array({2, 3})}}}}}}},
  };
  for (const Case& c : cases) {
    json hub = QvHub(kHub, 1);
    hub.merge_patch(c.patch);
    qvl::QvHubInfo r;
    EXPECT_FALSE(Read(hub, r)) << c.what;
  }
  // The accepted names, on the same hub without a patch, which shows that the refusals above come
  // from the patches.
  for (const char* name : {"QV 3.0 Hub", "QV 3.1 Hub", "CY 3.1 Hub"}) {
    json hub = QvHub(kHub, 1);
    hub["usb"]["strings"]["0x80"] = name;
    qvl::QvHubInfo r;
    EXPECT_TRUE(Read(hub, r)) << name;
  }
  // The parent cannot be reached.
  for (const char* call : {"CmLocateDevNode", "CmGetParent", "CmGetDeviceId", "OpenDeviceInfo", "CreateFile"}) {
    // The record is filled by hand here because Read builds its own machine, which would have no
    // faults in it.
    json machine = Machine({QvHub(kHub, 1)});
    machine["faults"] = {{{"call", call}, {"error", 5}}};
    qvl::sim::Pc::Get().Load(machine);
    qvl::QvHubInfo r;
    std::strcpy(r.instanceId, kHub);
    r.location = 0x0101000000000000;
    EXPECT_FALSE(qvl::ReadHubDetails(r, true)) << call;
  }
}

TEST_F(HubDetailsTest, DescriptorOnlyForPlainRecords) {
  json device = QvHub(kHub, 1, 0x0201, 0x0102);
  device["usb"]["descriptor"]["bDeviceClass"] = 0x11;
  device["usb"]["isHub"] = false;
  qvl::sim::Pc::Get().Load(Machine({device}));
  qvl::QvDevInfo r;
  std::strcpy(r.instanceId, kHub);
  r.location = 0x0101000000000000;
  // The refusal comes from the record's type. The same device in the same record is read below
  // once a plain read is asked for, although it is no hub.
  EXPECT_FALSE(qvl::ReadHubDetails(r, true));  // a full read needs a hub record
  ASSERT_TRUE(qvl::ReadHubDetails(r, false));
  EXPECT_EQ(r.descriptor.bDeviceClass, 0x11);
  EXPECT_EQ(r.descriptor.bcdDevice, 0x0102);
  // The journal covers both calls, so the refused full read sent no descriptor request either.
  EXPECT_EQ(Requests(), std::vector<unsigned>{});  // nothing but the connection information
}

TEST_F(HubDetailsTest, ContainerIdWalkStaysWithinTheBos) {
  const std::vector<int> id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto with = [](std::vector<int> head, const std::vector<int>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* what;
    std::vector<int> bos;
    bool found;
  };
  // A BOS starts with its length 5, type 15, total length and capability count; a container id
  // capability is 20 bytes, 4 of header and 16 of id. The first row adds up to 5 + 7 + 20 = 32. In
  // the others a length, count or type does not fit the data, and the walk has to end without
  // reading past it; a length of 0 would otherwise never move it forward.
  const Case cases[] = {
      {"after a USB 2.0 extension", with({5, 15, 32, 0, 2, 7, 16, 2, 0, 0, 0, 0, 20, 16, 4, 0}, id), true},
      {"a capability of length 0", with({5, 15, 29, 0, 2, 0, 16, 2, 0, 20, 16, 4, 0}, id), false},
      {"the container id cut off", {5, 15, 12, 0, 1, 20, 16, 4, 0, 1, 2, 3}, false},
      {"more capabilities counted than present", {5, 15, 12, 0, 9, 7, 16, 2, 0, 0, 0, 0}, false},
      {"a BOS length past the end", {200, 15, 5, 0, 1}, false},
      {"a capability length past the end", with({5, 15, 32, 0, 2, 250, 16, 2, 0, 0, 0, 0, 20, 16, 4, 0}, id), false},
      {"not a BOS", with({5, 2, 25, 0, 1, 20, 16, 4, 0}, id), false},
  };
  for (const Case& c : cases) {
    json hub = QvHub(kHub, 1, 0x0320);
    hub["usb"]["bos"] = c.bos;
    qvl::QvHubInfo r;
    // Filled with 0xEE beforehand, so the zeros expected when no id is found must have been
    // written by the read.
    std::memset(r.containerId, 0xEE, sizeof r.containerId);
    // A malformed BOS costs the hub its container id, not its place: the read still succeeds.
    ASSERT_TRUE(Read(hub, r)) << c.what;
    std::vector<int> got(r.containerId, r.containerId + 16);
    EXPECT_EQ(got, c.found ? id : std::vector<int>(16, 0)) << c.what;
  }
}

}  // namespace
}  // namespace qvltest
