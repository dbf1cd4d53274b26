// Brenmoor's PC on Linux: the HID devices that hidraw shows, described as a
// machine file describes HID devices (simpc/README.md, "hid"), so that the
// simulated PC answers Brenmoor as Windows would; their feature reports are
// read from the devices themselves.
//
// Only opendir/readdir, readlink, open/read/close and ioctl are used: they are
// what umockdev's preload library redirects to a test bed.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simpc/hid_model.h"

namespace brenmoor::hidraw {

struct Description {
  nlohmann::json hid = nlohmann::json::array();  // the machine's "hid" section
  std::map<std::string, std::string> nodes;      // each interface path: the hidraw node that serves it
};

// Reads every /sys/class/hidraw/hidrawN: one machine HID device per HID
// device (the `device` link), with its ids from the device's uevent and one
// interface per top-level collection of its report_descriptor. An interface
// whose /dev/hidrawN does not open for reading and writing is
// `accessDenied`. What keeps the dock from being read (brenmoor.h's
// IsDockDevice) is said in `problems`, one sentence each, for a person;
// other devices are left out silently when they cannot be read. `root` is
// put before every path: only the unit tests give one.
Description DescribeHidraw(std::vector<std::string>& problems, const std::string& root = "");

// Get Feature on the interfaces of a Description: HIDIOCGFEATURE on the node,
// opened for reading and writing for the one request.
class HidrawFeatures : public qvl::sim::FeatureSource {
 public:
  explicit HidrawFeatures(std::map<std::string, std::string> nodes) : nodes_(std::move(nodes)) {}
  std::optional<bool> GetFeature(const std::string& path, std::uint8_t* buffer, std::uint32_t length) override;

 private:
  std::map<std::string, std::string> nodes_;
};

}  // namespace brenmoor::hidraw
