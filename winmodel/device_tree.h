// The PnP device tree and device information sets: SetupDi
// enumeration and properties, the configuration manager, device state changes.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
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
  // After an interface path or instance id of Nodes() was changed (a device
  // that enumerated anew): the look-ups by name are made again.
  void PathsChanged() { indexed_ = 0; }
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
  // The interfaces of one class and their devices, as a set of that class
  // holds them at its start: made once per class, shared by its sets, so
  // that a set costs no walk of the tree and a look-up no walk of the set.
  struct ClassList {
    std::vector<std::pair<int, int>> interfaces;  // (node, interface index), in node order
    std::vector<int> devices;                      // nodes, in order of first appearance
    std::vector<int> deviceIndex;                  // node -> its index in `devices`, or -1
    std::vector<int> firstInterface;               // node -> its first entry in `interfaces`, or -1
  };
  struct DevSet {
    plat::Guid cls{};
    std::shared_ptr<const ClassList> list;  // null for a set without interfaces
    std::vector<int> added;                 // devices opened into the set beyond `list`'s
    std::map<int, int> addedIndex;          // node -> its index among all devices
    std::map<int, std::vector<std::uint8_t>> installParams;
  };
  DevSet* Set(plat::DevInfoSet s);
  const Node* NodeOf(const plat::DevInfoData& info) const;
  std::shared_ptr<const ClassList> ListOf(const plat::Guid& cls);
  static const std::vector<std::pair<int, int>>& Interfaces(const DevSet& set);
  static std::size_t DeviceCount(const DevSet& set);
  static int AddToSet(DevSet& set, int node);

  Monitor& monitor_;
  const Windows& windows_;
  std::vector<Node> nodes_;
  std::map<std::string, std::shared_ptr<const ClassList>> classLists_;  // by the class's text
  // Instance ids and interface paths in upper case -> node: built once.
  // Built on the first look-up; the tree's nodes are fixed once described.
  mutable std::unordered_map<std::string, int> nodeOfId_, nodeOfPath_;
  mutable std::size_t indexed_ = 0;  // how many nodes the maps cover
  void IndexNodes() const;
  std::map<plat::DevInfoSet, DevSet> sets_;
  plat::DevInfoSet nextSet_ = 0x5000;
};

}  // namespace qvl::wm
