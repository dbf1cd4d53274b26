// Hub records, chip profiles and the decoding of a hub's identification in
// its device entry.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/records.h"
#include "settings/hub_ini_setting.h"

namespace qvltest {
namespace {

// A hub record with the given identification; unset text stays empty.
qvl::QvHubInfo Hub(const std::string& basic, const std::string& dynamic = "R", const std::string& vendor = "",
                   std::uint16_t bcdDevice = 0x0403) {
  qvl::QvHubInfo r;
  r.descriptor.bDeviceClass = 9;
  r.descriptor.bcdDevice = bcdDevice;
  std::memcpy(r.basic, basic.data(), basic.size());
  std::memcpy(r.dynamic, dynamic.data(), dynamic.size());
  std::memcpy(r.vendor, vendor.data(), vendor.size());
  return r;
}

std::vector<int> Bytes(const char* field, int from, int to) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i) out.push_back(field[i]);
  return out;
}

TEST(ChipProfile, FamilyRevisionMaskRomAndComponents) {
  struct Case {
    const char* what;
    qvl::QvHubInfo record;
    std::int32_t family, revision;
    bool maskRom;
    std::vector<std::int32_t> components;
  };
  qvl::QvHubInfo invalid = Hub("");
  invalid.basic[0] = static_cast<char>(0xFF);
  qvl::QvHubInfo invalidOld = invalid, invalidLow = invalid, invalidNewer = invalid;
  invalidOld.descriptor.bcdDevice = 0x0401;
  invalidLow.descriptor.bcdDevice = 0x0400;
  invalidNewer.descriptor.bcdDevice = 0x0403;
  qvl::QvHubInfo billboard = Hub("36150A01130005");
  billboard.descriptor.bDeviceClass = 0x11;
  qvl::QvHubInfo otherClass = Hub("36150A01130005");
  otherClass.descriptor.bDeviceClass = 0;
  const Case cases[] = {
      {"billboard class", billboard, 6, 0x7FFFFFFF, false, {1}},
      {"invalidated, 0x0401", invalidOld, 1, 0x7FFFFFFF, true, {0}},
      {"invalidated, 0x0400", invalidLow, 1, 0x7FFFFFFF, true, {0}},
      {"invalidated, 0x0403", invalidNewer, 1, 0x7FFFFFFF, false, {0}},
      {"chip code 6120", Hub("36120A01990005"), 1, 5, false, {0}},
      {"chip code 6140", Hub("36140A01130012", "M"), 1, 12, true, {0}},
      {"QV1300", Hub("36150A01130005"), 2, 5, false, {0}},
      {"QV1100", Hub("36150A01110001"), 0, 1, false, {0}},
      {"QV1900", Hub("96190C03190012"), 3, 12, false, {0, 2}},
      {"QV2000", Hub("36200B01200002"), 4, 2, false, {0, 1, 3, 4}},
      {"QV1500", Hub("36150A01150003", "M"), 5, 3, true, {0, 1, 2}},
      {"unknown model", Hub("36150A01123405"), 7, 5, false, {0}},
      {"not a hub class", otherClass, 7, 0x7FFFFFFF, false, {0}},
  };
  for (const Case& c : cases) {
    const qvl::ChipProfile chip = qvl::ChipProfileOf(c.record);
    EXPECT_EQ(chip.family, c.family) << c.what;
    EXPECT_EQ(chip.revision, c.revision) << c.what;
    EXPECT_EQ(chip.maskRom, c.maskRom) << c.what;
    EXPECT_EQ(std::vector<std::int32_t>(chip.components, chip.components + chip.componentCount), c.components)
        << c.what;
  }
  // A hub-class device that is no hub record has no identification to read.
  qvl::QvDevInfo plain;
  plain.descriptor.bDeviceClass = 9;
  EXPECT_EQ(qvl::ChipProfileOf(plain).family, 7);
}

