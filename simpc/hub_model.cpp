// The hubs and the devices on their ports, as the hub driver answers for them.
#include "simpc/hub_model.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/bytes.h"
#include "simpc/text.h"
#include "platform/usb_layouts.h"

namespace qvl::sim {

namespace {

using Bytes = HubModel::Bytes;

// Windows' ERROR_INVALID_FUNCTION: Ioctl answers it when the simulated version is too old to know
// the request, and Answer gives it for a code outside its switch.
constexpr std::uint32_t kErrorInvalidFunction = 1;

// Rejects keys outside `keys`, so a misspelled setting in the machine file is reported instead of
// silently falling back to its default. A key that a reader starts to use must be added to its
// list here too.
void ExpectKeys(const Reader& r, std::initializer_list<const char*> keys) {
  r.ExpectObject();
  for (auto it = r.Value().begin(); it != r.Value().end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) r.Fail("unknown key \"" + it.key() + "\"");
  }
}

std::uint64_t Bounded(const Reader& r, std::uint64_t max) { return r.Number(max); }

// Reads an array of numbers as raw bytes, each at most 0xFF. An empty array is accepted and gives
// an empty result, so callers must cope with a descriptor of no bytes.
Bytes ReadBytes(const Reader& r) {
  r.ExpectArray();
  if (r.Value().size() > 0xFFFF) r.Fail("at most 65535 bytes");
  Bytes out;
  for (std::size_t i = 0; i < r.Value().size(); ++i) out.push_back(static_cast<std::uint8_t>(Bounded(r.At(i), 0xFF)));
  return out;
}

// A node is a hub when one of its interfaces has the hub class. This decides which nodes get an
// entry in `hubs_`, and the default device class in a descriptor.
bool IsHubNode(const Node& n) {
  for (const auto& itf : n.interfaces)
    if (itf.cls == plat::kGuidDevInterfaceUsbHub) return true;
  return false;
}

// The first hub interface in the node's list wins. The pointer leads into `n` itself, so it must
// not outlive the node or a change to its interfaces.
const Node::Interface* HubInterface(const Node& n) {
  for (const auto& itf : n.interfaces)
    if (itf.cls == plat::kGuidDevInterfaceUsbHub) return &itf;
  return nullptr;
}

// A hub's name as the hub driver gives it: its interface path without "\\?\".
std::wstring HubName(const Node& n) {
  // A node without a hub interface has an empty name; ConnectionName relies on this for ordinary
  // devices on a port.
  const Node::Interface* itf = HubInterface(n);
  if (!itf) return L"";
  std::string path = itf->path;
  // rfind with position 0 is a prefix test: "\\?\USB#VID_3C4E..." becomes "USB#VID_3C4E...", and a
  // path without the prefix stays whole.
  if (path.rfind("\\\\?\\", 0) == 0) path = path.substr(4);
  return AnsiToWideLatin1(path);
}

// "VID_3C4E&PID_0610" in an instance id.
std::uint16_t IdPart(const std::string& id, const char* key) {
  // The id is upper-cased before the search, so `key` must be given in upper case. For the id
  // above, "VID_" gives 0x3C4E and "PID_" gives 0x0610; an id without the key gives 0.
  const std::string upper = UpperLatin1(id);
  const auto at = upper.find(key);
  if (at == std::string::npos) return 0;
  // stoul throws when no hex digit follows the key, even at the very end of the id; that counts as
  // 0, like a missing key.
  try {
    return static_cast<std::uint16_t>(std::stoul(upper.substr(at + std::strlen(key), 4), nullptr, 16));
  } catch (...) {
    return 0;
  }
}

// An array is the descriptor byte for byte, whatever its length, so it may be shorter than 18
// bytes. An object names single fields, and those left out get defaults, some of them taken from
// the node.
Bytes ReadDeviceDescriptor(const Reader& r, const Node& node) {
  if (r.Value().is_array()) return ReadBytes(r);
  ExpectKeys(r, {"bLength", "bDescriptorType", "bcdUSB", "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol",
                 "bMaxPacketSize0", "idVendor", "idProduct", "bcdDevice", "iManufacturer", "iProduct",
                 "iSerialNumber", "bNumConfigurations"});
  // The limit applies to values from the file; `def` is cast as it is, so it must fit the field.
  auto u8 = [&r](const char* key, std::uint64_t def) {
    return static_cast<std::uint8_t>(r.Has(key) ? Bounded(r.At(key), 0xFF) : def);
  };
  auto u16 = [&r](const char* key, std::uint64_t def) {
    return static_cast<std::uint16_t>(r.Has(key) ? Bounded(r.At(key), 0xFFFF) : def);
  };
  // The 18 bytes of a USB device descriptor, two-byte fields low byte first. bcdUSB 0x0200 means
  // USB 2.0.
  Bytes d(18, 0);
  d[0] = u8("bLength", 18);
  d[1] = u8("bDescriptorType", 1);
  bytes::PutU16(&d[2], u16("bcdUSB", 0x0200));
  // Class 9 is the USB hub class. ReadDevice takes its default for `isHub` from this byte, so a
  // node with a hub interface reports itself as a hub without further settings.
  d[4] = u8("bDeviceClass", IsHubNode(node) ? 9 : 0);
  d[5] = u8("bDeviceSubClass", 0);
  d[6] = u8("bDeviceProtocol", 0);
  d[7] = u8("bMaxPacketSize0", 64);
  // Vendor and product default to the numbers in the instance id, which keeps the descriptor in
  // step with the node's name; an id without them gives 0.
  bytes::PutU16(&d[8], u16("idVendor", IdPart(node.instanceId, "VID_")));
  bytes::PutU16(&d[10], u16("idProduct", IdPart(node.instanceId, "PID_")));
  bytes::PutU16(&d[12], u16("bcdDevice", 0));
  d[14] = u8("iManufacturer", 0);
  d[15] = u8("iProduct", 0);
  d[16] = u8("iSerialNumber", 0);
  d[17] = u8("bNumConfigurations", 1);
  return d;
}

Bytes StringDescriptor(const Reader& r) {
  if (r.Value().is_array()) return ReadBytes(r);
  const std::wstring text = AnsiToWideLatin1(r.String());
  // The first byte of the descriptor is its whole length: 126 characters take 2 + 2 * 126 = 254,
  // while 127 would take 256 and wrap to 0 in the cast below.
  if (text.size() > 126) r.Fail("a string descriptor holds at most 126 characters (give its bytes for more)");
  Bytes d{static_cast<std::uint8_t>(2 + 2 * text.size()), usb::kStringDescriptorType};
  for (wchar_t c : text) {
    // Each character goes out as UTF-16LE, low byte first.
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return d;
}

// A BOS descriptor as a USB 3 hub reports it: USB 2.0 extension, SuperSpeed
// USB and Container ID capabilities.
Bytes BosDescriptor(const Reader& r) {
  // Given bytes are used unchanged, so a recorded descriptor can hold other capabilities or even a
  // wrong length. Otherwise just the container id is configurable.
  if (r.Value().is_array()) return ReadBytes(r);
  ExpectKeys(r, {"containerId"});
  plat::Guid g{};
  const std::string text = r.At("containerId").String();
  if (!plat::ParseGuid(text, g)) r.At("containerId").Fail("expected a GUID, got \"" + text + "\"");
  // The five-byte header: bytes 2 and 3 are the total length, filled in once the parts are joined,
  // and the last byte counts the three capabilities appended below. Adding one means raising that
  // count.
  Bytes d = {5, usb::kBosDescriptorType, 0, 0, 3};
  const Bytes usb2 = {7, 0x10, 0x02, 0x02, 0, 0, 0};
  const Bytes superSpeed = {10, 0x10, 0x03, 0, 0x0E, 0, 0x01, 0x0A, 0xFF, 0x07};
  // The capability's length of 20 is these 4 bytes plus the 16 of the GUID.
  Bytes container = {20, 0x10, usb::kContainerIdCapability, 0};
  std::uint8_t raw[16];
  // The GUID's first three fields are stored low byte first and the last eight bytes in order, so
  // one starting 00112233-4455 begins 33 22 11 00 55 44.
  bytes::PutU32(raw, g.data1);
  bytes::PutU16(raw + 4, g.data2);
  bytes::PutU16(raw + 6, g.data3);
  std::memcpy(raw + 8, g.data4, 8);
  container.insert(container.end(), raw, raw + 16);
  d.insert(d.end(), usb2.begin(), usb2.end());
  d.insert(d.end(), superSpeed.begin(), superSpeed.end());
  d.insert(d.end(), container.begin(), container.end());
  // The total length can be written only now: 5 + 7 + 10 + 20 = 42 bytes.
  bytes::PutU16(&d[2], static_cast<std::uint16_t>(d.size()));
  return d;
}

// A number that is an object key: "0x80" or "128", the whole key.
std::uint64_t KeyNumber(const Reader& parent, const std::string& key, std::uint64_t max, const char* what) {
  // The key is wrapped as a JSON string so that a Reader can parse it and report errors with the
  // key's own place in the file.
  const json text = key;
  Reader k(text, parent.Where() + "." + key);
  // "0x" alone is not enough, a digit must follow. Decimal keys are limited to five digits, so
  // stoull below cannot overflow; the range is checked afterwards, where "256" fails for a string
  // index.
  const bool hex = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X');
  const bool decimal = !key.empty() && key.size() <= 5 &&
                       std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!hex && !decimal) k.Fail(std::string("a ") + what + " is a number (\"0x80\" or \"128\")");
  const std::uint64_t v = hex ? k.Number() : std::stoull(key);
  // The message knows two limits, 0xFF and 0xFFFF; a caller with another `max` needs another text
  // here.
  if (v > max) k.Fail(std::string("a ") + what + " is at most 0x" + (max == 0xFF ? "FF" : "FFFF"));
  return v;
}

std::uint8_t StringIndex(const Reader& strings, const std::string& key) {
  return static_cast<std::uint8_t>(KeyNumber(strings, key, 0xFF, "string index"));
}

HubModel::Device ReadDevice(const Reader& r, const Node& node) {
  ExpectKeys(r, {"port", "descriptor", "isHub", "connected", "lowSpeed", "strings", "bos"});
  HubModel::Device d;
  // Without "port" the low byte of the node's address is the port, so address 0x0103 means port 3.
  // A node with no address gets 0, which DeviceOnPort matches to no port.
  d.port = static_cast<unsigned>(r.Has("port") ? Bounded(r.At("port"), 0xFF) : node.address.value_or(0) & 0xFF);
  static const json kDefaults = json::object();
  // Without "descriptor" an empty object is read instead, so all fields take their defaults from
  // the node.
  d.descriptor = ReadDeviceDescriptor(r.Has("descriptor") ? r.At("descriptor") : Reader(kDefaults, r.Where()), node);
  // The size check keeps a descriptor given as fewer than five bytes from being read past its end;
  // such a device is no hub unless "isHub" says so.
  d.isHub = r.Bool("isHub", d.descriptor.size() > 4 && d.descriptor[4] == 9);
  d.connected = r.Bool("connected", true);
  d.lowSpeed = r.Bool("lowSpeed", false);
  if (r.Has("strings")) {
    Reader strings = r.At("strings");
    strings.ExpectObject();
    for (auto it = strings.Value().begin(); it != strings.Value().end(); ++it) {
      const Reader value = strings.At(it.key().c_str());
      // The entry is made even when its languages hold nothing but errors; StoredAnswer then finds
      // no text for the other languages. Keys are compared as numbers, so "16" and "0x10" add to
      // the same string.
      auto& byLanguage = d.strings[StringIndex(strings, it.key())];
      if (!value.Value().is_object()) {
        byLanguage[HubModel::kAnyLanguage] = StringDescriptor(value);
        continue;
      }
      // {"0x0409": text, bytes or {"error": n}, ...}: the device answers these
      // languages only.
      for (auto lang = value.Value().begin(); lang != value.Value().end(); ++lang) {
        const auto id = static_cast<std::uint32_t>(KeyNumber(value, lang.key(), 0xFFFF, "language id"));
        const Reader answer = value.At(lang.key().c_str());
        if (answer.Value().is_object()) {
          ExpectKeys(answer, {"error"});
          if (!answer.Has("error")) answer.Fail("give \"error\": the request's error code");
          // Errors are kept apart from the texts because Descriptor looks at them first, before a
          // live source or a stored answer.
          d.stringErrors[StringIndex(strings, it.key())][id] = answer.Error("error");
          continue;
        }
        byLanguage[id] = StringDescriptor(answer);
      }
    }
  }
  // Three forms: {"error": n} fails the request, {"reads": [...]} gives a descriptor per request,
  // and anything else is a single descriptor. The last must stay the final branch, since
  // {"containerId": ...} is an object too.
  if (r.Has("bos")) {
    Reader bos = r.At("bos");
    if (bos.Value().is_object() && bos.Has("error")) {
      ExpectKeys(bos, {"error"});
      d.bosError = bos.Error("error");
    } else if (bos.Value().is_object() && bos.Has("reads")) {
      ExpectKeys(bos, {"reads"});
      Reader reads = bos.At("reads");
      reads.ExpectArray();
      // An empty `bosReads` already means that the device has no BOS descriptor, so an empty list
      // is refused instead of being taken for that.
      if (reads.Value().empty()) reads.Fail("give at least one read");
      for (std::size_t i = 0; i < reads.Value().size(); ++i) d.bosReads.push_back(BosDescriptor(reads.At(i)));
    } else {
      d.bosReads.push_back(BosDescriptor(bos));
    }
  }
  return d;
}

HubModel::Port ReadPort(const Reader& r, const DeviceTree& tree) {
  // "port" is accepted here but read by ReadPorts, which uses it as the key of the port.
  ExpectKeys(r, {"port", "userConnectable", "companion", "nodeName", "actualLength", "connectionError",
                 "connectorError", "nameError"});
  HubModel::Port p;
  p.connectionError = r.Error("connectionError");
  p.connectorError = r.Error("connectorError");
  p.nameError = r.Error("nameError");
  p.userConnectable = r.Bool("userConnectable", true);
  if (r.Has("companion")) {
    Reader c = r.At("companion");
    ExpectKeys(c, {"hub", "link", "port", "index"});
    p.companionPort = static_cast<std::uint16_t>(Bounded(c.At("port"), 0xFFFF));
    p.companionIndex = static_cast<std::uint16_t>(c.Has("index") ? Bounded(c.At("index"), 0xFFFF) : 0);
    // The comparison is true when both are given and when neither is, so exactly one of them gets
    // through.
    if (c.Has("hub") == c.Has("link")) c.Fail("give either \"hub\" (an instance id) or \"link\" (a name)");
    if (c.Has("hub")) {
      const std::string id = c.At("hub").String();
      // A companion can be named only if its node is already in the tree; it may stand before or
      // after this hub in the file.
      const int node = tree.FindNode(id);
      if (node < 0) c.At("hub").Fail("no device \"" + id + "\"");
      if (!IsHubNode(tree.Nodes()[static_cast<std::size_t>(node)]))
        c.At("hub").Fail("\"" + id + "\" has no hub interface");
      // The link is stored without "\\?\". A caller that puts "\\.\" before it gets a path that
      // Open can resolve.
      p.companionLink = HubName(tree.Nodes()[static_cast<std::size_t>(node)]);
    } else {
      p.companionLink = AnsiToWideLatin1(c.At("link").String());
    }
  }
  // The optional tells an empty name from none: "" is answered as an empty name even if a hub is
  // on the port.
  if (r.Has("nodeName")) p.nodeName = AnsiToWideLatin1(r.At("nodeName").String());
  if (r.Has("actualLength")) p.actualLength = static_cast<std::uint32_t>(Bounded(r.At("actualLength"), 0xFFFF));
  return p;
}

// The journal's name of a hub request, or null for a control code no hub answers.
const char* RequestName(std::uint32_t code) {
  // This is also the gate for Ioctl: a code without a name here goes unanswered and never reaches
  // Answer, so a new request needs a case in both.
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
  // The loop runs one step past the text to write the NUL, and stops before a character that does
  // not fit whole. With "USB", a room of 8 holds the text and its NUL, a room of 6 the text alone.
  for (std::size_t i = 0; i <= text.size() && at + 2 <= room; ++i, at += 2)
    bytes::PutU16(out + at, i < text.size() ? static_cast<std::uint16_t>(text[i]) : 0);
}

}  // namespace

