// Pairing the two halves of a hub: inherited companion paths repaired, and
// companion pairs merged.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/companion.h"
#include "discovery/hub_enum.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

void Set(qvl::QvHubInfo& r, const std::string& id, std::uint64_t location, std::uint16_t bcdUSB,
         const std::string& companion = "", bool read = true) {
  std::strcpy(r.instanceId, id.c_str());
  std::strcpy(r.interfacePath, ("\\\\?\\" + id).c_str());
  std::strcpy(r.companionPath, companion.c_str());
  r.companionFlag = read ? 1 : 0;
  r.location = location;
  r.descriptor.bcdUSB = bcdUSB;
}

TEST(CompanionLocation, OneDifferingPortByteAtMost) {
  struct Case {
    std::uint64_t a, b;
    std::uint16_t usbA, usbB;
    bool want;
  };
  const Case cases[] = {
      {0x0102040000000000, 0x0108040000000000, 0x0210, 0x0320, true},
      {0x0102040000000000, 0x0102040000000000, 0x0210, 0x0320, true},   // same place
      {0x0102040000000000, 0x0108040000000000, 0x0320, 0x0320, false},  // same bcdUSB
      {0x0102040000000000, 0x0208040000000000, 0x0210, 0x0320, false},  // other root hub
      {0x0102040000000000, 0x0108050000000000, 0x0210, 0x0320, false},  // two bytes differ
      {0x0102040000000000, 0x0102000000000000, 0x0210, 0x0320, false},  // one byte is 0
      {0x0100000000000000, 0x0100000000000001, 0x0210, 0x0320, false},
  };
  for (const Case& c : cases) {
    qvl::QvHubInfo a, b;
    Set(a, "A", c.a, c.usbA);
    Set(b, "B", c.b, c.usbB);
    EXPECT_EQ(qvl::IsCompanionLocation(a, b), c.want) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(qvl::IsCompanionLocation(b, a), c.want) << std::hex << c.a << " " << c.b;
  }
}

class RemapTest : public LogTest {
 protected:
  // An upstream hub seen as two halves (read from the device), and two hubs
  // behind it that inherited their parents' identifiers.
  void Dock(std::uint64_t childHs, std::uint64_t childSs, std::uint16_t usbHs = 0x0210, std::uint16_t usbSs = 0x0320) {
    Set(r[0], "UP_HS", 0x0102000000000000, 0x0210, "\\\\?\\UP_SS");
    Set(r[1], "UP_SS", 0x0108000000000000, 0x0320, "\\\\?\\UP_HS");
    Set(r[2], "DOWN_HS", childHs, usbHs, "UP_HS", false);
    Set(r[3], "DOWN_SS", childSs, usbSs, "UP_SS", false);
  }
  std::string Remap(int count) {
    Configure(0xC0000005, false, 100, 0);
    testing::internal::CaptureStdout();
    qvl::RemapCompanionHubs(r, count);
    return testing::internal::GetCapturedStdout();
  }
  qvl::QvHubInfo r[6];
};

TEST_F(RemapTest, ChildrenOfCompanionParentsArePaired) {
  Dock(0x0102040000000000, 0x0108040000000000);
  EXPECT_EQ(Remap(4), "");
  EXPECT_STREQ(r[2].companionPath, "\\\\?\\DOWN_SS");
  EXPECT_STREQ(r[3].companionPath, "\\\\?\\DOWN_HS");
  EXPECT_EQ(r[2].companionFlag, 0);  // the flags stay as they were
  EXPECT_STREQ(r[0].companionPath, "\\\\?\\UP_SS");
}

TEST_F(RemapTest, ChildrenThatDoNotFitStayUnpaired) {
  struct Case {
    const char* what;
    std::uint64_t hs, ss;
    std::uint16_t usbSs;
  };
  const Case cases[] = {
      {"two port bytes differ", 0x0102040000000000, 0x0108050000000000, 0x0320},
      {"a differing byte is 0", 0x0102040000000000, 0x0108000000000000, 0x0320},
      {"equal bcdUSB", 0x0102040000000000, 0x0108040000000000, 0x0210},
  };
  for (const Case& c : cases) {
    Dock(c.hs, c.ss, 0x0210, c.usbSs);
    EXPECT_EQ(Remap(4),
              "Remap hub inst:DOWN_HS, parent inst:UP_HS\n"
              "Remap hub inst:DOWN_SS, parent inst:UP_SS\n"
              "Cannot redirect companion hub, child inst:DOWN_HS, parent inst:UP_HS\n"
              "Cannot redirect companion hub, child inst:DOWN_SS, parent inst:UP_SS\n")
        << c.what;
    EXPECT_STREQ(r[2].companionPath, "UP_HS") << c.what;
    EXPECT_STREQ(r[3].companionPath, "UP_SS") << c.what;
  }
}

