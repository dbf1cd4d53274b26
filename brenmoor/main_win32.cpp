// The product's entry point: the wide console main. Arguments change nothing.
#include <cstdio>

#include "brenmoor/brenmoor.h"
#include "brenmoor/win32/hid_backend.h"
#include "hublib/platform/win32/system_library.h"

int wmain(int, wchar_t**) {
  qvl::plat::win32::LimitDllSearchToSystemDirectory();
  // Without the HID functions no dock can be read; the search still runs and
  // reports that none was found, and this says why.
  if (const std::uint32_t error = brenmoor::HidLibraryError())
    std::fprintf(stderr, "hid.dll could not be loaded from the system directory (Windows error %u)\n",
                 static_cast<unsigned>(error));
  return brenmoor::Run(brenmoor::Win32Hid());
}
