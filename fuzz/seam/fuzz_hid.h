// Brenmoor's HID seam in the fuzz build: the device set, the detail records,
// attributes, capabilities and feature reports all come from the fuzz data.
#pragma once
#include <cstddef>
#include <set>

#include "brenmoor/hid_seam.h"

namespace qvl::fuzz {

class FuzzHid : public brenmoor::HidSeam {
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

  // Handles, sets and preparsed data not given back.
  std::size_t Open() const { return open_.size(); }

 private:
  std::uint64_t New();
  std::set<std::uint64_t> open_;
  std::uint64_t next_ = 0x100;
};

}  // namespace qvl::fuzz
