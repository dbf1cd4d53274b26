// The machine-file loader of the simulated PC, which both simulation variants
// use: any file is either used or refused with a MachineError; nothing else
// may end the program.
#include <cstddef>
#include <cstdint>

#include "seam/temp_file.h"
#include "simpc/pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    qvl::sim::Pc::Get().LoadFile(qvl::fuzz::AsFile(data, size));
  } catch (const qvl::sim::MachineError&) {
  }
  return 0;
}
