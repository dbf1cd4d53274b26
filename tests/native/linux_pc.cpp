#include "native/linux_pc.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>

#include "native/brenmoor/report_descriptor.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "native/hublib/windows_view.h"
#include "platform/types.h"
#include "platform/usb_layouts.h"
#include "winmodel/hid_model.h"
#include "simpc/pc.h"
#include "winmodel/text.h"

namespace qvltest {

namespace {

using qvl::wm::Node;
using qvl::sim::Pc;
namespace bytes = qvl::bytes;
namespace usb = qvl::usb;
namespace plat = qvl::plat;

// What the native programs turn a device's usbfs failures into
// (winmodel/errno_map.h): a stall is ERROR_GEN_FAILURE, a
// time-out ERROR_SEM_TIMEOUT. The other errors they know come from the node
// or the host, not from what a device answers.
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorSemTimeout = 121;

struct CannotShow : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void CannotShowIt(const std::string& why) { throw CannotShow(why); }

std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

std::string HexBytes(const Bytes& b) {
  std::string s;
  for (std::uint8_t c : b) s += Hex(c, 2);
  return s;
}

std::string Upper(const std::string& s) { return qvl::sim::UpperLatin1(s); }

// --- What the machine file asks for that Linux has not -----------------------

bool Representable(std::uint32_t error) { return error == kErrorGenFailure || error == kErrorSemTimeout; }

// The part of `m` that Linux can show so that both platforms give the same
// answers; every other field keeps its default. The clock, the program's own
// path, the programs, the power plan and the device registry keys are not
// read by halvane -v or Brenmoor: they are left to the simulation. Anything
// not copied here, a field added later among it, is refused.
qvl::mf::MachineFile Showable(const qvl::mf::MachineFile& m) {
  qvl::mf::MachineFile s;
  s.pc.windows.systemDirectory = m.pc.windows.systemDirectory;  // the rest: the native programs' Windows 10
  s.program = m.program;
  s.threadId = m.threadId;
  s.localTime = m.localTime;
  s.power = m.power;
  s.shell = m.shell;
  s.registry = m.registry;
  for (const Node& n : m.pc.devices) {
    Node c;
    c.instanceId = n.instanceId;
    c.parent = n.parent;
    c.address = n.address;
    c.locationPaths = n.locationPaths;
    c.interfaces = n.interfaces;
    if (n.usb) {
      qvl::wm::UsbDevice& u = c.usb.emplace();
      u.port = n.address.value_or(0) & 0xFF;  // Linux knows each device's port by its address
      u.descriptor = n.usb->descriptor;
      u.isHub = n.usb->isHub;
      u.lowSpeed = n.usb->lowSpeed;
      u.strings = n.usb->strings;
      for (const auto& [index, byLanguage] : n.usb->stringErrors)
        for (const auto& [language, error] : byLanguage)
          if (Representable(error)) u.stringErrors[index][language] = error;
      if (Representable(n.usb->bosError)) u.bosError = n.usb->bosError;
      u.bosReads = n.usb->bosReads;
    }
    if (n.hub) {
      qvl::wm::Hub& h = c.hub.emplace();
      h.portCount = n.hub->portCount;
      for (const auto& [number, p] : n.hub->ports) {
        qvl::wm::HubPort& port = h.ports[number];
        port.userConnectable = p.userConnectable;
        // A peer port, which Linux has, is a companion on a hub of the machine.
        for (const Node& other : m.pc.devices)
          if (qvl::wm::IsHubNode(other) && qvl::wm::HubName(other) == p.companionLink) {
            port.companionLink = p.companionLink;
            port.companionPort = p.companionPort;
          }
      }
    }
    s.pc.devices.push_back(std::move(c));
  }
  for (const qvl::wm::HidDevice& d : m.pc.hid) {
    qvl::wm::HidDevice c{d.vendorId, d.productId, {}};
    for (const qvl::wm::HidInterface& i : d.interfaces) {
      qvl::wm::HidInterface& shown = c.interfaces.emplace_back();
      shown.path = i.path;
      shown.usagePage = i.usagePage;
      shown.usage = i.usage;
      shown.inputReportLength = i.inputReportLength;
      shown.outputReportLength = i.outputReportLength;
      shown.featureReportLength = i.featureReportLength;
      shown.feature = i.feature;
      shown.accessDenied = i.accessDenied;
      shown.featureFail = i.featureFail;
    }
    s.pc.hid.push_back(std::move(c));
  }
  return s;
}

// Why Linux cannot show the field at `pointer` of the written machine `m`
// (a JSON pointer: "/devices/3/winusb").
std::string WhyNot(const json& m, const std::string& pointer) {
  std::vector<std::string> tokens;
  for (std::size_t at = 1; at <= pointer.size();) {
    const std::size_t end = std::min(pointer.find('/', at), pointer.size());
    tokens.push_back(pointer.substr(at, end - at));
    at = end + 1;
  }
  std::string shape, where;  // "devices.hub.ports.nodeName", "devices[3].hub.ports[0].nodeName"
  const json* at = &m;
  for (const std::string& t : tokens) {
    const bool index = at && at->is_array();
    shape += index ? "" : (shape.empty() ? "" : ".") + t;
    where += index ? "[" + t + "]" : (where.empty() ? "" : ".") + t;
    at = !at ? nullptr : index ? (std::stoul(t) < at->size() ? &(*at)[std::stoul(t)] : nullptr)
                               : (at->contains(t) ? &(*at)[t] : nullptr);
  }
  const std::string key = tokens.empty() ? "" : tokens.back();
  const std::string id = tokens.size() > 1 && tokens[0] == "devices" && std::stoul(tokens[1]) < m["devices"].size()
                             ? m["devices"][std::stoul(tokens[1])].value("instanceId", "?")
                             : "";
  if (tokens.size() == 1) return "\"" + key + "\": Linux has nothing like it";
  if (tokens[0] == "windows" || tokens[0] == "wow64") {
    const json& w = m["windows"];
    std::string version = "Windows " + w["major"].dump() + "." + w["minor"].dump();
    if (w.contains("build")) version += "." + w["build"].dump();
    if (w.contains("servicePack")) version += " SP" + w["servicePack"].dump();
    if (m.value("wow64", false)) version += " (a 32-bit program on 64-bit Windows)";
    return version + ": the native programs answer as Windows 10";
  }
  if (shape == "devices.winusb") return id + " is bound to WinUSB";
  if (shape == "devices.enabled") return id + " is disabled";
  if (shape == "devices.usb.connected") return id + " is not connected: Linux lists no such device";
  if (shape == "devices.usb.port") return id + ": \"usb.port\" is not its address";
  if (shape.rfind("devices.usb.strings", 0) == 0 || shape.rfind("devices.usb.bos", 0) == 0)
    return id + ": " + where.substr(where.find(".usb.") + 1) + " fails with an error usbfs cannot give";
  if (shape.rfind("devices.hub.ports.companion", 0) == 0)
    return id + ": a companion by link or index: Linux has a peer port only";
  if (shape.rfind("devices.hub.ports.", 0) == 0)
    return id + ": port \"" + tokens[5] + "\" is the Windows hub driver's own";
  if (shape.rfind("hid.interfaces.", 0) == 0) return "HID \"" + key + "\" is a failure of Windows' HID stack";
  return (id.empty() ? "" : id + ": ") + "\"" + where + "\": Linux has nothing like it";
}

// Refuses a machine with anything Linux cannot show: the first such field, a
// section before a field of one, is named.
void CheckShowable(const qvl::mf::MachineFile& m) {
  const qvl::mf::MachineFile shown = Showable(m);
  if (shown == m) return;
  const json written = json::parse(qvl::mf::Write(m).dump());
  const json patch = json::diff(json::parse(qvl::mf::Write(shown).dump()), written);
  if (patch.empty()) CannotShowIt("it holds something that no machine file shows");
  const json* first = &patch[0];
  auto depth = [](const json& op) {
    const std::string p = op["path"];
    return std::count(p.begin(), p.end(), '/');
  };
  for (const json& op : patch)
    if (depth(op) < depth(*first)) first = &op;
  CannotShowIt(WhyNot(written, (*first)["path"].get<std::string>()));
}

// --- The hubs as the Windows hub driver answers for them ---------------------

struct PortView {
  bool connected = false, isHub = false, userConnectable = true, lowSpeed = false;
  Bytes descriptor;
  unsigned companionPort = 0;
  int companionHub = -1;  // node
};

struct HubView {
  unsigned portCount = 0;
  std::map<unsigned, PortView> ports;
};

class HubHandle {
 public:
  explicit HubHandle(const std::string& path) {
    const std::uint32_t err = Pc::Get().CreateFile(qvl::sim::AnsiToWideLatin1(path), plat::kGenericWrite,
                                                   plat::kFileShareWrite, plat::kOpenExisting, 0, h_);
    if (err) CannotShowIt(path + " does not open (" + std::to_string(err) + ")");
  }
  ~HubHandle() { Pc::Get().CloseHandle(h_); }
  std::uint32_t Ask(std::uint32_t code, Bytes& buffer, std::uint32_t& returned) {
    return Pc::Get().DeviceIoControl(h_, code, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                     buffer.data(), static_cast<std::uint32_t>(buffer.size()), returned);
  }

