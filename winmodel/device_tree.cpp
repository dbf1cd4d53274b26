// The PnP device tree and device information sets, with the size-query
// conventions of Windows.
#include "winmodel/device_tree.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "winmodel/text.h"

namespace qvl::wm {

using plat::DevInfoData;
using plat::DevInfoSet;

namespace {

constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;

// REG_MULTI_SZ in UTF-16LE, as the W functions return it.
std::vector<std::uint8_t> MultiSz(const std::vector<std::wstring>& strings) {
  std::vector<std::uint8_t> out;
  auto put = [&out](unsigned c) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
  };
  for (const auto& s : strings) {
    for (wchar_t c : s) put(static_cast<unsigned>(c));
    put(0);
  }
  put(0);
  return out;
}

std::vector<std::uint8_t> MultiSzAnsi(const std::vector<std::wstring>& strings) {
  std::vector<std::uint8_t> out;
  for (const auto& s : strings) {
    for (wchar_t c : s) out.push_back(static_cast<unsigned long>(c) <= 0xFF ? static_cast<std::uint8_t>(c) : '?');
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> DwordBytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

void DeviceTree::ListOpen(std::vector<OpenObject>& open) const {
  for (const auto& [s, set] : sets_) {
    (void)s;
    open.push_back({"devinfo-set", plat::FormatGuid(set.cls)});
  }
}

namespace {

// Device names compare as strcasecmp does: ASCII letters alike in either case.
std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

void DeviceTree::IndexNodes() const {
  if (indexed_ == nodes_.size() && indexed_ != 0) return;
  nodeOfId_.clear();
  nodeOfPath_.clear();
  // The first node of an id or path wins, as a walk in node order finds it.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    nodeOfId_.emplace(AsciiUpper(nodes_[i].instanceId), static_cast<int>(i));
    for (const auto& itf : nodes_[i].interfaces) nodeOfPath_.emplace(AsciiUpper(itf.path), static_cast<int>(i));
  }
  indexed_ = nodes_.size();
}

int DeviceTree::FindNode(const std::string& instanceId) const {
  IndexNodes();
  const auto it = nodeOfId_.find(AsciiUpper(instanceId));
  return it == nodeOfId_.end() ? -1 : it->second;
}

int DeviceTree::NodeWithInterface(const std::string& path) const {
  IndexNodes();
  const auto it = nodeOfPath_.find(AsciiUpper(path));
  return it == nodeOfPath_.end() ? -1 : it->second;
}

DeviceTree::DevSet* DeviceTree::Set(DevInfoSet s) {
  auto it = sets_.find(s);
  return it == sets_.end() ? nullptr : &it->second;
}

const Node* DeviceTree::NodeOf(const DevInfoData& info) const {
  if (info.devInst == 0 || info.devInst > nodes_.size()) return nullptr;
  return &nodes_[info.devInst - 1];
}

int DeviceTree::NodeIn(DevInfoSet s, const DevInfoData& info) const {
  return sets_.count(s) && NodeOf(info) ? static_cast<int>(info.devInst - 1) : -1;
}

std::shared_ptr<const DeviceTree::ClassList> DeviceTree::ListOf(const plat::Guid& cls) {
  auto& known = classLists_[plat::FormatGuid(cls)];
  if (known && known->deviceIndex.size() == nodes_.size()) return known;
  auto list = std::make_shared<ClassList>();
  list->deviceIndex.assign(nodes_.size(), -1);
  list->firstInterface.assign(nodes_.size(), -1);
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    for (std::size_t k = 0; k < nodes_[i].interfaces.size(); ++k) {
      if (nodes_[i].interfaces[k].cls != cls) continue;
      if (list->firstInterface[i] < 0) {
        list->firstInterface[i] = static_cast<int>(list->interfaces.size());
        list->deviceIndex[i] = static_cast<int>(list->devices.size());
        list->devices.push_back(static_cast<int>(i));
      }
      list->interfaces.emplace_back(static_cast<int>(i), static_cast<int>(k));
    }
  known = std::move(list);
  return known;
}

const std::vector<std::pair<int, int>>& DeviceTree::Interfaces(const DevSet& set) {
  static const std::vector<std::pair<int, int>> kNone;
  return set.list ? set.list->interfaces : kNone;
}

std::size_t DeviceTree::DeviceCount(const DevSet& set) {
  return (set.list ? set.list->devices.size() : 0) + set.added.size();
}

int DeviceTree::AddToSet(DevSet& set, int node) {
  if (set.list && set.list->deviceIndex[static_cast<std::size_t>(node)] >= 0)
    return set.list->deviceIndex[static_cast<std::size_t>(node)];
  if (const auto it = set.addedIndex.find(node); it != set.addedIndex.end()) return it->second;
  const int index = static_cast<int>(DeviceCount(set));
  set.added.push_back(node);
  set.addedIndex.emplace(node, index);
  return index;
}

std::uint32_t DeviceTree::GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) {
  out = plat::kInvalidDevInfoSet;
  std::uint32_t err;
  if (monitor_.Fails("GetClassDevs", err)) return err;
  DevSet set;
  set.cls = interfaceClass;
  if (flags & plat::kDigcfDeviceInterface) set.list = ListOf(interfaceClass);
  out = nextSet_++;
  sets_.emplace(out, std::move(set));
  return 0;
}

std::uint32_t DeviceTree::EnumDeviceInterfaces(DevInfoSet s, const plat::Guid& interfaceClass, std::uint32_t index,
                                               plat::DevInterfaceData& out, const DevInfoData* device) {
  std::uint32_t err;
  if (monitor_.Fails("EnumDeviceInterfaces", err)) return err;
  DevSet* set = Set(s);
  if (!set) return win::kErrorInvalidHandle;
  // The set holds the interfaces of its own class only, a device's in a row.
  const auto& interfaces = Interfaces(*set);
  if (interfaceClass != set->cls || interfaces.empty()) return win::kErrorNoMoreItems;
  std::size_t i = index;
  if (device) {
    const std::uint32_t devInst = device->devInst;
    const int first = devInst == 0 || devInst > nodes_.size() ? -1 : set->list->firstInterface[devInst - 1];
    if (first < 0) return win::kErrorNoMoreItems;
    i = static_cast<std::size_t>(first) + index;
    if (i >= interfaces.size() || static_cast<std::uint32_t>(interfaces[i].first + 1) != devInst)
      return win::kErrorNoMoreItems;
  }
  if (i >= interfaces.size()) return win::kErrorNoMoreItems;
  out.interfaceClassGuid = interfaceClass;
  out.flags = 1;  // SPINT_ACTIVE
  out.reserved = i;
  return 0;
}

std::uint32_t DeviceTree::EnumDeviceInfo(DevInfoSet s, std::uint32_t index, DevInfoData& out) {
  std::uint32_t err;
  if (monitor_.Fails("EnumDeviceInfo", err)) return err;
  DevSet* set = Set(s);
  if (!set) return win::kErrorInvalidHandle;
  if (index >= DeviceCount(*set)) return win::kErrorNoMoreItems;
  const std::size_t listed = set->list ? set->list->devices.size() : 0;
  out.devInst = static_cast<std::uint32_t>((index < listed ? set->list->devices[index] : set->added[index - listed]) + 1);
  out.reserved = index;
  return 0;
}

std::uint32_t DeviceTree::GetDeviceInterfaceDetail(DevInfoSet s, const plat::DevInterfaceData& iface, void* detail,
                                                   std::uint32_t detailSize, std::uint32_t* required,
                                                   DevInfoData* info) {
  std::uint32_t err;
  if (monitor_.Fails("GetDeviceInterfaceDetail", err)) return err;
  DevSet* set = Set(s);
  if (!set || iface.reserved >= Interfaces(*set).size()) return win::kErrorInvalidParameter;
  const auto& [node, k] = Interfaces(*set)[iface.reserved];
  const std::string& path = nodes_[node].interfaces[k].path;
  const std::uint32_t need = static_cast<std::uint32_t>(4 + path.size() + 1);
  if (required) *required = need;
  // A size without a record is refused as an invalid buffer, not answered.
  if (!detail) return detailSize ? kErrorInvalidUserBuffer : win::kErrorInsufficientBuffer;
  if (detailSize < need) return win::kErrorInsufficientBuffer;
  auto* bytes = static_cast<std::uint8_t*>(detail);
  // The record's cbSize is what the caller's backend sets, the record's size in
  // a program of its bitness; Windows checks it and leaves it.
  const std::uint32_t cb = windows_.Wow64() || sizeof(void*) == 4 ? 5 : 8;
  std::memcpy(bytes, &cb, 4);
  std::memcpy(bytes + 4, path.c_str(), path.size() + 1);
  if (info) {
    info->devInst = static_cast<std::uint32_t>(node + 1);
    info->reserved = static_cast<std::uint64_t>(AddToSet(*set, node));
  }
  return 0;
}

std::uint32_t DeviceTree::GetDeviceInstanceId(DevInfoSet s, const DevInfoData& info, char* buffer,
                                              std::uint32_t size, std::uint32_t* required) {
  std::uint32_t err;
  if (monitor_.Fails("GetDeviceInstanceId", err)) return err;
  const Node* n = Set(s) ? NodeOf(info) : nullptr;
  if (!n) return win::kErrorInvalidParameter;
  const auto need = static_cast<std::uint32_t>(n->instanceId.size() + 1);
  if (required) *required = need;
  if (!buffer || size < need) return win::kErrorInsufficientBuffer;
  std::memcpy(buffer, n->instanceId.c_str(), need);
  return 0;
}

std::uint32_t DeviceTree::GetDeviceRegistryProperty(DevInfoSet s, const DevInfoData& info, std::uint32_t property,
                                                    std::uint32_t* type, void* buffer, std::uint32_t size,
                                                    std::uint32_t* required) {
  std::uint32_t err;
  if (monitor_.Fails("GetDeviceRegistryProperty", err)) return err;
  const Node* n = Set(s) ? NodeOf(info) : nullptr;
  if (!n) return win::kErrorInvalidParameter;
  std::vector<std::uint8_t> data;
  std::uint32_t t = 0;
  if (property == plat::kSpdrpLocationPaths && n->locationPaths) {
    data = MultiSz(*n->locationPaths);
    t = win::kRegMultiSz;
  } else if (property == plat::kSpdrpAddress && n->address) {
    data = DwordBytes(*n->address);
    t = win::kRegDword;
  } else {
    return win::kErrorInvalidData;  // what Windows says of a property the device does not have
  }
  if (required) *required = static_cast<std::uint32_t>(data.size());
  if (type) *type = t;
  if (!buffer || size < data.size()) return win::kErrorInsufficientBuffer;
  std::memcpy(buffer, data.data(), data.size());
  return 0;
}

std::uint32_t DeviceTree::OpenDeviceInfo(DevInfoSet s, const std::string& instanceId, DevInfoData& out) {
  std::uint32_t err;
  if (monitor_.Fails("OpenDeviceInfo", err)) return err;
  DevSet* set = Set(s);
  if (!set) return win::kErrorInvalidHandle;
  int node = FindNode(instanceId);
  if (node < 0) return win::kErrorNoSuchDevinst;
  out.devInst = static_cast<std::uint32_t>(node + 1);
  out.reserved = static_cast<std::uint64_t>(AddToSet(*set, node));
  return 0;
}

std::uint32_t DeviceTree::SetClassInstallParams(DevInfoSet s, const DevInfoData& info, const void* params,
                                                std::uint32_t size) {
  std::uint32_t err;
  if (monitor_.Fails("SetClassInstallParams", err)) return err;
  if (windows_.Wow64()) return win::kErrorInWow64;  // refused to 32-bit programs on 64-bit Windows
  DevSet* set = Set(s);
  if (!set || !NodeOf(info) || !params || size != 20) return win::kErrorInvalidParameter;
  const auto* p = static_cast<const std::uint8_t*>(params);
  set->installParams[static_cast<int>(info.devInst - 1)].assign(p, p + size);
  return 0;
}

std::uint32_t DeviceTree::ChangeState(DevInfoSet s, const DevInfoData& info) {
  std::uint32_t err;
  if (monitor_.Fails("ChangeState", err)) return err;
  if (windows_.Wow64()) return win::kErrorInWow64;  // refused to 32-bit programs on 64-bit Windows
  DevSet* set = Set(s);
  if (!set || !NodeOf(info)) return win::kErrorInvalidParameter;
  const int node = static_cast<int>(info.devInst - 1);
  auto it = set->installParams.find(node);
  if (it == set->installParams.end()) return win::kErrorInvalidParameter;
  std::uint32_t header[2], stateChange, scope, profile;
  std::memcpy(header, it->second.data(), 8);
  std::memcpy(&stateChange, it->second.data() + 8, 4);
  std::memcpy(&scope, it->second.data() + 12, 4);
  std::memcpy(&profile, it->second.data() + 16, 4);
  if (header[0] != 8 || header[1] != 0x12 || (stateChange != 1 && stateChange != 2)) return win::kErrorInvalidParameter;
  nodes_[node].enabled = stateChange == 1;
  monitor_.Record([&] {
    return Event(stateChange == 1 ? "device-enable" : "device-disable")
        .With("device", nodes_[node].instanceId)
        .With("scope", scope);
  });
  return 0;
}

std::uint32_t DeviceTree::CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) {
  std::uint32_t err;
  if (monitor_.Fails("CmLocateDevNode", err)) return err;
  int node = FindNode(instanceId);
  if (node < 0) return win::kCrNoSuchDevnode;
  devInst = static_cast<std::uint32_t>(node + 1);
  return win::kCrSuccess;
}

std::uint32_t DeviceTree::CmGetParent(std::uint32_t devInst, std::uint32_t& parent) {
  std::uint32_t err;
  if (monitor_.Fails("CmGetParent", err)) return err;
  if (devInst == 0 || devInst > nodes_.size()) return win::kCrInvalidDevnode;
  const int p = nodes_[devInst - 1].parent;
  if (p < 0) return win::kCrNoSuchDevnode;
  parent = static_cast<std::uint32_t>(p + 1);
  return win::kCrSuccess;
}

std::uint32_t DeviceTree::CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) {
  std::uint32_t err;
  if (monitor_.Fails("CmGetDeviceId", err)) return err;
  if (devInst == 0 || devInst > nodes_.size()) return win::kCrInvalidDevnode;
  const std::string& id = nodes_[devInst - 1].instanceId;
  if (!buffer || size < id.size() + 1) {
    // As much of the id as fits, without a terminator.
    if (buffer) std::memcpy(buffer, id.data(), std::min<std::size_t>(size, id.size()));
    return win::kCrBufferSmall;
  }
  std::memcpy(buffer, id.c_str(), id.size() + 1);
  return win::kCrSuccess;
}

std::uint32_t DeviceTree::CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                                       std::uint32_t* type, void* buffer, std::uint32_t* size) {
  std::uint32_t err;
  if (monitor_.Fails("CmGetDevNodeRegistryProperty", err)) return err;
  if (devInst == 0 || devInst > nodes_.size()) return win::kCrInvalidDevnode;
  const Node& n = nodes_[devInst - 1];
  std::vector<std::uint8_t> data;
  std::uint32_t t = 0;
  if (property == plat::kCmDrpLocationPaths && n.locationPaths) {
    data = wide ? MultiSz(*n.locationPaths) : MultiSzAnsi(*n.locationPaths);
    t = win::kRegMultiSz;
  } else if (property == plat::kCmDrpAddress && n.address) {
    data = DwordBytes(*n.address);
    t = win::kRegDword;
  } else {
    return win::kCrNoSuchValue;
  }
  if (type) *type = t;
  const auto need = static_cast<std::uint32_t>(data.size());
  if (!size) return win::kCrInvalidData;
  if (!buffer || *size < need) {
    *size = need;
    return win::kCrBufferSmall;
  }
  std::memcpy(buffer, data.data(), need);
  *size = need;
  return win::kCrSuccess;
}

}  // namespace qvl::wm
