// Brenmoor's machine-file loader: any file is either used or refused with a
// MachineError; nothing else may end the program.
#include <cstddef>
#include <cstdint>

#include "brenmoor/sim/machine.h"
#include "seam/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    brenmoor::sim::LoadHidDevices(qvl::fuzz::AsFile(data, size));
  } catch (const brenmoor::sim::MachineError&) {
  }
  return 0;
}
