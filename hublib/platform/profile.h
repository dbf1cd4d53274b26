// The platform seam: the Windows profile functions, which read INI files the
// way Windows does (quotes, duplicates and comments included).
#pragma once
#include <cstdint>
#include <string>

namespace qvl::plat {

class Profile {
 public:
  virtual ~Profile() = default;

  // GetPrivateProfileStringA: the value of `key` in `section` of the file at
  // `path` (narrow), else `def`, cut to size - 1 characters and terminated.
  // Returns the number of characters copied; `error` is what GetLastError
  // then says: 0, ERROR_FILE_NOT_FOUND (2) when the file, the section or the
  // key is not there, else why the file could not be read.
  virtual std::uint32_t GetPrivateProfileString(const std::string& section, const std::string& key,
                                                const std::string& def, char* buffer, std::uint32_t size,
                                                const std::string& path, std::uint32_t& error) = 0;
  // GetPrivateProfileSectionA: the section's lines as "key=value" strings,
  // each NUL-terminated, with one more NUL at the end. Returns the number of
  // characters copied without the last NUL (size - 2 when it was cut).
  virtual std::uint32_t GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                                 const std::string& path) = 0;
};

Profile& Prof();

}  // namespace qvl::plat
