// The PnP device tree and device information sets: SetupDi
// enumeration and properties, the configuration manager, device state changes.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "winmodel/description.h"
#include "winmodel/windows.h"

namespace qvl::wm {

class DeviceTree {
 public:
  DeviceTree(Monitor& monitor, const Windows& windows, std::vector<Node> nodes)
      : monitor_(monitor), windows_(windows), nodes_(std::move(nodes)) {}

  void ListOpen(std::vector<OpenObject>& open) const;

  std::vector<Node>& Nodes() { return nodes_; }
  const std::vector<Node>& Nodes() const { return nodes_; }
  // The node of an instance id (any letter case), or -1.
  int FindNode(const std::string& instanceId) const;
  // The node one of whose interfaces has this path (any letter case), or -1.
  int NodeWithInterface(const std::string& path) const;
  // The node `info` names in the open set `s`, or -1.
  int NodeIn(plat::DevInfoSet s, const plat::DevInfoData& info) const;
  std::size_t OpenSets() const { return sets_.size(); }

  std::uint32_t GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, plat::DevInfoSet& out);
  void DestroyDeviceInfoList(plat::DevInfoSet set) { sets_.erase(set); }
  std::uint32_t EnumDeviceInterfaces(plat::DevInfoSet set, const plat::Guid& interfaceClass, std::uint32_t index,
                                     plat::DevInterfaceData& out, const plat::DevInfoData* device);
  std::uint32_t EnumDeviceInfo(plat::DevInfoSet set, std::uint32_t index, plat::DevInfoData& out);
  std::uint32_t GetDeviceInterfaceDetail(plat::DevInfoSet set, const plat::DevInterfaceData& iface, void* detail,
                                         std::uint32_t detailSize, std::uint32_t* required, plat::DevInfoData* info);
  std::uint32_t GetDeviceInstanceId(plat::DevInfoSet set, const plat::DevInfoData& info, char* buffer,
                                    std::uint32_t size, std::uint32_t* required);
  std::uint32_t GetDeviceRegistryProperty(plat::DevInfoSet set, const plat::DevInfoData& info,
                                          std::uint32_t property, std::uint32_t* type, void* buffer,
                                          std::uint32_t size, std::uint32_t* required);
  std::uint32_t OpenDeviceInfo(plat::DevInfoSet set, const std::string& instanceId, plat::DevInfoData& out);
  std::uint32_t SetClassInstallParams(plat::DevInfoSet set, const plat::DevInfoData& info, const void* params,
                                      std::uint32_t size);
  std::uint32_t ChangeState(plat::DevInfoSet set, const plat::DevInfoData& info);
  std::uint32_t CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst);
  std::uint32_t CmGetParent(std::uint32_t devInst, std::uint32_t& parent);
  std::uint32_t CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size);
  std::uint32_t CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                             std::uint32_t* type, void* buffer, std::uint32_t* size);

 private:
  struct DevSet {
    plat::Guid cls{};
    std::vector<std::pair<int, int>> interfaces;  // (node, interface index)
    std::vector<int> devices;                      // nodes, in order of first appearance
    std::map<int, std::vector<std::uint8_t>> installParams;
  };
  DevSet* Set(plat::DevInfoSet s);
  const Node* NodeOf(const plat::DevInfoData& info) const;
  static int AddToSet(DevSet& set, int node);

  Monitor& monitor_;
  const Windows& windows_;
  std::vector<Node> nodes_;
  std::map<plat::DevInfoSet, DevSet> sets_;
  plat::DevInfoSet nextSet_ = 0x5000;
};

}  // namespace qvl::wm
