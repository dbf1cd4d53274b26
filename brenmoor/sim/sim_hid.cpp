#include "brenmoor/sim/sim_hid.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace brenmoor::sim {
namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;
constexpr std::uint32_t kHidpStatusInvalidPreparsedData = 0xC0110001;

// {4D1E55B2-F16F-11CF-88CB-001111000030}
const Guid kHidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// The simulated PC's paths are Latin-1.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

SimHid::SimHid(std::vector<HidDevice> devices) : devices_(std::move(devices)) {
  for (std::size_t d = 0; d < devices_.size(); ++d)
    for (std::size_t i = 0; i < devices_[d].interfaces.size(); ++i) all_.push_back({d, i});
}

void SimHid::WriteJournal(const std::string& path, std::uint32_t exitCode) const {
  std::ofstream out(path);
  out << "{\n  \"events\": [";
  for (std::size_t i = 0; i < events_.size(); ++i) out << (i ? ",\n    " : "\n    ") << events_[i].dump();
  out << (events_.empty() ? "]" : "\n  ]");
  out << ",\n  \"exit_code\": " << exitCode << "\n}\n";
}

Guid SimHid::GetHidGuid() { return kHidGuid; }

std::uint32_t SimHid::GetClassDevs(const Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) {
  // Every HID interface of the machine is present; no other class has any.
  const bool hid = interfaceClass == kHidGuid && (flags & kDigcfDeviceInterface);
  out = nextId_++;
  sets_[out] = hid ? all_ : std::vector<Ref>{};
  return 0;
}

void SimHid::DestroyDeviceInfoList(DevInfoSet set) { sets_.erase(set); }

std::uint32_t SimHid::EnumDeviceInterfaces(DevInfoSet set, const Guid& interfaceClass, std::uint32_t index,
                                           InterfaceData& out) {
  const auto it = sets_.find(set);
  if (it == sets_.end()) return kErrorInvalidHandle;
  if (!(interfaceClass == kHidGuid) || index >= it->second.size()) return kErrorNoMoreItems;
  out.interfaceClass = kHidGuid;
  out.flags = 1;  // SPINT_ACTIVE
  out.reserved = index;
  return 0;
}

std::uint32_t SimHid::GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& iface, void* detail,
                                               std::uint32_t detailSize, std::uint32_t& required) {
  const auto it = sets_.find(set);
  if (it == sets_.end()) return kErrorInvalidHandle;
  if (iface.reserved >= it->second.size()) return kErrorInvalidParameter;
  const HidInterface& i = InterfaceOf(it->second[iface.reserved]);
  if (i.detailError) return i.detailError;
  const auto size = static_cast<std::uint32_t>(kDetailPathOffset + 2 * (i.path.size() + 1));
  required = size;
  if (!detail) return detailSize ? kErrorInvalidUserBuffer : kErrorInsufficientBuffer;
  if (detailSize < size) return kErrorInsufficientBuffer;
  auto* bytes = static_cast<std::uint8_t*>(detail);
  std::memset(bytes + kDetailPathOffset, 0, size - kDetailPathOffset);
  for (std::size_t k = 0; k < i.path.size(); ++k) bytes[kDetailPathOffset + 2 * k] = static_cast<std::uint8_t>(i.path[k]);
  return 0;
}

std::uint32_t SimHid::CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t disposition, std::uint32_t flags, Handle& out) {
  out = kInvalidHandle;
  const std::string narrow = Narrow(path);
  const auto found = std::find_if(all_.begin(), all_.end(), [&](Ref r) {
    return strcasecmp(InterfaceOf(r).path.c_str(), narrow.c_str()) == 0;
  });
  std::uint32_t error = 0;
  if (found == all_.end() || disposition != kOpenExisting)
    error = kErrorFileNotFound;
  else if (InterfaceOf(*found).openError)
    error = InterfaceOf(*found).openError;
  else if (InterfaceOf(*found).heldExclusively && (access & (kGenericRead | kGenericWrite)))
    error = kErrorSharingViolation;  // a handle without access rights shares with anything
  events_.push_back({{"ev", "hid-open"}, {"path", narrow}, {"access", access}, {"share", share},
                     {"flags", flags}, {"error", error}});
  if (error) return error;
  out = nextId_++;
  handles_[out] = *found;
  return 0;
}

std::uint32_t SimHid::CloseHandle(Handle h) {
  const Ref* r = Opened(h);
  if (!r) return kErrorInvalidHandle;
  events_.push_back({{"ev", "hid-close"}, {"path", InterfaceOf(*r).path}});
  handles_.erase(h);
  return 0;
}

bool SimHid::GetAttributes(Handle h, HidAttributes& out) {
  const Ref* r = Opened(h);
  if (!r || InterfaceOf(*r).attributesFail) return false;
  out.vendorId = DeviceOf(*r).vendorId;
  out.productId = DeviceOf(*r).productId;
  out.versionNumber = 0;
  return true;
}

bool SimHid::GetPreparsedData(Handle h, PreparsedData& out) {
  const Ref* r = Opened(h);
  if (!r || InterfaceOf(*r).preparsedDataFail) return false;
  out = nextId_++;
  preparsed_[out] = *r;
  return true;
}

std::uint32_t SimHid::GetCaps(PreparsedData data, HidCaps& out) {
  const auto it = preparsed_.find(data);
  if (it == preparsed_.end()) return kHidpStatusInvalidPreparsedData;
  const HidInterface& i = InterfaceOf(it->second);
  out.usage = i.usage;
  out.usagePage = i.usagePage;
  out.inputReportByteLength = i.inputReportLength;
  out.outputReportByteLength = i.outputReportLength;
  out.featureReportByteLength = i.featureReportLength;
  return kHidpStatusSuccess;
}

void SimHid::FreePreparsedData(PreparsedData data) { preparsed_.erase(data); }

bool SimHid::GetFeature(Handle h, void* buffer, std::uint32_t length) {
  const Ref* r = Opened(h);
  if (!r) return false;
  const HidInterface& i = InterfaceOf(*r);
  events_.push_back({{"ev", "hid-get-feature"}, {"path", i.path}, {"length", length}});
  if (i.featureFail || length == 0) return false;
  // The driver fills all `length` bytes: the device's answer, then zeros.
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const std::size_t answered = std::min<std::size_t>(length, i.feature.size());
  std::copy_n(i.feature.begin(), answered, bytes);
  std::fill(bytes + answered, bytes + length, 0);
  return true;
}

const SimHid::Ref* SimHid::Opened(Handle h) const {
  const auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

}  // namespace brenmoor::sim
