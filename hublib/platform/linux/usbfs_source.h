// The devices' own answers to string and BOS requests: GET_DESCRIPTOR over
// usbfs, with the Windows error that means what went wrong (errno_map.h).
#pragma once
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "platform/linux/sysfs.h"
#include "platform/linux/windows_view.h"
#include "simpc/hub_model.h"

namespace qvl::lnx {

class UsbfsDescriptors : public sim::DescriptorSource {
 public:
  UsbfsDescriptors(Os& os, std::map<std::string, UsbfsNode> nodes) : os_(os), nodes_(std::move(nodes)) {}

  std::optional<std::uint32_t> Read(const std::string& instanceId, std::uint16_t wValue, std::uint16_t wIndex,
                                    std::uint16_t wLength, std::vector<std::uint8_t>& out) override;

  // Says on `err`, once per device, which devices could not be asked for
  // lack of access to their usbfs node, and how to grant it.
  void TellDenied(std::FILE* err, const char* program) const;

 private:
  Os& os_;
  std::map<std::string, UsbfsNode> nodes_;
  std::set<std::string> denied_;  // instance ids
};

}  // namespace qvl::lnx
