// Builders for machine files with the maker's filter driver, and readers of
// the vendor requests it journals.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simpc/pc.h"

namespace qvltest {

using nlohmann::json;

// One device of the driver's list.
inline json DriverHub(std::uint32_t handle, std::uint16_t bcdUSB, std::uint16_t bcdDev = 0x0403,
                      const std::string& container = "", std::uint16_t pid = 0x0620, std::uint16_t vid = 0x3C4E,
                      std::uint16_t type = 1) {
  return {{"handle", handle},
          {"type", type},
          {"vid", vid},
          {"pid", pid},
          {"bcdDev", bcdDev},
          {"bcdUSB", bcdUSB},
          {"containerId", container},
          {"instanceId", "usb\\vid_3c4e&pid_0620\\5&" + std::to_string(handle)}};
}

inline json DriverMachine(const std::vector<json>& devices, std::uint32_t serialNo = 77) {
  return {{"filterDriver", {{"serialNo", serialNo}, {"devices", devices}}}};
}

// The vendor requests the driver carried, from journal index `from` on.
inline std::vector<json> VendorRequests(std::size_t from = 0) {
  std::vector<json> out;
  const json& events = qvl::sim::Pc::Get().Journal();
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i].value("ev", "") == "vendor-request") out.push_back(events[i]);
  return out;
}

}  // namespace qvltest
