// Builders for machine files with WinUSB PD controllers and billboard
// devices, and readers of the WinUSB requests they journal.
#pragma once
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simpc/pc.h"
#include "support/usb_machine.h"

namespace qvltest {

// "\\?\usb#vid_3c4e&pid_0f01#7&1#{a5dcbf10-...}" for an instance id.
inline std::string UsbDevicePath(const std::string& instanceId) {
  std::string p = instanceId;
  std::replace(p.begin(), p.end(), '\\', '#');
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "\\\\?\\" + p + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// A billboard device on root port `port`, bound to WinUSB with `winusb`.
inline json PdDevice(unsigned port, const json& winusb = json::object(), unsigned pid = 0x0F01,
                     const std::string& cls = "usbdevice") {
  char id[64];
  std::snprintf(id, sizeof id, "USB\\VID_3C4E&PID_%04X\\7&%u", pid, port);
  return {{"instanceId", id},
          {"parent", kRootId},
          {"address", port},
          {"locationPaths", {std::string(kRootLocation) + "#USB(" + std::to_string(port) + ")"}},
          {"interfaces", {{{"class", cls}, {"path", UsbDevicePath(id)}}}},
          {"usb", {{"descriptor", {{"bcdUSB", 0x0201}, {"bDeviceClass", 0x11}, {"bcdDevice", 0x0102}}}}},
          {"winusb", winusb}};
}

// The WinUSB requests journaled from index `from` on (by name, "?" for an
// unknown one).
inline std::vector<std::string> WinUsbRequests(std::size_t from = 0) {
  std::vector<std::string> out;
  const json& events = qvl::sim::Pc::Get().Journal();
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i].value("ev", "") == "winusb-request")
      out.push_back(events[i].value("request", "?") + (events[i].contains("error") ? "!" : ""));
  return out;
}

// The virtual time slept, in milliseconds.
inline std::uint64_t SleptMs() {
  std::uint64_t ms = 0;
  for (const json& e : qvl::sim::Pc::Get().Journal())
    if (e.value("ev", "") == "sleep") ms += e.value("ms", 0u);
  return ms;
}

}  // namespace qvltest
