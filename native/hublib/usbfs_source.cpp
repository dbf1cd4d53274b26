#include "native/hublib/usbfs_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "winmodel/errno_map.h"

namespace qvl::native {

namespace {

// "3c4e:0610"
std::string Ids(const UsbfsNode& n) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", n.vendorId, n.productId);
  return ids;
}

// "1-3 (3c4e:0610)"
std::string Device(const UsbfsNode& n) { return n.name + " (" + Ids(n) + ")"; }

bool Denied(int e) { return wm::WindowsErrorOf(e) == win::kErrorAccessDenied; }
bool Missing(int e) {
  return wm::WindowsErrorOf(e) == win::kErrorFileNotFound || wm::WindowsErrorOf(e) == win::kErrorPathNotFound;
}

// One of the maker's devices: what happened, and what it means for the
// report or the recording.
std::string MakersDevice(const std::string& p, const UsbfsNode& n, int e, bool recording) {
  const std::string who = p + ": USB device " + Device(n);
  const std::string failed = n.node + ": " + std::strerror(e);
  std::string why;
  if (Denied(e)) why = "no " + std::string(recording ? "" : "write ") + "access to " + n.node;
  else if (Missing(e)) why = n.node + " does not exist";
  if (!why.empty())
    return recording ? who + " was recorded without its strings (" + why + "): the recording shows it as refusing them."
                     : who + " could not be asked for its strings: " + why + "; it is not reported.";
  switch (wm::WindowsErrorOf(e)) {
    case win::kErrorDeviceNotConnected:
      return recording ? who + " was unplugged or lost power while it was recorded; attach it and record again."
                       : who + " was unplugged or lost power while it was asked for its strings; attach it and run " +
                             p + " again.";
    case win::kErrorSemTimeout:
      return recording ? who + " did not answer a request within 1 s: the recording shows that request timing out."
                       : who + " did not answer a request within 1 s; if it is missing from the report, check its "
                               "cable and power and run " + p + " again.";
    default:
      return recording ? who + " failed a request (" + failed + "): the recording shows it failing."
                       : who + " failed a request (" + failed + "); if it is missing from the report, check its cable "
                               "and power and run " + p + " again.";
  }
}

// Other makers' devices that only root may ask: one line, worded so that a
// laptop's own hubs, which this is about on every run without root, alarm
// nobody.
std::string OthersDenied(const std::string& p, const std::vector<const UsbfsNode*>& others, bool recording) {
  const bool one = others.size() == 1;
  const bool hubs = std::all_of(others.begin(), others.end(), [](const UsbfsNode* n) { return n->hub; });
  std::string list;
  for (const UsbfsNode* n : others) list += (list.empty() ? "" : ", ") + n->name + " " + Ids(*n);
  const std::string what = std::to_string(others.size()) + (hubs ? " USB hub" : " USB device") +
                           (one ? " of another maker (" : "s of other makers (") + list + ")";
  const char* their = one ? "its" : "their";
  if (recording)
    return p + ": " + what + (one ? " was" : " were") + " recorded without " + their +
           " strings, which only root may read. Run " + p + " as root (sudo) for a complete recording.";
  return p + ": " + what + (one ? " was" : " were") + " not checked: only root may read " + their +
         " strings. That is normal: only a Quarvel hub built into another maker's dock could be missed so, and "
         "running " + p + " as root checks " + (one ? "it" : "them") + " too.";
}

}  // namespace

std::optional<std::uint32_t> UsbfsDescriptors::Read(const std::string& instanceId, std::uint16_t wValue,
                                                    std::uint16_t wIndex, std::uint16_t wLength,
                                                    std::vector<std::uint8_t>& out) {
  const auto it = nodes_.find(instanceId);
  if (it == nodes_.end()) return std::nullopt;
  const int e = os_.GetDescriptor(it->second.node, wValue, wIndex, wLength, out);
  // A stall is a device's answer (no such string), not a failure to tell.
  // Other makers' devices are told of only when they could not be reached.
  const bool makers = it->second.vendorId == kRuleVendorId;
  if (e && e != EPIPE && (makers || Denied(e) || Missing(e))) failed_.emplace(instanceId, e);
  return wm::WindowsErrorOf(e);
}

std::vector<std::string> UsbfsDescriptors::Problems(const char* program, bool recording) const {
  const std::string p = program;
  std::vector<std::pair<const UsbfsNode*, int>> failed;
  for (const auto& [id, e] : failed_) failed.emplace_back(&nodes_.at(id), e);
  // In bus and device order, as the nodes' names sort.
  std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.first->node < b.first->node; });

  std::vector<std::string> lines;
  std::vector<const UsbfsNode*> others;
  bool makersDenied = false;
  std::size_t missing = 0;
  for (const auto& [n, e] : failed) {
    missing += Missing(e);
    if (n->vendorId == kRuleVendorId) {
      lines.push_back(MakersDevice(p, *n, e, recording));
      makersDenied |= Denied(e);
    } else if (Denied(e)) {
      others.push_back(n);
    }
  }
  const std::string rule =
      "copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run "
      "'udevadm control --reload-rules && udevadm trigger' and plug the hubs in again";
  if (makersDenied)
    lines.push_back(recording
                        ? p + ": to record them with their strings, run " + p + " as root (sudo), or " + rule + "."
                        : p + ": to grant access, " + rule + " (or run as root).");
  if (!others.empty()) lines.push_back(OthersDenied(p, others, recording));
  if (missing)
    lines.push_back(p + ": /dev/bus/usb has no node for " + std::to_string(missing) +
                    " of the USB devices that /sys lists: in a container, make the host's /dev/bus/usb available "
                    "inside it (a bind mount, or the devices passed in); elsewhere, check that udev runs.");
  return lines;
}

void UsbfsDescriptors::Tell(std::FILE* err, const char* program, bool recording) const {
  for (const std::string& line : Problems(program, recording)) std::fprintf(err, "%s\n", line.c_str());
}

}  // namespace qvl::native
