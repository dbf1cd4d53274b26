// The machine file's description of the PC ("windows", "wow64",
// "systemDirectory", "devices", "hid"), read into the Windows model's
// structs, with the place in the file of whatever cannot be used.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "machinefile/sections.h"
#include "platform/bytes.h"
#include "platform/usb_layouts.h"
#include "winmodel/text.h"

namespace qvl::mf {

using wm::AnsiToWideLatin1;
using wm::Bytes;
using wm::Node;
using wm::UpperLatin1;

namespace {

// The three short names are matched exactly, so "Hub" goes on to ParseGuid and is refused there as
// no GUID. A device needs the hub class among its interfaces before ReadDevices accepts a "hub"
// section for it.
std::vector<Node::Interface> ReadInterfaces(const Reader& ifs) {
  ifs.ExpectArray();
  std::vector<Node::Interface> out;
  for (std::size_t k = 0; k < ifs.Size(); ++k) {
    Reader f = ifs.At(k);
    f.ExpectObject({"class", "path"});
    Node::Interface itf;
    const std::string cls = f.At("class").String();
    if (cls == "hub") itf.cls = plat::kGuidDevInterfaceUsbHub;
    else if (cls == "usbdevice") itf.cls = plat::kGuidDevInterfaceUsbDevice;
    else if (cls == "billboard") itf.cls = plat::kGuidDevInterfaceBillboard;
    else if (!plat::ParseGuid(cls, itf.cls))
      f.At("class").Fail("expected \"hub\", \"usbdevice\", \"billboard\" or a GUID");
    itf.path = f.At("path").String();
    out.push_back(itf);
  }
  return out;
}

// One device node, its parent aside; `byId` gets its upper-case instance id.
Node ReadNode(const Reader& d, int index, std::map<std::string, int>& byId) {
  // The key list is wider than what is read here. "parent" waits for LinkParents, "usb" and "hub"
  // for the later passes of ReadDevices, and ReadRegistry and ReadWinUsb go over the same array
  // for "registry" and "winusb". A new device key must be added here, whichever reader uses it.
  d.ExpectObject({"instanceId", "parent", "address", "locationPaths", "interfaces", "registry", "enabled", "usb",
                  "hub", "winusb"});
  Node n;
  n.instanceId = d.At("instanceId").String();
  if (n.instanceId.empty()) d.At("instanceId").Fail("must not be empty");
  // Instance ids are compared without regard to case: "usb\a" and "USB\A" count as one device, and
  // the second is refused. The node keeps the id as written.
  const std::string upper = UpperLatin1(n.instanceId);
  if (byId.count(upper)) d.At("instanceId").Fail("duplicate device \"" + n.instanceId + "\"");
  // The index is the node's place in the file's array and in the vector ReadDevices builds.
  // LinkParents stores it as the parent, so the two orders must stay the same.
  byId[upper] = index;
  if (d.Has("address")) n.address = Dword(d.At("address"));
  if (d.Has("locationPaths")) {
    Reader lp = d.At("locationPaths");
    lp.ExpectArray();
    std::vector<std::wstring> paths;
    for (std::size_t k = 0; k < lp.Size(); ++k) paths.push_back(AnsiToWideLatin1(lp.At(k).String()));
    n.locationPaths = paths;
  }
  if (d.Has("interfaces")) n.interfaces = ReadInterfaces(d.At("interfaces"));
  n.enabled = d.Bool("enabled", true);
  return n;
}


// The callers cast the result to a narrower type, so `max` has to fit that type: 0xFF before a
// cast to 8 bits, 0xFFFF before one to 16.
std::uint64_t Bounded(const Reader& r, std::uint64_t max) { return r.Number(max); }

// Raw bytes are taken as they stand, with no check against the lengths or types inside them, so a
// file can also describe a malformed descriptor. The count is checked before the first element is
// converted.
Bytes ReadBytes(const Reader& r) {
  r.ExpectArray();
  if (r.Value().size() > 0xFFFF) r.Fail("at most 65535 bytes");
  Bytes out;
  for (std::size_t i = 0; i < r.Value().size(); ++i) out.push_back(static_cast<std::uint8_t>(Bounded(r.At(i), 0xFF)));
  return out;
}


// Takes the hex digits after `key` in an instance id: with "VID_", the id
// "USB\VID_1A2B&PID_0003\5" gives 0x1A2B. The id is put in upper case first, so `key` must be
// upper case too. An id without the key, such as a root hub's, gives 0.
std::uint16_t IdPart(const std::string& id, const char* key) {
  const std::string upper = UpperLatin1(id);
  const auto at = upper.find(key);
  if (at == std::string::npos) return 0;
  try {
    // Parsing stops at the first character that is no hex digit, so "12&P" gives 0x12. With no
    // digit at all std::stoul throws, and the part counts as 0 rather than making the file
    // unusable.
    return static_cast<std::uint16_t>(std::stoul(upper.substr(at + std::strlen(key), 4), nullptr, 16));
  } catch (...) {
    return 0;
  }
}

// An array is the descriptor itself, of any length ReadBytes allows. An object is laid over the
// defaults field by field, so {} already gives a whole 18-byte descriptor. The node must have its
// instance id and interfaces by now, since three of the defaults come from them.
Bytes ReadDeviceDescriptor(const Reader& r, const Node& node) {
  if (r.Value().is_array()) return ReadBytes(r);
  r.ExpectObject({"bLength", "bDescriptorType", "bcdUSB", "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol",
                 "bMaxPacketSize0", "idVendor", "idProduct", "bcdDevice", "iManufacturer", "iProduct",
                 "iSerialNumber", "bNumConfigurations"});
  auto u8 = [&r](const char* key, std::uint64_t def) {
    return static_cast<std::uint8_t>(r.Has(key) ? Bounded(r.At(key), 0xFF) : def);
  };
  auto u16 = [&r](const char* key, std::uint64_t def) {
    return static_cast<std::uint16_t>(r.Has(key) ? Bounded(r.At(key), 0xFFFF) : def);
  };
  Bytes d(18, 0);
  d[0] = u8("bLength", 18);
  d[1] = u8("bDescriptorType", 1);
  bytes::PutU16(&d[2], u16("bcdUSB", 0x0200));
  // A node with a hub interface defaults to class 9, the USB hub class. ReadDevice then takes
  // isHub from this same byte, so a hub needs neither key written out.
  d[4] = u8("bDeviceClass", IsHubNode(node) ? 9 : 0);
  d[5] = u8("bDeviceSubClass", 0);
  d[6] = u8("bDeviceProtocol", 0);
  d[7] = u8("bMaxPacketSize0", 64);
  bytes::PutU16(&d[8], u16("idVendor", IdPart(node.instanceId, "VID_")));
  bytes::PutU16(&d[10], u16("idProduct", IdPart(node.instanceId, "PID_")));
  bytes::PutU16(&d[12], u16("bcdDevice", 0));
  d[14] = u8("iManufacturer", 0);
  d[15] = u8("iProduct", 0);
  d[16] = u8("iSerialNumber", 0);
  d[17] = u8("bNumConfigurations", 1);
  return d;
}

// Text becomes UTF-16 with the low byte first, after a length byte and a type byte: "Hi" gives 6,
// the type, 48 00 69 00 (hex). An empty text gives the two header bytes alone.
Bytes StringDescriptor(const Reader& r) {
  if (r.Value().is_array()) return ReadBytes(r);
  const std::wstring text = AnsiToWideLatin1(r.String());
  // The length byte counts the header as well: 2 + 2 * 126 = 254 fits in 8 bits, while 127
  // characters would need 256 and wrap to 0.
  if (text.size() > 126) r.Fail("a string descriptor holds at most 126 characters (give its bytes for more)");
  Bytes d{static_cast<std::uint8_t>(2 + 2 * text.size()), usb::kStringDescriptorType};
  for (wchar_t c : text) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return d;
}

// A BOS descriptor as a USB 3 hub reports it: USB 2.0 extension, SuperSpeed
// USB and Container ID capabilities.
Bytes BosDescriptor(const Reader& r) {
  if (r.Value().is_array()) return ReadBytes(r);
  r.ExpectObject({"containerId"});
  plat::Guid g{};
  const std::string text = r.At("containerId").String();
  if (!plat::ParseGuid(text, g)) r.At("containerId").Fail("expected a GUID, got \"" + text + "\"");
  // The header is 5 bytes long and announces 3 capabilities. Bytes 2 and 3 hold the total length
  // and stay 0 until everything has been appended. A capability added below needs the count here
  // raised too.
  Bytes d = {5, usb::kBosDescriptorType, 0, 0, 3};
  const Bytes usb2 = {7, 0x10, 0x02, 0x02, 0, 0, 0};
  const Bytes superSpeed = {10, 0x10, 0x03, 0, 0x0E, 0, 0x01, 0x0A, 0xFF, 0x07};
  Bytes container = {20, 0x10, usb::kContainerIdCapability, 0};
  std::uint8_t raw[16];
  // A GUID's first three fields are numbers and its last 8 bytes a plain array, so the fields are
  // stored one by one and only the tail is copied.
  bytes::PutU32(raw, g.data1);
  bytes::PutU16(raw + 4, g.data2);
  bytes::PutU16(raw + 6, g.data3);
  std::memcpy(raw + 8, g.data4, 8);
  container.insert(container.end(), raw, raw + 16);
  d.insert(d.end(), usb2.begin(), usb2.end());
  d.insert(d.end(), superSpeed.begin(), superSpeed.end());
  d.insert(d.end(), container.begin(), container.end());
  // The total covers the header and all the capabilities: 5 + 7 + 10 + 20 = 42.
  bytes::PutU16(&d[2], static_cast<std::uint16_t>(d.size()));
  return d;
}

// A number that is an object key: "0x80" or "128", the whole key.
std::uint64_t KeyNumber(const Reader& parent, const std::string& key, std::uint64_t max, const char* what) {
  // The key is wrapped as a JSON value so that the Reader can parse its hex form and name the
  // key's place in an error.
  const json text = key;
  Reader k(text, parent.Where() + "." + key);
  const bool hex = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X');
  // At most 5 digits are let through, which covers 65535 and keeps std::stoull below from
  // overflowing. "70000" passes here and is refused by the `max` check, while "123456" is refused
  // as no number. "0x" without digits is neither form.
  const bool decimal = !key.empty() && key.size() <= 5 &&
                       std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!hex && !decimal) k.Fail(std::string("a ") + what + " is a number (\"0x80\" or \"128\")");
  const std::uint64_t v = hex ? k.Number() : std::stoull(key);
  // The message knows just two limits, 0xFF and 0xFFFF; a caller with another `max` would need it
  // extended.
  if (v > max) k.Fail(std::string("a ") + what + " is at most 0x" + (max == 0xFF ? "FF" : "FFFF"));
  return v;
}

std::uint8_t StringIndex(const Reader& strings, const std::string& key) {
  return static_cast<std::uint8_t>(KeyNumber(strings, key, 0xFF, "string index"));
}

// Needs the node as ReadNode left it: the port falls back on its address, the descriptor on its id
// and interfaces. ReadDevices calls it for every device with "usb" before any hub's ports are
// counted.
wm::UsbDevice ReadDevice(const Reader& r, const Node& node) {
  r.ExpectObject({"port", "descriptor", "isHub", "connected", "lowSpeed", "strings", "bos"});
  wm::UsbDevice d;
  // Without "port" the low byte of the node's address is used, so address 3 means port 3, and no
  // address means port 0.
  d.port = static_cast<unsigned>(r.Has("port") ? Bounded(r.At("port"), 0xFF) : node.address.value_or(0) & 0xFF);
  static const json kDefaults = json::object();
  // A missing "descriptor" is read as an empty object, so the defaults have one home, in
  // ReadDeviceDescriptor.
  d.descriptor = ReadDeviceDescriptor(r.Has("descriptor") ? r.At("descriptor") : Reader(kDefaults, r.Where()), node);
  // The class is byte 4. A descriptor given as raw bytes may be shorter than that, hence the size
  // check; such a device is no hub unless the file says so.
  d.isHub = r.Bool("isHub", d.descriptor.size() > 4 && d.descriptor[4] == 9);
  d.connected = r.Bool("connected", true);
  d.lowSpeed = r.Bool("lowSpeed", false);
  if (r.Has("strings")) {
    Reader strings = r.At("strings");
    strings.ExpectObject();
    for (auto it = strings.Value().begin(); it != strings.Value().end(); ++it) {
      const Reader value = strings.At(it.key().c_str());
      // Taking the reference creates the index's entry, so an index whose languages all give
      // errors still appears in `strings`, with an empty map.
      auto& byLanguage = d.strings[StringIndex(strings, it.key())];
      if (!value.Value().is_object()) {
        // A text or byte array directly under the index is stored for any language. Just an object
        // splits the answer by language.
        byLanguage[wm::kAnyLanguage] = StringDescriptor(value);
        continue;
      }
      // {"0x0409": text, bytes or {"error": n}, ...}: the device answers these
      // languages only.
      for (auto lang = value.Value().begin(); lang != value.Value().end(); ++lang) {
        const auto id = static_cast<std::uint32_t>(KeyNumber(value, lang.key(), 0xFFFF, "language id"));
        const Reader answer = value.At(lang.key().c_str());
        if (answer.Value().is_object()) {
          answer.ExpectObject({"error"});
          if (!answer.Has("error")) answer.Fail("give \"error\": the request's error code");
          // Errors are kept in a map of their own, under the same index and language, and the
          // language gets no entry in `strings`.
          d.stringErrors[StringIndex(strings, it.key())][id] = answer.Error("error");
          continue;
        }
        byLanguage[id] = StringDescriptor(answer);
      }
    }
  }
  if (r.Has("bos")) {
    Reader bos = r.At("bos");
    // "bos" has three forms: an error code, a list of successive reads, or one descriptor, which
    // is stored as a list of one. "error" is looked for first, and the ExpectObject in its branch
    // then refuses "reads" beside it.
    if (bos.Value().is_object() && bos.Has("error")) {
      bos.ExpectObject({"error"});
      d.bosError = bos.Error("error");
    } else if (bos.Value().is_object() && bos.Has("reads")) {
      bos.ExpectObject({"reads"});
      Reader reads = bos.At("reads");
      reads.ExpectArray();
      // An empty list would look just like a device with no "bos" at all, as both leave bosReads
      // empty.
      if (reads.Value().empty()) reads.Fail("give at least one read");
      for (std::size_t i = 0; i < reads.Value().size(); ++i) d.bosReads.push_back(BosDescriptor(reads.At(i)));
    } else {
      d.bosReads.push_back(BosDescriptor(bos));
    }
  }
  return d;
}

// "port" is in the key list but is read by ReadPorts, which files the result under that number.
// `nodes` must hold every device already, because a companion hub may stand later in the file.
wm::HubPort ReadPort(const Reader& r, const std::vector<Node>& nodes) {
  r.ExpectObject({"port", "userConnectable", "companion", "nodeName", "actualLength", "connectionError",
                 "connectorError", "nameError"});
  wm::HubPort p;
  p.connectionError = r.Error("connectionError");
  p.connectorError = r.Error("connectorError");
  p.nameError = r.Error("nameError");
  p.userConnectable = r.Bool("userConnectable", true);
  if (r.Has("companion")) {
    Reader c = r.At("companion");
    c.ExpectObject({"hub", "link", "port", "index"});
    p.companionPort = static_cast<std::uint16_t>(Bounded(c.At("port"), 0xFFFF));
    p.companionIndex = static_cast<std::uint16_t>(c.Has("index") ? Bounded(c.At("index"), 0xFFFF) : 0);
    // Equal answers mean that both keys are there or neither is; exactly one is wanted.
    if (c.Has("hub") == c.Has("link")) c.Fail("give either \"hub\" (an instance id) or \"link\" (a name)");
    if (c.Has("hub")) {
      const std::string id = c.At("hub").String();
      const int node = wm::FindNode(nodes, id);
      if (node < 0) c.At("hub").Fail("no device \"" + id + "\"");
      if (!wm::IsHubNode(nodes[static_cast<std::size_t>(node)]))
        c.At("hub").Fail("\"" + id + "\" has no hub interface");
      // A hub named by instance id is turned into its link name here, so both forms leave the same
      // kind of value in companionLink. "link" is taken as written and need not match any device
      // of the file.
      p.companionLink = wm::HubName(nodes[static_cast<std::size_t>(node)]);
    } else {
      p.companionLink = AnsiToWideLatin1(c.At("link").String());
    }
  }
  if (r.Has("nodeName")) p.nodeName = AnsiToWideLatin1(r.At("nodeName").String());
  if (r.Has("actualLength")) p.actualLength = static_cast<std::uint32_t>(Bounded(r.At("actualLength"), 0xFFFF));
  return p;
}


// A name sets the version and service pack together and leaves hasRtlGetVersion at the struct's
// default. An object needs "major"; its other numbers default to 0, except the platform, which
// defaults to 2 (Windows NT).
void ReadVersion(const Reader& r, wm::WindowsInfo& w) {
  if (r.Value().is_string()) {
    struct Named {
      plat::OsVersion version;
      std::uint16_t servicePack;
    };
    // Each version is major, minor, build and platform, followed by the service pack: "7" is 6.1
    // build 7601 with service pack 1. Platform 1, the Windows 9x line, is used by "9x" alone. The
    // names are case-sensitive.
    static const std::map<std::string, Named> kNamed = {
        {"10", {{10, 0, 19045, 2}, 0}}, {"11", {{10, 0, 22631, 2}, 0}},   {"8.1", {{6, 3, 9600, 2}, 0}},
        {"8", {{6, 2, 9200, 2}, 0}},    {"7", {{6, 1, 7601, 2}, 1}},      {"vista", {{6, 0, 6002, 2}, 2}},
        {"xp", {{5, 1, 2600, 2}, 3}},   {"2000", {{5, 0, 2195, 2}, 4}},   {"9x", {{4, 10, 2222, 1}, 0}}};
    auto it = kNamed.find(r.String());
    if (it == kNamed.end()) r.Fail("unknown Windows version \"" + r.String() + "\"");
    w.servicePack = it->second.servicePack;
    w.version = it->second.version;
    return;
  }
  r.ExpectObject({"major", "minor", "build", "platform", "servicePack", "rtlGetVersion"});
  if (!r.Has("major")) r.Fail("expected a version name or an object with \"major\"");
  w.version.major = Dword(r.At("major"));
  w.version.minor = r.Has("minor") ? Dword(r.At("minor")) : 0;
  w.version.build = r.Has("build") ? Dword(r.At("build")) : 0;
  w.version.platformId = r.Has("platform") ? Dword(r.At("platform")) : 2;
  // This form of Number takes a default instead of a limit, so the 16-bit range is checked by hand
  // before the cast.
  const std::uint64_t sp = r.Number("servicePack", 0);
  if (sp > 0xFFFF) r.At("servicePack").Fail("a service pack number holds 16 bits");
  w.servicePack = static_cast<std::uint16_t>(sp);
  w.hasRtlGetVersion = r.Bool("rtlGetVersion", true);
}

// The version has to be read first, since whether "wow64" is allowed depends on it and on the
// service pack.
wm::WindowsInfo ReadWindows(const Reader& m) {
  wm::WindowsInfo w;
  if (m.Has("windows")) ReadVersion(m.At("windows"), w);
  w.wow64 = m.Bool("wow64", false);
  if (w.wow64 && !wm::HasIsWow64Process(w.version, w.servicePack))
    m.At("wow64").Fail("this Windows version has no 64-bit edition that runs 32-bit programs");
  // A 32-bit program on 64-bit Windows is shown the 32-bit system directory.
  w.systemDirectory = w.wow64 ? L"C:\\Windows\\SysWOW64" : L"C:\\Windows\\system32";
  if (m.Has("systemDirectory")) {
    // Trailing backslashes are dropped, so "C:\Windows\" and "C:\Windows" give the same directory.
    // A path of backslashes alone ends up empty and is refused.
    w.systemDirectory = AnsiToWideLatin1(m.At("systemDirectory").String());
    while (!w.systemDirectory.empty() && w.systemDirectory.back() == L'\\') w.systemDirectory.pop_back();
    if (w.systemDirectory.empty()) m.At("systemDirectory").Fail("must name a directory");
  }
  return w;
}

// Runs once every node is in `byId`, so a child may stand before its parent in the file. Ids are
// looked up in upper case, as ReadNode stored them.
void LinkParents(const Reader& devs, const std::map<std::string, int>& byId, std::vector<Node>& nodes) {
  for (std::size_t i = 0; i < devs.Size(); ++i) {
    Reader d = devs.At(i);
    if (!d.Has("parent")) continue;
    const std::string parent = d.At("parent").String();
    auto it = byId.find(wm::UpperLatin1(parent));
    if (it == byId.end()) d.At("parent").Fail("no device \"" + parent + "\"");
    // Longer loops are left to CheckChains, which runs next.
    if (it->second == static_cast<int>(i)) d.At("parent").Fail("a device cannot be its own parent");
    nodes[i].parent = it->second;
  }
}

// Parent chains end: following parents from any node reaches a node without
// one, never the node it started from.
void CheckChains(const Reader& devs, const std::vector<Node>& nodes) {
  // Each node is walked once: a chain stops as soon as it meets a node already known to end, so
  // long shared chains are not followed again for every child.
  std::vector<int> state(nodes.size(), 0);  // 0 unseen, 1 on the current chain, 2 ends
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::vector<int> chain;
    int at = static_cast<int>(i);
    while (at >= 0 && state[at] == 0) {
      state[at] = 1;
      chain.push_back(at);
      at = nodes[at].parent;
    }
    // Stopping at state 1 means the walk met its own chain. With parents 0 -> 1 -> 2 -> 1, the
    // walk from 0 stops at 1, and the error names node 1, which is on the loop, not node 0, which
    // merely leads to it.
    if (at >= 0 && state[at] == 1)
      devs.At(static_cast<std::size_t>(at)).At("parent").Fail("the parent chain of \"" + nodes[at].instanceId +
                                                             "\" comes back to it (a cycle)");
    // Reached when the walk ended at a node without a parent or joined a chain that ends, so
    // everything on it ends too.
    for (int c : chain) state[c] = 2;
  }
}

