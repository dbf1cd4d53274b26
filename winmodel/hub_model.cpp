// The hubs and the devices on their ports, as the hub driver answers for them.
#include "winmodel/hub_model.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/bytes.h"
#include "winmodel/text.h"
#include "platform/usb_layouts.h"

namespace qvl::wm {

namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;

// The journal's name of a hub request, or null for a control code no hub answers.
const char* RequestName(std::uint32_t code) {
  switch (code) {
    case usb::kIoctlGetNodeInformation: return "node-information";
    case usb::kIoctlGetNodeConnectionInformation: return "connection-information";
    case usb::kIoctlGetDescriptorFromNodeConnection: return "descriptor";
    case usb::kIoctlGetNodeConnectionName: return "connection-name";
    case usb::kIoctlGetPortConnectorProperties: return "port-connector";
    default: return nullptr;
  }
}

// Writes UTF-16LE text and its NUL into `out` as far as `room` allows.
void PutText(std::uint8_t* out, std::uint32_t room, const std::wstring& text) {
  std::uint32_t at = 0;
  for (std::size_t i = 0; i <= text.size() && at + 2 <= room; ++i, at += 2)
    bytes::PutU16(out + at, i < text.size() ? static_cast<std::uint16_t>(text[i]) : 0);
}

}  // namespace

HubModel::HubModel(Monitor& monitor, const Windows& windows, const DeviceTree& tree)
    : monitor_(monitor), windows_(windows), tree_(tree) {
  const auto& nodes = tree_.Nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const int n = static_cast<int>(i);
    if (nodes[i].usb) static_cast<UsbDevice&>(devices_[n]) = *nodes[i].usb;
    if (IsHubNode(nodes[i])) hubs_[n] = nodes[i].hub.value_or(Hub{});
  }
  for (const auto& [n, device] : devices_)
    if (device.port != 0) onPort_.emplace(std::pair{nodes[static_cast<std::size_t>(n)].parent, device.port}, n);
}

std::optional<std::uint32_t> HubModel::Open(const std::string& path, int node, HandleObject& out) {
  // A hub named by its symbolic link ("\\.\USB#VID_...#{...}"), as a companion
  // port's properties give it.
  if (node >= 0 || path.rfind("\\\\.\\", 0) != 0) return std::nullopt;
  const std::string wanted = "\\\\?\\" + path.substr(4);
  if (const int n = tree_.NodeWithInterface(wanted); n >= 0 && hubs_.count(n)) {
    const Node::Interface* itf = HubInterface(tree_.Nodes()[static_cast<std::size_t>(n)]);
    if (itf && strcasecmp(itf->path.c_str(), wanted.c_str()) == 0) {
      out.node = n;
      return 0;
    }
  }
  for (const auto& [n, hub] : hubs_) {
    const Node::Interface* itf = HubInterface(tree_.Nodes()[static_cast<std::size_t>(n)]);
    if (itf && strcasecmp(itf->path.c_str(), wanted.c_str()) == 0) {
      out.node = n;
      return 0;
    }
  }
  return std::nullopt;
}

int HubModel::DeviceOnPort(int hub, unsigned port) const {
  const auto it = onPort_.find({hub, port});
  return it == onPort_.end() ? -1 : it->second;
}

std::optional<std::uint32_t> HubModel::Ioctl(HandleObject& target, std::uint32_t code, const void* in,
                                             std::uint32_t inSize, void* out, std::uint32_t outSize,
                                             std::uint32_t& returned) {
  if (!hubs_.count(target.node) || !target.name.empty()) return std::nullopt;
  const char* request = RequestName(code);
  if (!request) return std::nullopt;
  // METHOD_BUFFERED: one system buffer holds the input and then the output.
  Bytes buffer(std::max(inSize, outSize), 0);
  if (in && inSize) std::memcpy(buffer.data(), in, inSize);
  // The one hub request the library sends that came with Windows 8: Windows 7
  // and older answer it as any hub request they do not know. (The other
  // Windows 8 requests, USB_HUB_INFORMATION_EX and
  // USB_NODE_CONNECTION_INFORMATION_EX_V2, are not modelled: every version
  // answers them with ERROR_INVALID_FUNCTION here.)
  const plat::OsVersion v = windows_.Version();
  const bool unknown =
      code == usb::kIoctlGetPortConnectorProperties && (v.major < 6 || (v.major == 6 && v.minor < 2));
  RecordRequest(target.node, code, request, buffer, inSize, unknown ? kErrorInvalidFunction : 0);
  const std::uint32_t err =
      unknown ? kErrorInvalidFunction : Answer(target.node, code, buffer.data(), inSize, outSize, returned);
  if (err != 0) {
    returned = 0;
    return err;
  }
  if (out) std::memcpy(out, buffer.data(), std::min<std::uint32_t>(returned, outSize));
  return 0;
}

