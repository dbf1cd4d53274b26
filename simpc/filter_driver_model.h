// The maker's USB filter driver on the simulated PC ("filterDriver" in the
// machine file): its device list, the container and instance ids of each
// device, and hubs that answer the vendor requests (ISP mode, flash status,
// restart). Every request goes into the journal with its setup packet and data.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simpc/pc.h"

namespace qvl::sim {

class FilterDriverModel : public Model {
 public:
  struct Device {
    std::uint32_t handle = 0;
    std::uint16_t type = 1, vid = 0, pid = 0, bcdDev = 0, bcdUSB = 0;
    std::uint8_t byte14 = 0;
    std::string containerId, instanceId;
    std::uint32_t busyPolls = 0;  // flash status reads that still report busy
    std::vector<std::uint8_t> bridge;
    bool spiLocked = false;
    std::optional<std::uint32_t> requestBytes;  // the most bytes a request's answer returns
    bool isp = false;  // in ISP mode
    // The PD controller behind the hub's I2C bridge (request 0xA9): the PD
    // count and ISP type (wValue 10), the version bytes (wValue 13).
    std::vector<std::uint8_t> pdInfo, pdVersion;
  };

  void Load(Pc& pc, const Reader& machine) override;
  std::optional<std::uint32_t> Open(Pc& pc, const std::string& path, int node, std::uint32_t access,
                                    std::uint32_t share, Pc::HandleObject& out) override;
  std::optional<std::uint32_t> Ioctl(Pc& pc, Pc::HandleObject& target, std::uint32_t code, const void* in,
                                     std::uint32_t inSize, void* out, std::uint32_t outSize,
                                     std::uint32_t& returned) override;

  const std::vector<Device>& Devices() const { return devices_; }

 private:
  Device* Find(std::uint32_t handle);
  std::uint32_t List(std::uint8_t* out, std::uint32_t outSize, bool whole, std::uint32_t& returned) const;
  std::uint32_t Id(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                   bool container, std::uint32_t& returned);
  std::uint32_t Request(Pc& pc, const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                        std::uint32_t outSize, std::uint32_t& returned);

  bool present_ = false;
  std::uint32_t serialNo_ = 1;
  std::optional<std::uint32_t> devNum_;     // what the list claims, when not its length
  std::optional<std::uint32_t> listBytes_;  // the most bytes the list answer returns
  std::vector<Device> devices_;
};

}  // namespace qvl::sim
