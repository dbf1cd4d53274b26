#include "discovery/hub_enum.h"

#include <cstring>
#include <memory>

#include "diag/debug_log.h"
#include "discovery/companion.h"
#include "discovery/device_walk.h"
#include "discovery/hub_details.h"
#include "discovery/hub_problems.h"
#include "platform/system.h"
#include "platform/types.h"
#include "power/power_manager.h"

namespace qvl {

namespace {

const char kQueryHub[] = "qvl::QueryQvHubDevice";

std::uint32_t g_hubListError = 0;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Root hubs, Intel's root-hub companions and a few foreign hubs are never ours.
bool SkippedHub(const std::string& id) {
  if (Has(id, "ROOT")) return true;
  if (Has(id, "VID_8087")) return true;
  if (Has(id, "VID_2109") && !Has(id, "PID_0210") && !Has(id, "PID_2210")) return true;
  if (Has(id, "VID_050D") && Has(id, "PID_0307")) return true;
  if (Has(id, "VID_3C4E") && Has(id, "PID_0608")) return true;
  return false;
}

// Whether a 64-byte identification field holds `part`.
bool FieldHas(const char (&field)[64], const char* part) {
  return FieldText(field).find(part) != std::string::npos;
}

// Identification texts that say "USB" are no identification. One chip's basic
// identification is corrected, and two variants are marked device type 5.
void CleanUpIdentification(QvHubInfo& r) {
  if (FieldHas(r.basic, "USB")) {
    std::memset(r.basic, 0, sizeof r.basic);
    r.basic[0] = static_cast<char>(0xFF);
  }
  if (std::memcmp(r.basic + 1, "6160", 4) == 0 && std::memcmp(r.basic + 5, "607", 3) == 0) {
    r.basic[5] = '9';
    r.basic[12] = '2';
  }
  if (FieldHas(r.dynamic, "USB")) r.dynamic[0] = 0;
  if (FieldHas(r.firmware, "USB")) r.firmware[0] = 0;
  if (FieldHas(r.vendor, "USB")) r.vendor[0] = 0;
  else if (static_cast<signed char>(r.vendor[15]) > '0') r.deviceType = kDeviceTypeMarkedHub;
  if (FieldHas(r.basic, "6180") && r.dynamic[0] == 'M' && std::memcmp(r.basic + 5, "103", 3) == 0)
    r.deviceType = kDeviceTypeMarkedHub;
}

bool SuperSpeed(const UsbDevInfo& r) { return r.descriptor.bcdUSB >= 0x0300; }

// Which half of a pair is the higher one: by bcdUSB; where both halves claim
// the same, by location, then by instance id, so that the half kept (and so
// the hub's place) does not follow the order Windows lists the hubs in.
bool Higher(const QvHubInfo& a, const QvHubInfo& b) {
  if (a.descriptor.bcdUSB != b.descriptor.bcdUSB) return a.descriptor.bcdUSB > b.descriptor.bcdUSB;
  if (a.location != b.location) return a.location > b.location;
  return std::strncmp(a.instanceId, b.instanceId, sizeof a.instanceId) > 0;
}

}  // namespace

int QueryQvHubDevice(std::vector<QvHubInfo>& records) {
  records.clear();
  WalkOptions options;
  options.function = kQueryHub;
  options.firstNumber = 1;
  options.maxDetailSize = 264;
  options.accept = [](const std::string& id) { return !SkippedHub(id); };
  options.take = [&](const WalkedDevice& d) {
    QvHubInfo& r = records.emplace_back();
    r.location = d.location;
    CopyField(r.instanceId, d.instanceId);
    CopyField(r.interfacePath, d.interfacePath);
    CopyField(r.controllerPath, d.controllerPath);
    r.deviceType = kDeviceTypeHub;
    return true;
  };
  options.setError = &g_hubListError;
  options.skipped = [](const std::string& id, const std::string& path, const std::string& request,
                       std::uint32_t error) { NoteUnreadHub(id, path, request, error); };
  if (!WalkDeviceInterfaces(plat::kGuidDevInterfaceUsbHub, options)) return 0;
  const int count = static_cast<int>(records.size());
  DebugPrint(kLevelTrace, "%s found %d possible hub(s)\n", kQueryHub, count);
  return count;
}

std::uint32_t HubListError() { return g_hubListError; }

int QueryHubRecords(const AcquireRequest& request, std::vector<QvHubInfo>& records) {
  ClearHubProblems();
  const int found = QueryQvHubDevice(records);
  if (found == 0) return 0;
  HubList hubs;
  for (int i = 0; i < found; ++i) hubs.push_back(records[i].instanceId);
  PowerManagerUsbHub::GetInstance().SetSelectiveSuspend(hubs, false);

  int kept = 0;
  for (int i = 0; i < found; ++i) {
    QvHubInfo& r = records[i];
    if (!ReadHubDetails(r, true)) continue;
    if (request.selectionMode == kBelowSuperSpeedOnly && SuperSpeed(r)) continue;
    if (request.selectionMode == kSuperSpeedOnly && !SuperSpeed(r)) continue;
    if (r.basic[0] == '\0') continue;
    CleanUpIdentification(r);
    if (kept != i) records[kept] = r;
    ++kept;
  }
  records.resize(kept);
  return kept;
}

int MergeCompanionHubs(QvHubInfo* records, int count, bool keepHigher, bool keepCompanion) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    QvHubInfo& r = records[i];
    int pair = -1;
    for (int j = 0; j < kept && pair < 0; ++j) {
      const QvHubInfo& k = records[j];
      if (r.companionPath[0] && k.companionPath[0] && SameObjectName(r.interfacePath, k.companionPath) &&
          SameObjectName(k.interfacePath, r.companionPath))
        pair = j;
    }
    if (pair < 0) {
      if (kept != i) records[kept] = r;
      ++kept;
      continue;
    }
    QvHubInfo& survivor = records[pair];
    const bool replace = keepHigher ? Higher(r, survivor) : Higher(survivor, r);
    const UsbDevInfo other = replace ? static_cast<const UsbDevInfo&>(survivor) : static_cast<const UsbDevInfo&>(r);
    if (replace) survivor = r;
    if (keepCompanion) {
      delete survivor.companion;
      survivor.companion = new UsbDevInfo(other);
    }
  }
  return kept;
}

