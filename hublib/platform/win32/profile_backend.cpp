// The profile functions of the product's platform: forwarded to Windows.
#include <windows.h>

#include "platform/profile.h"

namespace qvl::plat {
namespace {

class Win32Profile : public Profile {
 public:
  std::uint32_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                        char* buffer, std::uint32_t size, const std::string& path,
                                        std::uint32_t& error) override {
    // A success need not clear the last error: it starts cleared.
    ::SetLastError(0);
    const DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buffer, size, path.c_str());
    error = ::GetLastError();
    return n;
  }
  std::uint32_t GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                         const std::string& path) override {
    return ::GetPrivateProfileSectionA(section.c_str(), buffer, size, path.c_str());
  }
};

}  // namespace

Profile& Prof() {
  static Win32Profile profile;
  return profile;
}

}  // namespace qvl::plat
