// The optional target device list: which devices a request hands out, and in
// which order.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/records.h"

namespace qvl {

class IniSection;

// One "DevN" section of the list: the conditions a device entry must meet.
// Zero or empty fields set no condition.
struct TargetDeviceEntry {
  std::int32_t GroupId = 0;
  std::int32_t DevIdx = 0;
  std::uint32_t ChipId = kFamilyUnknown;  // 7: any chip
  std::uint64_t PortLocation = 0;
  std::uint64_t PortMask = 0;
  std::uint32_t FwAvailable = 0;
  std::uint16_t Vid = 0;
  std::uint16_t Pid[2] = {};  // USB 2 half, USB 3 half
  std::uint16_t Rev = 0;
  char Manufacturer[255] = {};
  char Product[2][255] = {};
  std::uint8_t ToolVersion = 0;
  char MaskString[13] = {};
  char RunningString[13] = {};
  std::uint8_t VendorString[64] = {};
  std::uint8_t VendorStringLength = 0;
  char ProjectString[64] = {};
  std::uint8_t ProjectStringLength = 0;
  std::uint32_t ExtendFwType = 0;
  // A text longer than its field: no device can equal it, so the entry
  // matches nothing rather than a cut or dropped condition.
  bool Unmatchable = false;
};

using TargetGroup = std::vector<TargetDeviceEntry>;

// The entry a "DevN" section describes.
TargetDeviceEntry ReadTargetDeviceEntry(const IniSection& section);

class TargetDeviceChecker {
 public:
  static TargetDeviceChecker& GetInstance();
  TargetDeviceChecker() = default;
  virtual ~TargetDeviceChecker() = default;

  // Empties the group map, then reads the list: `path` relative to the
  // current directory, else "TargetDevice.ini" in the program's directory. A
  // missing or unreadable file leaves the map empty.
  void LoadTargetDevices(const std::wstring& path);
  // Leaves in `list` the entries some group takes, in group order, and moves
  // the others into `rest`. Without groups the list is left as it is.
  std::int32_t MatchTargetDevices(DeviceList& list, DeviceList& rest) const;

  static bool MatchTargetEntry(const TargetGroup& group, std::size_t k, const DeviceEntry* anchor,
                               const DeviceEntry& candidate);
  static void ApplyExtendFwType(const TargetGroup& group, const DeviceList& taken);

  const std::map<std::int32_t, TargetGroup>& Groups() const { return m_groups; }
  std::uint32_t GroupCount() const { return m_groupCount; }

 private:
  std::map<std::int32_t, TargetGroup> m_groups;
  std::uint32_t m_groupCount = 0;
};

}  // namespace qvl
