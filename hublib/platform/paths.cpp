#include "platform/paths.h"

#include "platform/files.h"
#include "platform/status.h"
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

std::uint32_t ReplaceFileWhole(const std::wstring& path, const std::string& text) {
  auto& fs = plat::Fs();
  plat::Handle h = plat::kInvalidHandle;
  std::wstring temporary;
  std::uint32_t err = 0;
  for (int n = 1; n <= 100; ++n) {
    temporary = path + L"." + std::to_wstring(n) + L".tmp";
    err = fs.CreateFile(temporary, plat::kGenericWrite, 0, plat::kCreateNew, 0, h);
    if (err != win::kErrorFileExists) break;
  }
  if (err) return err;
  std::uint32_t written = 0;
  err = fs.WriteFile(h, text.data(), static_cast<std::uint32_t>(text.size()), written);
  if (err == 0 && written != text.size()) err = win::kErrorDiskFull;
  fs.CloseHandle(h);
  if (err == 0) err = fs.MoveFile(temporary, path, plat::kMoveFileReplaceExisting | plat::kMoveFileWriteThrough);
  if (err) fs.DeleteFile(temporary);
  return err;
}

}  // namespace qvl
