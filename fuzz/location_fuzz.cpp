// A device's location: its location-paths text, and the address chain that
// the configuration manager gives when the paths are missing.
#include <cstddef>
#include <cstdint>

#include "discovery/location.h"
#include "seam/fuzz_input.h"
#include "seam/fuzz_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::Begin(data, size);
  auto& in = qvl::fuzz::In();
  const std::uint64_t addresses = in.U64();
  const std::wstring text = in.WideText(1024);
  qvl::PortOfLocation(qvl::ParseLocationPath(text, 0, addresses));
  qvl::plat::DevInfoData device;
  device.devInst = in.U32();
  qvl::PortOfLocation(qvl::GetDeviceLocation(device));
  return 0;
}
