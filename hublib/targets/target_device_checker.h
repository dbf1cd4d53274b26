// The optional target device list: which devices a request hands out, and in
// which order.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/records.h"

namespace qvl {

struct TargetDeviceEntry {
  std::int32_t GroupId = 0;
  std::int32_t DevIdx = 0;
};

class TargetDeviceChecker {
 public:
  static TargetDeviceChecker& GetInstance();
  virtual ~TargetDeviceChecker() = default;

  // Empties the group map, then reads the list from `path`; a missing or
  // unreadable file leaves the map empty.
  void LoadTargetDevices(const std::wstring& path);
  // Leaves in `list` the entries some group takes, in group order, and moves
  // the others into `rest`. Without groups the list is left as it is.
  std::uint32_t MatchTargetDevices(DeviceList& list, DeviceList& rest);

 private:
  TargetDeviceChecker() = default;
  std::map<std::int32_t, std::vector<TargetDeviceEntry>> m_groups;
  std::uint32_t m_groupCount = 0;
};

}  // namespace qvl