void HubModel::Load(const Reader& machine) {
  if (!machine.Has("devices")) return;
  const Reader devs = machine.At("devices");
  // Node i is taken to be entry i of "devices", so the tree must have been loaded from this same
  // machine first.
  const auto& nodes = tree_.Nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Reader d = devs.At(i);
    const int n = static_cast<int>(i);
    if (d.Has("usb")) devices_[n] = ReadDevice(d.At("usb"), nodes[i]);
    if (d.Has("hub") && !IsHubNode(nodes[i])) d.At("hub").Fail("a device with \"hub\" needs a hub interface");
    // Indexing creates the entry: a node with a hub interface is a hub with default ports even
    // without a "hub" section.
    if (IsHubNode(nodes[i])) hubs_[n];
  }
  // A second pass, because ReadPorts counts the devices on a hub's ports and a child may come
  // after its hub in the file.
  for (auto& [n, hub] : hubs_) ReadPorts(n, hub, devs.At(static_cast<std::size_t>(n)));
}

// A hub's ports ("hub"); it has at least 4, and as many as the highest port
// given or that a device is on.
void HubModel::ReadPorts(int n, Hub& hub, const Reader& d) const {
  unsigned highest = 4;
  if (d.Has("hub")) {
    Reader h = d.At("hub");
    ExpectKeys(h, {"portCount", "ports"});
    if (h.Has("ports")) {
      Reader ports = h.At("ports");
      ports.ExpectArray();
      for (std::size_t k = 0; k < ports.Size(); ++k) {
        Reader p = ports.At(k);
        p.ExpectObject();
        const unsigned number = static_cast<unsigned>(Bounded(p.At("port"), 0xFF));
        // Port 0 stands for "on no port" in Device, and RequestedPort refuses it, so a description
        // of it could not be reached.
        if (number == 0) p.At("port").Fail("ports count from 1");
        // This must come before the indexing below, which would create the entry and hide a
        // duplicate.
        if (hub.ports.count(number)) p.At("port").Fail("port " + std::to_string(number) + " is given twice");
        hub.ports[number] = ReadPort(p, tree_);
        highest = std::max(highest, number);
      }
    }
  }
  // With ports 2 and 6 described and a child device on port 7, the hub has 7 ports.
  for (const auto& [child, device] : devices_)
    if (tree_.Nodes()[static_cast<std::size_t>(child)].parent == n) highest = std::max(highest, device.port);
  hub.portCount = highest;
  // A given "portCount" replaces the computed one even when it is lower; requests that go through
  // RequestedPort then refuse the ports above it.
  if (d.Has("hub") && d.At("hub").Has("portCount"))
    hub.portCount = static_cast<unsigned>(Bounded(d.At("hub").At("portCount"), 0xFF));
}

