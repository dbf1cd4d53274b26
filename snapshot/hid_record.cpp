// The dock's HID interfaces, read through Brenmoor's HID seam as Brenmoor
// reads them: other HID devices are opened for query only, to tell whether
// they are the dock, and nothing of them is kept.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "brenmoor/brenmoor.h"
#include "snapshot/snapshot.h"

namespace snapshot {


namespace {

constexpr std::uint32_t kErrorSharingViolation = 32;

// Device paths are ASCII; anything else is kept as '?' rather than guessed at.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

// The vendor collection's feature report, opened as Brenmoor opens it.
void ReadFeature(brenmoor::HidSeam& hid, const std::wstring& path, std::uint16_t length, qvl::wm::HidInterface& rec) {
  brenmoor::Handle h = brenmoor::kInvalidHandle;
  const std::uint32_t err =
      hid.CreateFile(path, brenmoor::kGenericRead | brenmoor::kGenericWrite,
                     brenmoor::kFileShareRead | brenmoor::kFileShareWrite, brenmoor::kOpenExisting,
                     brenmoor::kFileFlagOverlapped, h);
  if (err == kErrorSharingViolation) rec.heldExclusively = true;
  if (err != 0) return;
  std::vector<std::uint8_t> report(std::max<std::size_t>(9, length), 0);
  report[0] = brenmoor::kVersionReportId;
  if (hid.GetFeature(h, report.data(), length))
    rec.feature.assign(report.begin(), report.begin() + length);
  else
    rec.featureFail = true;
  hid.CloseHandle(h);
}

}  // namespace

void RecordDock(brenmoor::HidSeam& hid, qvl::mf::MachineFile& machine, Counts& counts) {
  const brenmoor::Guid cls = hid.GetHidGuid();
  brenmoor::DevInfoSet set = 0;
  if (hid.GetClassDevs(cls, brenmoor::kDigcfPresent | brenmoor::kDigcfDeviceInterface, set) != 0) return;
  std::vector<qvl::wm::HidDevice> devices;
  std::set<std::string> paths;  // compared without regard to case, as the machine file does
  brenmoor::InterfaceData iface;
  for (std::uint32_t index = 0; hid.EnumDeviceInterfaces(set, cls, index, iface) == 0; ++index) {
    std::vector<std::uint8_t> record;
    if (!brenmoor::ReadDetail(hid, set, iface, record)) continue;
    const std::wstring path = brenmoor::DetailPath(record);
    brenmoor::HidAttributes attributes;
    brenmoor::HidCaps caps;
    if (!brenmoor::QueryDockCaps(hid, path, attributes, caps)) continue;
    if (!paths.insert(Upper(Narrow(path))).second) continue;
    qvl::wm::HidInterface rec;
    rec.path = Narrow(path);
    rec.usagePage = caps.usagePage;
    rec.usage = caps.usage;
    rec.inputReportLength = caps.inputReportByteLength;
    rec.outputReportLength = caps.outputReportByteLength;
    rec.featureReportLength = caps.featureReportByteLength;
    if (brenmoor::IsDockCollection(caps) && caps.featureReportByteLength > 0)
      ReadFeature(hid, path, caps.featureReportByteLength, rec);
    // One device per interface keeps the order in which Windows listed them.
    devices.push_back({attributes.vendorId, attributes.productId, {rec}});
    ++counts.hidInterfaces;
  }
  hid.DestroyDeviceInfoList(set);
  machine.pc.hid = std::move(devices);
}

}  // namespace snapshot
