// Brenmoor's interface search and report, with every answer of its HID seam
// from the fuzz data.
#include <cstddef>
#include <cstdint>

#include "brenmoor/brenmoor.h"
#include "seam/fuzz_hid.h"
#include "seam/fuzz_input.h"
#include "seam/fuzz_pc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvl::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::Begin(data, size);
  qvl::fuzz::FuzzHid hid;
  brenmoor::Run(hid);
  return 0;
}