 private:
  plat::Handle h_ = plat::kInvalidHandle;
};

const Node::Interface* InterfaceOf(const Node& n, const plat::Guid& cls) {
  for (const auto& i : n.interfaces)
    if (i.cls == cls) return &i;
  return nullptr;
}


HubView ReadHub(const std::vector<Node>& nodes, int hub) {
  const Node& n = nodes[static_cast<std::size_t>(hub)];
  HubHandle h(InterfaceOf(n, plat::kGuidDevInterfaceUsbHub)->path);
  HubView v;
  std::uint32_t returned = 0;
  Bytes info(usb::node_info::kSize, 0);
  if (h.Ask(usb::kIoctlGetNodeInformation, info, returned)) CannotShowIt(n.instanceId + ": no node information");
  v.portCount = info[usb::node_info::kNumberOfPorts];
  for (unsigned port = 1; port <= v.portCount; ++port) {
    PortView& p = v.ports[port];
    Bytes ci(usb::connection_info::kRequestSize, 0);
    bytes::PutU32(ci.data(), port);
    if (h.Ask(usb::kIoctlGetNodeConnectionInformation, ci, returned))
      CannotShowIt(n.instanceId + ": no connection information on port " + std::to_string(port));
    p.connected = bytes::U32(&ci[usb::connection_info::kConnectionStatus]) == 1;
    p.isHub = ci[usb::connection_info::kDeviceIsHub] != 0;
    p.lowSpeed = ci[usb::connection_info::kSpeed] != 0;  // LowSpeed, in this form of the request
    if (p.connected) {
      // The device descriptor as the device itself answers it, which is what
      // Linux keeps in `descriptors`.
      namespace dr = usb::descriptor_request;
      Bytes d(dr::kData + usb::kDeviceDescriptorSize, 0);
      bytes::PutU32(d.data(), port);
      d[dr::kBmRequest] = 0x80;
      d[dr::kBRequest] = 6;
      bytes::PutU16(&d[dr::kWValue], usb::kDeviceDescriptorType << 8);
      bytes::PutU16(&d[dr::kWLength], usb::kDeviceDescriptorSize);
      if (h.Ask(usb::kIoctlGetDescriptorFromNodeConnection, d, returned) == 0)
        p.descriptor.assign(d.begin() + dr::kData, d.begin() + returned);
    }
    namespace pc = usb::port_connector;
    Bytes props(pc::kMaxSize, 0);
    bytes::PutU32(props.data(), port);
    if (h.Ask(usb::kIoctlGetPortConnectorProperties, props, returned))
      CannotShowIt(n.instanceId + ": no port connector properties on port " + std::to_string(port));
    p.userConnectable = bytes::U32(&props[pc::kUsbPortProperties]) & pc::kUserConnectable;
    p.companionPort = bytes::U16(&props[pc::kCompanionPortNumber]);
    const std::wstring link = bytes::Utf16(&props[pc::kCompanionHubSymbolicLinkName], usb::kMaxNodeNameChars);
    if (!link.empty()) {
      const std::string name = "\\\\?\\" + qvl::sim::WideToAnsiLatin1(link);
      for (std::size_t k = 0; k < nodes.size(); ++k)
        if (const auto* i = InterfaceOf(nodes[k], plat::kGuidDevInterfaceUsbHub);
            i && Upper(i->path) == Upper(name))
          p.companionHub = static_cast<int>(k);
      if (p.companionHub < 0) CannotShowIt(n.instanceId + ": port " + std::to_string(port) + "'s companion is no hub");
    }
  }
  return v;
}

// --- The PCI side ------------------------------------------------------------

// "PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)": the root bus and the hops.
struct PciPath {
  unsigned root = 0;
  std::vector<std::pair<unsigned, unsigned>> hops;  // (device, function)
};

std::optional<PciPath> ParseRootLocation(const std::string& location) {
  PciPath p;
  unsigned v = 0;
  int used = 0;
  if (std::sscanf(location.c_str(), "PCIROOT(%u)%n", &p.root, &used) != 1 || used == 0 || p.root > 0xFF)
    return std::nullopt;
  std::size_t at = static_cast<std::size_t>(used);
  while (location.compare(at, 5, "#PCI(") == 0) {
    used = 0;
    if (std::sscanf(location.c_str() + at, "#PCI(%4x)%n", &v, &used) != 1 || used != 10) return std::nullopt;
    if ((v >> 8) > 0x1F || (v & 0xFF) > 7) return std::nullopt;
    p.hops.emplace_back(v >> 8, v & 0xFF);
    at += 10;
  }
  if (p.hops.empty() || location.substr(at) != "#USBROOT(0)") return std::nullopt;
  return p;
}

// A relative symbolic link's target from directory `from` to `to`.
std::string Relative(const std::string& from, const std::string& to) {
  auto split = [](const std::string& p) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < p.size()) {
      const std::size_t slash = std::min(p.find('/', at), p.size());
      if (slash > at) parts.push_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    return parts;
  };
  const auto a = split(from), b = split(to);
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  if (common == b.size() && common > 0) --common;  // up to the parent, then down by name, as the kernel links
  std::string out;
  for (std::size_t i = common; i < a.size(); ++i) out += "../";
  for (std::size_t i = common; i < b.size(); ++i) out += b[i] + (i + 1 < b.size() ? "/" : "");
  return out;
}

// --- The Linux tree ----------------------------------------------------------

struct LinuxDevice {
  int node = -1;  // -1: a root hub
  std::string name, dir;
  unsigned bus = 0, devnum = 0, maxchild = 0;
  std::string speed;      // sysfs' `speed`, in Mb/s
  int parent = -1;        // the device it is on, -1 for a root hub
  unsigned parentPort = 0;
  Bytes descriptor;
  // Port directories: number -> (hardwired, the peer's (device, port)).
  std::map<unsigned, std::pair<bool, std::pair<int, unsigned>>> ports;
};

// A root hub's descriptor as Linux gives it (Linux Foundation 1d6b:0002 or :0003).
Bytes RootHubDescriptor(bool superSpeed) {
  return superSpeed ? Bytes{18, 1, 0x00, 0x03, 9, 0, 3, 9, 0x6B, 0x1D, 0x03, 0, 0x15, 0x06, 3, 2, 1, 1}
                    : Bytes{18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6B, 0x1D, 0x02, 0, 0x15, 0x06, 3, 2, 1, 1};
}

// The `descriptors` file: the device descriptor, then a configuration with
// one interface (what the backend must step over).
Bytes DescriptorsFile(const Bytes& device) {
  const bool hub = device[4] == 9;
  Bytes out = device;
  const Bytes config = {9, 2, 25, 0, 1, 1, 0, 0xE0, 0, 9, 4, 0, 0, 1, static_cast<std::uint8_t>(hub ? 9 : 0xFF),
                        0, 0, 0, 7, 5, 0x81, 3, 2, 0, 12};
  out.insert(out.end(), config.begin(), config.end());
  return out;
}

class Builder {
 public:
  Builder(LinuxPc& out) : out_(out), nodes_(Pc::Get().DeviceTree().Nodes()) {}

