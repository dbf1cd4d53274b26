// The USB hub I/O controls and the byte layouts of their buffers, as the
// Windows USB headers publish them (byte-packed, little-endian). Portable code
// reads and writes these buffers by offset with platform/bytes.h; the Win32
// backend pins every offset against the real headers. The request sizes and
// name limits are the library's own.
#pragma once
#include <cstdint>

namespace qvl::usb {

// I/O control codes on an open hub.
constexpr std::uint32_t kIoctlGetNodeInformation = 0x220408;
constexpr std::uint32_t kIoctlGetNodeConnectionInformation = 0x22040C;
constexpr std::uint32_t kIoctlGetDescriptorFromNodeConnection = 0x220410;
constexpr std::uint32_t kIoctlGetNodeConnectionName = 0x220414;
constexpr std::uint32_t kIoctlGetPortConnectorProperties = 0x220458;

// Descriptor types.
constexpr std::uint8_t kDeviceDescriptorType = 0x01;
constexpr std::uint8_t kStringDescriptorType = 0x03;
constexpr std::uint8_t kBosDescriptorType = 0x0F;
constexpr std::uint8_t kContainerIdCapability = 0x04;
constexpr std::uint32_t kDeviceDescriptorSize = 18;

// The longest hub or companion link name the library takes, in characters,
// without its NUL.
constexpr std::uint32_t kMaxNodeNameChars = 260;

// USB_NODE_INFORMATION with the hub's USB_HUB_DESCRIPTOR.
namespace node_info {
constexpr std::uint32_t kNodeType = 0;
constexpr std::uint32_t kHubDescriptor = 4;
constexpr std::uint32_t kNumberOfPorts = 6;  // bNumberOfPorts of the hub descriptor
constexpr std::uint32_t kHubIsBusPowered = 75;
constexpr std::uint32_t kSize = 76;
}  // namespace node_info

// USB_NODE_CONNECTION_INFORMATION (and its _EX twin, where LowSpeed is Speed).
namespace connection_info {
constexpr std::uint32_t kConnectionIndex = 0;
constexpr std::uint32_t kDeviceDescriptor = 4;
constexpr std::uint32_t kCurrentConfigurationValue = 22;
constexpr std::uint32_t kSpeed = 23;
constexpr std::uint32_t kDeviceIsHub = 24;
constexpr std::uint32_t kDeviceAddress = 25;
constexpr std::uint32_t kNumberOfOpenPipes = 27;
constexpr std::uint32_t kConnectionStatus = 31;
constexpr std::uint32_t kPipeList = 35;
constexpr std::uint32_t kSize = 35;
// The buffer the library sends: the fixed fields and room for the pipe list.
constexpr std::uint32_t kRequestSize = 1024;
}  // namespace connection_info

// USB_DESCRIPTOR_REQUEST: the port, a setup packet, then the descriptor.
namespace descriptor_request {
constexpr std::uint32_t kConnectionIndex = 0;
constexpr std::uint32_t kBmRequest = 4;
constexpr std::uint32_t kBRequest = 5;
constexpr std::uint32_t kWValue = 6;
constexpr std::uint32_t kWIndex = 8;
constexpr std::uint32_t kWLength = 10;
constexpr std::uint32_t kData = 12;
}  // namespace descriptor_request

// USB_PORT_CONNECTOR_PROPERTIES.
namespace port_connector {
constexpr std::uint32_t kConnectionIndex = 0;
constexpr std::uint32_t kActualLength = 4;
constexpr std::uint32_t kUsbPortProperties = 8;
constexpr std::uint32_t kCompanionIndex = 12;
constexpr std::uint32_t kCompanionPortNumber = 14;
constexpr std::uint32_t kCompanionHubSymbolicLinkName = 16;
constexpr std::uint32_t kSize = 18;
constexpr std::uint32_t kUserConnectable = 0x1;
// The full properties: the fixed fields and a link name of at most
// kMaxNodeNameChars with its NUL. A longer ActualLength is no real hub's.
constexpr std::uint32_t kMaxSize = kCompanionHubSymbolicLinkName + 2 * (kMaxNodeNameChars + 1);
}  // namespace port_connector

// USB_NODE_CONNECTION_NAME.
namespace connection_name {
constexpr std::uint32_t kConnectionIndex = 0;
constexpr std::uint32_t kActualLength = 4;
constexpr std::uint32_t kNodeName = 8;
constexpr std::uint32_t kSize = 10;
// The buffer the library sends: room for kMaxNodeNameChars and a NUL.
constexpr std::uint32_t kRequestSize = kNodeName + 2 * (kMaxNodeNameChars + 1);
}  // namespace connection_name

}  // namespace qvl::usb
