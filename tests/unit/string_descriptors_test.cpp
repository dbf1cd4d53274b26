// Descriptors read through the parent hub, against the simulated hub,
// including devices that answer with malformed descriptors.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "access/string_descriptors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/usb_machine.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

const char kDevice[] = "USB\\VID_3C4E&PID_0610\\5&1";
const char kOther[] = "USB\\VID_3C4E&PID_0620\\5&2";

json Utf16Descriptor(std::uint8_t bLength, std::uint8_t type, const std::string& chars) {
  json d = {bLength, type};
  for (char c : chars) d.push_back(static_cast<unsigned char>(c)), d.push_back(0);
  return d;
}

class StringDescriptorTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    json device = QvHub(kDevice, 1);
    json& s = device["usb"]["strings"];
    s["1"] = "Quarvel";
    s["0x90"] = {2, 3};
    s["0x91"] = Utf16Descriptor(10, 3, "ABCD");
    s["0x92"] = Utf16Descriptor(0, 3, "AB");
    s["0x93"] = json::array({7, 3, 'A', 0, 'B', 0, 'C'});          // odd: two whole characters
    s["0x94"] = Utf16Descriptor(40, 3, "AB");                      // claims more than came back
    s["0x95"] = Utf16Descriptor(6, 1, "AB");                       // not a string descriptor
    s["0x96"] = Utf16Descriptor(255, 3, std::string(126, 'Z'));    // longer than the 64-byte read
    s["0x97"] = json::array({8, 3, 'A', 0, 0, 0, 'C', 0});         // a NUL among the characters
    s["0x98"] = json::array({40, 3});                              // claims characters, none came back
    json other = QvHub(kOther, 2, 0x0320);
    json root = RootHub();
    root["hub"]["portCount"] = 16;
    root["hub"]["ports"] = {
        {{"port", 1}, {"companion", {{"hub", kRootId}, {"port", 2}}}},
        {{"port", 2}, {"userConnectable", false}},
        {{"port", 3}, {"companion", {{"link", "USB#NOT_THERE"}, {"port", 1}}}},
        {{"port", 4}, {"companion", {{"hub", kRootId}, {"port", 2}}}, {"actualLength", 10}},
        {{"port", 5}, {"companion", {{"hub", kRootId}, {"port", 6}}}},
        {{"port", 6}, {"nodeName", std::string(300, 'N')}},
        {{"port", 8}, {"companion", {{"hub", kRootId}, {"port", 2}}}, {"actualLength", 0xFFFF}},
    };
    qvl::sim::Pc::Get().Load({{"devices", {root, device, other}}});
    ASSERT_EQ(qvl::plat::Fs().CreateFile(qvl::plat::Sys().AnsiToWide(HubPath(kRootId)), 0xC0000000u, 3, 3, 0, hub),
              0u);
  }
  void TearDown() override {
    qvl::plat::Fs().CloseHandle(hub);
    LogTest::TearDown();
  }
  qvl::plat::Handle hub = qvl::plat::kInvalidHandle;
};

