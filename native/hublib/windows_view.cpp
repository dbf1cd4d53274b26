#include "native/hublib/windows_view.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "winmodel/text.h"

namespace qvl::native {

namespace {

// The hash part Windows makes up for an instance id.
std::string Hash(const std::string& text) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", StableHash(text));
  return buf;
}

std::uint16_t U16(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

bool IsHub(const SysUsbDevice& d) { return d.descriptor[4] == 9; }

std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

// "PCIROOT(0)#PCI(1C00)#PCI(0000)" for a controller at
// /sys/devices/pci0000:00/0000:00:1c.0/0000:02:00.0; nullopt when it is no PCI device.
std::optional<std::string> PciLocation(const std::string& controllerDir) {
  std::vector<std::string> chain;
  std::string dir = controllerDir;
  for (;;) {
    const std::string base = Basename(dir);
    if (const auto a = ParsePciAddress(base)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "PCI(%02X%02X)", a->device, a->function);
      chain.insert(chain.begin(), buf);
    } else if (const auto root = ParsePciRoot(base); root && !chain.empty()) {
      std::string out = "PCIROOT(" + std::to_string(*root) + ")";
      for (const auto& c : chain) out += "#" + c;
      return out;
    } else {
      return std::nullopt;
    }
    dir = Dirname(dir);
  }
}

// `nodes` without what the Windows model cannot take, nor what hangs below
// that: each such device is said in `leftOut`, with how many hang below it.
std::vector<wm::Node> LeaveOutUnusable(std::vector<wm::Node> nodes, const std::map<std::size_t, std::string>& names,
                                       std::vector<LeftOut>& leftOut) {
  std::vector<int> kept(nodes.size(), -1);  // the new index of each node, -1: left out
  std::vector<std::wstring> goneLinks;
  std::vector<wm::Node> out;
  std::map<std::size_t, std::size_t> reportOf;  // left-out node: its entry in leftOut
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    wm::Node& n = nodes[i];
    const int parent = n.parent;
    if (parent >= 0 && kept[parent] < 0) {
      // Below a device left out: counted with it.
      reportOf[i] = reportOf.at(static_cast<std::size_t>(parent));
      ++leftOut[reportOf[i]].below;
      if (wm::IsHubNode(n)) goneLinks.push_back(wm::HubName(n));
      continue;
    }
    if (parent >= 0) n.parent = kept[parent];
    std::string why = wm::Unusable(out, n);
    if (!why.empty()) {
      const auto name = names.find(i);
      LeftOut gone;
      gone.name = name == names.end() ? n.instanceId : name->second;
      gone.vendorId = n.usb && n.usb->descriptor.size() >= 12 ? U16(n.usb->descriptor, 8) : 0;
      gone.productId = n.usb && n.usb->descriptor.size() >= 12 ? U16(n.usb->descriptor, 10) : 0;
      gone.why = why;
      reportOf[i] = leftOut.size();
      leftOut.push_back(gone);
      if (wm::IsHubNode(n)) goneLinks.push_back(wm::HubName(n));
      continue;
    }
    kept[i] = static_cast<int>(out.size());
    out.push_back(std::move(n));
  }
  // No port names a companion that is not there.
  for (wm::Node& n : out)
    if (n.hub)
      for (auto& [number, port] : n.hub->ports)
        if (std::find(goneLinks.begin(), goneLinks.end(), port.companionLink) != goneLinks.end()) {
          port.companionLink.clear();
          port.companionPort = 0;
        }
  return out;
}

}  // namespace

