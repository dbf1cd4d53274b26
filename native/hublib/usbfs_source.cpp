#include "native/hublib/usbfs_source.h"

#include <algorithm>
#include <cerrno>

#include "native/common/access.h"
#include "winmodel/errno_map.h"

namespace qvl::native {

namespace {

bool Denied(int e) { return wm::WindowsErrorOf(e) == win::kErrorAccessDenied; }
bool Missing(int e) {
  return wm::WindowsErrorOf(e) == win::kErrorFileNotFound || wm::WindowsErrorOf(e) == win::kErrorPathNotFound;
}

UsbfsFailure KindOf(int e) {
  if (Denied(e)) return UsbfsFailure::kNoAccess;
  if (Missing(e)) return UsbfsFailure::kNoNode;
  switch (wm::WindowsErrorOf(e)) {
    case win::kErrorDeviceNotConnected: return UsbfsFailure::kUnplugged;
    case win::kErrorSemTimeout: return UsbfsFailure::kTimeout;
    default: return UsbfsFailure::kOther;
  }
}

}  // namespace

std::optional<std::uint32_t> UsbfsDescriptors::Read(const std::string& instanceId, std::uint16_t wValue,
                                                    std::uint16_t wIndex, std::uint16_t wLength,
                                                    std::vector<std::uint8_t>& out) {
  const auto it = nodes_.find(instanceId);
  if (it == nodes_.end()) return std::nullopt;
  const int e = os_.GetDescriptor(it->second.node, wValue, wIndex, wLength, out);
  if (Denied(e) && os_.NodeOpen(it->second.node)) refusedOpen_.insert(instanceId);
  // A stall is a device's answer (no such string), not a failure to tell.
  // Other makers' devices are told of only when they could not be reached.
  const bool makers = it->second.vendorId == kRuleVendorId;
  if (e && e != EPIPE && (makers || Denied(e) || Missing(e))) failed_.emplace(instanceId, e);
  return wm::WindowsErrorOf(e);
}

bool UsbfsDescriptors::InSysfs(const UsbfsNode& n) const {
  std::string target;
  return os_.ReadLink("/sys/bus/usb/devices/" + n.name, target) == 0;
}

UsbfsFailure UsbfsDescriptors::Told(const std::string& instanceId, int& error) const {
  // A node that is gone along with its device's entry in /sys belonged to
  // a device that was unplugged after /sys was read: no container's doing.
  if (Missing(error) && !InSysfs(nodes_.at(instanceId))) error = ENODEV;
  // Refused by a node that did open, the request is no matter of access to
  // the node: it failed on the device's side.
  return refusedOpen_.count(instanceId) ? UsbfsFailure::kOther : KindOf(error);
}

bool UsbfsDescriptors::MakersDenied() const {
  for (auto [id, e] : failed_)
    if (nodes_.at(id).vendorId == kRuleVendorId && Told(id, e) == UsbfsFailure::kNoAccess) return true;
  return false;
}

UsbfsProblems UsbfsDescriptors::Problems() const {
  std::vector<std::pair<std::string, int>> failed(failed_.begin(), failed_.end());
  // In bus and device order, as the nodes' names sort.
  std::sort(failed.begin(), failed.end(),
            [&](const auto& a, const auto& b) { return nodes_.at(a.first).node < nodes_.at(b.first).node; });
  UsbfsProblems out;
  bool anyMissing = false;
  for (auto [id, e] : failed) {
    const UsbfsNode& n = nodes_.at(id);
    const UsbfsFailure kind = Told(id, e);
    anyMissing = anyMissing || kind == UsbfsFailure::kNoNode;
    if (n.vendorId == kRuleVendorId) out.makers.push_back({n, kind, e});
    else if (kind == UsbfsFailure::kNoAccess) out.othersDenied.push_back(n);
  }
  // How many of the devices /sys lists /dev/bus/usb has no node for: all of
  // them, not only those that were asked.
  if (anyMissing) {
    std::map<std::string, std::vector<std::string>> listed;  // bus folder -> its nodes
    for (const auto& [id, n] : nodes_) {
      const std::string folder = n.node.substr(0, n.node.rfind('/'));
      if (!listed.count(folder)) os_.ListDir(folder, listed[folder]);
      const auto& names = listed[folder];
      const std::string name = n.node.substr(n.node.rfind('/') + 1);
      if (std::find(names.begin(), names.end(), name) == names.end() && InSysfs(n)) ++out.missingNodes;
    }
  }
  if (out.MakersDenied()) out.access = LearnAccess(os_);
  return out;
}

}  // namespace qvl::native