TEST_F(StringDescriptorTest, IdentificationStringsAreReadWithinWhatCameBack) {
  struct Case {
    std::uint8_t index;
    bool ok;
    std::string text;  // the 64 bytes after a successful read, up to the trailing zeros
  };
  const Case cases[] = {
      {0x80, true, "QV 3.1 Hub"},
      {0x90, false, ""},  // bLength 2: no characters (the field is cleared)
      {0x91, true, "ABCD"},
      {0x92, false, ""},  // bLength 0
      {0x93, true, "AB"},
      {0x94, true, "AB"},
      {0x96, true, std::string(31, 'Z')},
      {0x97, true, std::string("A\0C", 3)},
      {0x98, false, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(qvl::GetQVStringDescriptor(hub, 1, c.index, out), c.ok) << std::hex << int(c.index);
    EXPECT_EQ(std::string(out, c.text.size()), c.text) << std::hex << int(c.index);
    for (std::size_t i = c.text.size(); i < sizeof out; ++i) ASSERT_EQ(out[i], 0) << std::hex << int(c.index);
  }
}

TEST_F(StringDescriptorTest, IdentificationReadFailuresLeaveTheFieldAndSayWhy) {
  Configure(0x80020005, false, 100, 0);
  const struct {
    std::uint8_t index;
    unsigned port;
    const char* message;
  } cases[] = {
      {0x95, 1, "qvl::GetQVStringDescriptor() bDescriptorType != USB_STRING_DESCRIPTOR_TYPE\n"},
      {0x99, 1, "qvl::GetQVStringDescriptor() Send IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION failed.\n"},
      {0x80, 7, "qvl::GetQVStringDescriptor() Send IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION failed.\n"},
  };
  for (const auto& c : cases) {
    char out[64] = "previous";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(qvl::GetQVStringDescriptor(hub, c.port, c.index, out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_STREQ(out, "previous");
  }
  char out[64];
  testing::internal::CaptureStdout();
  EXPECT_TRUE(qvl::GetQVStringDescriptor(hub, 1, 0x91, out));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "qvl::GetQVStringDescriptor() success, Port:1, DescIdx:91, nBytesReturned:22\n");
  // Each read waits 5 ms for the hub.
  EXPECT_EQ(qvl::sim::Pc::Get().Journal().back()["ev"], "sleep");
  EXPECT_EQ(qvl::sim::Pc::Get().Journal().back()["ms"], 5);
}

TEST_F(StringDescriptorTest, StandardStringText) {
  char out[255];
  ASSERT_TRUE(qvl::GetStringDescriptorText(hub, 1, 1, out));
  EXPECT_STREQ(out, "Quarvel");
  ASSERT_TRUE(qvl::GetStringDescriptorText(hub, 1, 0x96, out));
  EXPECT_EQ(std::string(out), std::string(126, 'Z'));
  ASSERT_TRUE(qvl::GetStringDescriptorText(hub, 1, 0x94, out));
  EXPECT_STREQ(out, "AB");
  std::strcpy(out, "kept");
  EXPECT_FALSE(qvl::GetStringDescriptorText(hub, 1, 0x90, out));
  EXPECT_FALSE(qvl::GetStringDescriptorText(hub, 1, 0x92, out));
  EXPECT_FALSE(qvl::GetStringDescriptorText(hub, 1, 0x95, out));
  EXPECT_FALSE(qvl::GetStringDescriptorText(hub, 1, 0x98, out));
  EXPECT_FALSE(qvl::GetStringDescriptorText(hub, 1, 0x99, out));
  EXPECT_STREQ(out, "kept");
}

TEST_F(StringDescriptorTest, CompanionPortPath) {
  char out[260];
  // The companion port's device, by its lower-cased name.
  std::strcpy(out, "unchanged");
  EXPECT_TRUE(qvl::GetCompanionPortPath(hub, 1, out));
  EXPECT_EQ(std::string(out), HubPath(kOther));
  // No companion: the user-connectable bit, and out as it was.
  std::strcpy(out, "unchanged");
  EXPECT_FALSE(qvl::GetCompanionPortPath(hub, 2, out));
  EXPECT_STREQ(out, "unchanged");
  EXPECT_TRUE(qvl::GetCompanionPortPath(hub, 7, out));
  EXPECT_STREQ(out, "unchanged");
  // A companion hub that cannot be opened, or properties too short to hold
  // their own fields or longer than any link name: the bit alone.
  EXPECT_TRUE(qvl::GetCompanionPortPath(hub, 3, out));
  EXPECT_TRUE(qvl::GetCompanionPortPath(hub, 4, out));
  EXPECT_TRUE(qvl::GetCompanionPortPath(hub, 8, out));
  EXPECT_STREQ(out, "unchanged");
  // A node name longer than its buffer, without terminator: 260 characters
  // at most are taken, and the path is cut to its field.
  EXPECT_TRUE(qvl::GetCompanionPortPath(hub, 5, out));
  EXPECT_EQ(std::string(out), "\\\\?\\" + std::string(255, 'n'));
  // A port the hub does not have.
  EXPECT_FALSE(qvl::GetCompanionPortPath(hub, 40, out));
}

TEST_F(StringDescriptorTest, BosDescriptorMustStayTheSameBetweenReads) {
  auto bos = [&](const json& value) {
    json machine = {{"devices", {RootHub(), QvHub(kDevice, 1)}}};
    if (!value.is_null()) machine["devices"][1]["usb"]["bos"] = value;
    qvl::sim::Pc::Get().Load(machine);
    qvl::plat::Fs().CreateFile(qvl::plat::Sys().AnsiToWide(HubPath(kRootId)), 0xC0000000u, 3, 3, 0, hub);
    return qvl::GetBosDescriptor(hub, 1);
  };
  const json good = {{"containerId", "{5C3A7E21-9B4D-4F6A-8E12-3D4C5B6A7F80}"}};
  auto whole = bos(good);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->DataLength(), 42u);
  EXPECT_EQ(whole->Data()[1], 0x0F);
  EXPECT_EQ(whole->Data()[42 - 16], 0x21);  // the container id, little-endian first field

  EXPECT_FALSE(bos({{"reads", {good, {5, 15, 12, 0, 1, 7, 16, 2, 0, 0, 0, 0}}}}));  // wTotalLength changed
  EXPECT_FALSE(bos(json::array({5, 15, 4, 0, 0})));                                   // shorter than itself
  EXPECT_FALSE(bos(json::array({5, 15, 40, 0, 1, 7, 16, 2, 0, 0, 0, 0})));           // less came back
  EXPECT_FALSE(bos(json::array({5, 15})));
  EXPECT_FALSE(bos(nullptr) || qvl::GetBosDescriptor(hub, 9));                      // stalled; no device
}

}  // namespace
}  // namespace qvltest
