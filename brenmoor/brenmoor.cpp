#include "brenmoor/brenmoor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "brenmoor/messages.h"

namespace brenmoor {
namespace {

struct DockId {
  std::uint16_t vendorId, productId;
};
// Compared as pairs, in this order.
constexpr DockId kDockDevices[] = {{0x2E6A, 0xC302}, {0x2E6A, 0xC002}, {0x0483, 0x5750}};

// The dock's vendor-defined collection; its other collections are left out.
constexpr std::uint16_t kDockUsagePage = 0xFF00;
constexpr std::uint16_t kDockUsage = 0x0001;

constexpr std::size_t kMinReportBuffer = 9;

void Print(const char* text) { std::printf("%s", text); }

}  // namespace

// The largest detail record: the size field and the longest path Windows
// has (32,767 characters and the NUL).
constexpr std::uint32_t kMaxDetailRecord = kDetailPathOffset + 2 * 32768;

bool ReadDetail(HidSeam& hid, DevInfoSet set, const InterfaceData& iface, std::vector<std::uint8_t>& record) {
  std::uint32_t required = 0;
  // A size query that fails for another reason leaves no usable size, not
  // even room for the record's own size field; a size beyond any path is
  // not allocated.
  if (hid.GetDeviceInterfaceDetail(set, iface, nullptr, 0, required) != kErrorInsufficientBuffer ||
      required <= kDetailPathOffset || required > kMaxDetailRecord)
    return false;
  record.assign(required, 0);
  std::uint32_t ignored = 0;
  return hid.GetDeviceInterfaceDetail(set, iface, record.data(), required, ignored) == 0;
}

std::wstring DetailPath(const std::vector<std::uint8_t>& record) {
  std::wstring path;
  for (std::size_t i = kDetailPathOffset; i + 1 < record.size(); i += 2) {
    const auto unit = static_cast<wchar_t>(record[i] | record[i + 1] << 8);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

bool QueryDockCaps(HidSeam& hid, const std::wstring& path, HidAttributes& attributes, HidCaps& caps) {
  Handle h = kInvalidHandle;
  if (hid.CreateFile(path, 0, kFileShareRead | kFileShareWrite, kOpenExisting, 0, h) != 0) return false;
  bool read = false;
  PreparsedData data = 0;
  if (hid.GetAttributes(h, attributes) && IsDockDevice(attributes) && hid.GetPreparsedData(h, data)) {
    read = hid.GetCaps(data, caps) == kHidpStatusSuccess;
    hid.FreePreparsedData(data);
  }
  hid.CloseHandle(h);
  return read;
}

namespace {

}  // namespace

DockVersion ReadDockVersion(HidSeam& hid, const DockInterface& dock) {
  DockVersion v;
  Handle h = kInvalidHandle;
  if (dock.path.empty() || hid.CreateFile(dock.path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                                          kOpenExisting, kFileFlagOverlapped, h) != 0)
    return v;
  v.handle = h;
  std::vector<std::uint8_t> report(std::max<std::size_t>(kMinReportBuffer, dock.featureReportLength), 0);
  report[0] = kVersionReportId;
  if (!hid.GetFeature(h, report.data(), dock.featureReportLength)) {
    v.result = DockVersion::kFeatureFailed;
    return v;
  }
  v.result = DockVersion::kRead;
  v.bytes[0] = report[1];
  v.bytes[1] = report[2];
  return v;
}

std::string VersionText(const DockVersion& v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x0%x%x", unsigned{v.bytes[0]}, unsigned{v.bytes[1]});
  return text;
}

std::string VersionLine(const DockVersion& v) {
  if (v.result == DockVersion::kOpenFailed) return kOpenError;
  if (v.result == DockVersion::kFeatureFailed) return kCannotCheck;
  return "MCU version = " + VersionText(v) + " \r\n";
}

bool IsDockDevice(const HidAttributes& attributes) {
  for (const DockId& row : kDockDevices)
    if (row.vendorId == attributes.vendorId && row.productId == attributes.productId) return true;
  return false;
}

bool IsDockCollection(const HidCaps& caps) { return caps.usagePage == kDockUsagePage && caps.usage == kDockUsage; }

namespace {

// Whether an interface path names one of the docks' ids ("hid#vid_2e6a&pid_c302...").
bool PathNamesDock(const std::wstring& path) {
  std::string lower;
  for (wchar_t c : path) lower.push_back(c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?');
  for (const DockId& row : kDockDevices) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", unsigned{row.vendorId}, unsigned{row.productId});
    if (lower.find(ids) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::size_t FindDockInterfaces(HidSeam& hid, std::vector<DockInterface>& found, DockSearchProblems* problems) {
  found.clear();
  DockSearchProblems ignored;
  DockSearchProblems& p = problems ? *problems : ignored;
  const Guid hidClass = hid.GetHidGuid();
  DevInfoSet set = 0;
  if (const std::uint32_t err = hid.GetClassDevs(hidClass, kDigcfPresent | kDigcfDeviceInterface, set)) {
    p.listError = err;
    return 0;
  }
  InterfaceData iface;
  for (std::uint32_t index = 0; found.size() < kMaxDockInterfaces; ++index) {
    if (const std::uint32_t err = hid.EnumDeviceInterfaces(set, hidClass, index, iface)) {
      if (err != kErrorNoMoreItems) p.listError = err;
      break;
    }
    std::vector<std::uint8_t> record;
    if (!ReadDetail(hid, set, iface, record)) {
      ++p.unreadInterfaces;
      continue;
    }
    const std::wstring path = DetailPath(record);
    HidAttributes attributes;
    HidCaps caps;
    const bool queried = QueryDockCaps(hid, path, attributes, caps);
    if (!queried && PathNamesDock(path)) p.unreadDocks.push_back(path);
    if (queried && IsDockCollection(caps))
      found.push_back({path, static_cast<std::uint32_t>(record.size()), caps.inputReportByteLength,
                       caps.outputReportByteLength, caps.featureReportByteLength, attributes.vendorId,
                       attributes.productId});
  }
  hid.DestroyDeviceInfoList(set);
  return found.size();
}

int Run(HidSeam& hid) {
  std::vector<DockInterface> found;
  const std::size_t n = FindDockInterfaces(hid, found);
  if (n == 0)
    Print(kPleaseInsert);
  else if (n > 1)
    Print(kOnlyOne);
  else
    Print(VersionLine(ReadDockVersion(hid, found.front())).c_str());
  return 0;
}

}  // namespace brenmoor
