// The product's backend of Brenmoor's seam: Windows itself.
#pragma once
#include "brenmoor/hid_seam.h"

namespace brenmoor {
HidSeam& Win32Hid();
}
