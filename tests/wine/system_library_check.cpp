// Apart from platform_checks.cpp: <windows.h> turns the seam's method names
// into macros.
#include <cstdint>
#include <string>

#include "platform/win32/system_library.h"

bool LoadedFromSystemDirectory(const wchar_t* name, const std::wstring& systemDir, std::uint32_t& error) {
  const qvl::plat::win32::SystemLibrary library(name);
  error = library.Error();
  if (error != 0) return false;
  wchar_t path[MAX_PATH] = L"";
  HMODULE module = ::GetModuleHandleW(name);
  const DWORD n = module ? ::GetModuleFileNameW(module, path, MAX_PATH) : 0;
  const std::wstring loaded(path, n);
  return loaded.size() > systemDir.size() && _wcsnicmp(loaded.c_str(), systemDir.c_str(), systemDir.size()) == 0 &&
         loaded[systemDir.size()] == L'\\';
}
