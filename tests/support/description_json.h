// The Windows model's descriptions as machine-file JSON, for tests that load
// what a native backend describes into the simulated PC, or compare it as text.
#pragma once
#include <nlohmann/json.hpp>

#include "winmodel/description.h"
#include "winmodel/text.h"

namespace qvl::test {

inline nlohmann::json HidJson(const std::vector<wm::HidDevice>& devices) {
  nlohmann::json out = nlohmann::json::array();
  for (const wm::HidDevice& d : devices) {
    nlohmann::json interfaces = nlohmann::json::array();
    for (const wm::HidInterface& i : d.interfaces) {
      nlohmann::json j = {{"path", i.path},
                          {"usagePage", i.usagePage},
                          {"usage", i.usage},
                          {"inputReportLength", i.inputReportLength},
                          {"outputReportLength", i.outputReportLength},
                          {"featureReportLength", i.featureReportLength}};
      if (i.accessDenied) j["accessDenied"] = true;
      if (!i.feature.empty()) j["feature"] = i.feature;
      interfaces.push_back(std::move(j));
    }
    out.push_back({{"vid", d.vendorId}, {"pid", d.productId}, {"interfaces", std::move(interfaces)}});
  }
  return out;
}

// A companion hub is named by its instance id where the list has it.
inline nlohmann::json DevicesJson(const std::vector<wm::Node>& nodes) {
  nlohmann::json out = nlohmann::json::array();
  for (const wm::Node& n : nodes) {
    nlohmann::json j = {{"instanceId", n.instanceId}};
    if (n.parent >= 0) j["parent"] = nodes[static_cast<std::size_t>(n.parent)].instanceId;
    if (n.address) j["address"] = *n.address;
    if (n.locationPaths) {
      nlohmann::json paths = nlohmann::json::array();
      for (const std::wstring& p : *n.locationPaths) paths.push_back(wm::WideToAnsiLatin1(p));
      j["locationPaths"] = paths;
    }
    if (!n.interfaces.empty()) {
      nlohmann::json interfaces = nlohmann::json::array();
      for (const auto& i : n.interfaces)
        interfaces.push_back({{"class", i.cls == plat::kGuidDevInterfaceUsbHub      ? "hub"
                                        : i.cls == plat::kGuidDevInterfaceUsbDevice ? "usbdevice"
                                                                                    : plat::FormatGuid(i.cls)},
                              {"path", i.path}});
      j["interfaces"] = interfaces;
    }
    if (n.usb) {
      j["usb"] = {{"descriptor", n.usb->descriptor}};
      if (n.usb->lowSpeed) j["usb"]["lowSpeed"] = true;
    }
    if (n.hub) {
      nlohmann::json ports = nlohmann::json::array();
      for (const auto& [number, p] : n.hub->ports) {
        nlohmann::json port = {{"port", number}};
        if (!p.userConnectable) port["userConnectable"] = false;
        if (!p.companionLink.empty()) {
          port["companion"] = {{"link", wm::WideToAnsiLatin1(p.companionLink)}, {"port", p.companionPort}};
          for (const wm::Node& other : nodes)
            if (wm::IsHubNode(other) && wm::HubName(other) == p.companionLink)
              port["companion"] = {{"hub", other.instanceId}, {"port", p.companionPort}};
        }
        ports.push_back(std::move(port));
      }
      j["hub"] = {{"portCount", n.hub->portCount}, {"ports", std::move(ports)}};
    }
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qvl::test
