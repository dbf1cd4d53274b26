/*
 * Checks how a target list, an ini text with numbered Dev sections, becomes groups of entries and
 * how those groups pick devices out of a device list. The parsing tests read one section from
 * memory, while the loading tests write real files and look at the groups that result. The
 * matching tests build hub entries by hand and compare them with single entries first, then run
 * the whole path from file to sorted lists. The fixtures share one simulated PC, so they load or
 * reset it before using it.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "support/process.h"
#include "targets/ini_reader.h"
#include "targets/target_device_checker.h"

namespace qvltest {
namespace {

using qvl::DeviceEntry;
using qvl::DeviceList;
using qvl::TargetDeviceEntry;

// Puts `keys` under a [Dev1] header and parses that one section, with no file involved. The
// section is fetched as "dev1", so section names are found whatever their case. The joined text is
// a temporary, so the reader has to be done with it when its constructor returns.
TargetDeviceEntry Read(const std::string& keys) {
  qvl::IniReader reader(std::string_view("[Dev1]\n" + keys), false);
  return qvl::ReadTargetDeviceEntry(reader.Document().GetSection("dev1"));
}

// One section with every key set, mixing key spellings (DEVIDX) and number forms to show that both
// are accepted.
TEST(TargetDeviceList, ReadsEachKey) {
  TargetDeviceEntry e = Read(
      "GroupId=-1\nDEVIDX=0x1\nChipId=QV1500\nPortLocation=0x0201\nFwAvailable=hub,ipd\nVID=12345\n"
      "PID=0610,0620\nRev=0x0401\nManufacturer=Quarvel\nProduct=first,second,third\nToolVersion=0x108\n"
      "MaskString=ABCDEFGHIJKLM\nRunningString=short\nVendorString=1Az-\nProjectString=PRJ\nExtendFwType=epd mcu\n");
  EXPECT_EQ(e.GroupId, -1);
  EXPECT_EQ(e.DevIdx, 1);
  EXPECT_EQ(e.ChipId, 5u);
  EXPECT_EQ(e.PortLocation, 0x0201u);
  // The mask covers the low bytes of the location up to its first zero byte: 0x0201 has two,
  // giving 0xFFFF. In the next test 0x20001 gives 0xFF, and 0x0200, whose lowest byte is zero,
  // gives 0.
  EXPECT_EQ(e.PortMask, 0xFFFFu);
  // One bit per component name: hub is 0x01 and ipd is 0x02.
  EXPECT_EQ(e.FwAvailable, 0x03u);
  EXPECT_EQ(e.Vid, 0x2345);  // only the low 16 bits
  EXPECT_EQ(e.Pid[0], 0x0610);
  EXPECT_EQ(e.Pid[1], 0x0620);
  EXPECT_EQ(e.Rev, 0x0401);
  EXPECT_STREQ(e.Manufacturer, "Quarvel");
  EXPECT_STREQ(e.Product[0], "first");
  // An entry holds two product names; the third in the list is dropped.
  EXPECT_STREQ(e.Product[1], "second");
  // Only the low 8 bits are kept, so 0x108 becomes 0x08.
  EXPECT_EQ(e.ToolVersion, 0x08);
  EXPECT_EQ(std::string(e.MaskString, 13), "ABCDEFGHIJKLM");
  EXPECT_EQ(e.RunningString[0], 0);  // not 13 characters: ignored
  EXPECT_EQ(e.VendorStringLength, 4);
  // Vendor characters are stored as numbers: digits as 0 to 9, letters of either case as 10 to 35,
  // and the hyphen as 0. The hyphen still counts towards the length of 4.
  EXPECT_EQ(std::vector<int>(e.VendorString, e.VendorString + 4), (std::vector<int>{1, 10, 35, 0}));
  EXPECT_EQ(e.ProjectStringLength, 3);
  // epd is 0x04 and mcu is 0x80. A space between the names does as well as a comma.
  EXPECT_EQ(e.ExtendFwType, 0x84u);
  EXPECT_FALSE(e.Unmatchable);
}

TEST(TargetDeviceList, OddValues) {
  // The expected fields after reading `keys`; the first row shows what an empty section gives,
  // with 7 as the chip when none is recognised.
  struct Case {
    const char* keys;
    std::uint32_t chip;
    std::uint64_t location, mask;
    std::uint16_t pid0, pid1;
    std::uint32_t fw;
    bool unmatchable;
  };
  // Locations are read as hex even without 0x, so 123456789 does not fit 32 bits and becomes
  // 0xFFFFFFFF. Component names are case-sensitive but are searched for anywhere in the value, so
  // "subhubsimsc" sets three bits (0x61) without a separator. Vendor and project strings that are
  // too long make the entry unmatchable and are not cut to fit.
  const Case cases[] = {
      {"", 7, 0, 0, 0, 0, 0, false},
      {"ChipId=qv1300", 7, 0, 0, 0, 0, 0, false},
      {"ChipId=QV1300 ; dock", 7, 0, 0, 0, 0, 0, false},  // the comment is part of the word
      {"PortLocation=0x0200", 7, 0x200, 0, 0, 0, 0, false},
      {"PortLocation=0x20001", 7, 0x20001, 0xFF, 0, 0, 0, false},
      {"PortLocation=123456789", 7, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, false},
      {"PortLocation=-1", 7, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, false},
      {"PortLocation=zz", 7, 0, 0, 0, 0, 0, false},
      {"PID=0,0620", 7, 0, 0, 0, 0x620, 0, false},
      {"PID=0610", 7, 0, 0, 0x610, 0, 0, false},
      {"PID=,0620", 7, 0, 0, 0, 0x620, 0, false},
      {"FwAvailable=HUB", 7, 0, 0, 0, 0, 0, false},
      {"FwAvailable=subhubsimsc", 7, 0, 0, 0, 0, 0x61, false},
      {"VendorString=123456789012345678", 7, 0, 0, 0, 0, 0, true},
      {"ProjectString=0123456789abcdef", 7, 0, 0, 0, 0, 0, true},
      {"Manufacturer=", 7, 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    TargetDeviceEntry e = Read(c.keys);
    EXPECT_EQ(e.ChipId, c.chip) << c.keys;
    EXPECT_EQ(e.PortLocation, c.location) << c.keys;
    EXPECT_EQ(e.PortMask, c.mask) << c.keys;
    EXPECT_EQ(e.Pid[0], c.pid0) << c.keys;
    EXPECT_EQ(e.Pid[1], c.pid1) << c.keys;
    EXPECT_EQ(e.FwAvailable, c.fw) << c.keys;
    EXPECT_EQ(e.Unmatchable, c.unmatchable) << c.keys;
  }
  // 254 characters is the longest name accepted. The second product name is held to a limit as
  // well, so one bad half of the pair spoils the entry.
  EXPECT_TRUE(Read("Manufacturer=" + std::string(255, 'm')).Unmatchable);
  EXPECT_FALSE(Read("Manufacturer=" + std::string(254, 'm')).Unmatchable);
  EXPECT_TRUE(Read("Product=a," + std::string(255, 'p')).Unmatchable);
}

// Places the program in a `bin` directory of its own, so that a list lying beside it can be told
// from one at the path passed to LoadTargetDevices.
class TargetLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    qvl::sim::Pc::Get().Load({{"program", dir / "bin/Halvane.exe"}});
    ::mkdir((dir / "bin").c_str(), 0755);
  }
  void TearDown() override { qvl::sim::Pc::Get().Reset(); }
  // Loads `text` as the list in the program's directory.
  qvl::TargetDeviceChecker Load(const std::string& text) {
    // The path passed below lies in a directory that does not exist, so the checker has to fall
    // back to the file written here.
    WriteFile(dir / "bin/TargetDevice.ini", text);
    qvl::TargetDeviceChecker checker;
    checker.LoadTargetDevices(qvl::sim::Pc::WindowsPath(dir / "absent/TargetDevice.ini"));
    return checker;
  }
  // Reduces the groups to something that compares easily. The first loop adds nothing for a group
  // without entries, so the second one is needed to make such groups show up.
  std::map<int, std::vector<int>> Groups(const qvl::TargetDeviceChecker& c) {
    std::map<int, std::vector<int>> out;  // group -> DevIdx of each entry
    for (const auto& [id, entries] : c.Groups())
      for (const auto& e : entries) out[id].push_back(e.DevIdx);
    for (const auto& [id, entries] : c.Groups())
      if (entries.empty()) out[id];
    return out;
  }
  TempDir dir;
};

TEST_F(TargetLoadTest, SectionsAndGrouping) {
  struct Case {
    const char* what;
    std::string file;
    std::map<int, std::vector<int>> groups;
  };
  std::string hundred;
  // Written from Dev100 down to Dev1, each in a group of its own number, so reading cannot depend
  // on the order in the file. Dev100 would show up as a group 100.
  for (int n = 100; n >= 1; --n) hundred += "[dev" + std::to_string(n) + "]\nGroupId=" + std::to_string(n) + "\n";
  std::map<int, std::vector<int>> ninetyNine;
  for (int n = 1; n <= 99; ++n) ninetyNine[n] = {0};
  // In the gap row Dev3 is missing, so Dev4 is not read, and the other two land in the default
  // group 0. In the DevIdx row, Dev3 claims index 5 in a group that is still empty: the entry is
  // dropped but group 2 remains, with nothing in it.
  const Case cases[] = {
      {"no file", "", {}},
      {"a gap ends the list", "[Dev1]\n[Dev2]\n[Dev4]\n", {{0, {0, 0}}}},
      {"DevIdx counts from 0; a wrong one is dropped, its group stays",
       "[DEV1]\ngroupid=1\n[Dev2]\nGroupId=1\nDevIdx=1\n[Dev3]\nGroupId=2\nDevIdx=5\n[Dev4]\nGroupId=1\nDevIdx=0\n",
       {{1, {0, 1, 0}}, {2, {}}}},
      {"Dev1 to Dev99 in any order, never Dev100", hundred, ninetyNine},
      {"Dev01 is not Dev1", "[Dev01]\n[Dev2]\n", {}},
  };
  for (const Case& c : cases) {
    qvl::TargetDeviceChecker checker = Load(c.file);
    EXPECT_EQ(Groups(checker), c.groups) << c.what;
    EXPECT_EQ(checker.GroupCount(), c.groups.size()) << c.what;
  }
}

TEST_F(TargetLoadTest, CurrentDirectoryComesFirst) {
  WriteFile(dir / "bin/TargetDevice.ini", "[Dev1]\nGroupId=2\n");
  WriteFile(dir / "here.ini", "[Dev1]\nGroupId=1\n");
  qvl::TargetDeviceChecker checker;
  checker.LoadTargetDevices(qvl::sim::Pc::WindowsPath(dir / "here.ini"));
  EXPECT_EQ(Groups(checker), (std::map<int, std::vector<int>>{{1, {0}}}));
  // The path is missing this time, so the list beside the program is used. Group 1 is gone from
  // the result, so a load replaces what an earlier one left.
  checker.LoadTargetDevices(qvl::sim::Pc::WindowsPath(dir / "gone.ini"));
  EXPECT_EQ(Groups(checker), (std::map<int, std::vector<int>>{{2, {0}}}));
}

// ---- matching -------------------------------------------------------------

struct Half {
  // The location is read from its top byte down: 1 for the USB 3 half or 2 for the USB 2 half,
  // then one port number per hop. 0x0103020000000000 is thus port 2 of the hub on root port 3.
  std::uint64_t location;
  std::uint16_t bcdUSB, pid;
  const char* product;
};

// A hub entry: the primary record and optionally its companion half.
DeviceEntry* Hub(const Half& primary, const Half* companion = nullptr, std::int32_t family = qvl::kFamilyQV1300) {
  // The caller takes ownership: the tests hold the result in a unique_ptr or put it in a list that
  // ClearDeviceList empties. The entry's record and companion point to the same objects as `hub`,
  // so they must not be deleted on their own.
  auto* e = new DeviceEntry;
  auto* hub = new qvl::QvHubInfo;
  auto fill = [](qvl::UsbDevInfo& r, const Half& h) {
    r.location = h.location;
    r.descriptor.bcdUSB = h.bcdUSB;
    r.descriptor.idVendor = 0x3C4E;
    r.descriptor.idProduct = h.pid;
    // The low byte plays no part in matching: "Rev=0x04FF" accepts 0x0403, while "Rev=0x0503" does
    // not.
    r.descriptor.bcdDevice = 0x0403;
    std::strcpy(r.manufacturer, "Quarvel");
    std::strcpy(r.product, h.product);
  };
  fill(*hub, primary);
  if (companion) {
    hub->companion = new qvl::UsbDevInfo;
    fill(*hub->companion, *companion);
  }
  // The first byte is what ToolVersion is compared with, followed by the 13 characters of
  // MaskString and the 13 of RunningString.
  std::strcpy(hub->basic, "\x08MASKMASKMASK1RUNRUNRUNRUN1");
  // Copied with memcpy because strcpy would stop at the leading zero bytes. The values 1 and 10
  // after them are what "VendorString=1A" is turned into.
  std::memcpy(hub->vendor, "\0\0\x01\x0A", 4);
  std::strcpy(hub->project, "DOCK1");
  e->record = hub;
  e->companion = hub->companion;
  e->chip = new qvl::ChipProfile;
  e->chip->family = family;
  e->basic = hub->basic;
  e->vendor = hub->vendor;
  e->componentFlags = 0x1;
  e->slots[0][0] = 0x0403;
  return e;
}

// Reads each text as a section of its own; an entry's place in the group is its place in the list,
// whatever DevIdx it has.
qvl::TargetGroup Group(std::initializer_list<std::string> sections) {
  qvl::TargetGroup g;
  for (const auto& s : sections) g.push_back(Read(s));
  return g;
}

TEST(TargetMatch, EachCondition) {
  // The same hub seen three ways: with both halves, with the USB 3 half alone, and with the USB 2
  // half alone. The cases expect a result for each.
  const Half u3{0x0103000000000000, 0x0320, 0x0620, "Hub 3"}, u2{0x0203000000000000, 0x0210, 0x0610, "Hub 2"};
  std::unique_ptr<DeviceEntry> both(Hub(u3, &u2)), only3(Hub(u3)), only2(Hub(u2));
  struct Case {
    const char* entry;
    bool both, only3, only2;
  };
  // A location is compared from its last hop backwards: 0x03 fits both halves, but 0x0103 also
  // takes in the leading byte and so fits only the USB 3 one. The first PID and first product name
  // belong to the USB 2 half, the second ones to the USB 3 half. A first PID of 0 turns the PID
  // check off, second id included. ProjectString needs to match only the start, so DOCK accepts
  // DOCK1.
  const Case cases[] = {
      {"", true, true, true},
      {"ChipId=QV1300", true, true, true},
      {"ChipId=QV1100", false, false, false},
      {"PortLocation=0x03", true, true, true},
      {"PortLocation=0x0103", true, true, false},
      {"PortLocation=0x04", false, false, false},
      {"PortLocation=0x20001", false, false, false},
      {"FwAvailable=hub", true, true, true},
      {"FwAvailable=hub,ipd", false, false, false},
      {"VID=3c4e", true, true, true},
      {"VID=1234", false, false, false},
      {"PID=0610", true, false, true},  // no USB 2 half: fails
      {"PID=0610,0620", true, false, true},
      {"PID=0610,0999", false, false, true},  // the second id counts only with both halves
      {"PID=0,0999", true, true, true},
      {"Rev=0x04FF", true, true, true},
      {"Rev=0x0503", false, false, false},
      {"Manufacturer=Quarvel", true, true, true},
      {"Manufacturer=quarvel", false, false, false},
      {"Product=Hub 2,Hub 3,ignored", true, true, true},  // no USB 2 half: skipped
      {"Product=Hub 3", false, true, false},
      {"Product=Hub 2,Other", false, true, true},
      {"ToolVersion=8", true, true, true},
      {"ToolVersion=9", false, false, false},
      {"MaskString=MASKMASKMASK1", true, true, true},
      {"MaskString=MASKMASKMASK2", false, false, false},
      {"RunningString=RUNRUNRUNRUN1", true, true, true},
      {"RunningString=RUNRUNRUNRUN2", false, false, false},
      {"VendorString=1A", true, true, true},
      {"VendorString=1a", true, true, true},
      {"VendorString=1B", false, false, false},
      {"ProjectString=DOCK", true, true, true},
      {"ProjectString=DOCX", false, false, false},
      {"VendorString=123456789012345678", false, false, false},
  };
  for (const Case& c : cases) {
    // Index 0 is the group's anchor, matched on its own, so there is no earlier device to pass.
    const qvl::TargetGroup g = Group({c.entry});
    EXPECT_EQ(qvl::TargetDeviceChecker::MatchTargetEntry(g, 0, nullptr, *both), c.both) << c.entry;
    EXPECT_EQ(qvl::TargetDeviceChecker::MatchTargetEntry(g, 0, nullptr, *only3), c.only3) << c.entry;
    EXPECT_EQ(qvl::TargetDeviceChecker::MatchTargetEntry(g, 0, nullptr, *only2), c.only2) << c.entry;
  }
}

TEST(TargetMatch, LaterEntriesAreRelativeToTheAnchor) {
  const Half outer3{0x0103000000000000, 0x0320, 0x0620, "Outer"}, outer2{0x0203000000000000, 0x0210, 0x0610, "O2"};
  const Half inner3{0x0103020000000000, 0x0320, 0x0621, "Inner"}, inner2{0x0203020000000000, 0x0210, 0x0611, "I2"};
  std::unique_ptr<DeviceEntry> outer(Hub(outer3, &outer2)), inner(Hub(inner3, &inner2));
  std::unique_ptr<DeviceEntry> inner2only(Hub(inner2)), deeper(Hub({0x0103020100000000, 0x0320, 1, "x"}));
  // The second location counts from the anchor: `inner` is 0x0103 followed by 02, so it lies on
  // port 2 below `outer`. `deeper` is one hop too far, and a device is not below itself.
  const qvl::TargetGroup g = Group({"PortLocation=3", "PortLocation=2"});
  EXPECT_TRUE(qvl::TargetDeviceChecker::MatchTargetEntry(g, 1, outer.get(), *inner));
  EXPECT_TRUE(qvl::TargetDeviceChecker::MatchTargetEntry(g, 1, outer.get(), *inner2only));  // via the USB 2 halves
  EXPECT_FALSE(qvl::TargetDeviceChecker::MatchTargetEntry(g, 1, outer.get(), *deeper));
  EXPECT_FALSE(qvl::TargetDeviceChecker::MatchTargetEntry(g, 1, inner.get(), *inner));
  // Two hops below the anchor.
  const qvl::TargetGroup g2 = Group({"PortLocation=3", "PortLocation=0x0201"});
  EXPECT_TRUE(qvl::TargetDeviceChecker::MatchTargetEntry(g2, 1, outer.get(), *deeper));
}

// Runs whole lists: Match moves hubs between `list` and `rest`, and the tests check which went
// where and in what order.
class TargetMatchList : public testing::Test {
 protected:
  // Frees both lists, since after Match an entry may be in either. The table test also calls this
  // between cases, so it must leave them empty and ready for use.
  void TearDown() override {
    qvl::ClearDeviceList(list);
    qvl::ClearDeviceList(rest);
  }
  // Hubs on root ports 1 to n, each its own USB 3 hub; chip families as given.
  void Hubs(std::initializer_list<std::int32_t> families) {
    std::uint64_t port = 1;
    // Builds the location with the port in the second byte from the top: port 1 gives 0x0101
    // shifted up by 48 bits.
    for (std::int32_t f : families) list.push_back(Hub({(0x0100ull | port++) << 48, 0x0320, 0x0620, "H"}, nullptr, f));
  }
  std::vector<int> Ports(const DeviceList& l) const {
    std::vector<int> out;
    // Takes the port back out of the location (0x0103 in the top bytes gives 3), so the numbers
    // still identify the hubs after they have been moved or reordered.
    for (auto* e : l) out.push_back(static_cast<int>(e->record->location >> 48 & 0xFF));
    return out;
  }
  std::int32_t Match(const std::string& file) {
    // Clears whatever machine an earlier test left. The file is needed only while it is loaded, so
    // the directory may go at the end of the call.
    qvl::sim::Pc::Get().Reset();
    TempDir dir;
    WriteFile(dir / "t.ini", file);
    qvl::TargetDeviceChecker checker;
    checker.LoadTargetDevices(qvl::sim::Pc::WindowsPath(dir / "t.ini"));
    return checker.MatchTargetDevices(list, rest);
  }
  DeviceList list, rest;
};

TEST_F(TargetMatchList, NoListLeavesTheDevices) {
  Hubs({2, 5, 2});
  // With no entries in the list there is nothing to filter by, so the devices all stay. This
  // differs from a list whose entries match nothing, which empties `list`.
  EXPECT_EQ(Match(""), 3);
  EXPECT_EQ(Ports(list), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(rest.empty());
}

TEST_F(TargetMatchList, GroupsTakeInOrder) {
  struct Case {
    const char* what;
    std::initializer_list<std::int32_t> families;
    std::string file;
    std::vector<int> taken, left;
  };
  // In the fourth row the anchor on port 2 takes its partner from port 1, ahead of it, then port 4
  // takes port 3, giving 2, 1, 4, 3. In the third row the anchor finds no QV1900 partner, so port
  // 2 is released and the next group takes the hubs in their old order.
  const Case cases[] = {
      {"a one-entry group takes every match", {2, 5, 2, 2}, "[Dev1]\nChipId=QV1300\n", {1, 3, 4}, {2}},
      {"the lower group id takes first, -1 before 0", {2, 5},
       "[Dev1]\nGroupId=0\nChipId=QV1300\n[Dev2]\nGroupId=-1\n[Dev3]\nGroupId=1\nChipId=QV1500\n", {1, 2}, {}},
      {"an anchor without its partner takes nothing and stays in order", {5, 2, 0},
       "[Dev1]\nGroupId=1\nChipId=QV1300\n[Dev2]\nGroupId=1\nDevIdx=1\nChipId=QV1900\n[Dev3]\nGroupId=2\n",
       {1, 2, 3}, {}},
      {"entries are satisfied in order, partners from anywhere", {5, 2, 5, 2},
       "[Dev1]\nChipId=QV1300\n[Dev2]\nDevIdx=1\nChipId=QV1500\n", {2, 1, 4, 3}, {}},
      {"a list that takes nothing empties the device list", {0}, "[Dev1]\nChipId=QV2000\n", {}, {1}},
  };
  for (const Case& c : cases) {
    TearDown();
    Hubs(c.families);
    EXPECT_EQ(Match(c.file), static_cast<std::int32_t>(c.taken.size())) << c.what;
    EXPECT_EQ(Ports(list), c.taken) << c.what;
    EXPECT_EQ(Ports(rest), c.left) << c.what;
  }
}

TEST_F(TargetMatchList, ExtendFwTypeMarksTheTakenDevices) {
  Hubs({2, 5});
  // Gives the second hub the ipd bit and a version in slot 1 beforehand, to show that marking does
  // not overwrite what is already there.
  list[1]->componentFlags = 0x3;
  list[1]->slots[1][0] = 0x0102;
  EXPECT_EQ(Match("[Dev1]\nChipId=QV1300\nExtendFwType=ipd,mcu\n[Dev2]\nChipId=QV1500\nExtendFwType=ipd\n"), 2);
  // The hub's own 0x01 joined by ipd (0x02) and mcu (0x80). A slot's index is its bit's number, so
  // the two additions belong to slots 1 and 7, which read 0, while slot 0 keeps its version.
  EXPECT_EQ(list[0]->componentFlags, 0x83u);
  EXPECT_EQ(list[0]->slots[1][0], 0u);
  EXPECT_EQ(list[0]->slots[7][0], 0u);
  EXPECT_EQ(list[0]->slots[0][0], 0x0403u);
  EXPECT_EQ(list[1]->componentFlags, 0x3u);  // already had it: unchanged
  EXPECT_EQ(list[1]->slots[1][0], 0x0102u);
}

}  // namespace
}  // namespace qvltest