TEST_F(RemapTest, ParentsLinkedOneWayArePairedInTheSecondPass) {
  Dock(0x0102040000000000, 0x0108040000000000);
  std::strcpy(r[1].companionPath, "");  // only the USB 2 parent names its companion
  EXPECT_EQ(Remap(4),
            "Remap hub inst:DOWN_HS, parent inst:UP_HS\n"
            "Remap hub inst:DOWN_SS, parent inst:UP_SS\n");
  EXPECT_STREQ(r[2].companionPath, "\\\\?\\DOWN_SS");
  EXPECT_STREQ(r[3].companionPath, "\\\\?\\DOWN_HS");
}

TEST_F(RemapTest, LoneOrOrphanedChildren) {
  // A single child with an inherited path is reported at the end.
  Dock(0x0102040000000000, 0x0108040000000000);
  EXPECT_EQ(Remap(3), "Cannot redirect companion hub, child inst:DOWN_HS, parent inst:UP_HS\n");
  // A child whose parent is not among the records is left alone, silently.
  Set(r[0], "LONE", 0x0103020000000000, 0x0210, "USB\\ELSEWHERE", false);
  EXPECT_EQ(Remap(1), "");
  EXPECT_STREQ(r[0].companionPath, "USB\\ELSEWHERE");
  qvl::RemapCompanionHubs(nullptr, 3);
  qvl::RemapCompanionHubs(r, 0);
}

TEST(MergeCompanionHubs, KeepsTheHigherOrLowerHalf) {
  auto fill = [](qvl::QvHubInfo* r) {
    Set(r[0], "A_HS", 0x0101000000000000, 0x0210, "\\\\?\\A_SS");
    Set(r[1], "B", 0x0103000000000000, 0x0210);
    Set(r[2], "A_SS", 0x0107000000000000, 0x0320, "\\\\?\\A_HS");
    Set(r[3], "C_SS", 0x0109000000000000, 0x0320, "\\\\?\\C_HS");  // its other half names someone else
    Set(r[4], "C_HS", 0x0104000000000000, 0x0210, "\\\\?\\D");
    Set(r[5], "E", 0x0105000000000000, 0x0320, "\\\\?\\A_HS");     // pairs only one way
  };
  struct Case {
    bool keepHigher, keepCompanion;
    std::vector<std::string> ids;
    const char* companion;  // of the merged record, or null
  };
  const Case cases[] = {
      {true, true, {"A_SS", "B", "C_SS", "C_HS", "E"}, "A_HS"},
      {false, true, {"A_HS", "B", "C_SS", "C_HS", "E"}, "A_SS"},
      {true, false, {"A_SS", "B", "C_SS", "C_HS", "E"}, nullptr},
      {false, false, {"A_HS", "B", "C_SS", "C_HS", "E"}, nullptr},
  };
  for (const Case& c : cases) {
    qvl::QvHubInfo r[6];
    fill(r);
    const int n = qvl::MergeCompanionHubs(r, 6, c.keepHigher, c.keepCompanion);
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(r[i].instanceId);
    EXPECT_EQ(ids, c.ids);
    if (c.companion) {
      ASSERT_NE(r[0].companion, nullptr);
      EXPECT_STREQ(r[0].companion->instanceId, c.companion);
    } else {
      EXPECT_EQ(r[0].companion, nullptr);
    }
  }
}

// Both halves claiming the same bcdUSB: the half kept is the one at the
// higher (or lower) location, whichever order Windows listed them in.
TEST(MergeCompanionHubs, EqualBcdUsbKeepsTheSameHalfInEitherOrder) {
  for (bool keepHigher : {true, false})
    for (bool swapped : {false, true}) {
      qvl::QvHubInfo r[2];
      Set(r[swapped ? 1 : 0], "X", 0x0101000000000000, 0x0320, "\\\\?\\Y");
      Set(r[swapped ? 0 : 1], "Y", 0x0107000000000000, 0x0320, "\\\\?\\X");
      ASSERT_EQ(qvl::MergeCompanionHubs(r, 2, keepHigher, true), 1);
      EXPECT_STREQ(r[0].instanceId, keepHigher ? "Y" : "X") << keepHigher << swapped;
      ASSERT_NE(r[0].companion, nullptr);
      EXPECT_STREQ(r[0].companion->instanceId, keepHigher ? "X" : "Y") << keepHigher << swapped;
    }
}

// Windows object names ignore letter case: a node connection name in upper
// case still names the interface path that SetupDi gives in lower case.
TEST(MergeCompanionHubs, NamesDifferingOnlyInLetterCaseArePaired) {
  qvl::QvHubInfo r[2];
  Set(r[0], "usb#vid_3c4e&pid_0610#5&1", 0x0101000000000000, 0x0210, "\\\\?\\USB#VID_3C4E&PID_0620#5&2");
  Set(r[1], "usb#vid_3c4e&pid_0620#5&2", 0x0107000000000000, 0x0320, "\\\\?\\usb#vid_3c4e&pid_0610#5&1");
  EXPECT_EQ(qvl::MergeCompanionHubs(r, 2, true, true), 1);
  EXPECT_STREQ(r[0].instanceId, "usb#vid_3c4e&pid_0620#5&2");
}

}  // namespace
}  // namespace qvltest
