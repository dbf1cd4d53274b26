// A PC as the Windows model takes it: the Windows it runs, its device nodes
// with what each USB device and hub answers, and its HID devices. The
// simulated PC reads these from a machine file, the native backends from
// sysfs and hidraw.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/types.h"

namespace qvl::wm {

using Bytes = std::vector<std::uint8_t>;

// A string descriptor answered for any language (else by language id, wIndex).
constexpr std::uint32_t kAnyLanguage = 0x10000;
// The most ports a hub has for Windows: its port numbers are one byte.
constexpr unsigned kMaxHubPorts = 255;

// What a device answers on its parent hub's port.
struct UsbDevice {
  unsigned port = 0;  // 0: on no port
  Bytes descriptor;   // the device descriptor as it comes back
  bool isHub = false;
  bool connected = true;
  bool lowSpeed = false;  // LowSpeed of the connection information
  // String descriptors by index, whole: by language id (wIndex), or for any
  // language (kAnyLanguage).
  std::map<std::uint8_t, std::map<std::uint32_t, Bytes>> strings;
  // String requests that fail with an error of their own, by index and
  // language id (a recorded PC's failures replay as they happened).
  std::map<std::uint8_t, std::map<std::uint32_t, std::uint32_t>> stringErrors;
  std::uint32_t bosError = 0;   // the BOS request fails with it
  std::vector<Bytes> bosReads;  // the BOS descriptor, read by read; the last one repeats
  bool operator==(const UsbDevice&) const = default;
};

// One port of a hub.
struct HubPort {
  bool userConnectable = true;
  std::uint16_t companionPort = 0;
  std::uint16_t companionIndex = 0;
  std::wstring companionLink;                 // CompanionHubSymbolicLinkName
  std::optional<std::uint32_t> actualLength;  // else what the link needs
  std::optional<std::wstring> nodeName;       // else the hub interface of the device on the port
  // The hub driver refuses the port's requests with these errors.
  std::uint32_t connectionError = 0, connectorError = 0, nameError = 0;
  bool operator==(const HubPort&) const = default;
};

// A hub: a node with a hub interface.
struct Hub {
  unsigned portCount = 4;
  std::map<unsigned, HubPort> ports;
  bool operator==(const Hub&) const = default;
};

// One device node of the PnP tree.
struct Node {
  std::string instanceId;
  int parent = -1;  // index into the nodes, -1 for none
  std::optional<std::uint32_t> address;
  std::optional<std::vector<std::wstring>> locationPaths;
  struct Interface {
    plat::Guid cls;
    std::string path;
    bool operator==(const Interface&) const = default;
  };
  std::vector<Interface> interfaces;
  bool enabled = true;
  std::optional<UsbDevice> usb;  // what it answers on its hub's port
  std::optional<Hub> hub;        // its ports, when it has a hub interface (4 plain ports without)
  bool operator==(const Node&) const = default;
};

// One HID interface: a top-level collection of a device, and how it behaves.
struct HidInterface {
  std::string path;
  std::uint16_t usagePage = 0, usage = 0;
  std::uint16_t inputReportLength = 0, outputReportLength = 0, featureReportLength = 0;
  std::vector<std::uint8_t> feature;  // the device's answer to Get Feature, report ID first
  std::uint32_t detailError = 0;      // SetupDiGetDeviceInterfaceDetailW fails with it
  std::uint32_t openError = 0;        // every CreateFileW of the path fails with it
  bool heldExclusively = false;       // another process holds it: opens asking for access fail
  bool accessDenied = false;          // the user has no rights to it: opens asking for access fail
  bool attributesFail = false;
  bool preparsedDataFail = false;
  bool featureFail = false;
  bool operator==(const HidInterface&) const = default;
};

struct HidDevice {
  std::uint16_t vendorId = 0, productId = 0;
  std::vector<HidInterface> interfaces;
  bool operator==(const HidDevice&) const = default;
};

// The Windows the program runs on.
struct WindowsInfo {
  plat::OsVersion version{10, 0, 19045, 2};
  std::uint16_t servicePack = 0;
  bool hasRtlGetVersion = true;
  bool wow64 = false;  // the program is 32-bit on 64-bit Windows
  std::wstring systemDirectory = L"C:\\Windows\\system32";
  bool operator==(const WindowsInfo&) const = default;
};

struct PcDescription {
  WindowsInfo windows;
  std::vector<Node> devices;  // parents before or after children, any order
  std::vector<HidDevice> hid;
  bool operator==(const PcDescription&) const = default;
};

// The node of an instance id (any letter case), or -1.
int FindNode(const std::vector<Node>& nodes, const std::string& instanceId);
bool IsHubNode(const Node& n);
const Node::Interface* HubInterface(const Node& n);
// A hub's name as the hub driver gives it: its interface path without "\\?\".
std::wstring HubName(const Node& n);

// Whether this Windows has IsWow64Process.
bool HasIsWow64Process(const plat::OsVersion& version, std::uint16_t servicePack);

// What keeps the model from taking `node` as a device of `devices` (empty:
// nothing): a hub with more ports than Windows numbers, a device on a port
// its hub does not have, a parent that is not there.
std::string Unusable(const std::vector<Node>& devices, const Node& node);

}  // namespace qvl::wm