TEST(HubEntry, OwnsADeepCopyWithItsCompanion) {
  qvl::QvHubInfo r = Hub("36150A01130005");
  std::strcpy(r.instanceId, "USB\\HUB");
  r.companion = new qvl::UsbDevInfo;
  std::strcpy(r.companion->instanceId, "USB\\COMPANION");
  qvl::QvHubInfo assigned;
  assigned = r;
  auto* e = new qvl::DeviceEntry(assigned);
  std::strcpy(r.companion->instanceId, "changed");
  std::strcpy(assigned.companion->instanceId, "changed");
  ASSERT_NE(e->Hub(), nullptr);
  EXPECT_STREQ(e->record->instanceId, "USB\\HUB");
  ASSERT_NE(e->companion, nullptr);
  EXPECT_EQ(e->companion, e->Hub()->companion);
  EXPECT_STREQ(e->companion->instanceId, "USB\\COMPANION");
  EXPECT_EQ(e->basic, e->Hub()->basic);
  EXPECT_EQ(e->componentFlags, 0x1u);  // the QV1300's only component
  for (const auto& slot : e->slots)
    for (std::uint32_t word : slot) EXPECT_EQ(word, 0xFFFFFFFFu);
  qvl::DeviceList list = {e, nullptr};
  qvl::ClearDeviceList(list);
  EXPECT_TRUE(list.empty());
}

TEST(HubEntry, DynamicIdentificationDecodedPerFamily) {
  // QV1300: bytes 1 to 8, and byte 9 (other characters kept) doubled below format 2.
  {
    qvl::DeviceEntry e(Hub("16150A01130005", "R1a-Z5678-"));
    EXPECT_EQ(e.basic[0], 1);
    EXPECT_EQ(Bytes(e.dynamic, 0, 9), (std::vector<int>{'R', 1, 10, 0, 35, 5, 6, 7, 8, 2 * '-'}));
  }
  {
    qvl::DeviceEntry e(Hub("36150A01130005", "R12345678Z"));
    EXPECT_EQ(Bytes(e.dynamic, 9, 9), std::vector<int>{35});
  }
  // Byte 9 is device data and may be any byte: 0xE9 doubles to 0xD2.
  {
    qvl::DeviceEntry e(Hub("16150A01130005", "R11002000\xE9"));
    EXPECT_EQ(static_cast<std::uint8_t>(e.dynamic[9]), 0xD2);
  }
  // QV2000: bytes 1 to 6 and 8 to 11; the vendor identification is cleared;
  // bytes 9 to 11 give the versions of slots 1, 4 and 5 where not 0.
  {
    qvl::DeviceEntry e(Hub("36200B01200002", "R123456-8902Q", "V1111111111111111111"));
    EXPECT_EQ(Bytes(e.dynamic, 0, 12), (std::vector<int>{'R', 1, 2, 3, 4, 5, 6, '-', 8, 9, 0, 2, 'Q'}));
    for (int i = 0; i < 19; ++i) EXPECT_EQ(e.vendor[i], 0) << i;
    EXPECT_EQ(e.slots[1][0], 9u);
    EXPECT_EQ(e.slots[4][0], 0xFFFFFFFFu);  // byte 10 decoded to 0
    EXPECT_EQ(e.slots[5][0], 2u);
    EXPECT_EQ(e.componentFlags, 0x33u);
  }
  // QV1500: bytes 1 to 8, 10, 11 and 14; bytes 12-13 and 15-16 are versions as they are.
  {
    std::string dynamic = "R12345678-10\x34\x12" "1\x78\x56";
    qvl::DeviceEntry e(Hub("36150A01150003", dynamic));
    EXPECT_EQ(Bytes(e.dynamic, 9, 11), (std::vector<int>{'-', 1, 0}));
    EXPECT_EQ(e.slots[1][0], 0xFFFFFFFFu);  // byte 11 is 0
    EXPECT_EQ(e.slots[3][0], 0x5678u);
    EXPECT_EQ(e.componentFlags, 0xBu);
  }
  {
    std::string dynamic = "R12345678-11\x34\x12" "0";
    qvl::DeviceEntry e(Hub("36150A01150003", dynamic));
    EXPECT_EQ(e.slots[1][0], 0x1234u);
    EXPECT_EQ(e.slots[3][0], 0xFFFFFFFFu);
  }
  // Any other family: bytes 1 to 8.
  {
    qvl::DeviceEntry e(Hub("36150A01110001", "R12345678Z"));
    EXPECT_EQ(Bytes(e.dynamic, 1, 9), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 'Z'}));
  }
}

