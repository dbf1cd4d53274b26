// Brenmoor's seam over the HID devices of a simulated PC, with Windows
// semantics, and a journal of what the program opened, closed and read.
#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenmoor/hid_seam.h"
#include "brenmoor/sim/machine.h"

namespace brenmoor::sim {

class SimHid : public HidSeam {
 public:
  explicit SimHid(std::vector<HidDevice> devices);

  // {"events": [...], "exit_code": N}
  void WriteJournal(const std::string& path, std::uint32_t exitCode) const;

  Guid GetHidGuid() override;
  std::uint32_t GetClassDevs(const Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) override;
  void DestroyDeviceInfoList(DevInfoSet set) override;
  std::uint32_t EnumDeviceInterfaces(DevInfoSet set, const Guid& interfaceClass, std::uint32_t index,
                                     InterfaceData& out) override;
  std::uint32_t GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& iface, void* detail,
                                         std::uint32_t detailSize, std::uint32_t& required) override;
  std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, Handle& out) override;
  std::uint32_t CloseHandle(Handle h) override;
  bool GetAttributes(Handle h, HidAttributes& out) override;
  bool GetPreparsedData(Handle h, PreparsedData& out) override;
  std::uint32_t GetCaps(PreparsedData data, HidCaps& out) override;
  void FreePreparsedData(PreparsedData data) override;
  bool GetFeature(Handle h, void* buffer, std::uint32_t length) override;

 private:
  struct Ref {  // one interface: (device, interface) indices
    std::size_t device = 0, iface = 0;
  };
  const HidDevice& DeviceOf(Ref r) const { return devices_[r.device]; }
  const HidInterface& InterfaceOf(Ref r) const { return devices_[r.device].interfaces[r.iface]; }
  const Ref* Opened(Handle h) const;

  std::vector<HidDevice> devices_;
  std::vector<Ref> all_;  // every interface, in enumeration order
  std::map<DevInfoSet, std::vector<Ref>> sets_;
  std::map<Handle, Ref> handles_;
  std::map<PreparsedData, Ref> preparsed_;
  std::uint64_t nextId_ = 0x100;
  nlohmann::json events_ = nlohmann::json::array();
};

}  // namespace brenmoor::sim
