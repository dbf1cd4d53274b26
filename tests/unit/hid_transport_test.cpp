// The HID form of vendor requests against a scripted device: chunking, the
// packed write, the one retry on a time-out, and the way in from the
// transfer primitive.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/hid_transport.h"
#include "access/isp.h"
#include "platform/bytes.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

// A HID device that records every report and fails the calls it is told to.
class ScriptedHid : public qvl::HidContext {
 public:
  struct Call {
    bool set;
    std::vector<std::uint8_t> report;
  };
  std::uint32_t SetFeature(qvl::plat::Handle, std::uint8_t* report, std::uint32_t length) override {
    calls.push_back({true, {report, report + length}});
    return Next();
  }
  std::uint32_t GetFeature(qvl::plat::Handle, std::uint8_t* report, std::uint32_t length) override {
    const std::uint32_t err = Next();
    if (!err)
      for (std::uint32_t i = 1; i < length; ++i) report[i] = static_cast<std::uint8_t>(served++);
    calls.push_back({false, {report, report + length}});
    return err;
  }
  std::uint32_t Next() {
    if (errors.empty()) return 0;
    const std::uint32_t e = errors.front();
    errors.pop_front();
    return e;
  }
  std::vector<Call> calls;
  std::deque<std::uint32_t> errors;  // per call, in order; 0 = success
  unsigned served = 0;               // the next data byte a read returns
};

std::vector<std::uint8_t> Request(std::uint8_t type, std::uint16_t wValue, std::uint16_t wIndex, std::uint16_t wLength) {
  std::vector<std::uint8_t> b(16 + wLength, 0);
  b[8] = type;
  b[9] = 0x83;
  qvl::bytes::PutU16(b.data() + 10, wValue);
  qvl::bytes::PutU16(b.data() + 12, wIndex);
  qvl::bytes::PutU16(b.data() + 14, wLength);
  for (std::size_t i = 16; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i - 16);
  return b;
}

class HidTransportTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    auto& s = qvl::Hid();
    s.device = 0x42;
    s.reportLength = 65;
    s.report.assign(65, 0);
    s.maxPacked = 56;
  }
  void TearDown() override {
    qvl::Hid() = {};
    LogTest::TearDown();
  }
  std::string ErrorsOf(const std::function<void()>& f) { return Shown(qvl::kLevelError, f); }
  ScriptedHid hid;
};

TEST_F(HidTransportTest, ReadsComeInChunksOfTheReportLength) {
  auto empty = Request(0xC0, 0, 0, 0);
  EXPECT_TRUE(qvl::HidVendorCommand(hid, empty.data()));
  ASSERT_EQ(hid.calls.size(), 1u);
  EXPECT_TRUE(hid.calls[0].set);
  EXPECT_EQ(std::vector<std::uint8_t>(hid.calls[0].report.begin(), hid.calls[0].report.begin() + 9),
            std::vector<std::uint8_t>(empty.begin() + 7, empty.begin() + 16))  // report ID 0, then the setup
      << "setup report";
  EXPECT_EQ(hid.calls[0].report[0], 0);

  hid.calls.clear();
  auto read = Request(0xC0, 0x10, 0, 200);
  EXPECT_TRUE(qvl::HidVendorCommand(hid, read.data()));
  ASSERT_EQ(hid.calls.size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(hid.calls[i].set);
  // 64 + 64 + 64 + 8 bytes, in order.
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(read[16 + i], static_cast<std::uint8_t>(i)) << i;
}

TEST_F(HidTransportTest, OneTimeOutPerChunkIsRetried) {
  auto read = Request(0xC0, 0x10, 2, 200);
  hid.errors = {0, 0, 121, 0, 121, 0, 0};  // a time-out on the second and on the third chunk
  EXPECT_EQ(ErrorsOf([&] { EXPECT_TRUE(qvl::ReadCommand(hid, read.data())); }),
            "ReadCommand HidD_GetFeature at 0x142 error 0x79, retry...\n"
            "ReadCommand HidD_GetFeature at 0x182 error 0x79, retry...\n");
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(read[16 + i], static_cast<std::uint8_t>(i)) << i;

  hid.errors = {0, 121, 121};
  EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(qvl::ReadCommand(hid, read.data())); }),
            "ReadCommand HidD_GetFeature at 0x102 error 0x79, retry...\n"
            "ReadCommand HidD_GetFeature at 0x102 error 0x79\n");
  hid.errors = {0, 31};
  EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(qvl::ReadCommand(hid, read.data())); }),
            "ReadCommand HidD_GetFeature at 0x102 error 0x1F\n");
  hid.errors = {5};
  EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(qvl::ReadCommand(hid, read.data())); }),
            "ReadCommand HidD_SetFeature vendor command error 0x5\n");
}

