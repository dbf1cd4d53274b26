// The native programs' platform: every seam call goes to the PC that
// HubPc::Start read.
#include "native/hublib/backend.h"

namespace qvl::plat {
System& Sys() { return native::HubPc::Get(); }
Files& Fs() { return native::HubPc::Get(); }
Devices& Dev() { return native::HubPc::Get(); }
Shell& Sh() { return native::HubPc::Get(); }
Profile& Prof() { return native::HubPc::Get(); }
WinUsb& Usb() { return native::HubPc::Get(); }
}  // namespace qvl::plat