TEST(HubEntry, VendorIdentificationGivesCapabilityFlags) {
  struct Case {
    int byte;  // the vendor byte set (to `value`) in "V000..."; -1 none
    char value;
    std::uint32_t flags;
    const char* basic;
    const char* dynamic;
  };
  const char* kBasic = "36150A01110001";  // QV1100, format 3: component bit 0 only
  const Case cases[] = {
      {-1, 0, 0x01, kBasic, "R"},
      {12, '1', 0x05, kBasic, "R"},
      {12, '2', 0x03, kBasic, "R"},
      {12, '3', 0x07, kBasic, "R"},
      {5, '1', 0x05, kBasic, "R"},
      {9, '1', 0x05, kBasic, "R"},
      {6, '1', 0x05, kBasic, "R"},
      {6, '2', 0x81, kBasic, "R"},
      {3, '1', 0x41, kBasic, "R"},
      {3, '3', 0xC1, kBasic, "R"},
      {14, '1', 0x81, kBasic, "R"},
      {16, '1', 0x41, kBasic, "R"},
      {17, '1', 0x01, kBasic, "R"},  // byte 17 is not decoded: a "1" is no value
      {18, '1', 0x81, kBasic, "R"},
      {3, '3', 0x01, kBasic, "M"},                // mask ROM
      {3, '3', 0x01, "26150A01110001", "R"},      // format 2
      {0, '\0', 0x01, kBasic, "R"},               // no vendor identification
  };
  for (const Case& c : cases) {
    qvl::QvHubInfo r = Hub(c.basic, c.dynamic, "V000000000000000000");
    if (c.byte >= 0) r.vendor[c.byte] = c.value;
    qvl::DeviceEntry e(r);
    EXPECT_EQ(e.componentFlags, c.flags) << "byte " << c.byte << " " << c.basic << " " << c.dynamic;
  }
  // Bytes 2 to 16 and 18 decoded; byte 10 above 6 lowered by 6.
  qvl::DeviceEntry e(Hub(kBasic, "R", "Vx23456789AbcdefgH-J"));
  EXPECT_EQ(Bytes(e.vendor, 0, 18),
            (std::vector<int>{'V', 'x', 2, 3, 4, 5, 6, 7, 8, 9, 4, 11, 12, 13, 14, 15, 16, 'H', 0}));
  // Mask ROM, or an invalidated identification: the vendor identification is cleared.
  qvl::DeviceEntry masked(Hub(kBasic, "M", "V1111111111111111111"));
  qvl::QvHubInfo invalid = Hub("", "R", "V1111111111111111111");
  invalid.basic[0] = static_cast<char>(0xFF);
  qvl::DeviceEntry invalidated(invalid);
  EXPECT_EQ(invalidated.chip->family, 1);
  EXPECT_EQ(invalidated.componentFlags, 0x1u);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(masked.vendor[i], 0) << i;
    EXPECT_EQ(invalidated.vendor[i], 0) << i;
  }
}

TEST(HubEntry, SupportQV3000MarksQV1300AndQV1900) {
  auto& setting = qvl::HubIniSetting::GetInstance();
  setting.SupportQV3000 = 1;
  qvl::DeviceEntry qv1300(Hub("36150A01130005", "R", "V0000000000000000000"));
  qvl::DeviceEntry qv1900old(Hub("26190C03190012", "R", "V0000000000000000000"));
  qvl::DeviceEntry qv1100(Hub("36150A01110001", "R", "V0000000000000000000"));
  setting.SupportQV3000 = 0;
  EXPECT_EQ(qv1300.vendor[12], 1);
  EXPECT_EQ(qv1300.componentFlags, 0x5u);
  EXPECT_EQ(qv1900old.vendor[12], 1);
  EXPECT_EQ(qv1900old.componentFlags, 0x9u);  // format 2: no capability flags
  EXPECT_EQ(qv1100.vendor[12], 0);
}

TEST(HubEntry, ProjectWordsFromFormatEight) {
  struct Case {
    const char* basic;
    const char* project;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"86150A01130005", "", {"", "", ""}},
      {"86150A01130005", "Kestra2", {"Kestra2", "", ""}},
      {"86150A01130005", "Kestra2 Dock", {"Kestra2", "Dock", ""}},
      {"86150A01130005", "Kestra2 Dock Upstream", {"Kestra2", "Dock", ""}},
      {"86150A01130005", "Kestra2 Dock Upstream Hub", {"Kestra2", "Dock", "Upstream"}},
      {"86150A01130005", "A  B C", {"A", "", "B"}},
      {"76150A01130005", "Kestra2 Dock", {"", "", ""}},
  };
  for (const Case& c : cases) {
    qvl::QvHubInfo r = Hub(c.basic);
    std::strcpy(r.project, c.project);
    qvl::DeviceEntry e(r);
    EXPECT_EQ(std::vector<std::string>(e.texts, e.texts + 3), c.texts) << c.project;
  }
}

}  // namespace
}  // namespace qvltest
