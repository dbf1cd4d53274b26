// Physical location of a USB device: root hub number plus 1 in the top byte,
// then one byte per port from the root downwards.
#pragma once
#include <cstdint>
#include <string>

#include "discovery/records.h"
#include "platform/types.h"

namespace qvl {

// Reads the first path of a location-paths list ("PCIROOT(0)#PCI(1400)#
// USBROOT(0)#USB(3)#USB(2)" gives 0x0103020000000000); the bytes of
// `addresses`, lowest first, continue below the hops the text gave.
std::uint64_t ParseLocationPath(const std::wstring& text, std::uint32_t size, std::uint64_t addresses);

// The host controller's part of the first path of a location-paths list:
// what comes before "#USBROOT(", upper case; empty when there is none.
std::string ControllerPath(const std::wstring& text);

// Orders controller paths by their hops (PCIROOT(n), PCI(ddff), ...), numbers
// by value; <0, 0 or >0.
int CompareControllerPaths(const char* a, const char* b);

// The location from the address chain through the configuration manager,
// for a device without the location-paths property. `controller`, when
// given, gets the controller path of the ancestor whose location paths
// ended the chain.
std::uint64_t GetDeviceLocation(const plat::DevInfoData& device, std::string* controller = nullptr);

// The port byte: the lowest non-zero byte of a location, 0 when all are 0.
unsigned PortOfLocation(std::uint64_t location);

// Orders device entries by the unsigned 64-bit location of their records;
// equal locations (every root hub is USBROOT(0)) by the controllers' paths,
// so that the order does not follow the order Windows lists the devices in.
// The device manager's and the target device list's order alike.
void SortByLocation(DeviceList& list);

}  // namespace qvl
