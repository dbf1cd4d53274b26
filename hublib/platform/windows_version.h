#pragma once

namespace qvl {
// The Windows version as a small code: -1 unknown (or RtlGetVersion missing),
// 0 Windows 9x, 1 = 5.0, 2 = 5.1, 3 = 5.2, 4 = 6.0, 5 = 6.1, 6 = 6.2,
// 7 = 6.3, 8 = any 10.x.
int GetWindowsVersionId();
}  // namespace qvl