void HubModel::RecordRequest(int hub, std::uint32_t code, const char* request, const Bytes& buffer,
                             std::uint32_t inSize, std::uint32_t error) {
  monitor_.Record([&] {
    Event event("hub-request");
    event.With("hub", tree_.Nodes()[static_cast<std::size_t>(hub)].instanceId).With("request", request);
    if (code != usb::kIoctlGetNodeInformation && inSize >= 4) event.With("port", bytes::U32(buffer.data()));
    if (code == usb::kIoctlGetDescriptorFromNodeConnection && inSize >= 12) {
      event.With("wValue", bytes::U16(buffer.data() + usb::descriptor_request::kWValue));
      if (const std::uint16_t wIndex = bytes::U16(buffer.data() + usb::descriptor_request::kWIndex); wIndex != 0)
        event.With("wIndex", wIndex);
    }
    if (error) event.With("error", error);
    return event;
  });
}

std::uint32_t HubModel::Answer(int hub, std::uint32_t code, std::uint8_t* buffer, std::uint32_t inSize,
                               std::uint32_t outSize, std::uint32_t& returned) {
  switch (code) {
    case usb::kIoctlGetNodeInformation:
      return NodeInformation(hubs_.at(hub), buffer, std::max(inSize, outSize), outSize, returned);
    case usb::kIoctlGetNodeConnectionInformation:
      return ConnectionInformation(hub, buffer, inSize, outSize, returned);
    case usb::kIoctlGetDescriptorFromNodeConnection: return Descriptor(hub, buffer, inSize, outSize, returned);
    case usb::kIoctlGetNodeConnectionName: return ConnectionName(hub, buffer, inSize, outSize, returned);
    case usb::kIoctlGetPortConnectorProperties:
      return ConnectorProperties(hubs_.at(hub), buffer, inSize, outSize, returned);
    default: return kErrorInvalidFunction;
  }
}

std::uint32_t HubModel::NodeInformation(const Hub& h, std::uint8_t* b, std::size_t size, std::uint32_t outSize,
                                        std::uint32_t& returned) const {
  if (outSize < usb::node_info::kSize) return win::kErrorInsufficientBuffer;
  std::fill(b, b + size, 0);
  b[usb::node_info::kHubDescriptor] = 9;
  b[usb::node_info::kHubDescriptor + 1] = 0x29;
  b[usb::node_info::kNumberOfPorts] = static_cast<std::uint8_t>(h.portCount);
  returned = usb::node_info::kSize;
  return 0;
}

std::uint32_t HubModel::RequestedPort(const Hub& h, const std::uint8_t* b, std::uint32_t inSize,
                                      std::uint32_t outSize, std::uint32_t size, std::uint32_t& port) {
  if (inSize < size || outSize < size) return win::kErrorInsufficientBuffer;
  port = bytes::U32(b);
  return port == 0 || port > h.portCount ? win::kErrorInvalidParameter : 0;
}

std::uint32_t HubModel::ConnectionInformation(int hub, std::uint8_t* b, std::uint32_t inSize, std::uint32_t outSize,
                                              std::uint32_t& returned) const {
  namespace ci = usb::connection_info;
  const Hub& h = hubs_.at(hub);
  std::uint32_t port = 0;
  if (const std::uint32_t err = RequestedPort(h, b, inSize, outSize, ci::kSize, port)) return err;
  if (auto it = h.ports.find(port); it != h.ports.end() && it->second.connectionError) return it->second.connectionError;
  std::memset(b + 4, 0, ci::kSize - 4);
  const int node = DeviceOnPort(hub, port);
  if (node >= 0 && devices_.at(node).connected) {
    const Device& d = devices_.at(node);
    // An empty descriptor ("descriptor": []) copies nothing (and hands memcpy no null pointer).
    if (!d.descriptor.empty())
      std::memcpy(b + ci::kDeviceDescriptor, d.descriptor.data(), std::min<std::size_t>(d.descriptor.size(), 18));
    b[ci::kCurrentConfigurationValue] = 1;
    b[ci::kDeviceIsHub] = d.isHub ? 1 : 0;
    b[ci::kSpeed] = d.lowSpeed ? 1 : 0;
    const auto& n = tree_.Nodes()[static_cast<std::size_t>(node)];
    bytes::PutU16(b + ci::kDeviceAddress, static_cast<std::uint16_t>(n.address.value_or(port)));
    bytes::PutU32(b + ci::kConnectionStatus, 1);  // DeviceConnected
  }
  returned = ci::kSize;
  return 0;
}

