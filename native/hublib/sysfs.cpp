/*
 * Turns the kernel's sysfs entries for USB into SysUsbDevice records. ReadUsbDevices lists the bus
 * directory, keeps the names that ParseDeviceName accepts, follows each link to the device's real
 * directory and reads its attributes there; for a hub, ReadPorts adds the port directories. A
 * device without its essential attributes goes into `problems` and is skipped, while optional ones
 * fall back to their defaults. The parsers touch no files and return nullopt for text that does
 * not fit their form exactly.
 */
#include "native/hublib/sysfs.h"

#include <algorithm>

namespace qvl::native {

namespace {

constexpr unsigned kMaxChildren = 31;

// Strips only the end, where sysfs puts its newline; leading spaces stay, and ParseDecimal then
// rejects the text.
std::string Trimmed(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  return text.substr(0, end);
}

bool AllDigits(const std::string& s, std::size_t from, std::size_t to) {
  // An empty range is no number. Nine digits at most keep Number within 32 bits: 999999999 fits,
  // while ten digits could overflow.
  if (from >= to || to - from > 9) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Checks nothing itself: the range must have passed AllDigits first.
unsigned Number(const std::string& s, std::size_t from, std::size_t to) {
  unsigned v = 0;
  for (std::size_t i = from; i < to; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  return v;
}

// Reads exactly `count` digits of either case: "14" gives 1 * 16 + 4 = 20. After a false return
// `value` may hold a partial result and must not be used.
bool HexDigits(const std::string& s, std::size_t from, std::size_t count, unsigned& value) {
  if (from + count > s.size()) return false;
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * 16 + d;
  }
  return true;
}

// A port directory's name as kernels before 3.16 give it: "portN".
bool OldPortName(const std::string& name) { return name.rfind("port", 0) == 0; }

// The port directories of a hub, in its interface directory: "1-3:1.0/1-3-portN",
// and for root hub usb1 "1-0:1.0/usb1-portN" ("portN" before Linux 3.16).
std::vector<SysPort> ReadPorts(Os& os, const SysUsbDevice& d) {
  std::vector<SysPort> ports;
  const std::string itf =
      d.dir + "/" + (d.portPath.empty() ? std::to_string(d.bus) + "-0" : d.name) + ":1.0";
  std::vector<std::string> names;
  // A hub whose interface directory cannot be listed is kept without ports, and no problem is
  // recorded.
  if (os.ListDir(itf, names) != 0) return ports;
  // Searches the whole listing rather than the ports read so far, since the old name may be listed
  // before the new one.
  auto newNameOf = [&](unsigned number) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return !OldPortName(n) && ParsePortName(n) == number; });
  };
  for (const std::string& n : names) {
    // A port the hub does not have, or one seen already, is no port of it;
    // of a port with both names, the newer one is read.
    const auto number = ParsePortName(n);
    if (!number || *number > d.maxChild || (OldPortName(n) && newNameOf(*number)) ||
        std::any_of(ports.begin(), ports.end(), [&](const SysPort& p) { return p.number == *number; }))
      continue;
    SysPort p;
    p.number = *number;
    const std::string dir = itf + "/" + n;
    if (std::string text; os.ReadFile(dir + "/connect_type", text) == 0) p.connectType = Trimmed(text);
    // The link is relative to the port's own directory: from ".../usb1/1-0:1.0/usb1-port3", the
    // target "../../../usb2/2-0:1.0/usb2-port3" resolves to ".../usb2/2-0:1.0/usb2-port3". Without
    // a readable link, `peer` stays empty.
    if (std::string target; os.ReadLink(dir + "/peer", target) == 0) p.peer = ResolveLink(dir, target);
    ports.push_back(p);
  }
  std::sort(ports.begin(), ports.end(), [](const SysPort& a, const SysPort& b) { return a.number < b.number; });
  return ports;
}

}  // namespace

// A root hub's name returns early with no ports, and that empty list is how ReadPorts recognises a
// root hub.
std::optional<DeviceName> ParseDeviceName(const std::string& name) {
  DeviceName out;
  if (name.rfind("usb", 0) == 0) {
    if (!AllDigits(name, 3, name.size())) return std::nullopt;
    out.bus = Number(name, 3, name.size());
    return out;
  }
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos || !AllDigits(name, 0, dash)) return std::nullopt;
  out.bus = Number(name, 0, dash);
  std::size_t at = dash + 1;
  for (;;) {
    // With no further dot, the part runs to the end of the name. For "1-3:1.0" the first part is
    // "3:1", which is not all digits, so interfaces drop out here; a trailing dot fails as an
    // empty part.
    const std::size_t dot = std::min(name.find('.', at), name.size());
    if (!AllDigits(name, at, dot)) return std::nullopt;
    const unsigned port = Number(name, at, dot);
    if (port == 0 || port > 255) return std::nullopt;
    out.ports.push_back(port);
    if (dot == name.size()) break;
    at = dot + 1;
  }
  // A location holds seven port bytes below its root hub's byte: a deeper
  // device has none (USB itself allows five hubs below the root hub).
  if (out.ports.size() > 7) return std::nullopt;
  return out;
}

