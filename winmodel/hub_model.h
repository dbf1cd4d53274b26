// The hubs: the hub I/O controls, answered from each port's device
// (descriptors, strings, BOS) and the ports' connector properties.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "winmodel/device_tree.h"
#include "winmodel/endpoint.h"

namespace qvl::wm {

// Where the devices of a PC the model stands for answer string and BOS
// descriptor requests from: the devices themselves (the native backend sends
// them over usbfs).
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  // nullopt: the device is not this source's. Else the Windows error code of
  // the request; 0: `out` holds the answer, at most `wLength` bytes.
  virtual std::optional<std::uint32_t> Read(const std::string& instanceId, std::uint16_t wValue,
                                            std::uint16_t wIndex, std::uint16_t wLength,
                                            std::vector<std::uint8_t>& out) = 0;
};

class HubModel : public DeviceEndpoint {
 public:
  // The hubs and USB devices of `tree`'s nodes (their `hub` and `usb`).
  HubModel(Monitor& monitor, const Windows& windows, const DeviceTree& tree);

  std::optional<std::uint32_t> Open(const std::string& path, int node, HandleObject& out) override;
  std::optional<std::uint32_t> Ioctl(HandleObject& target, std::uint32_t code, const void* in, std::uint32_t inSize,
                                     void* out, std::uint32_t outSize, std::uint32_t& returned) override;

  // String and BOS requests go to `source` first (none: the description answers).
  void SetDescriptorSource(DescriptorSource* source) { source_ = source; }

  // What a device answers, and how many times its BOS descriptor was read.
  struct Device : UsbDevice {
    std::size_t bosReadCount = 0;
  };

 private:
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

  Monitor& monitor_;
  const Windows& windows_;
  const DeviceTree& tree_;
  std::map<int, Device> devices_;  // by node
  std::map<int, Hub> hubs_;        // by node
  // (hub node, port) -> the first device node on it: a request names a port.
  std::map<std::pair<int, unsigned>, int> onPort_;
  DescriptorSource* source_ = nullptr;
};

}  // namespace qvl::wm
