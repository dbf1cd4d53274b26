#include "platform/types.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qvl::plat {

const Guid kGuidDevInterfaceUsbHub = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
const Guid kGuidDevInterfaceUsbDevice = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const Guid kGuidDevInterfaceBillboard = {0x6D2E8A41, 0x57C3, 0x4B19, {0xA0, 0xF4, 0x3E, 0x9B, 0x1C, 0x7D, 0x5A, 0x62}};

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

bool ParseGuid(const std::string& text, Guid& out) {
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

std::string FormatGuid(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

}  // namespace qvl::plat