std::optional<std::uint32_t> HubModel::Open(const std::string& path, int node, HandleObject& out) {
  // A hub named by its symbolic link ("\\.\USB#VID_...#{...}"), as a companion
  // port's properties give it.
  if (node >= 0 || path.rfind("\\\\.\\", 0) != 0) return std::nullopt;
  // Interface paths in the tree start with "\\?\", so the prefix is exchanged before comparing.
  // Case is ignored, as in Windows device paths.
  const std::string wanted = "\\\\?\\" + path.substr(4);
  for (const auto& [n, hub] : hubs_) {
    const Node::Interface* itf = HubInterface(tree_.Nodes()[static_cast<std::size_t>(n)]);
    if (itf && strcasecmp(itf->path.c_str(), wanted.c_str()) == 0) {
      // Ioctl finds the hub again by this node index. On no match `out` is left as it was.
      out.node = n;
      return 0;
    }
  }
  return std::nullopt;
}

// Gives the node index of the device, or -1. If two devices claim one port, the lower index wins
// by map order. Disconnected devices are found too, so callers check `connected` themselves.
int HubModel::DeviceOnPort(int hub, unsigned port) const {
  auto& nodes = tree_.Nodes();
  for (const auto& [n, device] : devices_)
    if (nodes[static_cast<std::size_t>(n)].parent == hub && device.port == port && port != 0) return n;
  return -1;
}

