// The fuzz data as a file, for loaders that read a path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvl::fuzz {

// Writes `data` to this process's own temporary file and returns its path.
std::string AsFile(const std::uint8_t* data, std::size_t size);

}  // namespace qvl::fuzz
