// The HID devices as Brenmoor's HID seam sees them.
#include "winmodel/hid_model.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "winmodel/text.h"

namespace qvl::wm {
namespace {

using brenmoor::Guid;
using brenmoor::Handle;
using brenmoor::kDetailPathOffset;
using brenmoor::kDigcfDeviceInterface;
using brenmoor::kErrorInsufficientBuffer;
using brenmoor::kGenericRead;
using brenmoor::kGenericWrite;
using brenmoor::kHidpStatusSuccess;
using brenmoor::kInvalidHandle;
using brenmoor::kOpenExisting;

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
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

// The model's paths are Latin-1.
std::string Narrow(const std::wstring& text) { return WideToAnsiLatin1(text); }

}  // namespace

HidModel::HidModel(Monitor& monitor, const Windows& windows, std::vector<HidDevice> devices)
    : monitor_(monitor), windows_(windows), devices_(std::move(devices)) {
  for (std::size_t d = 0; d < devices_.size(); ++d)
    for (std::size_t i = 0; i < devices_[d].interfaces.size(); ++i) all_.push_back({d, i});
}

void HidModel::ListOpen(std::vector<OpenObject>& open) const {
  for (std::size_t i = 0; i < sets_.size(); ++i) open.push_back({"devinfo-set", "hid"});
  for (const auto& [h, r] : handles_) open.push_back({"handle", InterfaceOf(r).path});
  for (const auto& [p, r] : preparsed_) open.push_back({"preparsed-data", InterfaceOf(r).path});
}

Guid HidModel::GetHidGuid() { return kHidGuid; }

std::uint32_t HidModel::GetClassDevs(const Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) {
  std::uint32_t err;
  if (monitor_.Fails("GetClassDevs", err)) {
    out = brenmoor::kInvalidHandle;
    return err;
  }
  // Every HID interface of the machine is present; no other class has any.
  const bool hid = interfaceClass == kHidGuid && (flags & kDigcfDeviceInterface);
  out = nextId_++;
  sets_[out] = hid ? all_ : std::vector<Ref>{};
  return 0;
}

void HidModel::DestroyDeviceInfoList(DevInfoSet set) { sets_.erase(set); }

std::uint32_t HidModel::EnumDeviceInterfaces(DevInfoSet set, const Guid& interfaceClass, std::uint32_t index,
                                           InterfaceData& out) {
  std::uint32_t err;
  if (monitor_.Fails("EnumDeviceInterfaces", err)) return err;
  const auto it = sets_.find(set);
  if (it == sets_.end()) return kErrorInvalidHandle;
  if (!(interfaceClass == kHidGuid) || index >= it->second.size()) return kErrorNoMoreItems;
  out.interfaceClass = kHidGuid;
  out.flags = 1;  // SPINT_ACTIVE
  out.reserved = index;
  return 0;
}

std::uint32_t HidModel::GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& iface, void* detail,
                                               std::uint32_t detailSize, std::uint32_t& required) {
  std::uint32_t err;
  if (monitor_.Fails("GetDeviceInterfaceDetail", err)) return err;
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
  // cbSize is what Brenmoor's backend sets: the record's size in a program of
  // its bitness (a wide path after a 4-byte cbSize); Windows checks it and leaves it.
  const std::uint32_t cb = windows_.Wow64() || sizeof(void*) == 4 ? 6 : 8;
  std::memcpy(bytes, &cb, 4);
  std::memset(bytes + kDetailPathOffset, 0, size - kDetailPathOffset);
  for (std::size_t k = 0; k < i.path.size(); ++k) bytes[kDetailPathOffset + 2 * k] = static_cast<std::uint8_t>(i.path[k]);
  return 0;
}

std::uint32_t HidModel::CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t disposition, std::uint32_t flags, Handle& out) {
  out = kInvalidHandle;
  const std::string narrow = Narrow(path);
  if (std::uint32_t err; monitor_.Fails("CreateFile", err, std::nullopt, &narrow)) return err;
  const auto found = std::find_if(all_.begin(), all_.end(), [&](Ref r) {
    return strcasecmp(InterfaceOf(r).path.c_str(), narrow.c_str()) == 0;
  });
  std::uint32_t error = 0;
  if (found == all_.end() || disposition != kOpenExisting)
    error = kErrorFileNotFound;
  else if (InterfaceOf(*found).openError)
    error = InterfaceOf(*found).openError;
  else if (InterfaceOf(*found).accessDenied && (access & (kGenericRead | kGenericWrite)))
    error = kErrorAccessDenied;  // rights are checked before sharing, and a query open asks for none
  else if (InterfaceOf(*found).heldExclusively && (access & (kGenericRead | kGenericWrite)))
    error = kErrorSharingViolation;  // a handle without access rights shares with anything
  monitor_.Record([&] {
    return Event("hid-open")
        .With("path", narrow)
        .With("access", access)
        .With("share", share)
        .With("flags", flags)
        .With("error", error);
  });
  if (error) return error;
  out = nextId_++;
  handles_[out] = *found;
  return 0;
}

std::uint32_t HidModel::CloseHandle(Handle h) {
  const Ref* r = Opened(h);
  if (!r) return kErrorInvalidHandle;
  monitor_.Record([&] { return Event("hid-close").With("path", InterfaceOf(*r).path); });
  handles_.erase(h);
  return 0;
}

bool HidModel::GetAttributes(Handle h, HidAttributes& out) {
  if (std::uint32_t err; monitor_.Fails("GetAttributes", err)) return false;
  const Ref* r = Opened(h);
  if (!r || InterfaceOf(*r).attributesFail) return false;
  out.vendorId = DeviceOf(*r).vendorId;
  out.productId = DeviceOf(*r).productId;
  out.versionNumber = 0;
  return true;
}

bool HidModel::GetPreparsedData(Handle h, PreparsedData& out) {
  if (std::uint32_t err; monitor_.Fails("GetPreparsedData", err)) return false;
  const Ref* r = Opened(h);
  if (!r || InterfaceOf(*r).preparsedDataFail) return false;
  out = nextId_++;
  preparsed_[out] = *r;
  return true;
}

std::uint32_t HidModel::GetCaps(PreparsedData data, HidCaps& out) {
  std::uint32_t err;
  // HidP_GetCaps answers an NTSTATUS: a failure is the error the fault gives.
  if (monitor_.Fails("GetCaps", err)) return err == kHidpStatusSuccess ? kHidpStatusInvalidPreparsedData : err;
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

void HidModel::FreePreparsedData(PreparsedData data) { preparsed_.erase(data); }

bool HidModel::GetFeature(Handle h, void* buffer, std::uint32_t length) {
  if (std::uint32_t err; monitor_.Fails("GetFeature", err)) return false;
  const Ref* r = Opened(h);
  if (!r) return false;
  const HidInterface& i = InterfaceOf(*r);
  monitor_.Record([&] { return Event("hid-get-feature").With("path", i.path).With("length", length); });
  if (i.featureFail || length == 0) return false;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (source_)
    if (const auto read = source_->GetFeature(i.path, bytes, length)) return *read;
  // The driver fills all `length` bytes: the device's answer, then zeros.
  const std::size_t answered = std::min<std::size_t>(length, i.feature.size());
  std::copy_n(i.feature.begin(), answered, bytes);
  std::fill(bytes + answered, bytes + length, 0);
  return true;
}

const HidModel::Ref* HidModel::Opened(Handle h) const {
  const auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

}  // namespace qvl::wm
