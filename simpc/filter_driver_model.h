// The maker's filter driver (the machine file's "filterDriver"): \\.\qvusbflt's control codes, its device
// list and ids, and the listed hubs' answers to vendor requests, each journaled.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simpc/journal.h"

namespace qvl::sim {

class FilterDriverModel : public Component, public DeviceEndpoint {
 public:
  // A listed hub as the machine file gives it, and its state.
  struct Device : mf::FilterDevice {
    bool isp = false;  // in ISP mode
  };

  explicit FilterDriverModel(Journal& journal) : journal_(journal) {}

  void Load(const mf::MachineFile& machine) override;
  std::optional<std::uint32_t> Open(const std::string& path, int node, HandleObject& out) override;
  std::optional<std::uint32_t> Ioctl(HandleObject& target, std::uint32_t code, const void* in, std::uint32_t inSize,
                                     void* out, std::uint32_t outSize, std::uint32_t& returned) override;

  const std::vector<Device>& Devices() const { return devices_; }

 private:
  Device* Find(std::uint32_t handle);
  std::uint32_t List(std::uint8_t* out, std::uint32_t outSize, bool whole, std::uint32_t& returned) const;
  std::uint32_t Id(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                   bool container, std::uint32_t& returned);
  std::uint32_t Request(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                        std::uint32_t& returned);
  // What a vendor request does to the hub: fills `data` for one to the host,
  // else acts. The effect the journal names, or null.
  static const char* Serve(Device& d, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                           std::uint16_t wLength, std::uint8_t* data);

  Journal& journal_;
  bool present_ = false;
  std::uint32_t serialNo_ = 1;
  std::optional<std::uint32_t> devNum_;     // what the list claims, when not its length
  std::optional<std::uint32_t> listBytes_;  // the most bytes the list answer returns
  std::vector<Device> devices_;
};

}  // namespace qvl::sim
