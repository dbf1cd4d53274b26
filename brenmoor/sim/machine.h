// The HID devices of a simulated PC, read from the "hid" section of a machine
// file (the file that also describes the rest of the PC).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenmoor::sim {

// A machine file that cannot be used; what() says what is wrong and where.
class MachineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One HID interface: a top-level collection of a device, and how it behaves.
struct HidInterface {
  std::string path;
  std::uint16_t usagePage = 0, usage = 0;
  std::uint16_t inputReportLength = 0, outputReportLength = 0, featureReportLength = 0;
  std::vector<std::uint8_t> feature;  // the device's answer to Get Feature, report ID first
  std::uint32_t detailError = 0;      // SetupDiGetDeviceInterfaceDetailW fails with it
  std::uint32_t openError = 0;        // every CreateFileW of the path fails with it
  bool heldExclusively = false;       // another process holds it: opens asking for access fail
  bool attributesFail = false;
  bool preparsedDataFail = false;
  bool featureFail = false;
};

struct HidDevice {
  std::uint16_t vendorId = 0, productId = 0;
  std::vector<HidInterface> interfaces;
};

// The devices of the machine file at `path` (none when it has no "hid"
// section). Throws MachineError.
std::vector<HidDevice> LoadHidDevices(const std::string& path);

}  // namespace brenmoor::sim
