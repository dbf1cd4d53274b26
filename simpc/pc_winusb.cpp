// The WinUSB calls of the simulated PC: the fault hook first, then the WinUSB
// devices of the machine (winusb_model.cpp).
#include "simpc/pc.h"
#include "simpc/winusb_model.h"

namespace qvl::sim {

std::uint32_t Pc::WinUsbInitialize(plat::Handle file, plat::WinUsbHandle& out) {
  out = 0;
  std::uint32_t err;
  if (Fault("WinUsbInitialize", err)) return err;
  return ModelOf<WinUsbModel>()->Initialize(*this, file, out);
}

std::uint32_t Pc::WinUsbFree(plat::WinUsbHandle h) {
  std::uint32_t err;
  if (Fault("WinUsbFree", err)) return err;
  return ModelOf<WinUsbModel>()->Free(h);
}

std::uint32_t Pc::WinUsbQueryDeviceInformation(plat::WinUsbHandle h, std::uint32_t type, void* buffer,
                                               std::uint32_t& length) {
  std::uint32_t err;
  if (Fault("WinUsbQueryDeviceInformation", err)) return err;
  return ModelOf<WinUsbModel>()->QueryDeviceInformation(h, type, buffer, length);
}

std::uint32_t Pc::WinUsbQueryInterfaceSettings(plat::WinUsbHandle h, std::uint8_t alternate,
                                               plat::InterfaceDescriptor& out) {
  std::uint32_t err;
  if (Fault("WinUsbQueryInterfaceSettings", err)) return err;
  return ModelOf<WinUsbModel>()->QueryInterfaceSettings(h, alternate, out);
}

std::uint32_t Pc::WinUsbQueryPipe(plat::WinUsbHandle h, std::uint8_t alternate, std::uint8_t pipeIndex,
                                  plat::PipeInformation& out) {
  std::uint32_t err;
  if (Fault("WinUsbQueryPipe", err)) return err;
  return ModelOf<WinUsbModel>()->QueryPipe(h, alternate, pipeIndex, out);
}

std::uint32_t Pc::WinUsbSetPowerPolicy(plat::WinUsbHandle h, std::uint32_t policy, const void* value,
                                       std::uint32_t length) {
  std::uint32_t err;
  if (Fault("WinUsbSetPowerPolicy", err)) return err;
  return ModelOf<WinUsbModel>()->SetPowerPolicy(*this, h, policy, value, length);
}

std::uint32_t Pc::WinUsbControlTransfer(plat::WinUsbHandle h, const plat::SetupPacket& setup, void* buffer,
                                        std::uint32_t length, std::uint32_t& transferred) {
  transferred = 0;
  std::uint32_t err;
  if (Fault("WinUsbControlTransfer", err)) {
    Record({{"ev", "winusb-request"}, {"bmRequestType", setup.requestType}, {"bRequest", setup.request},
            {"wValue", setup.value}, {"wIndex", setup.index}, {"wLength", setup.length}, {"error", err}});
    return err;
  }
  return ModelOf<WinUsbModel>()->ControlTransfer(*this, h, setup, buffer, length, transferred);
}

}  // namespace qvl::sim
