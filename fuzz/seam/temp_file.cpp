#include "seam/temp_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qvl::fuzz {

std::string AsFile(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qvl-fuzz-" + std::to_string(getpid()) + ".json";
  }();
  // Not left behind when the target exits (registered after `path`, so it
  // runs before `path` is destroyed).
  static const bool removed = [] { return std::atexit([] { std::remove(path.c_str()); }) == 0; }();
  (void)removed;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace qvl::fuzz
