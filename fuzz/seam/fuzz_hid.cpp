/*
 * Answers the HID calls of a device search from the shared fuzz input, drawing bytes in the order
 * the calls come. Device sets, files and preparsed data all take their numbers from New and stay
 * in open_ until the matching release call erases them, so Open can count what was not given back.
 * Where a call makes a handle, the failure is drawn first, so a failed call leaves nothing to
 * release.
 */
#include "seam/fuzz_hid.h"

#include <cstring>

#include "seam/fuzz_input.h"

namespace qvl::fuzz {

using namespace brenmoor;

namespace {
constexpr std::uint32_t kMaxItems = 40;  // as many HID collections as one run needs
}  // namespace

// One counter serves every kind of handle (0x100, 0x104, ...) and does not go back, so a released
// number is not handed out again.
std::uint64_t FuzzHid::New() {
  const std::uint64_t h = next_;
  next_ += 4;
  open_.insert(h);
  return h;
}

Guid FuzzHid::GetHidGuid() { return {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}}; }

std::uint32_t FuzzHid::GetClassDevs(const Guid&, std::uint32_t, DevInfoSet& out) {
  if (const std::uint32_t e = In().Error()) return e;
  out = New();
  return 0;
}

void FuzzHid::DestroyDeviceInfoList(DevInfoSet set) { open_.erase(set); }

std::uint32_t FuzzHid::EnumDeviceInterfaces(DevInfoSet, const Guid& cls, std::uint32_t index, InterfaceData& out) {
  // Dry data makes Error read 0, which is success; without the Empty test the enumeration would
  // then run on to kMaxItems.
  if (In().Empty() || index >= kMaxItems) return 259;
  if (const std::uint32_t e = In().Error()) return e;
  out.interfaceClass = cls;
  out.reserved = index;
  return 0;
}

std::uint32_t FuzzHid::GetDeviceInterfaceDetail(DevInfoSet, const InterfaceData&, void* detail,
                                                std::uint32_t detailSize, std::uint32_t& required) {
  if (!detail) {  // the size query: any size a driver could name
    const std::uint8_t kind = In().Byte();
    required = kind == 0xFF ? In().U32() : In().U16();
    // The drawn error may take the place of the usual "buffer too small" answer, so a caller also
    // meets a size query that fails outright.
    const std::uint32_t e = In().Error();
    return e ? e : kErrorInsufficientBuffer;
  }
  if (const std::uint32_t e = In().Error()) return e;
  // A smaller buffer would make the subtraction below wrap to a huge length.
  if (detailSize < kDetailPathOffset) return kErrorInsufficientBuffer;
  const auto path = In().Bytes(detailSize - kDetailPathOffset);
  auto* record = static_cast<std::uint8_t*>(detail);
  // The zeros end a path shorter than its room; one that fills the room has no NUL after it.
  std::memset(record, 0, detailSize);
  if (!path.empty()) std::memcpy(record + kDetailPathOffset, path.data(), path.size());
  return 0;
}

std::uint32_t FuzzHid::CreateFile(const std::wstring&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                  Handle& out) {
  out = kInvalidHandle;
  if (const std::uint32_t e = In().Error()) return e;
  out = New();
  return 0;
}

// erase returns how many it removed, so a second close of the same handle gives 6,
// ERROR_INVALID_HANDLE.
std::uint32_t FuzzHid::CloseHandle(Handle h) { return open_.erase(h) ? 0 : 6; }

bool FuzzHid::GetAttributes(Handle, HidAttributes& out) {
  if (In().Error()) return false;
  // Mostly one of the docks, so that the search gets past the id check.
  static const HidAttributes kDocks[] = {{0x2E6A, 0xC302, 0}, {0x2E6A, 0xC002, 0}, {0x0483, 0x5750, 0}};
  const std::uint8_t pick = In().Byte();
  if (pick < 0xC0) {
    out = kDocks[pick % 3];
  } else {
    out.vendorId = In().U16();
    out.productId = In().U16();
  }
  out.versionNumber = In().U16();
  return true;
}

bool FuzzHid::GetPreparsedData(Handle, PreparsedData& out) {
  if (In().Error()) return false;
  out = New();
  return true;
}

std::uint32_t FuzzHid::GetCaps(PreparsedData, HidCaps& out) {
  const std::uint8_t pick = In().Byte();
  if (pick < 0xC0) {
    out.usagePage = 0xFF00;
    out.usage = 1;
  } else {
    out.usagePage = In().U16();
    out.usage = In().U16();
  }
  // The three lengths are drawn apart from each other, 0 to 65535 each, and are filled in even
  // when the status below is a failure.
  out.inputReportByteLength = In().U16();
  out.outputReportByteLength = In().U16();
  out.featureReportByteLength = In().U16();
  return In().Error() ? 0xC0110001 : kHidpStatusSuccess;
}

void FuzzHid::FreePreparsedData(PreparsedData data) { open_.erase(data); }

bool FuzzHid::GetFeature(Handle, void* buffer, std::uint32_t length) {
  if (In().Error() || length == 0) return false;
  const auto report = In().Bytes(length);
  auto* b = static_cast<std::uint8_t*>(buffer);
  // A short report leaves the rest zero, and byte 0, where the caller puts the report ID, is
  // overwritten too.
  std::memset(b, 0, length);
  if (!report.empty()) std::memcpy(b, report.data(), report.size());
  return true;
}

}  // namespace qvl::fuzz
