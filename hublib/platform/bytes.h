// The one byte reader and writer: little-endian fields of the Windows
// structures that cross the seam, read and written by offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvl::bytes {

inline std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// UTF-16LE text of at most `chars` characters, stopping at the first NUL.
std::wstring Utf16(const std::uint8_t* p, std::size_t chars);

}  // namespace qvl::bytes
