// QvInventory: which hubs and docks the PC has, with identity and firmware,
// as one JSON document (schema "qv-inventory/1", qv-inventory-1.schema.json).
// Read-only: the hub list is the one `halvane -v` prints, read without the
// target firmware check, and each dock is read as Brenmoor reads it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brenmoor/hid_seam.h"

namespace inventory {

extern const wchar_t kVersion[];  // "1.0.1.0"

// What could not be read, or read whole: the Windows error where one is
// known, what it concerns ("config", "hubs", "hub", "dock", "usb", "hid"),
// the device or file, and what a person is told.
struct Problem {
  std::optional<std::uint32_t> code;
  std::string scope, device, message;
};

// What the program learns of the platform it runs on beyond the seams.
struct Platform {
  std::string os = "Windows";
  std::string osVersion;  // empty: the Windows version the seam gives
  // The sysfs name ("1-3.2") of a device by its instance id; empty where
  // there is none (Windows has none).
  std::function<std::string(const std::string& instanceId)> sysfsName;
  // The location of a dock's interface by its path: on Linux the sysfs name
  // of its USB device; empty where it is not known (Windows).
  std::function<std::string(const std::string& path)> dockLocation;
  // What the platform could not read, asked after the hubs and docks were.
  std::function<std::vector<Problem>()> problems;
};

// The document of this PC (ASCII JSON and a line end), read only, and the
// problems it lists; complete when none but the host's name is missing.
struct Inventory {
  std::string text;
  std::vector<Problem> problems;
  bool complete = true;
};
Inventory Collect(brenmoor::HidSeam& hid, const Platform& platform, bool noSerials);

// The whole program: "QvInventory [--no-serials] [--output FILE] [--help]
// [--version]". 0 when the document was written, 1 for a wrong command line,
// else the Windows error of the write.
std::uint32_t Run(int argc, const wchar_t* const* argv, brenmoor::HidSeam& hid, const Platform& platform);

}  // namespace inventory