  void Build() {
    std::vector<int> roots;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      const std::string id = Upper(n.instanceId);
      if (id.find("ROOT_HUB") != std::string::npos) {
        if (id.rfind("USB\\ROOT_HUB20\\", 0) != 0 && id.rfind("USB\\ROOT_HUB30\\", 0) != 0)
          CannotShowIt(n.instanceId + ": only USB 2 and USB 3 root hubs are shown");
        if (!qvl::wm::IsHubNode(n)) CannotShowIt(n.instanceId + " has no hub interface");
        roots.push_back(static_cast<int>(i));
      } else if (n.parent >= 0 && qvl::wm::IsHubNode(nodes_[static_cast<std::size_t>(n.parent)])) {
        // a USB device: checked on its hub's port below
      } else if (!n.interfaces.empty() || n.parent >= 0) {
        CannotShowIt(n.instanceId + " is no USB device on a hub");
      }
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (qvl::wm::IsHubNode(nodes_[i])) hubs_[static_cast<int>(i)] = ReadHub(nodes_, static_cast<int>(i));
    // A root hub whose tree has no location path at all goes on a controller
    // that is no PCI device: Linux gives its devices none either.
    for (int r : roots)
      if (!N(r).locationPaths) pathless_.insert(r);
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (IsUsbDevice(static_cast<int>(i)) && N(static_cast<int>(i)).locationPaths)
        pathless_.erase(RootOf(static_cast<int>(i)));
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (IsUsbDevice(static_cast<int>(i))) CheckDevice(static_cast<int>(i));
    CheckCompanions();
    std::map<int, std::string> rootLocations;
    std::set<std::string> used;
    for (int r : roots) {
      if (pathless_.count(r)) {
        // The address chain of a device without location paths ends at the
        // first node without an address, the native programs' root hub.
        if (N(r).address)
          CannotShowIt(N(r).instanceId + ": an address on a root hub without location paths (Linux gives it none)");
        continue;
      }
      if (!used.insert(rootLocations[r] = LocationOf(r)).second) CannotShowIt("two root hubs at " + rootLocations[r]);
    }
    // Root hubs first: the devices' names and paths build on theirs.
    for (int r : roots) AddController(r, rootLocations[r]);
    for (auto& [root, list] : rootDevices_)
      for (int d : list) AddPeers(d);
    Write();
  }

