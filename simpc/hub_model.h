// The hubs ("devices[].usb", "devices[].hub"): the hub I/O controls, answered from
// each port's device (descriptors, strings, BOS) and the ports' connector properties.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simpc/device_tree.h"

namespace qvl::sim {

// Where a live PC's devices answer string and BOS descriptor requests from:
// the devices themselves (the Linux backend sends them over usbfs).
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  // nullopt: the device is not this source's. Else the Windows error code of
  // the request; 0: `out` holds the answer, at most `wLength` bytes.
  virtual std::optional<std::uint32_t> Read(const std::string& instanceId, std::uint16_t wValue,
                                            std::uint16_t wIndex, std::uint16_t wLength,
                                            std::vector<std::uint8_t>& out) = 0;
};

class HubModel : public Component, public DeviceEndpoint {
 public:
  HubModel(Journal& journal, const Windows& windows, const DeviceTree& tree)
      : journal_(journal), windows_(windows), tree_(tree) {}

  std::vector<const char*> Sections() const override { return {"devices"}; }
  void Load(const Reader& machine) override;
  std::optional<std::uint32_t> Open(const std::string& path, int node, HandleObject& out) override;
  std::optional<std::uint32_t> Ioctl(HandleObject& target, std::uint32_t code, const void* in, std::uint32_t inSize,
                                     void* out, std::uint32_t outSize, std::uint32_t& returned) override;

  using Bytes = std::vector<std::uint8_t>;
  // String and BOS requests go to `source` first (none: the machine file answers).
  void SetDescriptorSource(DescriptorSource* source) { source_ = source; }
  static constexpr std::uint32_t kAnyLanguage = 0x10000;

  // What a device answers on its parent hub's port ("usb").
  struct Device {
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
    std::uint32_t bosError = 0;             // the BOS request fails with it
    std::vector<Bytes> bosReads;            // the BOS descriptor, read by read; the last one repeats
    std::size_t bosReadCount = 0;
  };

  // One port of a hub ("hub.ports[]").
  struct Port {
    bool userConnectable = true;
    std::uint16_t companionPort = 0;
    std::uint16_t companionIndex = 0;
    std::wstring companionLink;                // CompanionHubSymbolicLinkName
    std::optional<std::uint32_t> actualLength;  // else what the link needs
    std::optional<std::wstring> nodeName;       // else the hub interface of the device on the port
    // The hub driver refuses the port's requests with these errors.
    std::uint32_t connectionError = 0, connectorError = 0, nameError = 0;
  };

  // A hub: the nodes with a hub interface ("hub").
  struct Hub {
    unsigned portCount = 4;
    std::map<unsigned, Port> ports;
  };

 private:
  void ReadPorts(int node, Hub& hub, const Reader& device) const;
  int DeviceOnPort(int hub, unsigned port) const;
  // The journal's "hub-request" event of a request (with `error` when the hub refused it).
  void RecordRequest(int hub, std::uint32_t code, const char* request, const Bytes& buffer, std::uint32_t inSize,
                     std::uint32_t error);
  std::uint32_t Answer(int hub, std::uint32_t code, std::uint8_t* buffer, std::uint32_t inSize, std::uint32_t outSize,
                       std::uint32_t& returned);
  std::uint32_t NodeInformation(const Hub& h, std::uint8_t* buffer, std::size_t size, std::uint32_t outSize,
                                std::uint32_t& returned) const;
  std::uint32_t Descriptor(int hub, std::uint8_t* buffer, std::uint32_t inSize, std::uint32_t outSize,
                           std::uint32_t& returned);
  // The machine file's answer to a descriptor request, or null: the device stalls it.
  static const Bytes* StoredAnswer(Device& d, std::uint8_t type, std::uint8_t index, std::uint16_t wIndex);
  // The port a port request names (0, `port` set), or the error the hub
  // driver answers for the request's buffers or its port number.
  static std::uint32_t RequestedPort(const Hub& h, const std::uint8_t* b, std::uint32_t inSize, std::uint32_t outSize,
                                     std::uint32_t size, std::uint32_t& port);
  std::uint32_t ConnectionInformation(int hub, std::uint8_t* buffer, std::uint32_t inSize, std::uint32_t outSize,
                                      std::uint32_t& returned) const;
  std::uint32_t ConnectorProperties(const Hub& h, std::uint8_t* buffer, std::uint32_t inSize, std::uint32_t outSize,
                                    std::uint32_t& returned) const;
  std::uint32_t ConnectionName(int hub, std::uint8_t* buffer, std::uint32_t inSize, std::uint32_t outSize,
                               std::uint32_t& returned) const;

  Journal& journal_;
  const Windows& windows_;
  const DeviceTree& tree_;
  std::map<int, Device> devices_;  // by node
  std::map<int, Hub> hubs_;        // by node
  DescriptorSource* source_ = nullptr;
};

}  // namespace qvl::sim
