// The HID devices ("hid", hid_load.cpp): Brenmoor's HID seam as Windows answers
// it, each call through the fault hook; opens, closes and feature reads are journaled.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brenmoor/hid_seam.h"
#include "simpc/faults.h"
#include "simpc/windows.h"

namespace qvl::sim {

using brenmoor::DevInfoSet;
using brenmoor::HidAttributes;
using brenmoor::HidCaps;
using brenmoor::InterfaceData;
using brenmoor::PreparsedData;

// One HID interface: a top-level collection of a device, and how it behaves.
struct HidInterface {
  std::string path;
  std::uint16_t usagePage = 0, usage = 0;
  std::uint16_t inputReportLength = 0, outputReportLength = 0, featureReportLength = 0;
  std::vector<std::uint8_t> feature;  // the device's answer to Get Feature, report ID first
  std::uint32_t detailError = 0;      // SetupDiGetDeviceInterfaceDetailW fails with it
  std::uint32_t openError = 0;        // every CreateFileW of the path fails with it
  bool heldExclusively = false;       // another process holds it: opens asking for access fail
  bool accessDenied = false;          // the user has no rights to it: opens asking for access fail
  bool attributesFail = false;
  bool preparsedDataFail = false;
  bool featureFail = false;
};

struct HidDevice {
  std::uint16_t vendorId = 0, productId = 0;
  std::vector<HidInterface> interfaces;
};

// The "hid" section of a machine (hid_load.cpp); none without it.
std::vector<HidDevice> ReadHidDevices(const Reader& machine);

// Where a live PC's HID interfaces answer Get Feature from: the devices
// themselves (the Linux backend asks hidraw).
class FeatureSource {
 public:
  virtual ~FeatureSource() = default;
  // nullopt: the interface is not this source's; else what HidD_GetFeature
  // returns, `buffer` (report ID in byte 0) filled on success.
  virtual std::optional<bool> GetFeature(const std::string& path, std::uint8_t* buffer, std::uint32_t length) = 0;
};

class HidModel : public Component {
 public:
  HidModel(Journal& journal, FaultHook& faults, const Windows& windows)
      : journal_(journal), faults_(faults), windows_(windows) {}

  std::vector<const char*> Sections() const override { return {"hid"}; }
  void Load(const Reader& machine) override;
  void ListOpen(json& open) const override;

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

  Journal& journal_;
  FaultHook& faults_;
  const Windows& windows_;
  std::vector<HidDevice> devices_;
  std::vector<Ref> all_;  // every interface, in enumeration order
  std::map<DevInfoSet, std::vector<Ref>> sets_;
  std::map<brenmoor::Handle, Ref> handles_;
  std::map<PreparsedData, Ref> preparsed_;
  std::uint64_t nextId_ = 0x100;
  FeatureSource* source_ = nullptr;
};

}  // namespace qvl::sim