 private:
  const Node& N(int i) const { return nodes_[static_cast<std::size_t>(i)]; }
  int Parent(int i) const { return N(i).parent; }
  bool IsRoot(int hub) const { return Upper(N(hub).instanceId).find("ROOT_HUB") != std::string::npos; }
  static bool SuperSpeed(const Bytes& d) { return bytes::U16(&d[2]) >= 0x0300; }
  bool IsUsbDevice(int i) const { return !IsRoot(i) && Parent(i) >= 0 && qvl::wm::IsHubNode(N(Parent(i))); }

  // The root hub above a USB device (Build refused any hub not on a hub).
  int RootOf(int i) const {
    for (std::size_t up = 0; up <= nodes_.size() && !IsRoot(i); ++up) i = Parent(i);
    if (!IsRoot(i)) CannotShowIt(N(i).instanceId + ": no root hub above it");
    return i;
  }

  void CheckDevice(int i) {
    const Node& n = N(i);
    if (!n.address) CannotShowIt(n.instanceId + " has no address: Linux knows each device's port");
    const unsigned port = *n.address;
    const HubView& hub = hubs_.at(n.parent);
    const auto p = hub.ports.find(port);
    if (p == hub.ports.end() || !p->second.connected)
      CannotShowIt(n.instanceId + ": its hub shows no device on port " + std::to_string(port));
    for (std::size_t k = 0; k < nodes_.size(); ++k)
      if (static_cast<int>(k) != i && nodes_[k].parent == n.parent && nodes_[k].address == n.address)
        CannotShowIt(n.instanceId + " shares port " + std::to_string(port) + " with " + nodes_[k].instanceId);
    const Bytes& d = p->second.descriptor;
    if (d.size() != 18 || d[0] != 18 || d[1] != usb::kDeviceDescriptorType)
      CannotShowIt(n.instanceId + ": a device descriptor Linux would not take (" + std::to_string(d.size()) +
                   " bytes)");
    const bool hub9 = d[4] == 9;
    if (hub9 != qvl::wm::IsHubNode(n) || hub9 != p->second.isHub)
      CannotShowIt(n.instanceId + ": hub interface, hub flag and device class disagree");
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\", bytes::U16(&d[8]), bytes::U16(&d[10]));
    if (Upper(n.instanceId).rfind(prefix, 0) != 0 || n.instanceId.size() >= 200)
      CannotShowIt(n.instanceId + ": not an instance id Windows gives its device (" + prefix + "...)");
    // The interface path the native backend gives, as Windows forms it.
    if (n.interfaces.size() != 1 || Upper(n.interfaces[0].path) != Upper(qvl::native::InterfacePath(n.instanceId, hub9)))
      CannotShowIt(n.instanceId + ": interfaces other than the one Windows gives a " + (hub9 ? "hub" : "device"));
    if (pathless_.count(RootOf(i))) return;  // its location comes from the address chain, its port up
    // Windows takes the address chain only where location paths are missing,
    // so a tree mixing both has no Linux twin: a PCI controller gives all of
    // its devices location paths, another controller none.
    if (!n.locationPaths)
      CannotShowIt(n.instanceId + " has no location paths where others of its controller have: "
                   "Linux gives them to all devices of a controller or to none");
    if (n.locationPaths->size() != 1)
      CannotShowIt(n.instanceId + ": Linux gives every device of a PCI controller one location path");
    const std::string own = qvl::sim::WideToAnsiLatin1(n.locationPaths->front());
    const std::string suffix = "#USB(" + std::to_string(port) + ")";
    if (own.size() <= suffix.size() || own.compare(own.size() - suffix.size(), suffix.size(), suffix) != 0)
      CannotShowIt(n.instanceId + ": location path " + own + " does not end in its port");
    locations_[i] = own;
  }

