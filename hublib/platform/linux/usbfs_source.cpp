#include "platform/linux/usbfs_source.h"

#include <cerrno>
#include <cstring>

#include "platform/linux/errno_map.h"

namespace qvl::lnx {

std::optional<std::uint32_t> UsbfsDescriptors::Read(const std::string& instanceId, std::uint16_t wValue,
                                                    std::uint16_t wIndex, std::uint16_t wLength,
                                                    std::vector<std::uint8_t>& out) {
  const auto it = nodes_.find(instanceId);
  if (it == nodes_.end()) return std::nullopt;
  const std::uint32_t error = WindowsErrorOf(os_.GetDescriptor(it->second.node, wValue, wIndex, wLength, out));
  if (error == win::kErrorAccessDenied) denied_.insert(instanceId);
  return error;
}

void UsbfsDescriptors::TellDenied(std::FILE* err, const char* program) const {
  for (const std::string& id : denied_) {
    const UsbfsNode& n = nodes_.at(id);
    std::fprintf(err,
                 "%s: USB device %s (%04x:%04x) could not be asked for its strings: no write access to %s; "
                 "it is not reported.\n",
                 program, n.name.c_str(), n.vendorId, n.productId, n.node.c_str());
  }
  if (!denied_.empty())
    std::fprintf(err,
                 "%s: to grant access, copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run "
                 "'udevadm control --reload-rules && udevadm trigger' and plug the hubs in again (or run as root).\n",
                 program);
}

}  // namespace qvl::lnx