// A hub's ports ("hub"); it has at least 4, and as many as the highest port
// given or that a device is on.
wm::Hub ReadPorts(int n, const Reader& d, const std::vector<Node>& nodes) {
  wm::Hub hub;
  unsigned highest = 4;
  if (d.Has("hub")) {
    Reader h = d.At("hub");
    h.ExpectObject({"portCount", "ports"});
    if (h.Has("ports")) {
      Reader ports = h.At("ports");
      ports.ExpectArray();
      for (std::size_t k = 0; k < ports.Size(); ++k) {
        Reader p = ports.At(k);
        p.ExpectObject();
        // The number is read here rather than in ReadPort because it is the map's key, and must be
        // known to be at least 1 and not yet taken.
        const unsigned number = static_cast<unsigned>(Bounded(p.At("port"), 0xFF));
        if (number == 0) p.At("port").Fail("ports count from 1");
        if (hub.ports.count(number)) p.At("port").Fail("port " + std::to_string(number) + " is given twice");
        hub.ports[number] = ReadPort(p, nodes);
        highest = std::max(highest, number);
      }
    }
  }
  // Devices count through their `usb` part, which ReadDevices has filled for all nodes by now.
  // With ports 1 and 2 described and a child on port 6, the hub gets 6 ports.
  for (const Node& child : nodes)
    if (child.parent == n && child.usb) highest = std::max(highest, child.usb->port);
  hub.portCount = highest;
  // A "portCount" in the file replaces the computed number, including the minimum of 4.
  if (d.Has("hub") && d.At("hub").Has("portCount"))
    hub.portCount = static_cast<unsigned>(Bounded(d.At("hub").At("portCount"), 0xFF));
  return hub;
}