  // The parent's location path as its children give it: a root hub without
  // location paths takes its children's.
  std::string LocationOf(int hub) const {
    const Node& h = N(hub);
    if (h.locationPaths && !h.locationPaths->empty()) return qvl::sim::WideToAnsiLatin1(h.locationPaths->front());
    for (const auto& [child, loc] : locations_)
      if (Parent(child) == hub) return loc.substr(0, loc.rfind('#'));
    return "";
  }

  void CheckCompanions() {
    for (const auto& [hub, v] : hubs_)
      for (const auto& [port, p] : v.ports) {
        if (p.companionHub < 0) continue;
        const auto& other = hubs_.at(p.companionHub).ports;
        const auto back = other.find(p.companionPort);
        const std::string where = N(hub).instanceId + " port " + std::to_string(port);
        if (back == other.end() || back->second.companionHub != hub || back->second.companionPort != port)
          CannotShowIt(where + ": its companion does not name it back (Linux peers are mutual)");
        if (IsRoot(hub) != IsRoot(p.companionHub) || (IsRoot(hub) && hub != p.companionHub))
          CannotShowIt(where + ": a companion on another kind of hub");
      }
  }

  // One host controller: the PCI devices above it (none for a tree without
  // location paths), its root hubs and what is on them.
  void AddController(int root, const std::string& location) {
    bool usb3 = Upper(N(root).instanceId).rfind("USB\\ROOT_HUB30\\", 0) == 0;
    std::string controller;
    if (pathless_.count(root)) {
      controller = PlatformDirectory(usb3);
    } else {
      const auto pci = ParseRootLocation(location);
      if (!pci) CannotShowIt(N(root).instanceId + ": location path " + location + " is no PCI controller's");
      rootLocation_ = location;
      controller = PciDirectory(*pci, usb3);
    }

    const HubView& hub = hubs_.at(root);
    // The split: the USB 2 root hub has Windows ports 1..s, the SuperSpeed
    // one the rest; each device and companion pair must fall on its side.
    unsigned lo = 1, hi = hub.portCount - 1, split = hub.portCount;
    if (usb3) {
      if (hub.portCount < 2) CannotShowIt(N(root).instanceId + ": one port cannot be split into two root hubs");
      for (const auto& [port, p] : hub.ports) {
        if (p.connected) {
          if (SuperSpeed(p.descriptor)) hi = std::min(hi, port - 1);
          else lo = std::max(lo, port);
        }
        if (p.companionHub == root) {
          lo = std::max(lo, std::min(port, p.companionPort));
          hi = std::min(hi, std::max(port, p.companionPort) - 1);
        }
      }
      const bool usb2Only = std::none_of(hub.ports.begin(), hub.ports.end(), [&](const auto& p) {
        return (p.second.connected && SuperSpeed(p.second.descriptor)) || p.second.companionHub >= 0;
      });
      if (lo <= hi) {
        split = std::clamp(hub.portCount / 2, lo, hi);
      } else if (usb2Only) {
        // Nothing needs a SuperSpeed side, and no split leaves it a port:
        // an xHCI controller with USB 2 ports only, one root hub (which the
        // native programs call ROOT_HUB20; both skip root hubs alike).
        usb3 = false;
      } else {
        CannotShowIt(N(root).instanceId + ": no split of its ports puts the USB 2 devices first and the USB 3 ones after");
      }
    } else {
      for (const auto& [port, p] : hub.ports)
        if ((p.connected && SuperSpeed(p.descriptor)) || p.companionHub >= 0)
          CannotShowIt(N(root).instanceId + ": a USB 2 root hub with SuperSpeed devices or companions");
    }
    const unsigned usb2Bus = nextBus_++;
    const int usb2 = AddRootHub(root, controller, usb2Bus, split, false);
    int ss = -1;
    if (usb3) ss = AddRootHub(root, controller, nextBus_++, hub.portCount - split, true);
    for (unsigned w = 1; w <= hub.portCount; ++w) {
      const bool high = w > split;
      LinuxDevice& rh = devices_[static_cast<std::size_t>(high ? ss : usb2)];
      const unsigned port = high ? w - split : w;
      const PortView& p = hub.ports.at(w);
      rh.ports[port].first = !p.userConnectable;
      if (p.companionHub >= 0) {
        const bool otherHigh = p.companionPort > split;
        rh.ports[port].second = {otherHigh ? ss : usb2, otherHigh ? p.companionPort - split : p.companionPort};
      }
      windowsPorts_[{root, w}] = {high ? ss : usb2, port};
      if (const int child = ChildOn(root, w); child >= 0) AddDevice(root, child, high ? ss : usb2, port);
    }
  }

  // A controller on the platform bus, as on boards whose USB is no PCI device.
  std::string PlatformDirectory(bool xhci) {
    const std::string driver = xhci ? "xhci-hcd" : "ehci-platform";
    const std::string dir = "/devices/platform/" + driver + "." + std::to_string(nextPlatformId_++);
    parentBlocks_[dir] = "E: SUBSYSTEM=platform\nE: DRIVER=" + driver;
    return dir;
  }

  // The PCI devices' directories down to the controller, each added once.
  std::string PciDirectory(const PciPath& p, bool xhci) {
    std::string dir = "/devices/pci0000:" + Hex(p.root, 2);
    unsigned bus = p.root;
    for (std::size_t k = 0; k < p.hops.size(); ++k) {
      dir += "/0000:" + Hex(bus, 2) + ":" + Hex(p.hops[k].first, 2) + "." + Hex(p.hops[k].second, 1);
      if (k + 1 == p.hops.size()) {
        parentBlocks_[dir] = xhci ? "E: SUBSYSTEM=pci\nA: class=0x0c0330\nA: vendor=0x8086\nA: device=0xa36d"
                                  : "E: SUBSYSTEM=pci\nA: class=0x0c0320\nA: vendor=0x8086\nA: device=0x1e2d";
      } else if (!bridgeBus_.count(dir)) {
        parentBlocks_[dir] = "E: SUBSYSTEM=pci\nA: class=0x060400";
        bridgeBus_[dir] = nextPciBus_++;  // the bridge's secondary bus
      }
      if (bridgeBus_.count(dir)) bus = bridgeBus_[dir];
    }
    return dir;
  }

