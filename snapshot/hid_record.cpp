// The dock's HID interfaces, read through Brenmoor's HID seam as Brenmoor
// reads them: other HID devices are opened for query only, to tell whether
// they are the dock, and nothing of them is kept.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "brenmoor/brenmoor.h"
#include "snapshot/snapshot.h"

namespace snapshot {

// Keys in the order written, so that a file reads as the README describes it.
using json = nlohmann::ordered_json;

namespace {

constexpr std::uint32_t kMaxDetailRecord = brenmoor::kDetailPathOffset + 2 * 32768;
constexpr std::uint32_t kErrorSharingViolation = 32;

std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::wstring DetailPath(const std::vector<std::uint8_t>& record) {
  std::wstring path;
  for (std::size_t i = brenmoor::kDetailPathOffset; i + 1 < record.size(); i += 2) {
    const auto unit = static_cast<wchar_t>(record[i] | record[i + 1] << 8);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

// Device paths are ASCII; anything else is kept as '?' rather than guessed at.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

// The vendor collection's feature report, opened as Brenmoor opens it.
void ReadFeature(brenmoor::HidSeam& hid, const std::wstring& path, std::uint16_t length, json& rec) {
  brenmoor::Handle h = brenmoor::kInvalidHandle;
  const std::uint32_t err =
      hid.CreateFile(path, brenmoor::kGenericRead | brenmoor::kGenericWrite,
                     brenmoor::kFileShareRead | brenmoor::kFileShareWrite, brenmoor::kOpenExisting,
                     brenmoor::kFileFlagOverlapped, h);
  if (err == kErrorSharingViolation) rec["heldExclusively"] = true;
  if (err != 0) return;
  std::vector<std::uint8_t> report(std::max<std::size_t>(9, length), 0);
  report[0] = brenmoor::kVersionReportId;
  if (hid.GetFeature(h, report.data(), length))
    rec["feature"] = std::vector<std::uint8_t>(report.begin(), report.begin() + length);
  else
    rec["featureFail"] = true;
  hid.CloseHandle(h);
}

}  // namespace

void RecordDock(brenmoor::HidSeam& hid, json& machine, Counts& counts) {
  const brenmoor::Guid cls = hid.GetHidGuid();
  brenmoor::DevInfoSet set = 0;
  if (hid.GetClassDevs(cls, brenmoor::kDigcfPresent | brenmoor::kDigcfDeviceInterface, set) != 0) return;
  json devices = json::array();
  std::set<std::string> paths;  // compared without regard to case, as the machine file does
  brenmoor::InterfaceData iface;
  for (std::uint32_t index = 0; hid.EnumDeviceInterfaces(set, cls, index, iface) == 0; ++index) {
    std::uint32_t required = 0;
    if (hid.GetDeviceInterfaceDetail(set, iface, nullptr, 0, required) != brenmoor::kErrorInsufficientBuffer ||
        required <= brenmoor::kDetailPathOffset || required > kMaxDetailRecord)
      continue;
    std::vector<std::uint8_t> record(required, 0);
    std::uint32_t ignored = 0;
    if (hid.GetDeviceInterfaceDetail(set, iface, record.data(), required, ignored) != 0) continue;
    const std::wstring path = DetailPath(record);
    brenmoor::Handle h = brenmoor::kInvalidHandle;
    if (hid.CreateFile(path, 0, brenmoor::kFileShareRead | brenmoor::kFileShareWrite, brenmoor::kOpenExisting, 0, h) !=
        0)
      continue;
    brenmoor::HidAttributes attributes;
    brenmoor::HidCaps caps;
    bool dock = hid.GetAttributes(h, attributes) && brenmoor::IsDockDevice(attributes);
    bool hasCaps = false;
    brenmoor::PreparsedData data = 0;
    if (dock && hid.GetPreparsedData(h, data)) {
      hasCaps = hid.GetCaps(data, caps) == brenmoor::kHidpStatusSuccess;
      hid.FreePreparsedData(data);
    }
    hid.CloseHandle(h);
    if (!dock || !hasCaps) continue;
    std::string upper = Narrow(path);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!paths.insert(upper).second) continue;
    json rec = {{"path", Narrow(path)},
                {"usagePage", Hex4(caps.usagePage)},
                {"usage", Hex4(caps.usage)},
                {"inputReportLength", caps.inputReportByteLength},
                {"outputReportLength", caps.outputReportByteLength},
                {"featureReportLength", caps.featureReportByteLength}};
    if (brenmoor::IsDockCollection(caps) && caps.featureReportByteLength > 0)
      ReadFeature(hid, path, caps.featureReportByteLength, rec);
    // One device per interface keeps the order in which Windows listed them.
    devices.push_back({{"vid", Hex4(attributes.vendorId)}, {"pid", Hex4(attributes.productId)},
                       {"interfaces", json::array({rec})}});
    ++counts.hidInterfaces;
  }
  hid.DestroyDeviceInfoList(set);
  if (!devices.empty()) machine["hid"] = devices;
}

}  // namespace snapshot
