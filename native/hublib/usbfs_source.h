// The devices' own answers to string and BOS requests: GET_DESCRIPTOR over
// usbfs, with the Windows error that means what went wrong (errno_map.h).
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "native/hublib/sysfs.h"
#include "native/hublib/windows_view.h"
#include "winmodel/hub_model.h"

namespace qvl::native {

// The vendor id that the udev rule sample 70-qv-hubs.rules grants access to.
constexpr std::uint16_t kRuleVendorId = 0x3C4E;

class UsbfsDescriptors : public wm::DescriptorSource {
 public:
  UsbfsDescriptors(Os& os, std::map<std::string, UsbfsNode> nodes) : os_(os), nodes_(std::move(nodes)) {}

  std::optional<std::uint32_t> Read(const std::string& instanceId, std::uint16_t wValue, std::uint16_t wIndex,
                                    std::uint16_t wLength, std::vector<std::uint8_t>& out) override;

  // What kept devices from answering, grouped for the programs to word after
  // the run: each of the maker's devices with its first failure, other
  // makers' devices only when only root could reach them, and how many nodes
  // were missing.
  UsbfsProblems Problems() const;
  // Whether a device of the maker's could not be opened for want of access.
  bool MakersDenied() const;
  // Whether Problems() tells of the device `instanceId`.
  bool Tells(const std::string& instanceId) const { return failed_.count(instanceId) != 0; }
  // The sysfs name ("1-3.2") of the device `instanceId`; empty for none (a
  // root hub, a controller).
  std::string NameOf(const std::string& instanceId) const {
    const auto it = nodes_.find(instanceId);
    return it == nodes_.end() ? std::string() : it->second.name;
  }


 private:
  // Whether /sys still lists the device.
  bool InSysfs(const UsbfsNode& node) const;
  // How the device's first failure `error` is told (the errno it is told
  // with, in `error`): the one classification of Problems() and
  // MakersDenied().
  UsbfsFailure Told(const std::string& instanceId, int& error) const;

  Os& os_;
  std::map<std::string, UsbfsNode> nodes_;
  std::map<std::string, int> failed_;  // instance id: the first errno worth telling
  std::set<std::string> refusedOpen_;   // instance ids whose open node refused a request
};

}  // namespace qvl::native
