// What the kernel shows of the USB tree in sysfs, read through Os
// (linux_os.h) so that tests can fail any call. The texts are parsed by pure
// functions, which the fuzz target covers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/common/linux_os.h"
#include "native/common/sysfs_path.h"
#include "native/hublib/facts.h"

namespace qvl::native {

struct SysPort {
  unsigned number = 0;
  std::string connectType;  // empty when the file is missing
  std::string peer;         // the companion port's directory, or empty
};

struct SysUsbDevice {
  std::string name;                  // "usb1", "1-3.2"
  std::string dir;                   // its directory under /sys/devices
  unsigned bus = 0, devnum = 0;
  std::vector<unsigned> portPath;    // empty for a root hub
  std::vector<std::uint8_t> descriptor;  // the device descriptor, 18 bytes
  unsigned maxChild = 0;
  bool lowSpeed = false;             // `speed` is "1.5" (Mb/s)
  std::vector<SysPort> ports;        // a hub's port directories
};

// Every USB device under /sys/bus/usb/devices that can be read whole; what
// could not be read is added to `problems`.
std::vector<SysUsbDevice> ReadUsbDevices(Os& os, std::vector<SysfsProblem>& problems);

// --- The parsers of what sysfs holds ---

// "usb3" (a root hub of bus 3) or "3-1.4.2" (bus 3, ports 1, 4, 2); nullopt
// for anything else (interfaces "3-1:1.0", ports, ...).
struct DeviceName {
  unsigned bus = 0;
  std::vector<unsigned> ports;
};
std::optional<DeviceName> ParseDeviceName(const std::string& name);
// A decimal attribute ("480\n"); nullopt for anything else.
std::optional<unsigned> ParseDecimal(const std::string& text);
// A hub's port directory name: "usb3-port2" or "3-1-port2" gives 2, and so
// does "port2", the name kernels before 3.16 give it.
std::optional<unsigned> ParsePortName(const std::string& name);
// A PCI address "0000:00:14.0": bus, device and function.
struct PciAddress {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
};
std::optional<PciAddress> ParsePciAddress(const std::string& name);
// "pci0000:00": the root bus number.
std::optional<unsigned> ParsePciRoot(const std::string& name);
// The device descriptor at the start of the `descriptors` file, if whole.
std::optional<std::vector<std::uint8_t>> ParseDeviceDescriptor(const std::string& content);

}  // namespace qvl::native
