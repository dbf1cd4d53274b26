// Plain Windows-shaped types that cross the platform seam. Nothing here
// includes a Windows header: the Win32 backend converts to and from the real
// structures and pins their layouts with static_assert.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
inline bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// "{F18A0E88-C30C-11D0-8815-00A0C906BED8}" (braces optional, any letter case).
// Defined here, with no code file: the seam is headers only, so that the
// simulated PC (simpc/) builds against it without linking anything of hublib/.
inline bool ParseGuid(const std::string& text, Guid& out) {
  std::string t = text;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  std::uint8_t bytes[16];
  int n = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '-') continue;
    if (i + 1 >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i])) ||
        !std::isxdigit(static_cast<unsigned char>(t[i + 1])))
      return false;
    bytes[n++] = static_cast<std::uint8_t>(std::stoul(t.substr(i, 2), nullptr, 16));
    ++i;
  }
  if (n != 16) return false;
  out.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
              bytes[3];
  out.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  out.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out.data4, bytes + 8, 8);
  return true;
}

inline std::string FormatGuid(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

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
  bool operator==(const SystemTime&) const = default;
};

// The parts of RTL_OSVERSIONINFOW that the library reads.
struct OsVersion {
  std::uint32_t major = 0, minor = 0, build = 0, platformId = 0;
  bool operator==(const OsVersion&) const = default;
};

// WIN32_FIND_DATAW, reduced to what the library reads.
struct FindData {
  std::uint32_t attributes = 0;
  std::wstring fileName;
};

// Well-known interface classes.
inline constexpr Guid kGuidDevInterfaceUsbHub = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
inline constexpr Guid kGuidDevInterfaceUsbDevice = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
inline constexpr Guid kGuidDevInterfaceBillboard = {
    0x6D2E8A41, 0x57C3, 0x4B19, {0xA0, 0xF4, 0x3E, 0x9B, 0x1C, 0x7D, 0x5A, 0x62}};

}  // namespace qvl::plat
