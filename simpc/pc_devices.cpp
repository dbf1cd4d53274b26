// Device setup, configuration manager and device registry keys of the
// simulated PC, with the size-query conventions of Windows.
#include <algorithm>
#include <cstring>

#include "simpc/pc.h"

namespace qvl::sim {

using plat::DevInfoData;
using plat::DevInfoSet;
using plat::Handle;

namespace {

// REG_MULTI_SZ in UTF-16LE, as the W functions return it.
std::vector<std::uint8_t> MultiSz(const std::vector<std::wstring>& strings) {
  // Each string is followed by one zero character and the whole list by one more. The single
  // string "AB" gives 41 00 42 00 00 00 00 00, 8 bytes; an empty list gives only the closing zero,
  // 2 bytes.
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

// The single-byte form of MultiSz, with the same terminators. A character above 0xFF has no single
// byte here and becomes '?'. The single string "AB" gives 41 42 00 00, 4 bytes.
std::vector<std::uint8_t> MultiSzAnsi(const std::vector<std::wstring>& strings) {
  std::vector<std::uint8_t> out;
  for (const auto& s : strings) {
    for (wchar_t c : s) out.push_back(static_cast<unsigned long>(c) <= 0xFF ? static_cast<std::uint8_t>(c) : '?');
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// Builds the bytes by shifting, low byte first, so the order does not depend on the host:
// 0x12345678 gives 78 56 34 12.
std::vector<std::uint8_t> Dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

// Points at the stored set itself, so callers can add devices and install parameters to it. Null
// for a set never handed out or already destroyed; callers must test for that.
Pc::DevSet* Pc::Set(DevInfoSet s) {
  auto it = sets_.find(s);
  return it == sets_.end() ? nullptr : &it->second;
}

// A devInst is the node's index plus one, which leaves 0 free to mean no device: devInst 3 is
// nodes_[2]. Null for 0 and for anything past the last node. Every place that hands out a devInst
// has to keep this offset.
const Node* Pc::NodeOf(const DevInfoData& info) const {
  if (info.devInst == 0 || info.devInst > nodes_.size()) return nullptr;
  return &nodes_[info.devInst - 1];
}

// Returns the node's position in the set, adding it only if it is not there yet. A device reached
// by several routes is therefore listed once by EnumDeviceInfo and keeps its position.
int Pc::AddToSet(DevSet& set, int node) {
  auto it = std::find(set.devices.begin(), set.devices.end(), node);
  if (it != set.devices.end()) return static_cast<int>(it - set.devices.begin());
  set.devices.push_back(node);
  return static_cast<int>(set.devices.size() - 1);
}

// Takes a snapshot of the matching interfaces under a new set number. Finding none is still a
// success: the set exists and enumerating it ends at once. The invalid value is written before the
// fault check, so a failed call never leaves an old set in out.
std::uint32_t Pc::GetClassDevs(const plat::Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) {
  out = plat::kInvalidDevInfoSet;
  std::uint32_t err;
  if (Fault("GetClassDevs", err)) return err;
  DevSet set;
  set.cls = interfaceClass;
  // Without the interface flag the set starts empty; OpenDeviceInfo can then add devices to it by
  // instance ID.
  if (flags & plat::kDigcfDeviceInterface) {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      for (std::size_t k = 0; k < nodes_[i].interfaces.size(); ++k)
        if (nodes_[i].interfaces[k].cls == interfaceClass) {
          // Interfaces are kept as pairs of node index and interface index. A node with two
          // matching interfaces gets two pairs here but one entry among the devices.
          set.interfaces.emplace_back(static_cast<int>(i), static_cast<int>(k));
          AddToSet(set, static_cast<int>(i));
        }
  }
  out = nextSet_++;
  sets_.emplace(out, std::move(set));
  return 0;
}

// Erasing an unknown set does nothing. The set's devices and stored install parameters go with it,
// while the nodes themselves stay.
void Pc::DestroyDeviceInfoList(DevInfoSet set) { sets_.erase(set); }

std::uint32_t Pc::EnumDeviceInterfaces(DevInfoSet s, const plat::Guid& interfaceClass, std::uint32_t index,
                                       plat::DevInterfaceData& out, const DevInfoData* device) {
  std::uint32_t err;
  if (Fault("EnumDeviceInterfaces", err)) return err;
  DevSet* set = Set(s);
  if (!set) return win::kErrorInvalidHandle;
  std::uint32_t seen = 0;
  // The index counts only entries that pass both filters. With pairs for nodes 0, 2 and 2, device
  // devInst 3 and index 1, the first pair is skipped, the second counts as 0 and the third is
  // returned.
  for (std::size_t i = 0; i < set->interfaces.size(); ++i) {
    const auto& [node, k] = set->interfaces[i];
    if (nodes_[node].interfaces[k].cls != interfaceClass) continue;
    if (device && static_cast<std::uint32_t>(node + 1) != device->devInst) continue;
    if (seen++ == index) {
      out.interfaceClassGuid = interfaceClass;
      out.flags = 1;  // SPINT_ACTIVE
      // Keeps the position in the unfiltered list, not the caller's index, because
      // GetDeviceInterfaceDetail looks the pair up by it without knowing which filters were used.
      out.reserved = i;
      return 0;
    }
  }
  return win::kErrorNoMoreItems;
}

// Lists the devices in the order they joined the set, whether through GetClassDevs, OpenDeviceInfo
// or GetDeviceInterfaceDetail.
std::uint32_t Pc::EnumDeviceInfo(DevInfoSet s, std::uint32_t index, DevInfoData& out) {
  std::uint32_t err;
  if (Fault("EnumDeviceInfo", err)) return err;
  DevSet* set = Set(s);
  if (!set) return win::kErrorInvalidHandle;
  if (index >= set->devices.size()) return win::kErrorNoMoreItems;
  out.devInst = static_cast<std::uint32_t>(set->devices[index] + 1);
  out.reserved = index;
  return 0;
}

std::uint32_t Pc::GetDeviceInterfaceDetail(DevInfoSet s, const plat::DevInterfaceData& iface, void* detail,
                                           std::uint32_t detailSize, std::uint32_t* required, DevInfoData* info) {
  std::uint32_t err;
  if (Fault("GetDeviceInterfaceDetail", err)) return err;
  DevSet* set = Set(s);
  // The position is only meaningful in the set that was enumerated; one beyond this set's list is
  // refused before it is used as an index.
  if (!set || iface.reserved >= set->interfaces.size()) return win::kErrorInvalidParameter;
  const auto& [node, k] = set->interfaces[iface.reserved];
  const std::string& path = nodes_[node].interfaces[k].path;
  // Four bytes for the size field, then the path and its terminator: a path of 10 characters needs
  // 15 bytes.
  const std::uint32_t need = static_cast<std::uint32_t>(4 + path.size() + 1);
  // Reported before the buffer is judged, so a first call with no buffer learns the size even
  // though it returns the insufficient buffer error.
  if (required) *required = need;
  if (!detail || detailSize < need) return win::kErrorInsufficientBuffer;
  auto* bytes = static_cast<std::uint8_t*>(detail);
  const std::uint32_t cb = 5;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) of the 32-bit product
  std::memcpy(bytes, &cb, 4);
  std::memcpy(bytes + 4, path.c_str(), path.size() + 1);
  // The device is filled in only on success, not by a size query. It can then be passed on to the
  // calls that take a DevInfoData.
  if (info) {
    info->devInst = static_cast<std::uint32_t>(node + 1);
    info->reserved = static_cast<std::uint64_t>(AddToSet(*set, node));
  }
  return 0;
}

std::uint32_t Pc::GetDeviceInstanceId(DevInfoSet s, const DevInfoData& info, char* buffer, std::uint32_t size,
                                      std::uint32_t* required) {
  std::uint32_t err;
  if (Fault("GetDeviceInstanceId", err)) return err;
  // The set must exist, but the device is looked up among all nodes; whether it belongs to this
  // set is not checked.
  const Node* n = Set(s) ? NodeOf(info) : nullptr;
  if (!n) return win::kErrorInvalidParameter;
  // The size includes the terminator, and it is reported even when the buffer is missing or too
  // small.
  const auto need = static_cast<std::uint32_t>(n->instanceId.size() + 1);
  if (required) *required = need;
  if (!buffer || size < need) return win::kErrorInsufficientBuffer;
  std::memcpy(buffer, n->instanceId.c_str(), need);
  return 0;
}

std::uint32_t Pc::GetDeviceRegistryProperty(DevInfoSet s, const DevInfoData& info, std::uint32_t property,
                                            std::uint32_t* type, void* buffer, std::uint32_t size,
                                            std::uint32_t* required) {
  std::uint32_t err;
  if (Fault("GetDeviceRegistryProperty", err)) return err;
  const Node* n = Set(s) ? NodeOf(info) : nullptr;
  if (!n) return win::kErrorInvalidParameter;
  std::vector<std::uint8_t> data;
  std::uint32_t t = 0;
  // A property counts only if the node has a value for it. The location paths are UTF-16 here in
  // every case; CmGetDevNodeRegistryProperty lets its caller choose.
  if (property == plat::kSpdrpLocationPaths && n->locationPaths) {
    data = MultiSz(*n->locationPaths);
    t = win::kRegMultiSz;
  } else if (property == plat::kSpdrpAddress && n->address) {
    data = Dword(*n->address);
    t = win::kRegDword;
  } else {
    return win::kErrorInvalidData;  // what Windows says of a property the device does not have
  }
  // Size and type are both given before the buffer check, so a size query also tells the caller
  // how to read the data.
  if (required) *required = static_cast<std::uint32_t>(data.size());
  if (type) *type = t;
  if (!buffer || size < data.size()) return win::kErrorInsufficientBuffer;
  std::memcpy(buffer, data.data(), data.size());
  return 0;
}

// Adds the device to an existing set by its instance ID. Opening it again yields the same position
// instead of a second entry.
std::uint32_t Pc::OpenDeviceInfo(DevInfoSet s, const std::string& instanceId, DevInfoData& out) {
  std::uint32_t err;
  if (Fault("OpenDeviceInfo", err)) return err;
  DevSet* set = Set(s);
  if (!set) return win::kErrorInvalidHandle;
  int node = FindNode(instanceId);
  if (node < 0) return win::kErrorNoSuchDevinst;
  out.devInst = static_cast<std::uint32_t>(node + 1);
  out.reserved = static_cast<std::uint64_t>(AddToSet(*set, node));
  return 0;
}

std::uint32_t Pc::OpenDevRegKey(DevInfoSet s, const DevInfoData& info, std::uint32_t scope, std::uint32_t profile,
                                std::uint32_t keyType, std::uint32_t access, Handle& key) {
  (void)scope, (void)profile;
  key = plat::kInvalidHandle;
  std::uint32_t err;
  if (Fault("OpenDevRegKey", err)) return err;
  const Node* n = Set(s) ? NodeOf(info) : nullptr;
  if (!n || keyType != plat::kDiregDev) return win::kErrorInvalidParameter;
  // The handle remembers the node and the access asked for. RegQueryValue and RegSetValue check
  // that access on each call, so a key opened with too few rights fails there and not here.
  HandleObject obj{HandleObject::kRegKey};
  obj.what = n->instanceId;
  obj.node = static_cast<int>(info.devInst - 1);
  obj.access = access;
  key = AddHandle(std::move(obj));
  return 0;
}

std::uint32_t Pc::SetClassInstallParams(DevInfoSet s, const DevInfoData& info, const void* params,
                                        std::uint32_t size) {
  std::uint32_t err;
  if (Fault("SetClassInstallParams", err)) return err;
  if (wow64_) return win::kErrorInWow64;  // refused to 32-bit programs on 64-bit Windows
  DevSet* set = Set(s);
  // Exactly 20 bytes are taken, since ChangeState later reads five 32-bit values from the stored
  // copy without checking its length again.
  if (!set || !NodeOf(info) || !params || size != 20) return win::kErrorInvalidParameter;
  const auto* p = static_cast<const std::uint8_t*>(params);
  // Stored per set and per device, replacing what was set before. ChangeState must be called with
  // the same set and device to find it.
  set->installParams[static_cast<int>(info.devInst - 1)].assign(p, p + size);
  return 0;
}

// Carries out the request that SetClassInstallParams stored; without one it fails. The request is
// not removed afterwards, so a second call applies it again.
std::uint32_t Pc::ChangeState(DevInfoSet s, const DevInfoData& info) {
  std::uint32_t err;
  if (Fault("ChangeState", err)) return err;
  if (wow64_) return win::kErrorInWow64;  // refused to 32-bit programs on 64-bit Windows
  DevSet* set = Set(s);
  if (!set || !NodeOf(info)) return win::kErrorInvalidParameter;
  const int node = static_cast<int>(info.devInst - 1);
  auto it = set->installParams.find(node);
  if (it == set->installParams.end()) return win::kErrorInvalidParameter;
  // Layout of the stored bytes: two header values at 0 and 4, the state change at 8, the scope at
  // 12 and the profile at 16. They are copied out because a byte buffer promises no alignment.
  std::uint32_t header[2], stateChange, scope, profile;
  std::memcpy(header, it->second.data(), 8);
  std::memcpy(&stateChange, it->second.data() + 8, 4);
  std::memcpy(&scope, it->second.data() + 12, 4);
  std::memcpy(&profile, it->second.data() + 16, 4);
  // Everything is checked before the node changes, so a refused request leaves both the device and
  // the journal untouched. A state change of 1 enables, 2 disables.
  if (header[0] != 8 || header[1] != 0x12 || (stateChange != 1 && stateChange != 2)) return win::kErrorInvalidParameter;
  nodes_[node].enabled = stateChange == 1;
  Record({{"ev", stateChange == 1 ? "device-enable" : "device-disable"},
          {"device", nodes_[node].instanceId},
          {"scope", scope}});
  return 0;
}

std::uint32_t Pc::RegQueryValue(Handle key, const std::string& name, std::uint32_t* type, void* data,
                                std::uint32_t* size) {
  std::uint32_t err;
  if (Fault("RegQueryValue", err)) return err;
  HandleObject* o = Object(key);
  if (!o || o->kind != HandleObject::kRegKey) return win::kErrorInvalidHandle;
  if ((o->access & plat::kKeyQueryValue) == 0) return win::kErrorAccessDenied;
  const auto& reg = nodes_[o->node].registry;
  // Value names are compared without regard to case, as in the Windows registry.
  auto it = std::find_if(reg.begin(), reg.end(),
                         [&](const auto& kv) { return strcasecmp(kv.first.c_str(), name.c_str()) == 0; });
  if (it == reg.end()) return win::kErrorFileNotFound;
  if (type) *type = it->second.type;
  const auto need = static_cast<std::uint32_t>(it->second.data.size());
  // Without a data buffer this is a size query and succeeds, unlike the device property calls,
  // which report a small buffer. With a buffer that is too small, the needed size is still stored
  // and nothing is copied.
  if (data) {
    if (!size || *size < need) {
      if (size) *size = need;
      return 234;  // ERROR_MORE_DATA
    }
    std::memcpy(data, it->second.data.data(), need);
  }
  if (size) *size = need;
  return 0;
}

std::uint32_t Pc::RegSetValue(Handle key, const std::string& name, std::uint32_t type, const void* data,
                              std::uint32_t size) {
  std::uint32_t err;
  if (Fault("RegSetValue", err)) return err;
  HandleObject* o = Object(key);
  if (!o || o->kind != HandleObject::kRegKey) return win::kErrorInvalidHandle;
  // A key opened for reading only is not written through.
  if ((o->access & plat::kKeySetValue) == 0) return win::kErrorAccessDenied;
  auto& reg = nodes_[o->node].registry;
  auto it = std::find_if(reg.begin(), reg.end(),
                         [&](const auto& kv) { return strcasecmp(kv.first.c_str(), name.c_str()) == 0; });
  // A value that exists under another spelling is overwritten and keeps its first spelling; only a
  // new name adds an entry. The value belongs to the node, so it outlives the key handle.
  RegValue& v = it == reg.end() ? reg[name] : it->second;
  v.type = type;
  const auto* p = static_cast<const std::uint8_t*>(data);
  v.data.assign(p, p + size);
  json ev = {{"ev", "reg-set"}, {"device", nodes_[o->node].instanceId}, {"name", name}, {"type", type}};
  // A DWORD of the proper size is journaled as a number, anything else as its raw bytes, including
  // a DWORD type with a different length.
  if (type == win::kRegDword && size == 4) {
    std::uint32_t value;
    std::memcpy(&value, data, 4);
    ev["value"] = value;
  } else {
    ev["bytes"] = v.data;
  }
  Record(ev);
  return 0;
}

std::uint32_t Pc::RegCloseKey(Handle key) {
  HandleObject* o = Object(key);
  // Only registry keys are closed here; a handle of another kind is refused and stays open.
  if (!o || o->kind != HandleObject::kRegKey) return win::kErrorInvalidHandle;
  handles_.erase(key);
  return 0;
}

// Gives the same index-plus-one numbers as the device sets do, so they can be used with either
// family of calls. The Cm calls answer with their own result codes, not Windows error codes.
std::uint32_t Pc::CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) {
  std::uint32_t err;
  if (Fault("CmLocateDevNode", err)) return err;
  int node = FindNode(instanceId);
  if (node < 0) return win::kCrNoSuchDevnode;
  devInst = static_cast<std::uint32_t>(node + 1);
  return win::kCrSuccess;
}

std::uint32_t Pc::CmGetParent(std::uint32_t devInst, std::uint32_t& parent) {
  std::uint32_t err;
  if (Fault("CmGetParent", err)) return err;
  if (devInst == 0 || devInst > nodes_.size()) return win::kCrInvalidDevnode;
  // The parent is stored as a zero-based index, negative for a node without one. A stored 0 is
  // returned as devInst 1.
  const int p = nodes_[devInst - 1].parent;
  if (p < 0) return win::kCrNoSuchDevnode;
  parent = static_cast<std::uint32_t>(p + 1);
  return win::kCrSuccess;
}

std::uint32_t Pc::CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) {
  std::uint32_t err;
  if (Fault("CmGetDeviceId", err)) return err;
  if (devInst == 0 || devInst > nodes_.size()) return win::kCrInvalidDevnode;
  const std::string& id = nodes_[devInst - 1].instanceId;
  // The size must cover the terminator. This call has no way to report the length it needs, only
  // that the buffer is too small.
  if (!buffer || size < id.size() + 1) return win::kCrBufferSmall;
  std::memcpy(buffer, id.c_str(), id.size() + 1);
  return win::kCrSuccess;
}

std::uint32_t Pc::CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                               std::uint32_t* type, void* buffer, std::uint32_t* size) {
  std::uint32_t err;
  if (Fault("CmGetDevNodeRegistryProperty", err)) return err;
  if (devInst == 0 || devInst > nodes_.size()) return win::kCrInvalidDevnode;
  const Node& n = nodes_[devInst - 1];
  std::vector<std::uint8_t> data;
  std::uint32_t t = 0;
  if (property == plat::kCmDrpLocationPaths && n.locationPaths) {
    // The wide flag changes only the text form and with it the size: one path "AB" is 8 bytes wide
    // and 4 bytes narrow. The address below ignores it.
    data = wide ? MultiSz(*n.locationPaths) : MultiSzAnsi(*n.locationPaths);
    t = win::kRegMultiSz;
  } else if (property == plat::kCmDrpAddress && n.address) {
    data = Dword(*n.address);
    t = win::kRegDword;
  } else {
    return win::kCrNoSuchValue;
  }
  if (type) *type = t;
  const auto need = static_cast<std::uint32_t>(data.size());
  // The size is both input and output, so the call cannot go on without it. On entry it is the
  // buffer's capacity; afterwards it is the data's length, also when the buffer was too small.
  if (!size) return win::kCrInvalidData;
  if (!buffer || *size < need) {
    *size = need;
    return win::kCrBufferSmall;
  }
  std::memcpy(buffer, data.data(), need);
  *size = need;
  return win::kCrSuccess;
}

}  // namespace qvl::sim
