// A HID report descriptor as hidraw gives it, read into what HidP_GetCaps
// would tell: any bytes are either read or refused; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/brenmoor/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<brenmoor::HidCaps> caps;
  const bool read = brenmoor::ReadReportDescriptor(data, size, caps);
  // Every top-level collection costs at least two bytes (Collection, End Collection).
  if (read && caps.size() > size / 2) __builtin_trap();
  return 0;
}
