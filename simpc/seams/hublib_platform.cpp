// The simulation variant's platform: every seam call goes to the simulated PC.
#include "simpc/pc.h"

namespace qvl::plat {
System& Sys() { return sim::Pc::Get(); }
Files& Fs() { return sim::Pc::Get(); }
Devices& Dev() { return sim::Pc::Get(); }
Shell& Sh() { return sim::Pc::Get(); }
Profile& Prof() { return sim::Pc::Get(); }
WinUsb& Usb() { return sim::Pc::Get(); }
}  // namespace qvl::plat
