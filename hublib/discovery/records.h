// What the library knows about one USB device it found: the enumeration
// records, the chip profile and the device entry handed to callers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl {

// Device types, of a request and of a record.
constexpr std::uint32_t kDeviceTypeHub = 0;
constexpr std::uint32_t kDeviceTypeBillboard = 1;
// A hub whose vendor identification marks it (a request for them keeps only these).
constexpr std::uint32_t kDeviceTypeMarkedHub = 5;
constexpr std::uint32_t kDeviceTypeNone = 6;  // a record's, until it is enumerated

// Component kinds: which firmware of a device a component is.
constexpr std::int32_t kComponentHub = 0;               // the hub's own firmware
constexpr std::int32_t kComponentBillboard = 1;         // billboard firmware
constexpr std::int32_t kComponentSecondController = 2;
constexpr std::int32_t kComponentSdPort = 3;            // a port device whose name carries "SD"
constexpr std::int32_t kComponentScPort = 4;            // a port device whose name carries "SC"
constexpr std::int32_t kComponentNone = 5;

// The 18-byte USB device descriptor, decoded (little-endian on the wire).
struct UsbDeviceDescriptor {
  std::uint8_t bLength = 0;
  std::uint8_t bDescriptorType = 0;
  std::uint16_t bcdUSB = 0;
  std::uint8_t bDeviceClass = 0;
  std::uint8_t bDeviceSubClass = 0;
  std::uint8_t bDeviceProtocol = 0;
  std::uint8_t bMaxPacketSize0 = 0;
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint16_t bcdDevice = 0;
  std::uint8_t iManufacturer = 0;
  std::uint8_t iProduct = 0;
  std::uint8_t iSerialNumber = 0;
  std::uint8_t bNumConfigurations = 0;

  static UsbDeviceDescriptor FromBytes(const std::uint8_t* bytes);  // 18 bytes
};

class UsbDevInfo {
 public:
  UsbDevInfo() = default;
  UsbDevInfo(const UsbDevInfo&) = default;
  UsbDevInfo& operator=(const UsbDevInfo&) = default;
  virtual ~UsbDevInfo() = default;

  std::uint64_t location = 0;
  // The host controller's part of the location path ("PCIROOT(0)#PCI(1400)"),
  // upper case; empty when unknown. Every root hub is USBROOT(0), so this
  // tells apart equal locations on different controllers.
  char controllerPath[260] = {};
  std::uint8_t companionFlag = 0;
  char instanceId[260] = {};
  char interfacePath[260] = {};
  std::uint8_t containerId[16] = {};
  UsbDeviceDescriptor descriptor;
  char manufacturer[255] = {};
  char product[255] = {};
  char serialNumber[255] = {};
  std::uint32_t deviceType = kDeviceTypeNone;
};

class QvDevInfo : public UsbDevInfo {
 public:
  std::uint32_t componentKind = kComponentNone;
};

class QvHubInfo : public QvDevInfo {
 public:
  QvHubInfo() = default;
  QvHubInfo(const QvHubInfo& other);
  QvHubInfo& operator=(const QvHubInfo& other);
  ~QvHubInfo() override;

  char basic[64] = {};
  char dynamic[64] = {};
  char firmware[64] = {};
  char vendor[64] = {};
  char project[64] = {};
  char companionPath[260] = {};
  UsbDevInfo* companion = nullptr;  // owned
  // Set when an identification string the hub was asked for did not come
  // back: what the fields say of its type and mode is then not known, and no
  // vendor request may be sent on their word.
  bool identityIncomplete = false;

 private:
  // The text fields; the companion record is handled by the caller.
  void CopyIdentification(const QvHubInfo& other);
};

// A bounded copy into a fixed text field, always terminated.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = '\0';
}

// The text of a fixed text field, up to its terminator or its end.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

// Chip families.
enum ChipFamily : std::int32_t {
  kFamilyQV1100 = 0,
  kFamilyQV12xx = 1,
  kFamilyQV1300 = 2,
  kFamilyQV1900 = 3,
  kFamilyQV2000 = 4,
  kFamilyQV1500 = 5,
  kFamilyBillboard = 6,
  kFamilyUnknown = 7,
};

struct ChipProfile {
  std::int32_t family = kFamilyUnknown;
  std::int32_t revision = 0x7FFFFFFF;
  bool maskRom = false;
  std::int32_t componentCount = 0;
  std::int32_t components[4] = {};  // component kinds
  std::uint32_t capabilities = 0;  // read only by the firmware update machinery
};

// The chip family, revision, mask-ROM state and component table of a record.
ChipProfile ChipProfileOf(const UsbDevInfo& record);

// Component slots (and flag bits) of a device entry.
constexpr int kSlotHub = 0;
constexpr int kSlotBillboard = 1;
constexpr int kSlotSecondController = 3;
constexpr int kSlotSdPort = 4;
constexpr int kSlotScPort = 5;

// Component kind -> flag bit and slot; -1 for no component.
int ComponentSlot(std::uint32_t kind);

struct DeviceEntry {
  DeviceEntry();
  // A hub's entry: a private copy of the record, its chip profile, and the
  // identification decoded in the copy.
  explicit DeviceEntry(const QvHubInfo& hub);
  ~DeviceEntry();
  DeviceEntry(const DeviceEntry&) = delete;
  DeviceEntry& operator=(const DeviceEntry&) = delete;

  QvDevInfo* record = nullptr;       // owned; a QvHubInfo for hubs
  UsbDevInfo* companion = nullptr;   // the record's companion, not owned
  ChipProfile* chip = nullptr;       // owned
  char* basic = nullptr;             // into the record copy
  char* dynamic = nullptr;
  char* firmware = nullptr;
  char* vendor = nullptr;
  std::string texts[3];
  std::uint32_t componentFlags = 0;
  std::uint32_t slots[8][3];

  QvHubInfo* Hub() const { return dynamic_cast<QvHubInfo*>(record); }
  // Marks slot i present and stores the running firmware's version.
  void SetComponent(std::uint32_t slot, std::uint32_t unused, std::uint32_t version);
};

using DeviceList = std::vector<DeviceEntry*>;

// Deletes every entry and empties the list.
void ClearDeviceList(DeviceList& list);

}  // namespace qvl
