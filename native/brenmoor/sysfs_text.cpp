#include "native/brenmoor/sysfs_text.h"

#include <cstdio>
#include <vector>

namespace brenmoor::hidraw {
namespace {

// Reads the number at `at` in base 10 or 16, at least one digit, up to
// `max`; moves `at` past it.
bool Number(const std::string& text, std::size_t& at, unsigned base, unsigned max, unsigned& value) {
  const std::size_t start = at;
  value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    value = value * base + digit;
    if (value > max) return false;
  }
  return at > start;
}

bool Take(const std::string& text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// FNV-1a: a fixed number for a text, as the made-up part of an instance id.

}  // namespace

std::optional<HidId> ParseHidId(const std::string& uevent) {
  static const std::string kKey = "HID_ID=";
  for (std::size_t line = 0; line < uevent.size();) {
    std::size_t end = uevent.find('\n', line);
    if (end == std::string::npos) end = uevent.size();
    if (uevent.compare(line, kKey.size(), kKey) == 0) {
      const std::string value = uevent.substr(line + kKey.size(), end - line - kKey.size());
      std::size_t at = 0;
      unsigned bus, vendor, product;
      if (!Number(value, at, 16, 0xFFFF, bus) || !Take(value, at, ':') || !Number(value, at, 16, 0xFFFF, vendor) ||
          !Take(value, at, ':') || !Number(value, at, 16, 0xFFFF, product) || at != value.size())
        return std::nullopt;
      return HidId{static_cast<std::uint16_t>(bus), static_cast<std::uint16_t>(vendor),
                   static_cast<std::uint16_t>(product)};
    }
    line = end + 1;
  }
  return std::nullopt;
}

std::optional<unsigned> ParseUsbInterfaceNumber(const std::string& name) {
  std::size_t at = 0;
  unsigned n;
  // Bus, then the port chain (at most 7 tiers of hubs, ports up to 255).
  if (!Number(name, at, 10, 0xFFFF, n) || !Take(name, at, '-') || !Number(name, at, 10, 255, n)) return std::nullopt;
  while (Take(name, at, '.'))
    if (!Number(name, at, 10, 255, n)) return std::nullopt;
  unsigned configuration, interface;
  if (!Take(name, at, ':') || !Number(name, at, 10, 255, configuration) || !Take(name, at, '.') ||
      !Number(name, at, 10, 255, interface) || at != name.size())
    return std::nullopt;
  return interface;
}

std::optional<unsigned> ParseHidrawName(const std::string& name) {
  static const std::string kPrefix = "hidraw";
  std::size_t at = kPrefix.size();
  unsigned n;
  if (name.compare(0, at, kPrefix) != 0 || !Number(name, at, 10, 0xFFFFF, n) || at != name.size())
    return std::nullopt;
  return n;
}

std::string InterfacePath(const HidId& id, std::optional<unsigned> usbInterface, std::size_t collection,
                          std::size_t collections, const std::string& location) {
  char part[64];
  std::snprintf(part, sizeof part, "vid_%04x&pid_%04x", unsigned{id.vendorId}, unsigned{id.productId});
  std::string path = std::string("\\\\?\\hid#") + part;
  if (usbInterface) {
    std::snprintf(part, sizeof part, "&mi_%02x", *usbInterface);
    path += part;
  }
  if (collections > 1) {
    std::snprintf(part, sizeof part, "&col%02zu", collection + 1);
    path += part;
  }
  std::snprintf(part, sizeof part, "#1&%08x&0&%04zx", unsigned{qvl::native::StableHash(location)}, collection);
  return path + part + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

}  // namespace brenmoor::hidraw
