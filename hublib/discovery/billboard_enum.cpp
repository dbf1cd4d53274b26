#include "discovery/billboard_enum.h"

#include <cstring>
#include <memory>

#include "diag/debug_log.h"
#include "discovery/device_walk.h"
#include "discovery/hub_details.h"
#include "discovery/location.h"
#include "platform/windows_version.h"

namespace qvl {

namespace {

const char kQueryBillboard[] = "qvl::QueryQvBillboardDevice";

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Up to Windows 8 billboard devices have their own interface class; later
// ones are found among all USB devices.
const plat::Guid& BillboardInterfaceClass() {
  return GetWindowsVersionId() <= 6 ? plat::kGuidDevInterfaceBillboard : plat::kGuidDevInterfaceUsbDevice;
}

DeviceEntry* BillboardEntry(const QvDevInfo& record) {
  auto* entry = new DeviceEntry;
  entry->record = new QvDevInfo(record);
  entry->chip = new ChipProfile(ChipProfileOf(record));
  for (std::int32_t i = 0; i < entry->chip->componentCount; ++i) {
    const std::int32_t kind = entry->chip->components[i];
    entry->componentFlags |= 1u << ComponentSlot(static_cast<std::uint32_t>(kind));
    if (kind == kComponentBillboard) {
      entry->componentFlags |= 1u << kSlotBillboard;
      entry->slots[kSlotBillboard][0] = record.descriptor.bcdDevice;
    }
  }
  return entry;
}

}  // namespace

int QueryQvBillboardDevice(const AcquireRequest& request, QvDevInfo* records) {
  int count = 0;
  WalkOptions options;
  options.function = kQueryBillboard;
  options.firstNumber = 0;
  options.maxDetailSize = 264;
  options.accept = [](const std::string& id) { return Has(id, "3C4E") && Has(id, "0F01"); };
  options.take = [&](const WalkedDevice& d) {
    if (request.matchMode == kMatchBillboardPort && request.port != 0 && PortOfLocation(d.location) != request.port) return true;
    QvDevInfo& r = records[count++];
    r.location = d.location;
    CopyField(r.instanceId, d.instanceId);
    CopyField(r.interfacePath, d.interfacePath);
    CopyField(r.controllerPath, d.controllerPath);
    r.deviceType = kDeviceTypeBillboard;
    return count < 32;
  };
  if (!WalkDeviceInterfaces(BillboardInterfaceClass(), options)) return 0;
  DebugPrint(kLevelTrace, "%s found %d possible device(s)\n", kQueryBillboard, count);
  return count;
}

void CollectBillboardDevices(const AcquireRequest& request, DeviceList& list) {
  std::unique_ptr<QvDevInfo[]> records(new QvDevInfo[32]);
  const int found = QueryQvBillboardDevice(request, records.get());
  int kept = 0;
  for (int i = 0; i < found; ++i) {
    QvDevInfo& r = records[i];
    if (!ReadHubDetails(r, false)) continue;
    const bool superSpeed = r.descriptor.bcdUSB >= 0x0300;
    if (request.selectionMode == kBelowSuperSpeedOnly && superSpeed) continue;
    if (request.selectionMode == kSuperSpeedOnly && !superSpeed) continue;
    if (kept != i) records[kept] = r;
    ++kept;
  }
  for (int i = 0; i < kept; ++i) list.push_back(BillboardEntry(records[i]));
}

}  // namespace qvl
