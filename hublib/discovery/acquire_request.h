#pragma once
#include <cstdint>

namespace qvl {

// What a caller asks the device manager for.
struct AcquireRequest {
  std::uint32_t deviceType = 0;     // 0 hubs, 5 hubs of device type 5, 1 billboard devices
  std::int32_t componentIndex = 0;  // 0..7: the component flag bit that must be set; 8 or more: any
  std::uint32_t selectionMode = 0;  // companion merge and USB generation, 0..5
  std::uint32_t reserved = 0;
  std::uint32_t matchMode = 0;      // 0: the target device list applies; 2: billboard port selection
  std::uint32_t port = 0;           // with match mode 2: the billboard device's port, 0 any
};

}  // namespace qvl
