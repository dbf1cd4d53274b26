// The product's entry point: the wide console main.
#include "brenmoor/win32/hid_backend.h"
#include "platform/win32/system_library.h"
#include "snapshot/snapshot.h"

int wmain(int argc, wchar_t** argv) {
  qvl::plat::win32::LimitDllSearchToSystemDirectory();
  // Without the HID functions the USB tree is still recorded, without the dock.
  brenmoor::SayWhyHidIsMissing();
  return static_cast<int>(snapshot::Run(argc, argv, brenmoor::Win32Hid()));
}