// Works in passes, each needing the one before: nodes, parent links, the check for loops, the USB
// devices, then the hubs' ports, which look at parents, at children's port numbers and at
// companion hubs anywhere in the list.
std::vector<Node> ReadDevices(const Reader& machine) {
  std::vector<Node> nodes;
  if (!machine.Has("devices")) return nodes;
  const Reader devs = machine.At("devices");
  devs.ExpectArray();
  std::map<std::string, int> byId;
  for (std::size_t i = 0; i < devs.Size(); ++i) nodes.push_back(ReadNode(devs.At(i), static_cast<int>(i), byId));
  LinkParents(devs, byId, nodes);
  CheckChains(devs, nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Reader d = devs.At(i);
    if (d.Has("usb")) nodes[i].usb = ReadDevice(d.At("usb"), nodes[i]);
    if (d.Has("hub") && !wm::IsHubNode(nodes[i])) d.At("hub").Fail("a device with \"hub\" needs a hub interface");
  }
  // Companions name hubs anywhere in the list: every node is read first.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (wm::IsHubNode(nodes[i])) nodes[i].hub = ReadPorts(static_cast<int>(i), devs.At(i), nodes);
  return nodes;
}

// Needs the vendor and product ids set. Vendor 0x1234, product 1, first device, first collection
// gives "\\?\hid#vid_1234&pid_0001#0&col01#" and the GUID. The device's place in the list keeps
// two devices with the same ids apart.
std::string DefaultHidPath(const wm::HidDevice& d, std::size_t device, std::size_t collection) {
  char path[128];
  std::snprintf(path, sizeof path, "\\\\?\\hid#vid_%04x&pid_%04x#%zu&col%02zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                d.vendorId, d.productId, device, collection + 1);
  return path;
}

// The path may come back empty: ReadHidDevices fills in the default, as it alone knows the
// device's ids and both positions.
wm::HidInterface ReadHidInterface(const Reader& f) {
  f.ExpectObject({"path", "usagePage", "usage", "inputReportLength", "outputReportLength", "featureReportLength",
                  "feature", "detailError", "openError", "heldExclusively", "accessDenied", "attributesFail",
                  "preparsedDataFail", "featureFail"});
  wm::HidInterface i;
  if (f.Has("path")) i.path = f.At("path").String();
  // The usage page and usage have no default, unlike the report lengths, which are 0 when not
  // given.
  i.usagePage = static_cast<std::uint16_t>(f.At("usagePage").Number(0xFFFF));
  i.usage = static_cast<std::uint16_t>(f.At("usage").Number(0xFFFF));
  i.inputReportLength = f.U16("inputReportLength", 0);
  i.outputReportLength = f.U16("outputReportLength", 0);
  i.featureReportLength = f.U16("featureReportLength", 0);
  if (f.Has("feature")) {
    const Reader bytes = f.At("feature");
    bytes.ExpectArray();
    for (std::size_t k = 0; k < bytes.Size(); ++k)
      i.feature.push_back(static_cast<std::uint8_t>(bytes.At(k).Number(0xFF)));
  }
  i.detailError = f.Error("detailError");
  i.openError = f.Error("openError");
  i.heldExclusively = f.Bool("heldExclusively");
  i.accessDenied = f.Bool("accessDenied");
  i.attributesFail = f.Bool("attributesFail");
  i.preparsedDataFail = f.Bool("preparsedDataFail");
  i.featureFail = f.Bool("featureFail");
  return i;
}

}  // namespace

