// The HID devices: Brenmoor's HID seam as Windows answers it; opens, closes
// and feature reads are events for the monitor.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brenmoor/hid_seam.h"
#include "winmodel/description.h"
#include "winmodel/windows.h"

namespace qvl::wm {

using brenmoor::DevInfoSet;
using brenmoor::HidAttributes;
using brenmoor::HidCaps;
using brenmoor::InterfaceData;
using brenmoor::PreparsedData;

// Where the HID interfaces of a PC the model stands for answer Get Feature
// from: the devices themselves (the native backend asks hidraw).
class FeatureSource {
 public:
  virtual ~FeatureSource() = default;
  // nullopt: the interface is not this source's; else what HidD_GetFeature
  // returns, `buffer` (report ID in byte 0) filled on success.
  virtual std::optional<bool> GetFeature(const std::string& path, std::uint8_t* buffer, std::uint32_t length) = 0;
};

class HidModel {
 public:
  HidModel(Monitor& monitor, const Windows& windows, std::vector<HidDevice> devices);

  void ListOpen(std::vector<OpenObject>& open) const;

  // The calls of Brenmoor's HID seam (brenmoor/hid_seam.h), as Windows answers them.
  brenmoor::Guid GetHidGuid();
  std::uint32_t GetClassDevs(const brenmoor::Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out);
  void DestroyDeviceInfoList(DevInfoSet set);
  std::uint32_t EnumDeviceInterfaces(DevInfoSet set, const brenmoor::Guid& interfaceClass, std::uint32_t index,
                                     InterfaceData& out);
  std::uint32_t GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& iface, void* detail,
                                         std::uint32_t detailSize, std::uint32_t& required);
  std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, brenmoor::Handle& out);
  std::uint32_t CloseHandle(brenmoor::Handle h);
  bool GetAttributes(brenmoor::Handle h, HidAttributes& out);
  bool GetPreparsedData(brenmoor::Handle h, PreparsedData& out);
  std::uint32_t GetCaps(PreparsedData data, HidCaps& out);
  void FreePreparsedData(PreparsedData data);
  bool GetFeature(brenmoor::Handle h, void* buffer, std::uint32_t length);

  const std::vector<HidDevice>& Devices() const { return devices_; }
  // Feature reads go to `source` first (none: the machine file answers).
  void SetFeatureSource(FeatureSource* source) { source_ = source; }

 private:
  struct Ref {  // one interface: (device, interface) indices
    std::size_t device = 0, iface = 0;
  };
  const HidDevice& DeviceOf(Ref r) const { return devices_[r.device]; }
  const HidInterface& InterfaceOf(Ref r) const { return devices_[r.device].interfaces[r.iface]; }
  const Ref* Opened(brenmoor::Handle h) const;

  Monitor& monitor_;
  const Windows& windows_;
  std::vector<HidDevice> devices_;
  std::vector<Ref> all_;  // every interface, in enumeration order
  std::map<DevInfoSet, std::vector<Ref>> sets_;
  std::map<brenmoor::Handle, Ref> handles_;
  std::map<PreparsedData, Ref> preparsed_;
  std::uint64_t nextId_ = 0x100;
  FeatureSource* source_ = nullptr;
};

}  // namespace qvl::wm
