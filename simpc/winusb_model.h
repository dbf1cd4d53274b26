// WinUSB ("devices[].winusb"): the WinUsb_* calls on a bound device node and the PD
// controller's vendor requests on endpoint 0, each journaled.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/winusb.h"
#include "simpc/faults.h"
#include "winmodel/device_tree.h"

namespace qvl::sim {

class WinUsbModel : public Component {
 public:
  using Pipe = mf::WinUsbPipe;
  // One PD controller behind WinUSB as the machine file gives it (its
  // `failures` count down), and its state.
  struct Device : mf::WinUsbDevice {
    std::uint32_t generation = 0;  // re-enumerations so far
  };

  WinUsbModel(Journal& journal, FaultHook& faults, const Handles& handles, DeviceTree& tree)
      : journal_(journal), faults_(faults), fileHandles_(handles), tree_(tree) {}

  void Load(const mf::MachineFile& machine) override;
  void ListOpen(json& open) const override;

  std::uint32_t Initialize(plat::Handle file, plat::WinUsbHandle& out);
  std::uint32_t Free(plat::WinUsbHandle h);
  std::uint32_t QueryDeviceInformation(plat::WinUsbHandle h, std::uint32_t type, void* buffer,
                                       std::uint32_t& length);
  std::uint32_t QueryInterfaceSettings(plat::WinUsbHandle h, std::uint8_t alternate, plat::InterfaceDescriptor& out);
  std::uint32_t QueryPipe(plat::WinUsbHandle h, std::uint8_t alternate, std::uint8_t index, plat::PipeInformation& out);
  std::uint32_t SetPowerPolicy(plat::WinUsbHandle h, std::uint32_t policy, const void* value, std::uint32_t length);
  std::uint32_t ControlTransfer(plat::WinUsbHandle h, const plat::SetupPacket& setup, void* buffer,
                                std::uint32_t length, std::uint32_t& transferred);

  const std::map<int, Device>& Devices() const { return devices_; }

 private:
  struct Open {
    int node = -1;
    std::uint32_t generation = 0;
    std::string path;
  };
  // The device behind a handle that still answers, else null and the error.
  Device* Answering(plat::WinUsbHandle h, std::uint32_t& error, int* node = nullptr);
  // Why the device does not carry out a request (0: it does).
  static std::uint32_t Refusal(Device& d, const plat::SetupPacket& s, const char* name, const void* buffer,
                               std::uint32_t length);
  // A request to the host: its answer into `data`; the bytes answered.
  static std::uint32_t AnswerIn(const Device& d, const plat::SetupPacket& s, const std::string& what,
                                std::uint8_t* data);
  // A request from the host: what it does, as the journal names it, or null.
  const char* ActOut(Device& d, int node, const std::string& what);
  // The journal's "winusb-request" event: `device` null for a request that
  // failed before reaching one, `data` null when no data is shown.
  void RecordRequest(const plat::SetupPacket& s, const std::string* device, const char* name, const std::uint8_t* data,
                     std::uint32_t bytes, std::uint32_t error, const char* effect);

  Journal& journal_;
  FaultHook& faults_;
  const Handles& fileHandles_;
  DeviceTree& tree_;

  std::map<int, Device> devices_;  // by node
  std::map<plat::WinUsbHandle, Open> handles_;
  plat::WinUsbHandle next_ = 0x9000;
};

}  // namespace qvl::sim