// The HID devices and their top-level collections, each with how it behaves.
std::vector<wm::HidDevice> ReadHidDevices(const Reader& machine) {
  std::vector<wm::HidDevice> devices;
  if (!machine.Has("hid")) return devices;
  const Reader hid = machine.At("hid");
  hid.ExpectArray();
  // Holds the paths of all devices so far, since a path has to be unique across the whole "hid"
  // list and not just within its device.
  std::vector<std::string> paths;
  for (std::size_t d = 0; d < hid.Size(); ++d) {
    const Reader f = hid.At(d);
    f.ExpectObject({"vid", "pid", "interfaces"});
    wm::HidDevice device;
    device.vendorId = static_cast<std::uint16_t>(f.At("vid").Number(0xFFFF));
    device.productId = static_cast<std::uint16_t>(f.At("pid").Number(0xFFFF));
    const Reader interfaces = f.At("interfaces");
    interfaces.ExpectArray();
    for (std::size_t k = 0; k < interfaces.Size(); ++k) {
      const Reader fi = interfaces.At(k);
      wm::HidInterface i = ReadHidInterface(fi);
      // The default is filled in before the comparison, so a path written in the file that equals
      // another collection's default is caught as well. Case is ignored.
      if (i.path.empty()) i.path = DefaultHidPath(device, d, k);
      for (const std::string& other : paths)
        if (strcasecmp(other.c_str(), i.path.c_str()) == 0) fi.Fail("path \"" + i.path + "\" is used twice");
      paths.push_back(i.path);
      device.interfaces.push_back(std::move(i));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

// Read calls this before the other sections, because ReadWinUsb is handed the device list built
// here.
wm::PcDescription ReadDescription(const Reader& machine) {
  wm::PcDescription d;
  d.windows = ReadWindows(machine);
  d.devices = ReadDevices(machine);
  d.hid = ReadHidDevices(machine);
  return d;
}

}  // namespace qvl::mf
