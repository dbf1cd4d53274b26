// The device keys of the registry and their values.
#include "simpc/registry.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace qvl::sim {

namespace {

template <class KeyMap>
auto FindValue(KeyMap& key, const std::string& name) {
  return std::find_if(key.begin(), key.end(),
                      [&](const auto& kv) { return strcasecmp(kv.first.c_str(), name.c_str()) == 0; });
}

}  // namespace

void Registry::Load(const mf::MachineFile& machine) {
  keys_.assign(tree_.Nodes().size(), Key{});
  for (const auto& [node, key] : machine.registry) keys_.at(static_cast<std::size_t>(node)) = key;
}

std::uint32_t Registry::OpenDevRegKey(plat::DevInfoSet set, const plat::DevInfoData& info, std::uint32_t keyType,
                                      std::uint32_t access, plat::Handle& key) {
  key = plat::kInvalidHandle;
  std::uint32_t err;
  if (faults_.Fails("OpenDevRegKey", err)) return err;
  const int node = tree_.NodeIn(set, info);
  if (node < 0 || keyType != plat::kDiregDev) return win::kErrorInvalidParameter;
  HandleObject obj{HandleObject::kRegKey};
  obj.what = tree_.Nodes()[static_cast<std::size_t>(node)].instanceId;
  obj.node = node;
  obj.access = access;
  key = handles_.Add(std::move(obj));
  return 0;
}

std::uint32_t Registry::RegQueryValue(plat::Handle key, const std::string& name, std::uint32_t* type, void* data,
                                      std::uint32_t* size) {
  std::uint32_t err;
  if (faults_.Fails("RegQueryValue", err)) return err;
  const HandleObject* o = handles_.Find(key, HandleObject::kRegKey);
  if (!o) return win::kErrorInvalidHandle;
  if ((o->access & plat::kKeyQueryValue) == 0) return win::kErrorAccessDenied;
  const Key& values = keys_[static_cast<std::size_t>(o->node)];
  auto it = FindValue(values, name);
  if (it == values.end()) return win::kErrorFileNotFound;
  if (type) *type = it->second.type;
  const auto need = static_cast<std::uint32_t>(it->second.data.size());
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

std::uint32_t Registry::RegSetValue(plat::Handle key, const std::string& name, std::uint32_t type, const void* data,
                                    std::uint32_t size) {
  std::uint32_t err;
  if (faults_.Fails("RegSetValue", err)) return err;
  const HandleObject* o = handles_.Find(key, HandleObject::kRegKey);
  if (!o) return win::kErrorInvalidHandle;
  // A key opened for reading only is not written through.
  if ((o->access & plat::kKeySetValue) == 0) return win::kErrorAccessDenied;
  Key& values = keys_[static_cast<std::size_t>(o->node)];
  auto it = FindValue(values, name);
  RegValue& v = it == values.end() ? values[name] : it->second;
  v.type = type;
  const auto* p = static_cast<const std::uint8_t*>(data);
  v.data.assign(p, p + size);
  journal_.Record([&] {
    json ev = {{"ev", "reg-set"}, {"device", tree_.Nodes()[static_cast<std::size_t>(o->node)].instanceId},
               {"name", name}, {"type", type}};
    if (type == win::kRegDword && size == 4) {
      std::uint32_t value;
      std::memcpy(&value, data, 4);
      ev["value"] = value;
    } else {
      ev["bytes"] = v.data;
    }
    return ev;
  });
  return 0;
}

std::uint32_t Registry::RegCloseKey(plat::Handle key) {
  if (!handles_.Find(key, HandleObject::kRegKey)) return win::kErrorInvalidHandle;
  handles_.Erase(key);
  return 0;
}

}  // namespace qvl::sim
