// The product's entry point: the wide console main.
#include <cstdio>

#include "brenmoor/win32/hid_backend.h"
#include "platform/win32/system_library.h"
#include "snapshot/snapshot.h"

int wmain(int argc, wchar_t** argv) {
  qvl::plat::win32::LimitDllSearchToSystemDirectory();
  // Without the HID functions the dock cannot be recorded; the USB tree still
  // is, and this says why the file has no dock.
  if (const std::uint32_t error = brenmoor::HidLibraryError())
    std::fprintf(stderr, "hid.dll could not be loaded from the system directory (Windows error %u)\n",
                 static_cast<unsigned>(error));
  return static_cast<int>(snapshot::Run(argc, argv, brenmoor::Win32Hid()));
}
