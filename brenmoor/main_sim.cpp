// The simulation variant's entry point: the same program on the HID devices of
// the simulated PC named by QVL_MACHINE (none without it), its journal written
// where QVL_JOURNAL says. Arguments change nothing.
#include "brenmoor/brenmoor.h"
#include "simpc/boot.h"
#include "simpc/seams/brenmoor_hid.h"

int main() {
  qvl::sim::Boot();
  qvl::sim::BrenmoorHid hid;
  return qvl::sim::ExitStatus(static_cast<std::uint32_t>(brenmoor::Run(hid)));
}
