#include "pd/isp_ctrl.h"

#include "access/isp.h"

namespace qvl {

IspCtrl::~IspCtrl() = default;

void IspCtrl::SetCallback(const ProgressCallback* callback) { CallbackProgress::SetCallback(callback); }

std::uint32_t IspCtrl::UpdateFirmware(DeviceEntry*) { return kStatusNotSupported; }
std::uint32_t IspCtrl::GetFwVersion(DeviceEntry*, FwVersionRecord&) { return kStatusNotSupported; }
std::uint32_t IspCtrl::DumpFlash(DeviceEntry*, std::vector<std::uint8_t>&) { return kStatusNotSupported; }
std::uint32_t IspCtrl::EraseFlash(DeviceEntry*) { return kStatusNotSupported; }
std::uint32_t IspCtrl::Program(DeviceEntry*, ImageBuffer& first, ImageBuffer& second) {
  first.reset();
  second.reset();
  return kStatusNotSupported;
}
std::uint32_t IspCtrl::Isp(DeviceEntry*) { return kStatusNotSupported; }
std::uint32_t IspCtrl::Reset(DeviceEntry*) { return kStatusNotSupported; }

}  // namespace qvl
