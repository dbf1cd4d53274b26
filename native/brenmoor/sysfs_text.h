// What Brenmoor reads of sysfs for a hidraw node, as pure functions of text
// (the fuzz target hidraw_sysfs_fuzz covers them), and the Windows interface
// path it gives each top-level collection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "native/common/sysfs_path.h"

namespace brenmoor::hidraw {

struct HidId {
  std::uint16_t bus = 0, vendorId = 0, productId = 0;
};

// The HID_ID line of a HID device's uevent ("HID_ID=0003:00002E6A:0000C302":
// bus, vendor and product in hex); nullopt without one, or when a field is
// not hex or does not fit 16 bits, as no USB id does.
std::optional<HidId> ParseHidId(const std::string& uevent);

// The interface number of a USB interface directory, "B-P[.P...]:C.I" in
// decimal ("1-2.4:1.3" is interface 3); nullopt for any other name (a HID
// device's parent may be a virtual device, a Bluetooth connection, ...).
std::optional<unsigned> ParseUsbInterfaceNumber(const std::string& name);

// The number of a /sys/class/hidraw entry ("hidraw3" is 3); nullopt for
// anything else.
std::optional<unsigned> ParseHidrawName(const std::string& name);

// Links are resolved as the hub seam's native backend resolves them.
using qvl::native::ResolveLink;

// The interface path Windows gives top-level collection `collection` (from
// 0) of `collections`: "\\?\hid#vid_vvvv&pid_pppp[&mi_ii][&colNN]#1&hhhhhhhh&0&cccc#{HID class}",
// `&colNN` only for a device of several collections, `&mi_ii` for a USB
// interface. `location` (the HID device's sysfs directory) makes the part
// that Windows makes up when it first sees a device: the same for as long as
// the device stays attached, and another for each device.
std::string InterfacePath(const HidId& id, std::optional<unsigned> usbInterface, std::size_t collection,
                          std::size_t collections, const std::string& location);

}  // namespace brenmoor::hidraw
