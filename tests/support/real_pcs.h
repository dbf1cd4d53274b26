// Machines modelled on the USB trees of real PCs, as published tree reports
// show them, with some of their hubs made the maker's. Each builder says what
// it models; the tests write down what Windows reports on them.
#pragma once
#include <string>
#include <vector>

#include "support/usb_machine.h"

namespace qvltest {

// A root hub with its ports' connector properties.
inline json RootHubWithPorts(const std::string& id, const std::string& location, unsigned portCount,
                             const json& ports) {
  json root = RootHub(id, location);
  root["hub"] = {{"portCount", portCount}, {"ports", ports}};
  return root;
}

// A port's connector properties: user-connectable or not, and the port of
// the other USB generation on `companionHub`, if any.
inline json Port(unsigned port, bool userConnectable, const std::string& companionHub = "",
                 unsigned companionPort = 0) {
  json p = {{"port", port}};
  if (!userConnectable) p["userConnectable"] = false;
  if (!companionHub.empty()) p["companion"] = {{"hub", companionHub}, {"port", companionPort}};
  return p;
}

// Another maker's hub: no identification strings (its string requests for
// them stall).
inline json ForeignHub(const std::string& id, unsigned port, unsigned bcdUSB, const std::string& parent,
                       const std::string& parentLocation) {
  json hub = QvHub(id, port, bcdUSB, 0x0100, parent, parentLocation);
  hub["usb"]["strings"] = json::object();
  return hub;
}

inline std::string Hop(const std::string& location, unsigned port) {
  return location + "#USB(" + std::to_string(port) + ")";
}

// A laptop whose USB 3 hub of the maker is soldered on the mainboard: its
// two halves on root ports 5 and 17, which Windows marks hardwired (not
// user-connectable) and names each other's companions.
inline json LaptopWithBoardHub(const std::string& windows = "10") {
  const std::string root = "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0", at = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
  json ports = json::array();
  for (unsigned p = 1; p <= 4; ++p) {
    ports.push_back(Port(p, true, root, p + 12));
    ports.push_back(Port(p + 12, true, root, p));
  }
  ports.push_back(Port(5, false, root, 17));
  ports.push_back(Port(17, false, root, 5));
  return {{"windows", windows},
          {"devices",
           {RootHubWithPorts(root, at, 18, ports),
            QvHub("USB\\VID_3C4E&PID_0610\\5&1A2B3C4D&0&5", 5, 0x0210, 0x0412, root, at),
            QvHub("USB\\VID_3C4E&PID_0620\\5&1A2B3C4D&0&17", 17, 0x0320, 0x0412, root, at)}}};
}

// A dock whose first hub chip is another maker's USB 3 hub (its halves on
// root ports 2 and 8), with the maker's USB 3 hub chip on its internal
// port 4, which is hardwired on both halves and names the companion.
inline json DockBehindForeignHub() {
  const std::string root = "USB\\ROOT_HUB30\\4&5E6F7A8B&0&0", at = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
  const std::string top2 = "USB\\VID_0BDA&PID_5411\\5&5E6F7A8B&0&2", top3 = "USB\\VID_0BDA&PID_0411\\5&5E6F7A8B&0&8";
  json ports = json::array();
  for (unsigned p = 1; p <= 4; ++p) {
    ports.push_back(Port(p, true, root, p + 6));
    ports.push_back(Port(p + 6, true, root, p));
  }
  json usb2 = ForeignHub(top2, 2, 0x0210, root, at), usb3 = ForeignHub(top3, 8, 0x0320, root, at);
  usb2["hub"] = {{"portCount", 4}, {"ports", {Port(1, true, top3, 1), Port(4, false, top3, 4)}}};
  usb3["hub"] = {{"portCount", 4}, {"ports", {Port(1, true, top2, 1), Port(4, false, top2, 4)}}};
  return {{"windows", "10"},
          {"devices",
           {RootHubWithPorts(root, at, 10, ports), usb2, usb3,
            QvHub("USB\\VID_3C4E&PID_0610\\6&11223344&0&4", 4, 0x0210, 0x0521, top2, Hop(at, 2)),
            QvHub("USB\\VID_3C4E&PID_0620\\6&55667788&0&4", 4, 0x0320, 0x0521, top3, Hop(at, 8))}}};
}

// A test bench: four 16-port USB 3 hubs of another maker (each a top chip and
// three cascaded chips, on both halves: 32 hub devices), two USB 2 hubs of a
// third maker, and last, on port 1 of the first cascaded chip of each 16-port
// hub, a USB 3 hub of the maker (8 hub devices). 42 hub devices in all; the
// maker's hubs are listed last. Hub k of the maker reports 0x0K03.
inline json BenchOfManyHubs() {
  const std::string root = "USB\\ROOT_HUB30\\4&99AABBCC&0&0", at = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
  json rootPorts = json::array();
  for (unsigned p = 1; p <= 6; ++p) {
    rootPorts.push_back(Port(p, true, root, p + 10));
    rootPorts.push_back(Port(p + 10, true, root, p));
  }
  json devices = json::array({RootHubWithPorts(root, at, 16, rootPorts)});
  json ours = json::array();
  for (unsigned k = 1; k <= 4; ++k) {
    const std::string n = std::to_string(k);
    // Each chip of the 16-port hub, on both halves, and its parent.
    auto chip = [&](const char* pid, bool super, const std::string& name) {
      return "USB\\VID_2B7E&PID_" + std::string(pid) + "\\" + (super ? "S" : "H") + n + name;
    };
    for (bool super : {false, true}) {
      const unsigned rootPort = super ? k + 10 : k;
      const unsigned bcdUSB = super ? 0x0320 : 0x0210;
      const std::string top = chip(super ? "0416" : "2416", super, "T"), other = chip(super ? "2416" : "0416", !super, "T");
      json topHub = ForeignHub(top, rootPort, bcdUSB, root, at);
      json topPorts = json::array();
      for (unsigned p = 1; p <= 3; ++p) topPorts.push_back(Port(p, false, other, p));
      topHub["hub"] = {{"portCount", 4}, {"ports", topPorts}};
      devices.push_back(topHub);
      for (unsigned c = 1; c <= 3; ++c) {
        const std::string id = chip(super ? "0417" : "2417", super, "C" + std::to_string(c));
        const std::string twin = chip(super ? "2417" : "0417", !super, "C" + std::to_string(c));
        json cascaded = ForeignHub(id, c, bcdUSB, top, Hop(at, rootPort));
        cascaded["hub"] = {{"portCount", 4}, {"ports", {Port(1, true, twin, 1)}}};
        devices.push_back(cascaded);
      }
      const std::string chip1 = chip(super ? "0417" : "2417", super, "C1");
      ours.push_back(QvHub("USB\\VID_3C4E&PID_" + std::string(super ? "0620" : "0610") + "\\7&" + n +
                               (super ? "S" : "H"),
                           1, bcdUSB, 0x0003 + (k << 8), chip1, Hop(Hop(at, rootPort), 1)));
    }
  }
  for (unsigned p = 5; p <= 6; ++p)
    devices.push_back(ForeignHub("USB\\VID_05E3&PID_0608\\5&99AABBCC&0&" + std::to_string(p), p, 0x0200, root, at));
  for (const json& d : ours) devices.push_back(d);
  return {{"windows", "10"}, {"devices", devices}};
}

// A desktop with two host controllers, the chipset's and an add-in card's,
// and a hub of the maker on port 1 of each: 0x0101 on the chipset's
// (PCI(1400)), 0x0202 on the card's (behind the bridge PCI(1C04)). Windows
// may list either controller's devices first; `cardFirst` lists the card's.
inline json TwoControllerDesktop(bool cardFirst) {
  const std::string chipset = "USB\\ROOT_HUB30\\4&10101010&0&0", card = "USB\\ROOT_HUB30\\4&20202020&0&0";
  const std::string chipsetAt = "PCIROOT(0)#PCI(1400)#USBROOT(0)", cardAt = "PCIROOT(0)#PCI(1C04)#PCI(0000)#USBROOT(0)";
  std::vector<json> a = {RootHub(chipset, chipsetAt),
                         QvHub("USB\\VID_3C4E&PID_0610\\5&10101010&0&1", 1, 0x0210, 0x0101, chipset, chipsetAt)};
  std::vector<json> b = {RootHub(card, cardAt),
                         QvHub("USB\\VID_3C4E&PID_0610\\5&20202020&0&1", 1, 0x0210, 0x0202, card, cardAt)};
  if (cardFirst) std::swap(a, b);
  json devices = json::array();
  for (const json& d : a) devices.push_back(d);
  for (const json& d : b) devices.push_back(d);
  return {{"windows", "10"}, {"devices", devices}};
}

}  // namespace qvltest
