// Conversions between the seam's plain values and the Windows handle types,
// shared by the Win32 backend files.
#pragma once
#include <windows.h>

#include <cstdint>

#include "platform/types.h"

namespace qvl::plat::win32 {

inline Handle ToHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kInvalidHandle : static_cast<Handle>(reinterpret_cast<std::uintptr_t>(h));
}
inline HANDLE FromHandle(Handle h) {
  return h == kInvalidHandle ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h));
}
inline std::uint32_t Result(BOOL ok) { return ok ? 0 : static_cast<std::uint32_t>(::GetLastError()); }

}  // namespace qvl::plat::win32
