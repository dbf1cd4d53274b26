// The product's entry point: the wide console main. Arguments change nothing.
#include "brenmoor/brenmoor.h"
#include "brenmoor/win32/hid_backend.h"

int wmain(int, wchar_t**) { return brenmoor::Run(brenmoor::Win32Hid()); }