void CollectHubDevices(const AcquireRequest& request, DeviceList& list) {
  std::vector<QvHubInfo> records;
  std::unique_ptr<QvDevInfo[]> ports(new QvDevInfo[8]);
  int count = QueryHubRecords(request, records);
  if (count == 0) return;
  RemapCompanionHubs(records.data(), count);
  switch (request.selectionMode) {
    case kMergeIntoHigher: count = MergeCompanionHubs(records.data(), count, true, true); break;
    case kMergeIntoLower: count = MergeCompanionHubs(records.data(), count, false, true); break;
    case kMergeIntoHigherAlone: count = MergeCompanionHubs(records.data(), count, true, false); break;
    case kMergeIntoLowerAlone: count = MergeCompanionHubs(records.data(), count, false, false); break;
    default: break;
  }
  SettleHubProblems(records.data(), count,
                    request.selectionMode == kMergeIntoHigher || request.selectionMode == kMergeIntoLower);
  for (int i = 0; i < count; ++i) {
    auto* entry = new DeviceEntry(records[i]);
    const char* toolStringId = entry->chip->family == kFamilyQV2000 ? "QVL5200" : nullptr;
    for (std::int32_t c = 0; c < entry->chip->componentCount; ++c) {
      if (entry->chip->components[c] != kComponentHub) continue;
      const QvHubInfo& hub = *entry->Hub();
      entry->componentFlags |= 1u << kSlotHub;
      entry->slots[kSlotHub][0] = hub.dynamic[0] == 'M' ? 0 : hub.descriptor.bcdDevice;
      const int found =
          EnumHubPortDevices(plat::Sys().AnsiToWide(hub.interfacePath), toolStringId, ports.get());
      for (int p = 0; p < found; ++p) {
        const int slot = ComponentSlot(ports[p].componentKind);
        if (slot < 0) continue;
        entry->componentFlags |= 1u << slot;
        entry->slots[slot][0] = ports[p].descriptor.bcdDevice;
      }
    }
    list.push_back(entry);
  }
}

}  // namespace qvl
