// A HID report descriptor read as HidP_GetCaps reads the device: each
// top-level collection's usage page, usage and longest reports.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "native/brenmoor/report_descriptor.h"

namespace qvltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The dock's vendor-defined collection: usage page 0xFF00, usage 1, an input
// report 1 of 8 bytes and a feature report 5 of 8 bytes; then a consumer
// control collection with a 16-bit input report 2.
const Bytes kDock = {
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x08,        //   Report Count (8)
    0x09, 0x02,        //   Usage (2)
    0x81, 0x02,        //   Input
    0x85, 0x05,        //   Report ID (5)
    0x09, 0x03,        //   Usage (3)
    0xB1, 0x02,        //   Feature
    0xC0,              // End Collection
    0x05, 0x0C,        // Usage Page (Consumer)
    0x09, 0x01,        // Usage (Consumer Control)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x75, 0x10,        //   Report Size (16)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x00,        //   Input
    0xC0,              // End Collection
};

TEST(ReportDescriptor, OneCapsPerTopLevelCollection) {
  std::vector<brenmoor::HidCaps> caps;
  ASSERT_TRUE(brenmoor::ReadReportDescriptor(kDock.data(), kDock.size(), caps));
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].usagePage, 0xFF00);
  EXPECT_EQ(caps[0].usage, 1);
  EXPECT_EQ(caps[0].inputReportByteLength, 9);  // the report ID byte counts
  EXPECT_EQ(caps[0].outputReportByteLength, 0);
  EXPECT_EQ(caps[0].featureReportByteLength, 9);
  EXPECT_EQ(caps[1].usagePage, 0x0C);
  EXPECT_EQ(caps[1].usage, 1);
  EXPECT_EQ(caps[1].inputReportByteLength, 3);
}

TEST(ReportDescriptor, ReportsAndUsagesAsWindowsCountsThem) {
  struct Case {
    const char* what;
    Bytes descriptor;
    std::uint16_t usagePage, usage, input, output, feature;
  } cases[] = {
      // Without report IDs the first byte is still counted; 12 bits round up.
      {"no report ID", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x04, 0x95, 0x03, 0x81, 0x02, 0xC0}, 1, 6, 3, 0, 0},
      // The longest report of a kind, over its report IDs; bits add up per ID.
      {"two feature IDs",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x02, 0xB1, 0x02, 0x85, 0x02, 0x95,
        0x04, 0xB1, 0x02, 0x95, 0x04, 0xB1, 0x02, 0xC0},
       0xFF00, 1, 0, 0, 9},
      // A four-byte usage carries its own page; the first usage names the collection.
      {"extended usage", {0x05, 0x01, 0x0B, 0x02, 0x00, 0x0C, 0x00, 0x09, 0x07, 0xA1, 0x01, 0xC0}, 0x0C, 2, 0, 0, 0},
      // Push and Pop keep the globals; an output report; a nested collection.
      {"push, pop and nesting",
       {0x05, 0x08, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x05, 0xA4, 0x75, 0x08, 0x95, 0x10, 0xB4, 0xA1, 0x02,
        0x91, 0x02, 0xC0, 0xC0},
       8, 1, 0, 2, 0},
      // A long item is stepped over.
      {"long item", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0}, 1, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<brenmoor::HidCaps> caps;
    ASSERT_TRUE(brenmoor::ReadReportDescriptor(c.descriptor.data(), c.descriptor.size(), caps)) << c.what;
    ASSERT_EQ(caps.size(), 1u) << c.what;
    EXPECT_EQ(caps[0].usagePage, c.usagePage) << c.what;
    EXPECT_EQ(caps[0].usage, c.usage) << c.what;
    EXPECT_EQ(caps[0].inputReportByteLength, c.input) << c.what;
    EXPECT_EQ(caps[0].outputReportByteLength, c.output) << c.what;
    EXPECT_EQ(caps[0].featureReportByteLength, c.feature) << c.what;
  }
}

TEST(ReportDescriptor, MalformedDescriptorsAreRefused) {
  const struct {
    const char* what;
    Bytes descriptor;
  } cases[] = {
      {"an item cut short", {0x06, 0x00}},
      {"a long item cut short", {0xFE, 0x05, 0x10, 0x01}},
      {"End Collection without Collection", {0xC0}},
      {"a collection left open", {0x09, 0x01, 0xA1, 0x01}},
      {"Pop without Push", {0xB4}},
      {"nesting deeper than any device", Bytes(200, 0xA1)},
  };
  for (const auto& c : cases) {
    std::vector<brenmoor::HidCaps> caps;
    EXPECT_FALSE(brenmoor::ReadReportDescriptor(c.descriptor.data(), c.descriptor.size(), caps)) << c.what;
  }
  // Sizes far beyond any report are held at the largest length, not wrapped.
  const Bytes huge = {0x09, 0x01, 0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xB1, 0x02, 0xB1, 0x02, 0xC0};
  std::vector<brenmoor::HidCaps> caps;
  ASSERT_TRUE(brenmoor::ReadReportDescriptor(huge.data(), huge.size(), caps));
  EXPECT_EQ(caps[0].featureReportByteLength, 0xFFFF);
}

}  // namespace
}  // namespace qvltest
