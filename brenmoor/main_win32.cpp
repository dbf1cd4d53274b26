// The product's entry point: the wide console main. Arguments change nothing.
#include "brenmoor/brenmoor.h"
#include "brenmoor/win32/hid_backend.h"
#include "hublib/platform/win32/system_library.h"

int wmain(int, wchar_t**) {
  qvl::plat::win32::LimitDllSearchToSystemDirectory();
  // Without the HID functions the search still runs and reports that no dock
  // was found.
  brenmoor::SayWhyHidIsMissing();
  return brenmoor::Run(brenmoor::Win32Hid());
}
