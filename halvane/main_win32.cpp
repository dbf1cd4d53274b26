// The product's entry point: the wide console main.
#include "halvane/halvane.h"
#include "platform/win32/system_library.h"

int wmain(int argc, wchar_t** argv) {
  qvl::plat::win32::LimitDllSearchToSystemDirectory();
  return static_cast<int>(halvane::Run(argc, argv));
}
