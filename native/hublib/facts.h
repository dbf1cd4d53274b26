// What the hub library's native backend found wrong, as facts: which device or
// path, the errno, what kind of failure. The programs word them (halvane's
// and qvsnapshot's messages), each in its own voice. Plain data, no system
// headers: the programs' messages build on Windows too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "native/common/access_facts.h"

namespace qvl::native {

// What of the USB tree in /sys could not be read; the devices there are left
// out.
struct SysfsProblem {
  enum Kind {
    kNoListing,   // the bus's device directory could not be listed (`error`)
    kNoLink,      // a device's entry there is no readable link (`error`)
    kUnreadable,  // a device's bus number, device number or descriptor
  };
  Kind kind = kNoListing;
  std::string path;  // the directory, the entry, or the device's directory
  int error = 0;     // errno, for kNoListing and kNoLink
};

// A USB device the Windows model cannot take, left out with the devices
// behind it.
struct LeftOut {
  std::string name;  // sysfs name ("1-3"), or the instance id of a controller
  std::uint16_t vendorId = 0, productId = 0;
  std::string why;     // the Windows model's reason
  unsigned below = 0;  // devices behind it, left out with it
};

// A USB device's usbfs node.
struct UsbfsNode {
  std::string node, name;  // "/dev/bus/usb/001/005", "1-3"
  std::uint16_t vendorId = 0, productId = 0;
  bool hub = false;
};

// What a device's string and BOS requests over usbfs came back with.
enum class UsbfsFailure {
  kNoAccess,    // no write access to the node
  kNoNode,      // the node does not exist
  kUnplugged,   // the device went away
  kTimeout,     // no answer within 1 s
  kOther,       // another failure on the wire (`error` tells)
};

struct UsbfsProblem {
  UsbfsNode device;
  UsbfsFailure kind = UsbfsFailure::kOther;
  int error = 0;  // errno
};

// What kept devices from answering, grouped as a person is told it.
struct UsbfsProblems {
  // The maker's devices (those the udev rule sample covers), each with the
  // first failure worth telling, in bus and device order.
  std::vector<UsbfsProblem> makers;
  // Other makers' devices that could not be reached because only root may
  // (their stalls, time-outs and unplugging are their own business).
  std::vector<UsbfsNode> othersDenied;
  // Devices, of any maker, whose node /dev/bus/usb does not have.
  std::size_t missingNodes = 0;
  // Learned when a device of the maker's could not be opened for want of
  // access (MakersDenied()).
  AccessFacts access;

  bool MakersDenied() const {
    for (const UsbfsProblem& p : makers)
      if (p.kind == UsbfsFailure::kNoAccess) return true;
    return false;
  }
  bool OthersAreHubs() const {
    for (const UsbfsNode& n : othersDenied)
      if (!n.hub) return false;
    return true;
  }
  // "1-4 2109:0817, 1-5 8087:0aaa"
  std::string OthersListed() const;
};

// How the messages name a device: its ids "3c4e:0610", and "1-3 (3c4e:0610)".
inline std::string IdsOf(std::uint16_t vendorId, std::uint16_t productId) {
  const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned v : {unsigned{vendorId}, unsigned{productId}}) {
    if (!s.empty()) s += ':';
    for (int shift = 12; shift >= 0; shift -= 4) s += hex[(v >> shift) & 0xF];
  }
  return s;
}
inline std::string NameAndIds(const std::string& name, std::uint16_t vendorId, std::uint16_t productId) {
  return name + " (" + IdsOf(vendorId, productId) + ")";
}

inline std::string UsbfsProblems::OthersListed() const {
  std::string list;
  for (const UsbfsNode& n : othersDenied) list += (list.empty() ? "" : ", ") + n.name + " " + IdsOf(n.vendorId, n.productId);
  return list;
}

}  // namespace qvl::native
