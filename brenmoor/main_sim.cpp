// The simulation variant's entry point: the same program on the HID devices of
// the machine named by QVL_MACHINE (none without it), its journal written
// where QVL_JOURNAL says. Arguments change nothing.
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "brenmoor/brenmoor.h"
#include "brenmoor/sim/machine.h"
#include "brenmoor/sim/sim_hid.h"

int main() {
  std::vector<brenmoor::sim::HidDevice> devices;
  if (const char* machine = std::getenv("QVL_MACHINE"); machine && *machine) {
    try {
      devices = brenmoor::sim::LoadHidDevices(machine);
    } catch (const brenmoor::sim::MachineError& e) {
      std::fprintf(stderr, "bad machine file: %s\n", e.what());
      return 2;
    }
  }
  brenmoor::sim::SimHid hid(std::move(devices));
  const int code = brenmoor::Run(hid);
  if (const char* journal = std::getenv("QVL_JOURNAL"); journal && *journal)
    hid.WriteJournal(journal, static_cast<std::uint32_t>(code));
  return code;
}
