#include "discovery/records.h"

#include <cstring>
#include <utility>

namespace qvl {

UsbDeviceDescriptor UsbDeviceDescriptor::FromBytes(const std::uint8_t* b) {
  auto u16 = [b](int at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); };
  UsbDeviceDescriptor d;
  d.bLength = b[0];
  d.bDescriptorType = b[1];
  d.bcdUSB = u16(2);
  d.bDeviceClass = b[4];
  d.bDeviceSubClass = b[5];
  d.bDeviceProtocol = b[6];
  d.bMaxPacketSize0 = b[7];
  d.idVendor = u16(8);
  d.idProduct = u16(10);
  d.bcdDevice = u16(12);
  d.iManufacturer = b[14];
  d.iProduct = b[15];
  d.iSerialNumber = b[16];
  d.bNumConfigurations = b[17];
  return d;
}

QvHubInfo::QvHubInfo(const QvHubInfo& other) : QvDevInfo(other) {
  CopyIdentification(other);
  companion = other.companion ? new UsbDevInfo(*other.companion) : nullptr;
}

QvHubInfo& QvHubInfo::operator=(const QvHubInfo& other) {
  if (this == &other) return *this;
  QvHubInfo copy(other);  // the companion is copied before the old one goes
  QvDevInfo::operator=(copy);
  CopyIdentification(copy);
  std::swap(companion, copy.companion);
  return *this;
}

void QvHubInfo::CopyIdentification(const QvHubInfo& other) {
  std::memcpy(basic, other.basic, sizeof basic);
  std::memcpy(dynamic, other.dynamic, sizeof dynamic);
  std::memcpy(firmware, other.firmware, sizeof firmware);
  std::memcpy(vendor, other.vendor, sizeof vendor);
  std::memcpy(project, other.project, sizeof project);
  std::memcpy(companionPath, other.companionPath, sizeof companionPath);
  identityIncomplete = other.identityIncomplete;
}

QvHubInfo::~QvHubInfo() { delete companion; }

int ComponentSlot(std::uint32_t kind) {
  static const int kSlots[] = {kSlotHub, kSlotBillboard, kSlotSecondController, kSlotSdPort, kSlotScPort};
  return kind < kComponentNone ? kSlots[kind] : -1;
}

DeviceEntry::DeviceEntry() {
  for (auto& slot : slots)
    for (auto& word : slot) word = 0xFFFFFFFF;
}

DeviceEntry::~DeviceEntry() {
  delete record;
  delete chip;
}

void DeviceEntry::SetComponent(std::uint32_t slot, std::uint32_t /*unused*/, std::uint32_t version) {
  if (slot >= 8) return;
  componentFlags |= 1u << slot;
  slots[slot][1] = version;
}

void ClearDeviceList(DeviceList& list) {
  for (auto& entry : list) {
    delete entry;
    entry = nullptr;
  }
  list.clear();
}

}  // namespace qvl
