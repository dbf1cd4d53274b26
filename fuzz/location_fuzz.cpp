// A device's location: its location-paths text, its controller's part of it
// (ordered against another text's), and the address chain that the
// configuration manager gives when the paths are missing.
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
  const std::string controller = qvl::ControllerPath(text);
  const std::string other = qvl::ControllerPath(in.WideText(256));
  // An order: each text equals itself, and the two compare opposite ways.
  if (qvl::CompareControllerPaths(controller.c_str(), controller.c_str()) != 0 ||
      qvl::CompareControllerPaths(controller.c_str(), other.c_str()) !=
          -qvl::CompareControllerPaths(other.c_str(), controller.c_str()))
    __builtin_trap();
  qvl::plat::DevInfoData device;
  device.devInst = in.U32();
  std::string chainController;
  qvl::PortOfLocation(qvl::GetDeviceLocation(device, &chainController));
  return 0;
}
