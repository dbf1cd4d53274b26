// The HID transport against a device whose answers, failures and report
// geometry come from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "access/hid_transport.h"
#include "diag/debug_log.h"

namespace {

class FuzzedHid : public qvl::HidContext {
 public:
  FuzzedHid(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t SetFeature(qvl::plat::Handle, std::uint8_t* report, std::uint32_t length) override {
    Touch(report, length);
    return Result();
  }
  std::uint32_t GetFeature(qvl::plat::Handle, std::uint8_t* report, std::uint32_t length) override {
    for (std::uint32_t i = 0; i < length; ++i) report[i] = Byte();
    return Result();
  }

 private:
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Mostly success; otherwise a time-out (which is retried) or another error.
  std::uint32_t Result() {
    const std::uint8_t b = Byte();
    return b < 200 ? 0 : b < 240 ? 121 : 31;
  }
  static void Touch(const std::uint8_t* report, std::uint32_t length) {
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + report[i]);
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  qvl::DebugLog().debugLevel = 0;  // the messages are not what is tested
  qvl::HidState& s = qvl::Hid();
  s.device = 1;
  s.reportLength = static_cast<std::uint16_t>(data[0] | (data[1] & 0x01) << 8);
  s.report.assign(data[2] | (data[3] & 0x01) << 8, 0);
  s.maxPacked = static_cast<std::uint16_t>(data[4] | (data[5] & 0x01) << 8);
  // A request with wLength up to 511, in a buffer of exactly 16 + wLength.
  const std::uint16_t wLength = static_cast<std::uint16_t>(data[6] | (data[7] & 0x01) << 8);
  std::vector<std::uint8_t> request(16 + wLength, 0);
  request[8] = data[7] & 0x80;
  request[14] = static_cast<std::uint8_t>(wLength);
  request[15] = static_cast<std::uint8_t>(wLength >> 8);
  FuzzedHid hid(data + 8, size - 8);
  qvl::HidVendorCommand(hid, request.data());
  return 0;
}