std::string InterfacePath(const std::string& instanceId, bool hub) {
  std::string p = "\\\\?\\";
  for (char c : instanceId) p += c == '\\' ? '#' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return p + (hub ? "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}" : "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

std::vector<wm::Node> DescribeUsbTree(const std::vector<SysUsbDevice>& devices, std::map<std::string, UsbfsNode>& usbfs,
                                      std::vector<LeftOut>& leftOut) {
  std::vector<wm::Node> out;
  // The root hubs by host controller.
  std::map<std::string, std::vector<const SysUsbDevice*>> controllers;
  std::map<std::string, const SysUsbDevice*> byDir;
  std::map<std::string, const SysUsbDevice*> byName;
  for (const auto& d : devices) {
    if (byName.count(d.name)) continue;  // sysfs names are unique; a second one is no device
    byName[d.name] = &d;
    byDir[d.dir] = &d;
    if (d.portPath.empty()) controllers[Dirname(d.dir)].push_back(&d);
  }
  // What is added to the port numbers of each bus's root hub, and per Linux
  // name: the instance id, location path and entry in `out` of what is described.
  std::map<unsigned, unsigned> rootOffset;
  std::map<std::string, std::string> idByName, locationByName;
  std::map<std::string, std::size_t> entryByName;
  std::map<std::size_t, std::string> nameByEntry;
  for (auto& [dir, rootHubs] : controllers) {
    // The USB 2 root hub first: its ports come first.
    std::sort(rootHubs.begin(), rootHubs.end(), [](const SysUsbDevice* a, const SysUsbDevice* b) {
      return U16(a->descriptor, 2) < U16(b->descriptor, 2);
    });
    const std::uint16_t bcdUsb = U16(rootHubs.back()->descriptor, 2);
    const char* kind = bcdUsb >= 0x0300 ? "ROOT_HUB30" : bcdUsb >= 0x0200 ? "ROOT_HUB20" : "ROOT_HUB";
    const std::string id = std::string("USB\\") + kind + "\\4&" + Hash(dir) + "&0&0";
    std::optional<std::string> location = PciLocation(dir);
    if (location) *location += "#USBROOT(0)";
    wm::Node controller;
    controller.instanceId = "PCI\\CC_0C03\\3&" + Hash(dir) + "&0";
    const int controllerEntry = static_cast<int>(out.size());
    out.push_back(controller);
    unsigned offset = 0;
    for (const SysUsbDevice* r : rootHubs) {
      rootOffset[r->bus] = offset;
      offset += r->maxChild;
      idByName[r->name] = id;
      if (location) locationByName[r->name] = *location;
      entryByName[r->name] = out.size();
    }
    nameByEntry[out.size()] = rootHubs.front()->name;
    wm::Node node;
    node.instanceId = id;
    node.parent = controllerEntry;
    node.interfaces.push_back({plat::kGuidDevInterfaceUsbHub, InterfacePath(id, true)});
    node.hub = wm::Hub{std::max(offset, 1u), {}};
    if (location) node.locationPaths = std::vector<std::wstring>{wm::AnsiToWideLatin1(*location)};
    out.push_back(std::move(node));
  }

  // Devices, parents before children (fewer ports in the path first).
  std::vector<const SysUsbDevice*> order;
  for (const auto& [name, d] : byName)
    if (!d->portPath.empty()) order.push_back(d);
  std::stable_sort(order.begin(), order.end(), [](const SysUsbDevice* a, const SysUsbDevice* b) {
    return a->portPath.size() < b->portPath.size();
  });
  auto windowsPort = [&rootOffset](const SysUsbDevice& d, unsigned port, bool onRoot) {
    return onRoot ? port + rootOffset.at(d.bus) : port;
  };
  for (const SysUsbDevice* d : order) {
    if (!rootOffset.count(d->bus)) continue;  // a bus without its root hub
    const bool onRoot = d->portPath.size() == 1;
    const std::string parentName = onRoot ? "usb" + std::to_string(d->bus) : d->name.substr(0, d->name.rfind('.'));
    // Under a hub that could be read, on one of its ports.
    const auto parent = byName.find(parentName);
    if (!idByName.count(parentName) || parent == byName.end() || !IsHub(*parent->second) ||
        d->portPath.back() > parent->second->maxChild)
      continue;
    const unsigned port = windowsPort(*d, d->portPath.back(), onRoot);
    const std::string& parentId = idByName[parentName];
    const std::string id = "USB\\VID_" + Hex4(U16(d->descriptor, 8)) + "&PID_" + Hex4(U16(d->descriptor, 10)) +
                           "\\5&" + Hash(parentId) + "&0&" + std::to_string(port);
    idByName[d->name] = id;
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", d->bus % 1000, d->devnum % 1000);
    const bool hub = IsHub(*d);
    usbfs[id] = {node, d->name, U16(d->descriptor, 8), U16(d->descriptor, 10), hub};
    wm::Node entry;
    entry.instanceId = id;
    entry.parent = static_cast<int>(entryByName.at(parentName));
    entry.address = port;
    entry.interfaces.push_back(
        {hub ? plat::kGuidDevInterfaceUsbHub : plat::kGuidDevInterfaceUsbDevice, InterfacePath(id, hub)});
    wm::UsbDevice usb;
    usb.port = port;
    usb.descriptor = d->descriptor;
    usb.isHub = hub;
    usb.lowSpeed = d->lowSpeed;
    entry.usb = std::move(usb);
    if (locationByName.count(parentName)) {
      locationByName[d->name] = locationByName[parentName] + "#USB(" + std::to_string(port) + ")";
      entry.locationPaths = std::vector<std::wstring>{wm::AnsiToWideLatin1(locationByName[d->name])};
    }
    if (hub) entry.hub = wm::Hub{std::max(d->maxChild, 1u), {}};
    entryByName[d->name] = out.size();
    nameByEntry[out.size()] = d->name;
    out.push_back(std::move(entry));
  }

  // The hubs' ports: who may plug in there, and the companion port.
  for (const auto& [name, described] : byName) {
    const SysUsbDevice& d = *described;
    if (!entryByName.count(d.name) || !out[entryByName[d.name]].hub) continue;
    wm::Hub& hub = *out[entryByName[d.name]].hub;
    const bool root = d.portPath.empty();
    for (const SysPort& p : d.ports) {
      wm::HubPort port;
      if (p.connectType == "hardwired" || p.connectType == "not used") port.userConnectable = false;
      // The peer is "<hub dir>/<hub name>:1.0/<port name>".
      const auto peerHub = byDir.find(Dirname(Dirname(p.peer)));
      const auto peerPort = ParsePortName(Basename(p.peer));
      if (!p.peer.empty() && peerHub != byDir.end() && peerPort && entryByName.count(peerHub->second->name) &&
          IsHub(*peerHub->second) && *peerPort <= peerHub->second->maxChild) {
        const SysUsbDevice& other = *peerHub->second;
        port.companionLink = wm::HubName(out[entryByName[other.name]]);
        port.companionPort = static_cast<std::uint16_t>(windowsPort(other, *peerPort, other.portPath.empty()));
      }
      hub.ports[windowsPort(d, p.number, root)] = port;
    }
  }
  return LeaveOutUnusable(std::move(out), nameByEntry, leftOut);
}

}  // namespace qvl::native
