// Descriptor requests to the device on one port of an open hub
// (IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), laid out by byte offset.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace qvl {

// A USB_DESCRIPTOR_REQUEST buffer: the 12-byte header (port and setup packet)
// and room for the descriptor, with what the hub returned.
struct DescriptorRequest {
  std::vector<std::uint8_t> buffer;
  std::uint32_t returned = 0;  // bytes returned, the header included

  const std::uint8_t* Data() const;
  std::uint32_t DataRoom() const;  // wLength: the room behind the header
  // Descriptor bytes that came back: never more than the room behind the header.
  std::uint32_t DataLength() const;
};

// Sends a standard GET_DESCRIPTOR for (type, index), language 0, with room for
// `length` bytes; the buffer passed in and out is 12 + length bytes. Returns
// the Windows error code.
std::uint32_t GetDescriptorFromNodeConnection(plat::Handle hub, unsigned port, std::uint8_t type, std::uint8_t index,
                                              std::uint16_t length, DescriptorRequest& request);

// One hub I/O control whose buffer goes in and comes back (all the hub
// requests of the library). One that timed out (121) or was cancelled (995)
// is sent once more, after a short pause, before its error is given back:
// one lost answer must not lose a hub.
std::uint32_t HubIoctl(plat::Handle hub, std::uint32_t code, std::uint8_t* buffer, std::uint32_t size,
                       std::uint32_t& returned);

// The UTF-16 characters of a string descriptor that both its bLength and the
// bytes that came back cover (a bLength below 2 gives none).
std::uint32_t StringDescriptorChars(const DescriptorRequest& request);

}  // namespace qvl
