// Builders for machine files with a USB tree: a root hub and the maker's hubs
// on its ports, with the identification strings a hub answers.
#pragma once
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qvltest {

using nlohmann::json;

inline const char kRootId[] = "USB\\ROOT_HUB30\\4&1";
inline const char kRootLocation[] = "PCIROOT(0)#PCI(1400)#USBROOT(0)";

// The hub interface path of a device: "\\?\usb#vid_...#5&2#{f18a0e88-...}".
inline std::string HubPath(const std::string& instanceId) {
  std::string p = instanceId;
  std::replace(p.begin(), p.end(), '\\', '#');
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "\\\\?\\" + p + "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
}

inline json RootHub(const std::string& id = kRootId, const std::string& location = kRootLocation) {
  return {{"instanceId", id},
          {"locationPaths", {location}},
          {"interfaces", {{{"class", "hub"}, {"path", HubPath(id)}}}}};
}

// One of the maker's hubs on `port` of `parent` (whose location path is
// `parentLocation`), reporting a QV1300 identification in the string
// indexes that its bcdUSB selects.
inline json QvHub(const std::string& id, unsigned port, unsigned bcdUSB = 0x0210, unsigned bcdDevice = 0x0403,
                  const std::string& parent = kRootId, const std::string& parentLocation = kRootLocation) {
  const bool superSpeed = bcdUSB >= 0x0300;
  json strings = {{"0x80", "QV 3.1 Hub"},
                  {superSpeed ? "0x84" : "0x81", "36150A01130005"},
                  {superSpeed ? "0x85" : "0x82", "R110020000"},
                  {"0x83", "QVF1300V04.03.00.0020250612A001"},
                  {"0x86", "V0000000000000000000"}};
  return {{"instanceId", id},
          {"parent", parent},
          {"address", port},
          {"locationPaths", {parentLocation + "#USB(" + std::to_string(port) + ")"}},
          {"interfaces", {{{"class", "hub"}, {"path", HubPath(id)}}}},
          {"usb", {{"descriptor", {{"bcdUSB", bcdUSB}, {"bcdDevice", bcdDevice}}}, {"strings", strings}}}};
}

// A machine of a root hub and `devices`.
inline json Machine(const std::vector<json>& devices, const std::string& windows = "10") {
  json all = json::array({RootHub()});
  for (const auto& d : devices) all.push_back(d);
  return {{"windows", windows}, {"devices", all}};
}

}  // namespace qvltest