  int AddRootHub(int root, const std::string& controller, unsigned bus, unsigned ports, bool superSpeed) {
    LinuxDevice d;
    d.name = "usb" + std::to_string(bus);
    d.dir = controller + "/" + d.name;
    d.bus = bus;
    d.devnum = 1;
    nextDevnum_[bus] = 2;
    d.maxchild = ports;
    d.speed = superSpeed ? "5000" : "480";
    d.descriptor = RootHubDescriptor(superSpeed);
    devices_.push_back(d);
    rootDevices_[root];
    return static_cast<int>(devices_.size() - 1);
  }

  int ChildOn(int hub, unsigned port) const {
    for (std::size_t k = 0; k < nodes_.size(); ++k)
      if (nodes_[k].parent == hub && nodes_[k].address == port && hubs_.at(hub).ports.at(port).connected)
        return static_cast<int>(k);
    return -1;
  }

  void AddDevice(int root, int node, int parent, unsigned port) {
    const LinuxDevice& up = devices_[static_cast<std::size_t>(parent)];
    const PortView& on = hubs_.at(Parent(node)).ports.at(*N(node).address);
    const bool upSuperSpeed = SuperSpeed(up.descriptor);
    if (upSuperSpeed && !SuperSpeed(on.descriptor))
      CannotShowIt(N(node).instanceId + ": a USB 2 device behind a SuperSpeed hub");
    LinuxDevice d;
    d.node = node;
    d.bus = up.bus;
    d.devnum = nextDevnum_[d.bus]++;
    d.name = up.node < 0 ? std::to_string(d.bus) + "-" + std::to_string(port) : up.name + "." + std::to_string(port);
    if (std::count(d.name.begin(), d.name.end(), '.') >= 7) CannotShowIt(N(node).instanceId + ": deeper than USB allows");
    d.dir = up.dir + "/" + d.name;
    d.descriptor = on.descriptor;
    d.parent = parent;
    d.parentPort = port;
    // What the kernel shows: the link's speed (a SuperSpeed bus runs at 5000,
    // a USB 2 one at 480, or 1.5 for a low-speed device).
    d.speed = up.speed == "5000" ? "5000" : on.lowSpeed ? "1.5" : "480";
    if (const auto own = locations_.find(node); own != locations_.end()) {
      const std::string expected = (up.node < 0 ? rootLocation_ : locations_.at(up.node)) + "#USB(" +
                                   std::to_string(*N(node).address) + ")";
      if (own->second != expected)
        CannotShowIt(N(node).instanceId + ": location path " + own->second + " is not " + expected);
    }
    devices_.push_back(d);
    const int self = static_cast<int>(devices_.size() - 1);
    rootDevices_[root].push_back(self);
    if (!qvl::wm::IsHubNode(N(node))) return;
    const HubView& hub = hubs_.at(node);
    devices_[static_cast<std::size_t>(self)].maxchild = hub.portCount;
    for (unsigned p = 1; p <= hub.portCount; ++p) {
      devices_[static_cast<std::size_t>(self)].ports[p].first = !hub.ports.at(p).userConnectable;
      windowsPorts_[{node, p}] = {self, p};
      if (const int child = ChildOn(node, p); child >= 0) AddDevice(root, child, self, p);
    }
  }

  // Peer ports of hubs below the root, as the kernel links them: a hub whose
  // upstream port has a peer with a hub on it is that hub's other half, and
  // port n of the one is the peer of port n of the other. A companion the
  // machine names otherwise is none the kernel would show.
  void AddPeers(int self) {
    LinuxDevice& d = devices_[static_cast<std::size_t>(self)];
    if (!qvl::wm::IsHubNode(N(d.node))) return;
    int twin = -1;
    const auto& upstream = devices_[static_cast<std::size_t>(d.parent)].ports.at(d.parentPort).second;
    if (upstream.first >= 0) {
      for (std::size_t k = 0; k < devices_.size(); ++k)
        if (devices_[k].parent == upstream.first && devices_[k].parentPort == upstream.second &&
            devices_[k].node >= 0 && qvl::wm::IsHubNode(N(devices_[k].node)))
          twin = static_cast<int>(k);
    }
    for (auto& [port, p] : d.ports) {
      const bool linked = twin >= 0 && port <= devices_[static_cast<std::size_t>(twin)].maxchild;
      const PortView& named = hubs_.at(d.node).ports.at(port);
      if (named.companionHub >= 0 &&
          (!linked || named.companionHub != devices_[static_cast<std::size_t>(twin)].node || named.companionPort != port))
        CannotShowIt(N(d.node).instanceId + ": port " + std::to_string(port) +
                     "'s companion is none the kernel links (port n of two halves on peer ports)");
      // A hub there reads its companion from the port: the machine must name
      // the one the kernel links, as Windows 8 and later name it.
      const int child = ChildOn(d.node, port);
      if (linked && named.companionHub < 0 && child >= 0 && qvl::wm::IsHubNode(N(child)))
        CannotShowIt(N(d.node).instanceId + ": port " + std::to_string(port) +
                     " holds a hub and names no companion, but the kernel links it to port " + std::to_string(port) +
                     " of the other half");
      if (linked) p.second = {twin, port};
    }
  }

