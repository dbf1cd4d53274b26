// Plain Windows-shaped types that cross the platform seam. Nothing here
// includes a Windows header: the Win32 backend converts to and from the real
// structures and pins their layouts with static_assert.
#pragma once
#include <cstdint>
#include <string>

namespace qvl::plat {

// File, device and registry handles. The Win32 backend stores the real HANDLE
// or HKEY value; the simulated PC hands out small numbers.
using Handle = std::uint64_t;
constexpr Handle kInvalidHandle = ~std::uint64_t{0};

// A device information set (HDEVINFO).
using DevInfoSet = std::uint64_t;
constexpr DevInfoSet kInvalidDevInfoSet = ~std::uint64_t{0};

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }
// "{F18A0E88-C30C-11D0-8815-00A0C906BED8}" (braces optional, any letter case).
bool ParseGuid(const std::string& text, Guid& out);
std::string FormatGuid(const Guid& g);

// SP_DEVINFO_DATA without cbSize: the backend keeps its own bookkeeping in
// `reserved`.
struct DevInfoData {
  Guid classGuid{};
  std::uint32_t devInst = 0;
  std::uint64_t reserved = 0;
};

// SP_DEVICE_INTERFACE_DATA without cbSize.
struct DevInterfaceData {
  Guid interfaceClassGuid{};
  std::uint32_t flags = 0;
  std::uint64_t reserved = 0;
};

// SYSTEMTIME.
struct SystemTime {
  std::uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
  std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// The parts of RTL_OSVERSIONINFOW that the library reads.
struct OsVersion {
  std::uint32_t major = 0, minor = 0, build = 0, platformId = 0;
};

// WIN32_FIND_DATAW, reduced to what the library reads.
struct FindData {
  std::uint32_t attributes = 0;
  std::wstring fileName;
};

// Well-known interface classes.
extern const Guid kGuidDevInterfaceUsbHub;     // {F18A0E88-C30C-11D0-8815-00A0C906BED8}
extern const Guid kGuidDevInterfaceUsbDevice;  // {A5DCBF10-6530-11D2-901F-00C04FB951ED}
extern const Guid kGuidDevInterfaceBillboard;  // {6D2E8A41-57C3-4B19-A0F4-3E9B1C7D5A62}

}  // namespace qvl::plat
