// Brenmoor's PC on Linux: the HID devices that hidraw shows, described for
// the Windows model, which answers Brenmoor as Windows would; their feature
// reports are read from the devices themselves.
//
// The system is reached through qvl::native::Os (the native backends' one set of
// POSIX calls, native/common/linux_os.h).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native/brenmoor/facts.h"
#include "native/common/linux_os.h"
#include "winmodel/description.h"
#include "winmodel/hid_model.h"

namespace brenmoor::hidraw {

struct Description {
  std::vector<qvl::wm::HidDevice> hid;
  std::map<std::string, std::string> nodes;  // each interface path: the hidraw node that serves it
  // Each interface path of a USB HID device: the sysfs name of that USB
  // device ("1-2", the directory above the USB interface).
  std::map<std::string, std::string> usbDevices;
};

// Reads every /sys/class/hidraw/hidrawN: one HID device per HID
// device (the `device` link), with its ids from the device's uevent and one
// interface per top-level collection of its report_descriptor. Only the
// nodes of a dock (`isDock`, the program's test of the uevent's ids) are
// opened, for reading and writing, once: an interface whose node does not
// open is `accessDenied`. What keeps the dock from being read is added to
// `problems` (Brenmoor's messages word it); other devices are left out
// silently when they cannot be read.
using DockTest = std::function<bool(std::uint16_t vendorId, std::uint16_t productId)>;
Description DescribeHidraw(std::vector<DockProblem>& problems, const DockTest& isDock,
                           qvl::native::Os& os = qvl::native::RealOs());

// Get Feature on the interfaces of a Description: HIDIOCGFEATURE on the node,
// opened for reading and writing for the one request.
class HidrawFeatures : public qvl::wm::FeatureSource {
 public:
  explicit HidrawFeatures(std::map<std::string, std::string> nodes, qvl::native::Os& os = qvl::native::RealOs())
      : nodes_(std::move(nodes)), os_(os) {}
  std::optional<bool> GetFeature(const std::string& path, std::uint8_t* buffer, std::uint32_t length) override;

 private:
  std::map<std::string, std::string> nodes_;
  qvl::native::Os& os_;
};

}  // namespace brenmoor::hidraw