TEST_F(HidTransportTest, WritesArePackedUpToTheirLimit) {
  auto packed = Request(0x40, 0, 0, 56);
  EXPECT_TRUE(qvl::HidVendorCommand(hid, packed.data()));
  ASSERT_EQ(hid.calls.size(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(hid.calls[0].report.begin() + 1, hid.calls[0].report.begin() + 65),
            std::vector<std::uint8_t>(packed.begin() + 8, packed.end()));

  hid.calls.clear();
  auto large = Request(0x40, 0, 0, 57);
  hid.errors = {0, 121, 0, 0};  // the setup, a time-out on the first chunk, its retry, the end
  EXPECT_EQ(ErrorsOf([&] { EXPECT_TRUE(qvl::HidVendorCommand(hid, large.data())); }),
            "WriteCommand HidD_SetFeature at 0x0 error 0x79, retry...\n");
  ASSERT_EQ(hid.calls.size(), 4u);
  EXPECT_EQ(hid.calls[0].report[7], 57);  // wLength in the setup report
  EXPECT_EQ(std::vector<std::uint8_t>(hid.calls[2].report.begin() + 1, hid.calls[2].report.begin() + 58),
            std::vector<std::uint8_t>(large.begin() + 16, large.end()));
  EXPECT_FALSE(hid.calls[3].set);  // the end handshake

  const struct {
    std::deque<std::uint32_t> errors;
    const char* log;
  } failures[] = {
      {{5}, "WriteCommand HidD_SetFeature vendor command error 0x5\n"},
      {{0, 121, 121}, "WriteCommand HidD_SetFeature at 0x0 error 0x79, retry...\n"
                      "WriteCommand HidD_SetFeature at 0x0 error 0x79\n"},
      {{0, 0, 31}, "WriteCommand HidD_GetFeature end vendor command Error 1F\n"},
  };
  for (const auto& f : failures) {
    hid.errors = f.errors;
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(qvl::WriteCommand(hid, large.data())); }), f.log);
  }
  hid.errors = {31};
  EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(qvl::WriteCommand_Pack(hid, packed.data())); }),
            "WriteCommand_Pack HidD_SetFeature vendor command error 0x1F\n");
  // A packed write that the report buffer cannot hold is refused, not overrun.
  qvl::Hid().maxPacked = 200;
  auto tooLarge = Request(0x40, 0, 0, 100);
  EXPECT_FALSE(qvl::HidVendorCommand(hid, tooLarge.data()));
}

TEST_F(HidTransportTest, TransfersTakeTheHidPathWhenAContextIsAttached) {
  qvl::CIspEx isp;
  isp.m_pHidContext = &hid;
  std::uint8_t data[3] = {};
  EXPECT_EQ(isp.SendControlRequest(0xC0, 0x82, 0x0502, 0, data, 3), 0u);
  EXPECT_EQ(data[2], 2);
  hid.errors = {31};
  EXPECT_EQ(isp.SendControlRequest(0xC0, 0x82, 0x0502, 0, data, 3), qvl::kStatusTransferFailed);
  std::uint8_t request[16] = {};
  hid.errors = {31};
  EXPECT_EQ(isp.SendUsbRequest(request, 16), 0);
  qvl::Hid().device = qvl::plat::kInvalidHandle;
  EXPECT_EQ(isp.SendVendorRequest(request, 16), qvl::kStatusTransferFailed);
  EXPECT_EQ(isp.m_strLastError, "HID handle is invalid!");
}

}  // namespace
}  // namespace qvltest
