// The keys of a settings file read through the profile functions, as the hub
// access object's settings load reads them.
#include <cstdint>

#include "access/isp.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once: its own load looks beside the fuzzer and finds nothing to use.
  static qvl::CISP* isp = new qvl::CISP;
  const std::string path = qvlfuzz::WriteInput("QVHub.ini", data, size);
  isp->ReadSettingsKeys(qvlfuzz::Wide(path));
  return 0;
}