std::optional<unsigned> ParseDecimal(const std::string& text) {
  const std::string t = Trimmed(text);
  if (!AllDigits(t, 0, t.size())) return std::nullopt;
  return Number(t, 0, t.size());
}

std::optional<unsigned> ParsePortName(const std::string& name) {
  std::size_t from;
  if (OldPortName(name)) {
    from = 4;
  } else {
    // The last "-port" counts, as the hub's own name comes before it: in "3-1-port2" it is at 3,
    // so the digits start at 8. At 0 there would be no hub name.
    const std::size_t at = name.rfind("-port");
    if (at == std::string::npos || at == 0) return std::nullopt;
    from = at + 5;
  }
  if (!AllDigits(name, from, name.size())) return std::nullopt;
  const unsigned n = Number(name, from, name.size());
  if (n == 0 || n > 255) return std::nullopt;
  return n;
}

std::optional<PciAddress> ParsePciAddress(const std::string& name) {
  // DDDD:BB:DD.F
  if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.') return std::nullopt;
  PciAddress a;
  // The length test above makes these fixed positions valid. All fields are hexadecimal, so
  // "0000:00:14.0" is device 20, function 0; PCI has 5 bits for the device and 3 for the function.
  if (!HexDigits(name, 0, 4, a.domain) || !HexDigits(name, 5, 2, a.bus) || !HexDigits(name, 8, 2, a.device) ||
      !HexDigits(name, 11, 1, a.function) || a.device > 0x1F || a.function > 7)
    return std::nullopt;
  return a;
}

std::optional<unsigned> ParsePciRoot(const std::string& name) {
  // pciDDDD:BB
  unsigned domain = 0, bus = 0;
  // The domain is parsed only to check the form; the caller gets the bus alone.
  if (name.size() != 10 || name.rfind("pci", 0) != 0 || name[7] != ':' || !HexDigits(name, 3, 4, domain) ||
      !HexDigits(name, 8, 2, bus))
    return std::nullopt;
  return bus;
}

std::optional<std::vector<std::uint8_t>> ParseDeviceDescriptor(const std::string& content) {
  // A device descriptor begins with its own length, 18, and its type, 1. The file goes on with the
  // configuration descriptors, which are not copied.
  if (content.size() < 18 || static_cast<std::uint8_t>(content[0]) != 18 || content[1] != 1) return std::nullopt;
  return std::vector<std::uint8_t>(content.begin(), content.begin() + 18);
}

std::vector<SysUsbDevice> ReadUsbDevices(Os& os, std::vector<SysfsProblem>& problems) {
  static const std::string kBus = "/sys/bus/usb/devices";
  std::vector<SysUsbDevice> out;
  std::vector<std::string> names;
  // HubPc::Start turns this entry into the error with which GetClassDevs then fails.
  if (const int err = os.ListDir(kBus, names)) {
    problems.push_back({SysfsProblem::kNoListing, kBus, err});
    return out;
  }
  for (const std::string& name : names) {
    const auto parsed = ParseDeviceName(name);
    // Interfaces and other entries are expected here, so they are passed over without a problem.
    if (!parsed) continue;
    SysUsbDevice d;
    d.name = name;
    d.portPath = parsed->ports;
    std::string target, text;
    if (const int err = os.ReadLink(kBus + "/" + name, target)) {
      problems.push_back({SysfsProblem::kNoLink, kBus + "/" + name, err});
      continue;
    }
    d.dir = ResolveLink(kBus, target);
    std::optional<unsigned> bus, devnum;
    if (os.ReadFile(d.dir + "/busnum", text) == 0) bus = ParseDecimal(text);
    if (os.ReadFile(d.dir + "/devnum", text) == 0) devnum = ParseDecimal(text);
    std::optional<std::vector<std::uint8_t>> descriptor;
    if (os.ReadFile(d.dir + "/descriptors", text) == 0) descriptor = ParseDeviceDescriptor(text);
    // The bus number must also agree with the one in the entry's name. The problem carries 0 as
    // its error, since several reads may have failed or only the content was wrong.
    if (!bus || !devnum || !descriptor || *bus != parsed->bus) {
      problems.push_back({SysfsProblem::kUnreadable, d.dir, 0});
      continue;
    }
    d.bus = *bus;
    d.devnum = *devnum;
    d.descriptor = *descriptor;
    // Linux gives no hub more than USB_MAXCHILDREN (31) ports; more is no
    // count of ports, and Windows' one-byte port count could not hold it.
    if (os.ReadFile(d.dir + "/maxchild", text) == 0)
      if (const auto n = ParseDecimal(text); n && *n <= kMaxChildren) d.maxChild = *n;
    if (os.ReadFile(d.dir + "/speed", text) == 0) d.lowSpeed = Trimmed(text) == "1.5";
    // Must follow the maxchild read, as ReadPorts drops port numbers above d.maxChild; it also
    // needs d.dir, d.bus and d.portPath set to find the interface directory.
    if (d.maxChild > 0) d.ports = ReadPorts(os, d);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace qvl::native