std::optional<std::uint32_t> HubModel::Ioctl(HandleObject& target, std::uint32_t code, const void* in,
                                             std::uint32_t inSize, void* out, std::uint32_t outSize,
                                             std::uint32_t& returned) {
  // nullopt means that this model does not answer the request at all, unlike an error code, which
  // is the hub's own answer.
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
  // Windows 7 is version 6.1 and does not know the request; Windows 8 is 6.2 and does, as does
  // 10.0.
  const bool unknown =
      code == usb::kIoctlGetPortConnectorProperties && (v.major < 6 || (v.major == 6 && v.minor < 2));
  // Recorded before Answer, which overwrites the request in the same buffer. The event therefore
  // carries the version error but not one that Answer returns.
  RecordRequest(target.node, code, request, buffer, inSize, unknown ? kErrorInvalidFunction : 0);
  const std::uint32_t err =
      unknown ? kErrorInvalidFunction : Answer(target.node, code, buffer.data(), inSize, outSize, returned);
  // A failed request reports no bytes and leaves the caller's `out` untouched.
  if (err != 0) {
    returned = 0;
    return err;
  }
  if (out) std::memcpy(out, buffer.data(), std::min<std::uint32_t>(returned, outSize));
  return 0;
}

void HubModel::RecordRequest(int hub, std::uint32_t code, const char* request, const Bytes& buffer,
                             std::uint32_t inSize, std::uint32_t error) {
  journal_.Record([&] {
    json event = {{"ev", "hub-request"},
                  {"hub", tree_.Nodes()[static_cast<std::size_t>(hub)].instanceId},
                  {"request", request}};
    // Apart from node information, these requests start with the port number in four bytes. Inputs
    // too short for it are still journaled, just without the field.
    if (code != usb::kIoctlGetNodeInformation && inSize >= 4) event["port"] = bytes::U32(buffer.data());
    // 12 bytes are the port number and the 8-byte USB setup packet that holds wValue and wIndex.
    if (code == usb::kIoctlGetDescriptorFromNodeConnection && inSize >= 12) {
      event["wValue"] = bytes::U16(buffer.data() + usb::descriptor_request::kWValue);
      if (const std::uint16_t wIndex = bytes::U16(buffer.data() + usb::descriptor_request::kWIndex); wIndex != 0)
        event["wIndex"] = wIndex;
    }
    if (error) event["error"] = error;
    return event;
  });
}

