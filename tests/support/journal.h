// A journal of the simulated PC as short lines ("disable ID", "set ID 0",
// "ac 0", "start cmd.exe", "sleep 3000"), for comparing what a run changed.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qvltest {

// The events from index `from` on. Waits on processes, dispatched messages
// and the programs the interpreter starts are left out.
inline std::vector<std::string> Changes(const nlohmann::json& events, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < events.size(); ++i) {
    const nlohmann::json& e = events[i];
    const std::string ev = e.value("ev", "");
    if (ev == "process-start") {
      if (!e.contains("show")) continue;
      const std::string image = e.value("image", "");
      out.push_back("start " + image.substr(image.find_last_of('\\') + 1));
    } else if (ev == "power-set") {
      out.push_back(e.value("supply", "") + " " + std::to_string(e.value("value", 99)));
    } else if (ev == "power-activate") {
      out.push_back("activate");
    } else if (ev == "execution-state") {
      char buf[32];
      std::snprintf(buf, sizeof buf, "state 0x%08X", e.value("flags", 0u));
      out.push_back(buf);
    } else if (ev == "sleep") {
      out.push_back("sleep " + std::to_string(e.value("ms", 0)));
    } else if (ev == "device-disable" || ev == "device-enable") {
      out.push_back(ev.substr(7) + " " + e.value("device", ""));
    } else if (ev == "reg-set") {
      out.push_back("set " + e.value("device", "") + " " + std::to_string(e.value("value", 99)));
    } else if (ev == "fault") {
      out.push_back("fault " + e.value("call", ""));
    } else if (ev != "msg-wait" && ev != "message-dispatch") {
      out.push_back(ev);
    }
  }
  return out;
}

}  // namespace qvltest
