// The product's backend of Brenmoor's seam: Windows itself.
#pragma once
#include "brenmoor/hid_seam.h"

namespace brenmoor {
HidSeam& Win32Hid();
// 0 when hid.dll and every HID function used were found in the system
// directory, else the Windows error code of the first that was not.
std::uint32_t HidLibraryError();
}