std::uint32_t HubModel::Descriptor(int hub, std::uint8_t* b, std::uint32_t inSize, std::uint32_t outSize,
                                   std::uint32_t& returned) {
  namespace dr = usb::descriptor_request;
  if (inSize < dr::kData || outSize < dr::kData) return win::kErrorInvalidParameter;
  const std::uint32_t port = bytes::U32(b);
  const std::uint16_t wValue = bytes::U16(b + dr::kWValue);
  const std::uint16_t wLength = bytes::U16(b + dr::kWLength);
  const std::uint16_t wIndex = bytes::U16(b + dr::kWIndex);  // a string's language id
  const int node = DeviceOnPort(hub, port);
  if (node < 0 || !devices_.at(node).connected) return win::kErrorGenFailure;
  Device& d = devices_.at(node);
  const std::uint8_t type = static_cast<std::uint8_t>(wValue >> 8), index = static_cast<std::uint8_t>(wValue);
  if (type == usb::kStringDescriptorType)
    if (auto it = d.stringErrors.find(index); it != d.stringErrors.end())
      if (auto lang = it->second.find(wIndex); lang != it->second.end()) return lang->second;
  if (type == usb::kBosDescriptorType && index == 0 && d.bosError) return d.bosError;
  const Bytes* answer = nullptr;
  Bytes live;
  if (source_ && (type == usb::kStringDescriptorType || type == usb::kBosDescriptorType)) {
    const auto& id = tree_.Nodes()[static_cast<std::size_t>(node)].instanceId;
    if (const auto err = source_->Read(id, wValue, wIndex, wLength, live)) {
      if (*err) return *err;
      answer = &live;
    }
  }
  if (!answer) answer = StoredAnswer(d, type, index, wIndex);
  if (!answer) return win::kErrorGenFailure;  // the device stalls the request
  const std::uint32_t n = std::min<std::uint32_t>({static_cast<std::uint32_t>(answer->size()), wLength,
                                                   outSize - dr::kData});
  if (n > 0) std::memcpy(b + dr::kData, answer->data(), n);  // an empty answer has no data pointer
  returned = dr::kData + n;
  return 0;
}

const Bytes* HubModel::StoredAnswer(Device& d, std::uint8_t type, std::uint8_t index, std::uint16_t wIndex) {
  if (type == usb::kDeviceDescriptorType && index == 0) return &d.descriptor;
  if (type == usb::kStringDescriptorType) {
    // A string given for any language answers every language id; one given
    // by language answers those only (the device stalls the others).
    const auto it = d.strings.find(index);
    if (it == d.strings.end()) return nullptr;
    auto lang = it->second.find(kAnyLanguage);
    if (lang == it->second.end()) lang = it->second.find(wIndex);
    return lang == it->second.end() ? nullptr : &lang->second;
  }
  if (type == usb::kBosDescriptorType && index == 0 && !d.bosReads.empty())
    return &d.bosReads[std::min(d.bosReadCount++, d.bosReads.size() - 1)];
  return nullptr;
}

std::uint32_t HubModel::ConnectorProperties(const Hub& h, std::uint8_t* b, std::uint32_t inSize,
                                            std::uint32_t outSize, std::uint32_t& returned) const {
  namespace pcp = usb::port_connector;
  std::uint32_t port = 0;
  if (const std::uint32_t err = RequestedPort(h, b, inSize, outSize, pcp::kSize, port)) return err;
  HubPort p;
  if (auto it = h.ports.find(port); it != h.ports.end()) p = it->second;
  if (p.connectorError) return p.connectorError;
  const auto need = static_cast<std::uint32_t>(pcp::kCompanionHubSymbolicLinkName + 2 * (p.companionLink.size() + 1));
  std::memset(b + 4, 0, outSize - 4);
  bytes::PutU32(b + pcp::kActualLength, p.actualLength.value_or(need));
  bytes::PutU32(b + pcp::kUsbPortProperties, p.userConnectable ? pcp::kUserConnectable : 0);
  bytes::PutU16(b + pcp::kCompanionIndex, p.companionIndex);
  bytes::PutU16(b + pcp::kCompanionPortNumber, p.companionPort);
  PutText(b + pcp::kCompanionHubSymbolicLinkName, outSize - pcp::kCompanionHubSymbolicLinkName, p.companionLink);
  returned = std::min(need, outSize);
  return 0;
}

std::uint32_t HubModel::ConnectionName(int hub, std::uint8_t* b, std::uint32_t inSize, std::uint32_t outSize,
                                       std::uint32_t& returned) const {
  namespace cn = usb::connection_name;
  const Hub& h = hubs_.at(hub);
  std::uint32_t port = 0;
  if (const std::uint32_t err = RequestedPort(h, b, inSize, outSize, cn::kSize, port)) return err;
  std::wstring name;
  auto described = h.ports.find(port);
  if (described != h.ports.end() && described->second.nameError) return described->second.nameError;
  if (described != h.ports.end() && described->second.nodeName) {
    name = *described->second.nodeName;
  } else if (const int node = DeviceOnPort(hub, port); node >= 0 && devices_.at(node).connected) {
    name = HubName(tree_.Nodes()[static_cast<std::size_t>(node)]);
  }
  // A name longer than the buffer fills it without a terminator.
  const auto need = static_cast<std::uint32_t>(cn::kNodeName + 2 * (name.size() + 1));
  std::memset(b + 4, 0, outSize - 4);
  bytes::PutU32(b + cn::kActualLength, need);
  PutText(b + cn::kNodeName, outSize - cn::kNodeName, name);
  returned = std::min(need, outSize);
  return 0;
}

}  // namespace qvl::wm