  static std::string InterfaceName(const LinuxDevice& d) {
    return (d.node < 0 ? std::to_string(d.bus) + "-0" : d.name) + ":1.0";
  }
  static std::string PortName(const LinuxDevice& d, unsigned port) {
    return d.name + "-port" + std::to_string(port);
  }

  void Write() {
    std::string& r = out_.record;
    for (const auto& [dir, block] : parentBlocks_) r += "P: " + dir + "\n" + block + "\n\n";
    for (const LinuxDevice& d : devices_) {
      char busnum[8], devnum[8];
      std::snprintf(busnum, sizeof busnum, "%03u", d.bus);
      std::snprintf(devnum, sizeof devnum, "%03u", d.devnum);
      const std::string node = std::string("bus/usb/") + busnum + "/" + devnum;
      r += "P: " + d.dir + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/" + node +
           "\nE: BUSNUM=" + busnum + "\nE: DEVNUM=" + devnum + "\nA: busnum=" +
           std::to_string(d.bus) + "\nA: devnum=" + std::to_string(d.devnum) + "\nA: maxchild=" +
           std::to_string(d.maxchild) + "\nA: speed=" + d.speed + "\nA: idVendor=" + Hex(bytes::U16(&d.descriptor[8]), 4) +
           "\nA: idProduct=" + Hex(bytes::U16(&d.descriptor[10]), 4) + "\nH: descriptors=" +
           HexBytes(DescriptorsFile(d.descriptor)) + "\n\n";
      LinuxPc::UsbNode& u = out_.usb["/dev/" + node];
      u.name = d.name;
      u.descriptor = d.descriptor;
      if (d.node >= 0) {
        u.hubPath = InterfaceOf(N(Parent(d.node)), plat::kGuidDevInterfaceUsbHub)->path;
        u.port = *N(d.node).address;
        u.instanceId = N(d.node).instanceId;
      }
      // The interface, with a hub's port directories in it.
      const std::string itf = d.dir + "/" + InterfaceName(d);
      r += "P: " + itf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=" +
           Hex(d.descriptor[4] == 9 ? 9 : 0xFF, 2) + "\n";
      for (const auto& [port, p] : d.ports) {
        const std::string name = d.node < 0 ? "usb" + std::to_string(d.bus) + "-port" + std::to_string(port)
                                            : PortName(d, port);
        // The kernel has a port's connect_type from the firmware's tables,
        // which describe the root hubs' ports only: every other hub's are
        // "unknown".
        const char* type = d.node >= 0 ? "unknown" : p.first ? "hardwired" : "hotplug";
        r += "A: " + name + "/connect_type=" + type + "\n";
        if (p.second.first >= 0 && p.second.second > 0) {
          const LinuxDevice& o = devices_[static_cast<std::size_t>(p.second.first)];
          const std::string oname = o.node < 0 ? "usb" + std::to_string(o.bus) + "-port" + std::to_string(p.second.second)
                                               : PortName(o, p.second.second);
          r += "L: " + name + "/peer=" + Relative(itf + "/" + name, o.dir + "/" + InterfaceName(o) + "/" + oname) + "\n";
        }
      }
      r += "\n";
    }
  }

  LinuxPc& out_;
  std::vector<Node>& nodes_;
  std::map<int, HubView> hubs_;
  std::map<int, std::string> locations_;
  std::set<int> pathless_;  // root hubs whose trees have no location paths
  std::map<std::string, std::string> parentBlocks_;  // the controllers and bridges: dir -> properties and attributes
  unsigned nextPlatformId_ = 0;
  std::map<std::string, unsigned> bridgeBus_;
  std::string rootLocation_;
  unsigned nextPciBus_ = 0x10;
  unsigned nextBus_ = 1;
  std::map<unsigned, unsigned> nextDevnum_;
  std::vector<LinuxDevice> devices_;
  std::map<int, std::vector<int>> rootDevices_;  // by Windows root hub: its devices, parents first
  std::map<std::pair<int, unsigned>, std::pair<int, unsigned>> windowsPorts_;  // (hub node, port) -> (device, port)
};

// --- HID ---------------------------------------------------------------------

// "mi_01" in an interface path: the USB interface the collection belongs to.
std::string UsbInterfaceOf(const std::string& path) {
  const std::string lower = Upper(path);
  const std::size_t at = lower.find("&MI_");
  return at == std::string::npos ? "" : lower.substr(at + 4, 2);
}

void AddHid(LinuxPc& out) {
  unsigned hidraw = 0;
  for (const qvl::wm::HidDevice& device : Pc::Get().HidModel().Devices()) {
    std::map<std::string, std::vector<const qvl::wm::HidInterface*>> groups;
    for (const auto& i : device.interfaces) groups[UsbInterfaceOf(i.path)].push_back(&i);
    for (const auto& [mi, collections] : groups) {
      LinuxPc::HidNode h;
      h.vendorId = device.vendorId;
      h.productId = device.productId;
      std::vector<brenmoor::HidCaps> caps;
      for (const auto* i : collections) {
        caps.push_back({i->usage, i->usagePage, i->inputReportLength, i->outputReportLength, i->featureReportLength});
        h.reportIds = h.reportIds || collections.size() > 1 || (!i->feature.empty() && i->feature[0] != 0);
      }
      // A collection's reports take the ID its feature answer starts with;
      // the others the lowest free ones.
      std::vector<unsigned> ids(collections.size(), 0);
      if (h.reportIds) {
        std::set<unsigned> taken;
        for (std::size_t k = 0; k < collections.size(); ++k)
          if (const auto& f = collections[k]->feature; !f.empty() && f[0] != 0 && taken.insert(f[0]).second)
            ids[k] = f[0];
        for (std::size_t k = 0, next = 1; k < collections.size(); ++k)
          if (ids[k] == 0) {
            while (taken.count(static_cast<unsigned>(next))) ++next;
            ids[k] = static_cast<unsigned>(next);
            taken.insert(ids[k]);
          }
      }
      for (std::size_t k = 0; k < collections.size(); ++k)
        if (collections[k]->featureReportLength > 0) h.featureAnswers[ids[k]] = collections[k]->path;
      h.reportDescriptor = ReportDescriptor(caps, ids);
      std::vector<brenmoor::HidCaps> back;
      bool same = brenmoor::ReadReportDescriptor(h.reportDescriptor.data(), h.reportDescriptor.size(), back) &&
                  back.size() == caps.size();
      for (std::size_t k = 0; same && k < caps.size(); ++k)
        same = back[k].usagePage == caps[k].usagePage && back[k].usage == caps[k].usage &&
               back[k].inputReportByteLength == caps[k].inputReportByteLength &&
               back[k].outputReportByteLength == caps[k].outputReportByteLength &&
               back[k].featureReportByteLength == caps[k].featureReportByteLength;
      if (!same) CannotShowIt(collections[0]->path + ": no report descriptor reads back as its collections");

      const std::string hidDir = "/devices/virtual/misc/uhid/0003:" + Upper(Hex(device.vendorId, 4)) + ":" +
                                 Upper(Hex(device.productId, 4)) + "." + Upper(Hex(hidraw + 1, 4));
      const std::string name = "hidraw" + std::to_string(hidraw++);
      const std::string rawDir = hidDir + "/hidraw/" + name;
      out.record += "P: " + hidDir + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000" + Upper(Hex(device.vendorId, 4)) +
                    ":0000" + Upper(Hex(device.productId, 4)) + "\nE: HID_NAME=HID " + Hex(device.vendorId, 4) +
                    ":" + Hex(device.productId, 4) + "\nH: report_descriptor=" + HexBytes(h.reportDescriptor) +
                    "\n\nP: " + rawDir + "\nN: " + name + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + name +
                    "\nL: device=" + Relative(rawDir, hidDir) + "\n\n";
      out.hid["/dev/" + name] = std::move(h);
    }
  }
}

}  // namespace

