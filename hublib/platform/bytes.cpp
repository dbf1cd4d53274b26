#include "platform/bytes.h"

namespace qvl::bytes {

std::wstring Utf16(const std::uint8_t* p, std::size_t chars) {
  std::wstring out;
  for (std::size_t i = 0; i < chars; ++i) {
    const std::uint16_t c = U16(p + 2 * i);
    if (c == 0) break;
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace qvl::bytes
