// The product's entry point: the wide console main.
#include "brenmoor/win32/hid_backend.h"
#include "snapshot/snapshot.h"

int wmain(int argc, wchar_t** argv) { return static_cast<int>(snapshot::Run(argc, argv, brenmoor::Win32Hid())); }
