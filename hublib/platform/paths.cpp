#include "platform/paths.h"

#include "platform/files.h"
#include "platform/system.h"

namespace qvl {

std::wstring ProgramDirectory() {
  const std::wstring program = plat::Sys().GetModuleFileName();
  const auto slash = program.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
}

bool FileExists(const std::wstring& path) {
  std::uint32_t attributes = 0;
  return plat::Fs().GetFileAttributes(path, attributes) == 0 && !(attributes & plat::kFileAttributeDirectory);
}

}  // namespace qvl
