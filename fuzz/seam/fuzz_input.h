// The fuzz data as the answers of the outside world: read front to back, so
// that a dictionary word lands where a text is read. Once the data runs dry
// every number reads 0 and every text is empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::fuzz {

class Input {
 public:
  void Reset(const std::uint8_t* data, std::size_t size);
  bool Empty() const { return at_ >= size_; }

  std::uint8_t Byte();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  // A length (one byte, or two when `max` needs them), then up to that many
  // bytes, never more than `max` nor what is left.
  std::vector<std::uint8_t> Bytes(std::size_t max);
  std::string Text(std::size_t max);
  // UTF-16LE text, as wide characters.
  std::wstring WideText(std::size_t maxChars);
  // A Windows error code: mostly 0, else one of the codes the calls give
  // (2, 5, 13, 31, 122, 259, 1167, ...).
  std::uint32_t Error();
  // A configuration-manager result: mostly CR_SUCCESS, else a failure.
  std::uint32_t CmResult();

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

// The one input every fuzz backend answers from.
Input& In();

}  // namespace qvl::fuzz
