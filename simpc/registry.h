// The device keys of the registry ("devices[].registry"): SetupDiOpenDevRegKey
// and the values read and written through a key, with the rights it was opened with.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "simpc/faults.h"
#include "winmodel/device_tree.h"

namespace qvl::sim {

using mf::RegValue;

class Registry : public Component {
 public:
  // A device's key (DIREG_DEV): its values by name.
  using Key = mf::RegistryKey;

  Registry(Journal& journal, FaultHook& faults, Handles& handles, const DeviceTree& tree)
      : journal_(journal), faults_(faults), handles_(handles), tree_(tree) {}

  void Load(const mf::MachineFile& machine) override;

  // The device key of a node.
  const Key& KeyOf(int node) const { return keys_.at(static_cast<std::size_t>(node)); }

  std::uint32_t OpenDevRegKey(plat::DevInfoSet set, const plat::DevInfoData& info, std::uint32_t keyType,
                              std::uint32_t access, plat::Handle& key);
  std::uint32_t RegQueryValue(plat::Handle key, const std::string& name, std::uint32_t* type, void* data,
                              std::uint32_t* size);
  std::uint32_t RegSetValue(plat::Handle key, const std::string& name, std::uint32_t type, const void* data,
                            std::uint32_t size);
  std::uint32_t RegCloseKey(plat::Handle key);

 private:
  Journal& journal_;
  FaultHook& faults_;
  Handles& handles_;
  const DeviceTree& tree_;
  std::vector<Key> keys_;  // by node
};

}  // namespace qvl::sim
