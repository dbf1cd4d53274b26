// What Brenmoor on Linux reads of sysfs (native/brenmoor/sysfs_text.h): any
// text is read or refused, and what is read holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "native/brenmoor/sysfs_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenmoor::hidraw;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // A HID_ID read back as the kernel writes it gives the same ids.
  if (const auto id = ParseHidId(text)) {
    char line[64];
    std::snprintf(line, sizeof line, "HID_ID=%04X:%08X:%08X\n", unsigned{id->bus}, unsigned{id->vendorId},
                  unsigned{id->productId});
    const auto again = ParseHidId(line);
    if (!again || again->bus != id->bus || again->vendorId != id->vendorId || again->productId != id->productId)
      __builtin_trap();
    // The path is one Windows path: its parts are separated by '#' alone.
    const std::string path = InterfacePath(*id, ParseUsbInterfaceNumber(text), size, size + 1, text);
    if (path.find('/') != std::string::npos || path.compare(0, 8, "\\\\?\\hid#") != 0) __builtin_trap();
  }
  if (const auto n = ParseUsbInterfaceNumber(text); n && *n > 255) __builtin_trap();
  ParseHidrawName(text);

  // A link resolves to an absolute path without ".", ".." or empty parts.
  const std::size_t half = size / 2;
  const std::string path = ResolveLink("/" + text.substr(0, half), text.substr(half));
  if (path.empty() || path[0] != '/' || (path.size() > 1 && path.back() == '/') ||
      path.find("//") != std::string::npos || (path + "/").find("/./") != std::string::npos ||
      (path + "/").find("/../") != std::string::npos)
    __builtin_trap();
  return 0;
}