std::uint32_t AskThroughHub(const LinuxPc::UsbNode& node, const std::uint8_t* setup, Bytes& answer) {
  namespace dr = usb::descriptor_request;
  const std::uint16_t wLength = bytes::U16(setup + 6);
  Bytes request(dr::kData + wLength, 0);
  bytes::PutU32(request.data(), node.port);
  std::copy(setup, setup + 8, &request[dr::kBmRequest]);
  Pc& pc = Pc::Get();
  plat::Handle hub;
  std::uint32_t returned = 0;
  std::uint32_t err = pc.CreateFile(qvl::sim::AnsiToWideLatin1(node.hubPath), plat::kGenericWrite,
                                    plat::kFileShareWrite, plat::kOpenExisting, 0, hub);
  if (err) return err;
  err = pc.DeviceIoControl(hub, usb::kIoctlGetDescriptorFromNodeConnection, request.data(),
                           static_cast<std::uint32_t>(request.size()), request.data(),
                           static_cast<std::uint32_t>(request.size()), returned);
  pc.CloseHandle(hub);
  if (!err) answer.assign(request.begin() + dr::kData, request.begin() + std::max<std::uint32_t>(returned, dr::kData));
  return err;
}

Bytes ReportDescriptor(const std::vector<brenmoor::HidCaps>& collections, const std::vector<unsigned>& ids) {
  Bytes d;
  auto item = [&d](std::uint8_t shortTag, unsigned value) {
    // One data byte where it fits, else two (the tag's size bits say which).
    if (value <= 0xFF) {
      d.insert(d.end(), {static_cast<std::uint8_t>(shortTag | 1), static_cast<std::uint8_t>(value)});
    } else {
      d.insert(d.end(), {static_cast<std::uint8_t>(shortTag | 2), static_cast<std::uint8_t>(value),
                         static_cast<std::uint8_t>(value >> 8)});
    }
  };
  for (std::size_t k = 0; k < collections.size(); ++k) {
    const brenmoor::HidCaps& c = collections[k];
    item(0x04, c.usagePage);  // Usage Page
    item(0x08, c.usage);      // Usage
    item(0xA0, 0x01);         // Collection (Application)
    if (k < ids.size() && ids[k]) item(0x84, ids[k]);  // Report ID
    item(0x74, 8);            // Report Size (8)
    const std::pair<std::uint16_t, std::uint8_t> reports[] = {
        {c.inputReportByteLength, 0x80}, {c.outputReportByteLength, 0x90}, {c.featureReportByteLength, 0xB0}};
    for (auto [length, main] : reports) {
      if (length < 2) continue;  // the first byte is the report ID's, with or without one
      item(0x94, length - 1u);   // Report Count
      item(0x08, 1);             // Usage (1)
      item(main, 0x02);          // Input, Output or Feature (Data, Variable)
    }
    d.push_back(0xC0);  // End Collection
  }
  return d;
}

bool DescribeAsLinux(const json& machine, LinuxPc& out, std::string& why) {
  out = LinuxPc{};
  try {
    qvl::mf::MachineFile m;
    try {
      m = qvl::mf::Read(machine);
      Pc::Get().Load(m);
    } catch (const qvl::sim::MachineError& e) {
      CannotShowIt(std::string("the simulated PC refuses it: ") + e.what());
    }
    Pc::Get().SetRecording(false);
    CheckShowable(m);
    Builder(out).Build();
    AddHid(out);
    return true;
  } catch (const CannotShow& e) {
    why = e.what();
    return false;
  }
}

}  // namespace qvltest
