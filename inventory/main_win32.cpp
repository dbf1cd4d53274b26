// The product's entry point: the wide console main.
#include "brenmoor/win32/hid_backend.h"
#include "inventory/inventory.h"
#include "platform/win32/system_library.h"

int wmain(int argc, wchar_t** argv) {
  qvl::plat::win32::LimitDllSearchToSystemDirectory();
  // Without the HID functions the hubs are still listed, without the docks.
  brenmoor::SayWhyHidIsMissing();
  return static_cast<int>(inventory::Run(argc, argv, brenmoor::Win32Hid(), inventory::Platform{}));
}
