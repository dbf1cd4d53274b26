// The product's backend of Brenmoor's seam: Windows itself.
#pragma once
#include <cstdio>

#include "brenmoor/hid_seam.h"
#include "brenmoor/messages.h"

namespace brenmoor {
HidSeam& Win32Hid();
// 0 when hid.dll and every HID function used were found in the system
// directory, else the Windows error code of the first that was not.
std::uint32_t HidLibraryError();

// For the programs' start: where the HID functions are missing, no dock can
// be read; this says why on standard error (standard output stays the
// program's own).
inline void SayWhyHidIsMissing() {
  if (const std::uint32_t error = HidLibraryError())
    std::fprintf(stderr, "%s\n", HidDllMissing(error).c_str());
}
}
