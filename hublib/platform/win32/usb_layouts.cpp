// Pins the hub buffer layouts that portable code reads by offset
// (platform/usb_layouts.h) against the Windows USB headers. Compiles to
// nothing; a wrong offset stops the build, 32- and 64-bit alike.
// The port connector properties are declared for Windows 8 and later only.
#undef _WIN32_WINNT
// 0x0602 is Windows 8. The SDK headers read the macro while they are included, so it must be set
// above windows.h.
#define _WIN32_WINNT 0x0602
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x06020000
#include <windows.h>
#include <winioctl.h>
#include <usbioctl.h>
#include <usbiodef.h>

#include <cstddef>

#include "platform/usb_layouts.h"

namespace qvl::usb {
namespace {

// An IOCTL code packs device type, access, function and method into one number: device 0x22
// shifted left by 16 plus function 258 shifted left by 2 gives 0x220408. The portable constants
// repeat such numbers, and these checks tie them to the macros.
static_assert(IOCTL_USB_GET_NODE_INFORMATION == kIoctlGetNodeInformation, "node information code");
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION == kIoctlGetNodeConnectionInformation,
              "node connection information code");
static_assert(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION == kIoctlGetDescriptorFromNodeConnection,
              "descriptor code");
static_assert(IOCTL_USB_GET_NODE_CONNECTION_NAME == kIoctlGetNodeConnectionName, "connection name code");
static_assert(IOCTL_USB_GET_PORT_CONNECTOR_PROPERTIES == kIoctlGetPortConnectorProperties, "port connector code");

// The USB standard fixes the device descriptor at 18 bytes. The connection structures embed it at
// offset 4, so the fields behind it shift if this size does.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == kDeviceDescriptorSize, "device descriptor");

// The USB headers pack these structures to single bytes, so offsets are plain sums: NodeType takes
// 4 bytes and the hub descriptor begins at 4.
static_assert(offsetof(USB_NODE_INFORMATION, NodeType) == node_info::kNodeType, "NodeType");
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor) == node_info::kHubDescriptor,
              "HubDescriptor");
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts) ==
                  node_info::kNumberOfPorts,
              "bNumberOfPorts");
// The hub descriptor is 71 bytes long, its 64-byte mask array included, so the power flag lands at
// 4 + 71 = 75.
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubIsBusPowered) == node_info::kHubIsBusPowered,
              "HubIsBusPowered");
static_assert(sizeof(USB_NODE_INFORMATION) == node_info::kSize, "USB_NODE_INFORMATION");

static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionIndex) == connection_info::kConnectionIndex, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) == connection_info::kDeviceDescriptor, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, CurrentConfigurationValue) ==
                  connection_info::kCurrentConfigurationValue,
              "");
// LowSpeed here and Speed in the _EX structure share one byte but not one meaning: a flag here, a
// speed value there.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, LowSpeed) == connection_info::kSpeed, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == connection_info::kDeviceIsHub, "");
// A 16-bit field at the odd offset 25, so code that reads it by offset cannot count on alignment.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceAddress) == connection_info::kDeviceAddress, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, NumberOfOpenPipes) == connection_info::kNumberOfOpenPipes,
              "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == connection_info::kConnectionStatus, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) == connection_info::kPipeList, "");
// PipeList is an array without elements in the header, so the size ends where the list starts, at
// 35.
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == connection_info::kSize, "");

// The _EX structure is checked against the same connection_info constants, which lets one set of
// offsets serve both requests.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionIndex) == connection_info::kConnectionIndex, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceDescriptor) == connection_info::kDeviceDescriptor,
              "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, Speed) == connection_info::kSpeed, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceIsHub) == connection_info::kDeviceIsHub, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, DeviceAddress) == connection_info::kDeviceAddress, "");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionStatus) == connection_info::kConnectionStatus,
              "");
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == connection_info::kSize, "");

// The port index takes 4 bytes and the setup packet 8, so the descriptor data follow at 12. Within
// the packet, wValue is at 4 + 2 = 6.
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, ConnectionIndex) == descriptor_request::kConnectionIndex, "");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.bmRequest) == descriptor_request::kBmRequest, "");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.bRequest) == descriptor_request::kBRequest, "");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wValue) == descriptor_request::kWValue, "");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wIndex) == descriptor_request::kWIndex, "");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wLength) == descriptor_request::kWLength, "");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, Data) == descriptor_request::kData, "");

static_assert(offsetof(USB_PORT_CONNECTOR_PROPERTIES, ConnectionIndex) == port_connector::kConnectionIndex, "");
static_assert(offsetof(USB_PORT_CONNECTOR_PROPERTIES, ActualLength) == port_connector::kActualLength, "");
static_assert(offsetof(USB_PORT_CONNECTOR_PROPERTIES, UsbPortProperties) == port_connector::kUsbPortProperties, "");
static_assert(offsetof(USB_PORT_CONNECTOR_PROPERTIES, CompanionIndex) == port_connector::kCompanionIndex, "");
static_assert(offsetof(USB_PORT_CONNECTOR_PROPERTIES, CompanionPortNumber) == port_connector::kCompanionPortNumber,
              "");
static_assert(offsetof(USB_PORT_CONNECTOR_PROPERTIES, CompanionHubSymbolicLinkName) ==
                  port_connector::kCompanionHubSymbolicLinkName,
              "");
// One 16-bit character of the name is declared, so the size is 16 + 2 = 18, while a real name runs
// past it.
static_assert(sizeof(USB_PORT_CONNECTOR_PROPERTIES) == port_connector::kSize, "");

static_assert(offsetof(USB_NODE_CONNECTION_NAME, ConnectionIndex) == connection_name::kConnectionIndex, "");
static_assert(offsetof(USB_NODE_CONNECTION_NAME, ActualLength) == connection_name::kActualLength, "");
static_assert(offsetof(USB_NODE_CONNECTION_NAME, NodeName) == connection_name::kNodeName, "");
// Here too one character of the name is counted in: 8 + 2 = 10.
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == connection_name::kSize, "");

}  // namespace
}  // namespace qvl::usb