std::uint32_t HubModel::Answer(int hub, std::uint32_t code, std::uint8_t* buffer, std::uint32_t inSize,
                               std::uint32_t outSize, std::uint32_t& returned) {
  switch (code) {
    case usb::kIoctlGetNodeInformation:
      // Node information gets the size of the whole buffer, because it clears everything, input
      // included; the port requests keep their first four bytes.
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
  // The start of a USB hub descriptor: its length, then the descriptor type 0x29.
  b[usb::node_info::kHubDescriptor] = 9;
  b[usb::node_info::kHubDescriptor + 1] = 0x29;
  b[usb::node_info::kNumberOfPorts] = static_cast<std::uint8_t>(h.portCount);
  returned = usb::node_info::kSize;
  return 0;
}

std::uint32_t HubModel::RequestedPort(const Hub& h, const std::uint8_t* b, std::uint32_t inSize,
                                      std::uint32_t outSize, std::uint32_t size, std::uint32_t& port) {
  // Input and output share one structure, so both must hold its fixed part. This check also guards
  // the read of the port number and the handlers' later writes. On a hub with 4 ports, 1 to 4
  // pass, while 0 and 5 are invalid parameters.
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
  // A port's configured error counts only once the sizes and the port number are valid.
  if (auto it = h.ports.find(port); it != h.ports.end() && it->second.connectionError) return it->second.connectionError;
  // The port number in the first four bytes is returned as sent. The rest is zeroed, so an empty
  // port, or one whose device is disconnected, succeeds with connection status 0, no device
  // connected.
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
  // Ensures that the port and setup packet can be read, and that `outSize - dr::kData` below
  // cannot wrap around.
  if (inSize < dr::kData || outSize < dr::kData) return win::kErrorInvalidParameter;
  const std::uint32_t port = bytes::U32(b);
  const std::uint16_t wValue = bytes::U16(b + dr::kWValue);
  const std::uint16_t wLength = bytes::U16(b + dr::kWLength);
  const std::uint16_t wIndex = bytes::U16(b + dr::kWIndex);  // a string's language id
  // The port is not compared with the hub's port count here: port 0 or one without a device gives
  // -1 and fails as a general failure.
  const int node = DeviceOnPort(hub, port);
  if (node < 0 || !devices_.at(node).connected) return win::kErrorGenFailure;
  Device& d = devices_.at(node);
  // wValue holds the descriptor type in its high byte and the index in its low byte: 0x0302 asks
  // for string 2.
  const std::uint8_t type = static_cast<std::uint8_t>(wValue >> 8), index = static_cast<std::uint8_t>(wValue);
  if (type == usb::kStringDescriptorType)
    if (auto it = d.stringErrors.find(index); it != d.stringErrors.end())
      if (auto lang = it->second.find(wIndex); lang != it->second.end()) return lang->second;
  if (type == usb::kBosDescriptorType && index == 0 && d.bosError) return d.bosError;
  const Bytes* answer = nullptr;
  // Declared out here because `answer` may point into it until the copy at the end.
  Bytes live;
  if (source_ && (type == usb::kStringDescriptorType || type == usb::kBosDescriptorType)) {
    const auto& id = tree_.Nodes()[static_cast<std::size_t>(node)].instanceId;
    // nullopt from the source falls through to the machine file's answer; a nonzero code ends the
    // request with that error.
    if (const auto err = source_->Read(id, wValue, wIndex, wLength, live)) {
      if (*err) return *err;
      answer = &live;
    }
  }
  if (!answer) answer = StoredAnswer(d, type, index, wIndex);
  if (!answer) return win::kErrorGenFailure;  // the device stalls the request
  // The shortest of three limits: the answer, the length asked for and the room after the header.
  // A 42-byte BOS descriptor asked for with wLength 5 returns its 5-byte header.
  const std::uint32_t n = std::min<std::uint32_t>({static_cast<std::uint32_t>(answer->size()), wLength,
                                                   outSize - dr::kData});
  if (n > 0) std::memcpy(b + dr::kData, answer->data(), n);  // an empty answer has no data pointer
  returned = dr::kData + n;
  return 0;
}

const Bytes* HubModel::StoredAnswer(Device& d, std::uint8_t type, std::uint8_t index, std::uint16_t wIndex) {
  // The stored bytes are returned by pointer, so they must stay in `devices_` unchanged until
  // Descriptor has copied them.
  if (type == usb::kDeviceDescriptorType && index == 0) return &d.descriptor;
  if (type == usb::kStringDescriptorType) {
    // A string given for any language answers every language id; one given
    // by language answers those only (the device stalls the others).
    const auto it = d.strings.find(index);
    if (it == d.strings.end()) return nullptr;
    // kAnyLanguage is 0x10000, above what the 16-bit wIndex can hold, so no request can name it by
    // accident. If both kinds are given for a string, this one wins.
    auto lang = it->second.find(kAnyLanguage);
    if (lang == it->second.end()) lang = it->second.find(wIndex);
    return lang == it->second.end() ? nullptr : &lang->second;
  }
  // Each stored BOS request moves one read on, even one that fetches just the header. With two
  // reads the first request gets the first and all later ones the second.
  if (type == usb::kBosDescriptorType && index == 0 && !d.bosReads.empty())
    return &d.bosReads[std::min(d.bosReadCount++, d.bosReads.size() - 1)];
  return nullptr;
}

std::uint32_t HubModel::ConnectorProperties(const Hub& h, std::uint8_t* b, std::uint32_t inSize,
                                            std::uint32_t outSize, std::uint32_t& returned) const {
  namespace pcp = usb::port_connector;
  std::uint32_t port = 0;
  if (const std::uint32_t err = RequestedPort(h, b, inSize, outSize, pcp::kSize, port)) return err;
  // A port that the file does not describe answers with the defaults: user-connectable and without
  // a companion.
  Port p;
  if (auto it = h.ports.find(port); it != h.ports.end()) p = it->second;
  if (p.connectorError) return p.connectorError;
  // The size for the whole link with its NUL, at two bytes a character. It is reported even when
  // the buffer is smaller, so that the caller can ask again with enough room.
  const auto need = static_cast<std::uint32_t>(pcp::kCompanionHubSymbolicLinkName + 2 * (p.companionLink.size() + 1));
  std::memset(b + 4, 0, outSize - 4);
  bytes::PutU32(b + pcp::kActualLength, p.actualLength.value_or(need));
  bytes::PutU32(b + pcp::kUsbPortProperties, p.userConnectable ? pcp::kUserConnectable : 0);
  bytes::PutU16(b + pcp::kCompanionIndex, p.companionIndex);
  bytes::PutU16(b + pcp::kCompanionPortNumber, p.companionPort);
  PutText(b + pcp::kCompanionHubSymbolicLinkName, outSize - pcp::kCompanionHubSymbolicLinkName, p.companionLink);
  // Limited to the buffer, unlike the reported length, which may be larger or replaced by
  // "actualLength".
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
  // The order decides: a configured error first, then a given name, then the hub interface of the
  // connected device. An ordinary device or an empty port succeeds with an empty name.
  if (described != h.ports.end() && described->second.nameError) return described->second.nameError;
  if (described != h.ports.end() && described->second.nodeName) {
    name = *described->second.nodeName;
  } else if (const int node = DeviceOnPort(hub, port); node >= 0 && devices_.at(node).connected) {
    name = HubName(tree_.Nodes()[static_cast<std::size_t>(node)]);
  }
  // A name longer than the buffer fills it without a terminator.
  const auto need = static_cast<std::uint32_t>(cn::kNodeName + 2 * (name.size() + 1));
  // Clears up to `outSize`, which RequestedPort has checked to be at least the fixed size, and
  // keeps the port number in front.
  std::memset(b + 4, 0, outSize - 4);
  bytes::PutU32(b + cn::kActualLength, need);
  PutText(b + cn::kNodeName, outSize - cn::kNodeName, name);
  returned = std::min(need, outSize);
  return 0;
}

}  // namespace qvl::sim
