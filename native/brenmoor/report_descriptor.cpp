#include "native/brenmoor/report_descriptor.h"

#include <algorithm>
#include <map>

namespace brenmoor {

namespace {

// Item types and tags of the short items read here.
constexpr int kMain = 0, kGlobal = 1, kLocal = 2;
constexpr int kInput = 8, kOutput = 9, kCollection = 10, kFeature = 11, kEndCollection = 12;
constexpr int kUsagePage = 0, kReportSize = 7, kReportId = 8, kReportCount = 9, kPush = 10, kPop = 11;
constexpr int kUsage = 0;
constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::size_t kMaxDepth = 64;
constexpr std::uint64_t kMaxBits = std::uint64_t{1} << 40;

struct Globals {
  std::uint32_t usagePage = 0, reportSize = 0, reportCount = 0, reportId = 0;
};

// Report bits of one top-level collection, by kind (input, output, feature)
// and report ID.
struct Reports {
  std::map<std::uint32_t, std::uint64_t> bits[3];
};

std::uint16_t ByteLength(const std::map<std::uint32_t, std::uint64_t>& bits) {
  std::uint64_t longest = 0;
  for (const auto& [id, n] : bits) longest = std::max(longest, (n + 7) / 8 + 1);
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(longest, 0xFFFF));
}

}  // namespace

bool ReadReportDescriptor(const std::uint8_t* data, std::size_t size, std::vector<HidCaps>& collections) {
  collections.clear();
  Globals g;
  std::vector<Globals> stack;
  bool haveUsage = false;              // a Usage came since the last main item
  std::uint32_t usage = 0;             // the first of them: the collection's
  std::uint32_t usagePageOfUsage = 0;  // a four-byte Usage's own page, else 0
  std::size_t depth = 0;
  Reports reports;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t prefix = data[at++];
    if (prefix == kLongItem) {  // a long item: its size, its tag, its data; none is read
      if (size - at < 2 || size - at - 2 < data[at]) return false;
      at += 2 + data[at];
      continue;
    }
    const std::size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (size - at < n) return false;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    at += n;
    const int type = (prefix >> 2) & 3, tag = prefix >> 4;
    if (type == kGlobal) {
      switch (tag) {
        case kUsagePage: g.usagePage = value; break;
        case kReportSize: g.reportSize = value; break;
        case kReportId: g.reportId = value; break;
        case kReportCount: g.reportCount = value; break;
        case kPush:
          if (stack.size() == kMaxDepth) return false;
          stack.push_back(g);
          break;
        case kPop:
          if (stack.empty()) return false;
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == kLocal && tag == kUsage && !haveUsage) {
      haveUsage = true;
      usage = n == 4 ? (value & 0xFFFF) : value;
      usagePageOfUsage = n == 4 ? value >> 16 : 0;
    } else if (type == kMain) {
      if (tag == kCollection) {
        if (depth == kMaxDepth) return false;
        if (depth++ == 0) {
          HidCaps caps;
          caps.usagePage = static_cast<std::uint16_t>(usagePageOfUsage ? usagePageOfUsage : g.usagePage);
          caps.usage = static_cast<std::uint16_t>(usage);
          collections.push_back(caps);
          reports = Reports{};
        }
      } else if (tag == kEndCollection) {
        if (depth == 0) return false;
        if (--depth == 0) {
          HidCaps& caps = collections.back();
          caps.inputReportByteLength = ByteLength(reports.bits[0]);
          caps.outputReportByteLength = ByteLength(reports.bits[1]);
          caps.featureReportByteLength = ByteLength(reports.bits[2]);
        }
      } else if ((tag == kInput || tag == kOutput || tag == kFeature) && depth > 0) {
        const int kind = tag == kInput ? 0 : tag == kOutput ? 1 : 2;
        // Far beyond any report; kept there rather than wrapped.
        std::uint64_t& bits = reports.bits[kind][g.reportId];
        bits = std::min(bits + static_cast<std::uint64_t>(g.reportSize) * g.reportCount, kMaxBits);
      }
      // Local items hold until the next main item.
      haveUsage = false;
      usage = 0;
      usagePageOfUsage = 0;
    }
  }
  return depth == 0;
}

}  // namespace brenmoor
