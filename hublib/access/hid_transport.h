// Vendor requests packed into HID feature reports: the stand-in for the
// filter driver when a hub is reached through a vendor-defined HID interface.
// No operation of the programs attaches a HID context, so only tests do.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace qvl {

// How feature reports reach the device: HidD_SetFeature / HidD_GetFeature,
// each returning 0 or the Windows error code.
class HidContext {
 public:
  virtual ~HidContext() = default;
  virtual std::uint32_t SetFeature(plat::Handle device, std::uint8_t* report, std::uint32_t length) = 0;
  virtual std::uint32_t GetFeature(plat::Handle device, std::uint8_t* report, std::uint32_t length) = 0;
};

// The process-wide HID state, shared by every hub access object.
struct HidState {
  plat::Handle device = plat::kInvalidHandle;
  std::uint16_t reportLength = 0;     // L: the length of every feature report
  std::vector<std::uint8_t> report;   // the report buffer
  std::uint16_t maxPacked = 0;        // P: the largest wLength of a packed write
};
HidState& Hid();

// Each takes a request buffer of QV_IOCTL_USB_REQUEST that covers its wLength.
bool ReadCommand(HidContext& hid, std::uint8_t* request);
bool WriteCommand_Pack(HidContext& hid, std::uint8_t* request);
bool WriteCommand(HidContext& hid, std::uint8_t* request);
// Picks one of the three by direction and wLength.
bool HidVendorCommand(HidContext& hid, std::uint8_t* request);

}  // namespace qvl
