// The product's entry point: the wide console main.
#include "halvane/halvane.h"

int wmain(int argc, wchar_t** argv) { return static_cast<int>(halvane::Run(argc, argv)); }
