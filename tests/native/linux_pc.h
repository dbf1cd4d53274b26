// A machine of the simulated PC as Linux would show it: sysfs and the device
// nodes as a umockdev record, and where each node's requests go in the
// simulated PC, so that the native programs and the simulation variants see
// the same devices answer the same bytes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenmoor/hid_seam.h"

namespace qvltest {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct LinuxPc {
  // A usbfs node ("/dev/bus/usb/001/002").
  struct UsbNode {
    std::string name;     // its sysfs name: "usb1", "1-3.2"
    std::string instanceId;  // its device node in the machine; empty for a root hub
    std::string hubPath;  // the hub interface path of the Windows hub it is on; empty for a root hub
    unsigned port = 0;    // its Windows port on that hub
    Bytes descriptor;     // its device descriptor (a root hub answers it itself)
  };
  // A hidraw node ("/dev/hidraw0"): one HID interface of a device, with the
  // top-level collections Windows shows as one HID interface each.
  struct HidNode {
    Bytes reportDescriptor;
    std::uint16_t vendorId = 0, productId = 0;
    bool reportIds = false;
    // The PC's HID interface path that answers a feature report, by report
    // ID (0 when the descriptor has no report IDs).
    std::map<unsigned, std::string> featureAnswers;
  };
  std::string record;  // umockdev's record of sysfs and /dev
  std::map<std::string, UsbNode> usb;
  std::map<std::string, HidNode> hid;
};

// Loads `machine` into the simulated PC (qvl::sim::Pc::Get()) and describes it
// as Linux shows it. False, with `why`, for a machine that Linux cannot show
// so that both platforms give the same answers; the PC then holds it anyway.
bool DescribeAsLinux(const json& machine, LinuxPc& out, std::string& why);

// A control request (an 8-byte setup packet) to the device of `node` as its
// Windows hub answers it in the simulated PC: the hub's
// IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION on the device's port. 0 with
// what the device sent in `answer`, or the Windows error. Not for a root hub.
std::uint32_t AskThroughHub(const LinuxPc::UsbNode& node, const std::uint8_t* setup, Bytes& answer);

// A report descriptor with one application collection per HidCaps, with
// report IDs or without; what native/brenmoor/report_descriptor.h reads back.
// Each collection's reports have the ID at the same index of `ids`.
Bytes ReportDescriptor(const std::vector<brenmoor::HidCaps>& collections, const std::vector<unsigned>& ids);

}  // namespace qvltest
