// The Windows model's descriptions as the machine file writes them, for tests
// that load what a native backend describes into the simulated PC, or look
// at it as JSON.
#pragma once
#include <nlohmann/json.hpp>

#include "machinefile/machine_file.h"

namespace qvl::test {

// The section `key` of a machine file that holds `pc` and nothing else.
inline nlohmann::json Section(const wm::PcDescription& pc, const char* key) {
  mf::MachineFile m;
  m.pc = pc;
  const nlohmann::json written = nlohmann::json::parse(mf::Write(m).dump());
  return written.contains(key) ? written[key] : nlohmann::json::array();
}

inline nlohmann::json HidJson(const std::vector<wm::HidDevice>& devices) {
  wm::PcDescription pc;
  pc.hid = devices;
  return Section(pc, "hid");
}

inline nlohmann::json DevicesJson(const std::vector<wm::Node>& nodes) {
  wm::PcDescription pc;
  pc.devices = nodes;
  return Section(pc, "devices");
}

}  // namespace qvl::test
