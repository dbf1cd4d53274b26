// What both native backends (the hub seam's and Brenmoor's) do with sysfs
// paths, header-only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::native {

// A symbolic link's target resolved against the link's directory, "." and
// ".." taken out by the text alone: sysfs links are relative and their
// directories real, and realpath() is not what umockdev's preload redirects.
inline std::string ResolveLink(const std::string& linkDir, const std::string& target) {
  const std::string whole = !target.empty() && target[0] == '/' ? target : linkDir + "/" + target;
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// The last part of a path, and what comes before it ("/" at the top).
inline std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }
inline std::string Dirname(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// A stable number for a text (FNV-1a), for the parts of instance ids and
// interface paths that Windows makes up when it first sees a device.
inline std::uint32_t StableHash(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace qvl::native
