// Brenmoor's platform seam: the few Windows calls it makes to find and read a
// HID device, Windows-shaped. SetupDi and CreateFile calls return a Windows
// error code (0 for success); HidD calls return their BOOLEAN; HidP_GetCaps
// returns its NTSTATUS.
#pragma once
#include <cstdint>
#include <string>

namespace brenmoor {

using Handle = std::uint64_t;  // a HANDLE; kInvalidHandle is INVALID_HANDLE_VALUE
constexpr Handle kInvalidHandle = ~Handle{0};
using DevInfoSet = std::uint64_t;     // an HDEVINFO
using PreparsedData = std::uint64_t;  // a PHIDP_PREPARSED_DATA, 0 for none

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::uint8_t data4[8] = {};
};

// SP_DEVICE_INTERFACE_DATA, carried from EnumDeviceInterfaces to
// GetDeviceInterfaceDetail unchanged.
struct InterfaceData {
  Guid interfaceClass;
  std::uint32_t flags = 0;
  std::uint64_t reserved = 0;
};

// The fields of HIDD_ATTRIBUTES and HIDP_CAPS that are read.
struct HidAttributes {
  std::uint16_t vendorId = 0, productId = 0, versionNumber = 0;
};
struct HidCaps {
  std::uint16_t usage = 0, usagePage = 0;
  std::uint16_t inputReportByteLength = 0, outputReportByteLength = 0, featureReportByteLength = 0;
};

constexpr std::uint32_t kDigcfPresent = 0x02;
constexpr std::uint32_t kDigcfDeviceInterface = 0x10;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kFileShareWrite = 0x2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kFileFlagOverlapped = 0x40000000;
constexpr std::uint32_t kHidpStatusSuccess = 0x00110000;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorNoMoreItems = 259;

// SP_DEVICE_INTERFACE_DETAIL_DATA_W: a 4-byte size field, then the
// NUL-terminated UTF-16LE device path.
constexpr std::uint32_t kDetailPathOffset = 4;

class HidSeam {
 public:
  virtual ~HidSeam() = default;

  virtual Guid GetHidGuid() = 0;
  // SetupDiGetClassDevsW with no enumerator and no window.
  virtual std::uint32_t GetClassDevs(const Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) = 0;
  virtual void DestroyDeviceInfoList(DevInfoSet set) = 0;
  virtual std::uint32_t EnumDeviceInterfaces(DevInfoSet set, const Guid& interfaceClass, std::uint32_t index,
                                             InterfaceData& out) = 0;
  // SetupDiGetDeviceInterfaceDetailW into a raw detail record of
  // `detailSize` bytes; the backend sets the record's size field. `required`
  // gets the record size Windows asks for.
  virtual std::uint32_t GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& iface, void* detail,
                                                 std::uint32_t detailSize, std::uint32_t& required) = 0;

  // CreateFileW with no security attributes and no template.
  virtual std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                   std::uint32_t disposition, std::uint32_t flags, Handle& out) = 0;
  virtual std::uint32_t CloseHandle(Handle h) = 0;

  virtual bool GetAttributes(Handle h, HidAttributes& out) = 0;
  virtual bool GetPreparsedData(Handle h, PreparsedData& out) = 0;
  virtual std::uint32_t GetCaps(PreparsedData data, HidCaps& out) = 0;
  virtual void FreePreparsedData(PreparsedData data) = 0;
  // HidD_GetFeature: `buffer` holds the report ID in byte 0 and receives the
  // report; `length` bytes of it are handed to the driver.
  virtual bool GetFeature(Handle h, void* buffer, std::uint32_t length) = 0;
};

}  // namespace brenmoor
