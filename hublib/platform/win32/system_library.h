// Windows libraries that are not "known DLLs" (hid, winusb, ...) are loaded
// from the system directory only, never from the program's own directory:
// a DLL planted beside an elevated program would otherwise run as it.
// Header-only, so that Brenmoor, which links nothing of the hub library, uses
// the same loader.
#pragma once

#include <windows.h>

#include <string>

namespace qvl::plat::win32 {

// A function of a module that every process has loaded (kernel32, ntdll),
// or nullptr where this Windows lacks it.
template <typename F>
F LoadedFunction(const wchar_t* module, const char* name) {
  HMODULE m = ::GetModuleHandleW(module);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

// SetDefaultDllDirectories and the LOAD_LIBRARY_SEARCH_* flags came with
// Windows 8 and with an update of Windows 7; without it the flags are refused.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
inline SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesFunction() {
  return LoadedFunction<SetDefaultDllDirectoriesFn>(L"kernel32.dll", "SetDefaultDllDirectories");
}

// Called first thing by each program: libraries that system DLLs load on
// their own later are then taken from the system directory too.
inline void LimitDllSearchToSystemDirectory() {
  if (auto set = SetDefaultDllDirectoriesFunction()) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// One library of the system directory, loaded on first use and kept for the
// life of the process. A library or function that cannot be had is a Windows
// error code (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND, ...), never a crash.
class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name) {
    if (SetDefaultDllDirectoriesFunction()) {
      module_ = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
      // No search flags here: name the file by its full path, and let its own
      // imports be looked for beside it first.
      wchar_t dir[MAX_PATH];
      const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
      if (n == 0 || n >= MAX_PATH) {
        error_ = n == 0 ? ::GetLastError() : ERROR_BUFFER_OVERFLOW;
        return;
      }
      const std::wstring path = std::wstring(dir, n) + L"\\" + name;
      module_ = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!module_) error_ = ::GetLastError();
    if (!module_ && error_ == 0) error_ = ERROR_MOD_NOT_FOUND;
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // 0 when the library is loaded, else why not.
  DWORD Error() const { return error_; }

  // The function `name` as type F, or nullptr with `error` set.
  template <typename F>
  F Function(const char* name, DWORD& error) const {
    if (!module_) {
      error = error_;
      return nullptr;
    }
    FARPROC p = ::GetProcAddress(module_, name);
    if (!p) {
      error = ::GetLastError();
      if (error == 0) error = ERROR_PROC_NOT_FOUND;
      return nullptr;
    }
    error = 0;
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
  }

 private:
  HMODULE module_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace qvl::plat::win32
