/*
 * Turns one fuzz input into a stream of numbers, texts and error codes, each read moving the
 * shared position at_ forward. The data is not copied, so it must outlive the reads made after
 * Reset.
 */
#include "seam/fuzz_input.h"

#include <algorithm>

namespace qvl::fuzz {

namespace {

// The failures the answers draw from; a byte of 0xE0 or more picks one.
const std::uint32_t kErrors[] = {2,   3,   5,   6,   8,    13,   18,         31,         32,         50,   87,
                                 121, 122, 234, 259, 1167, 1168, 0xE000020B, 0xE0000203, 0xFFFFFFFF, 1,    4};
const std::uint32_t kCmFailures[] = {0x05, 0x0D, 0x1A, 0x1F, 0x25, 0x13, 0x01, 0x33};

}  // namespace

Input& In() {
  static Input input;
  return input;
}

void Input::Reset(const std::uint8_t* data, std::size_t size) {
  data_ = data;
  size_ = size;
  at_ = 0;
}

std::uint8_t Input::Byte() { return Empty() ? 0 : data_[at_++]; }

std::uint16_t Input::U16() {
  // Read in a statement of its own, since the operands of | have no fixed order of evaluation.
  const std::uint16_t lo = Byte();
  return static_cast<std::uint16_t>(lo | (Byte() << 8));
}

std::uint32_t Input::U32() {
  const std::uint32_t lo = U16();
  return lo | (std::uint32_t{U16()} << 16);
}

std::uint64_t Input::U64() {
  const std::uint64_t lo = U32();
  return lo | (std::uint64_t{U32()} << 32);
}

std::vector<std::uint8_t> Input::Bytes(std::size_t max) {
  std::size_t n = max > 0xFF ? U16() : Byte();
  // With a drawn length of 200, max 64 and 10 bytes left, n is 10.
  n = std::min({n, max, size_ - std::min(at_, size_)});
  std::vector<std::uint8_t> out(data_ + std::min(at_, size_), data_ + std::min(at_, size_) + n);
  at_ += n;
  return out;
}

std::string Input::Text(std::size_t max) {
  const auto b = Bytes(max);
  return std::string(b.begin(), b.end());
}

std::wstring Input::WideText(std::size_t maxChars) {
  const auto b = Bytes(maxChars * 2);
  std::wstring out;
  // An odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<wchar_t>(b[i] | (b[i + 1] << 8)));
  return out;
}

std::uint32_t Input::Error() {
  const std::uint8_t b = Byte();
  if (b < 0xE0) return 0;
  // 32 byte values share 22 codes, so the first ten come up twice as often: 0xE0 and 0xF6 both
  // give 2.
  return kErrors[(b - 0xE0) % (sizeof kErrors / sizeof kErrors[0])];
}

std::uint32_t Input::CmResult() {
  const std::uint8_t b = Byte();
  if (b < 0xE0) return 0;
  return kCmFailures[(b - 0xE0) % (sizeof kCmFailures / sizeof kCmFailures[0])];
}

}  // namespace qvl::fuzz
