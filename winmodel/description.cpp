#include "winmodel/description.h"

#include <strings.h>

#include "winmodel/text.h"

namespace qvl::wm {

int FindNode(const std::vector<Node>& nodes, const std::string& instanceId) {
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (strcasecmp(nodes[i].instanceId.c_str(), instanceId.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

bool IsHubNode(const Node& n) { return HubInterface(n) != nullptr; }

const Node::Interface* HubInterface(const Node& n) {
  for (const auto& itf : n.interfaces)
    if (itf.cls == plat::kGuidDevInterfaceUsbHub) return &itf;
  return nullptr;
}

std::wstring HubName(const Node& n) {
  const Node::Interface* itf = HubInterface(n);
  if (!itf) return L"";
  std::string path = itf->path;
  if (path.rfind("\\\\?\\", 0) == 0) path = path.substr(4);
  return AnsiToWideLatin1(path);
}

std::string Unusable(const std::vector<Node>& devices, const Node& node) {
  if (node.instanceId.empty()) return "it has no instance id";
  if (node.parent >= static_cast<int>(devices.size())) return "its parent is not there";
  if (node.hub && (node.hub->portCount == 0 || node.hub->portCount > kMaxHubPorts))
    return "a hub with " + std::to_string(node.hub->portCount) + " ports; Windows numbers at most " +
           std::to_string(kMaxHubPorts);
  if (node.hub)
    for (const auto& [number, port] : node.hub->ports)
      if (number == 0 || number > node.hub->portCount)
        return "its port " + std::to_string(number) + " is beyond its " + std::to_string(node.hub->portCount);
  if (node.usb && node.usb->port > kMaxHubPorts)
    return "it is on port " + std::to_string(node.usb->port) + "; Windows numbers at most " +
           std::to_string(kMaxHubPorts);
  if (node.usb && node.parent >= 0) {
    const Node& hub = devices[static_cast<std::size_t>(node.parent)];
    const unsigned ports = hub.hub ? hub.hub->portCount : 4;
    if (node.usb->port > ports)
      return "it is on port " + std::to_string(node.usb->port) + " of a hub with " + std::to_string(ports);
  }
  return "";
}

bool HasIsWow64Process(const plat::OsVersion& version, std::uint16_t servicePack) {
  // kernel32 exports it from Windows XP SP2 and Server 2003 on.
  if (version.platformId != 2 || version.major < 5) return false;
  if (version.major > 5 || version.minor >= 2) return true;
  return version.minor == 1 && servicePack >= 2;
}

}  // namespace qvl::wm
