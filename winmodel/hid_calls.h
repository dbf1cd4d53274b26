// Brenmoor's HID seam served by the Windows model's HID part: each call goes
// to the part of whichever model the owner names.
#pragma once
#include "brenmoor/hid_seam.h"
#include "winmodel/hid_model.h"

namespace qvl::wm {

class HidCalls : public brenmoor::HidSeam {
 public:
  brenmoor::Guid GetHidGuid() override;
  std::uint32_t GetClassDevs(const brenmoor::Guid& interfaceClass, std::uint32_t flags,
                             brenmoor::DevInfoSet& out) override;
  void DestroyDeviceInfoList(brenmoor::DevInfoSet set) override;
  std::uint32_t EnumDeviceInterfaces(brenmoor::DevInfoSet set, const brenmoor::Guid& interfaceClass,
                                     std::uint32_t index, brenmoor::InterfaceData& out) override;
  std::uint32_t GetDeviceInterfaceDetail(brenmoor::DevInfoSet set, const brenmoor::InterfaceData& iface,
                                         void* detail, std::uint32_t detailSize, std::uint32_t& required) override;
  std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, brenmoor::Handle& out) override;
  std::uint32_t CloseHandle(brenmoor::Handle h) override;
  bool GetAttributes(brenmoor::Handle h, brenmoor::HidAttributes& out) override;
  bool GetPreparsedData(brenmoor::Handle h, brenmoor::PreparsedData& out) override;
  std::uint32_t GetCaps(brenmoor::PreparsedData data, brenmoor::HidCaps& out) override;
  void FreePreparsedData(brenmoor::PreparsedData data) override;
  bool GetFeature(brenmoor::Handle h, void* buffer, std::uint32_t length) override;

 protected:
  virtual HidModel& Current() = 0;
};

}  // namespace qvl::wm
