#include "discovery/hub_details.h"

#include <cstring>
#include <vector>

#include "access/string_descriptors.h"
#include "diag/debug_log.h"
#include "discovery/hub_problems.h"
#include "discovery/location.h"
#include "platform/bytes.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/system.h"
#include "platform/usb_layouts.h"

namespace qvl {

namespace {

constexpr std::uint32_t kMaxParentDetail = 1024;

// The parent hub, opened through its hub interface; closed with the object.
class ParentHub {
 public:
  ~ParentHub() {
    if (handle_ != plat::kInvalidHandle) plat::Fs().CloseHandle(handle_);
    if (set_ != plat::kInvalidDevInfoSet) plat::Dev().DestroyDeviceInfoList(set_);
  }
  bool Open(const char* parentId) {
    auto& dev = plat::Dev();
    if ((error_ = dev.GetClassDevs(plat::kGuidDevInterfaceUsbHub, plat::kDigcfPresent | plat::kDigcfDeviceInterface,
                                   set_)) != 0) {
      set_ = plat::kInvalidDevInfoSet;
      return false;
    }
    plat::DevInfoData info;
    if ((error_ = dev.OpenDeviceInfo(set_, parentId, info)) != 0) return false;
    plat::DevInterfaceData iface;
    if ((error_ = dev.EnumDeviceInterfaces(set_, plat::kGuidDevInterfaceUsbHub, 0, iface, &info)) != 0) return false;
    std::uint32_t size = 0;
    dev.GetDeviceInterfaceDetail(set_, iface, nullptr, 0, &size, nullptr);
    error_ = win::kErrorInvalidData;
    if (size == 0 || size > kMaxParentDetail) return false;
    std::vector<std::uint8_t> detail(size + 1, 0);  // one spare byte keeps the path terminated
    if ((error_ = dev.GetDeviceInterfaceDetail(set_, iface, detail.data(), size, nullptr, nullptr)) != 0) return false;
    const char* path = reinterpret_cast<const char*>(detail.data() + 4);
    const std::string narrow(path, strnlen(path, size - 4));
    error_ = plat::Fs().CreateFile(plat::Sys().AnsiToWide(narrow), plat::kGenericRead | plat::kGenericWrite,
                                   plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenExisting, 0, handle_);
    return error_ == 0;
  }
  plat::Handle Handle() const { return handle_; }
  // The error of the step of Open that failed.
  std::uint32_t Error() const { return error_; }

 private:
  std::uint32_t error_ = 0;
  plat::DevInfoSet set_ = plat::kInvalidDevInfoSet;
  plat::Handle handle_ = plat::kInvalidHandle;
};

// The parent's device identifier, through the configuration manager.
bool ParentId(const char* instanceId, char (&parentId)[260]) {
  auto& dev = plat::Dev();
  std::uint32_t node, parent;
  return dev.CmLocateDevNode(instanceId, node) == 0 && dev.CmGetParent(node, parent) == 0 &&
         dev.CmGetDeviceId(parent, parentId, sizeof parentId) == 0;
}

void ReadIdentification(plat::Handle hub, unsigned port, std::uint16_t bcdUSB, QvHubInfo& r) {
  const bool superSpeed = bcdUSB >= 0x0300;
  bool whole = true;
  auto read = [&](std::uint8_t index, char (&field)[64]) {
    std::uint32_t error = 0;
    GetQVStringDescriptor(hub, port, index, field, &error);
    whole = whole && error == 0;
  };
  read(superSpeed ? 0x84 : 0x81, r.basic);
  read(superSpeed ? 0x85 : 0x82, r.dynamic);
  read(0x83, r.firmware);
  if (r.basic[0] >= '3') read(0x86, r.vendor);
  if (r.basic[0] >= '8') read(0x8A, r.project);
  r.identityIncomplete = !whole;
  DebugPrint(kLevelTrace, "--\tBasic:%s\n", r.basic);
  DebugPrint(kLevelTrace, "--\tDanymic:\n");
  DebugDump(kLevelTrace, reinterpret_cast<const std::uint8_t*>(r.dynamic), 32);
  DebugPrint(kLevelTrace, "--\tFirmware:%.7s_%.12s_%.12s\n", r.firmware, r.firmware + 7, r.firmware + 19);
  DebugPrint(kLevelTrace, "--\tVendor:%s\n", r.vendor);
  DebugPrint(kLevelTrace, "--\tProject:%s\n", r.project);
}

// The container id from the BOS descriptor's Container ID capability. The
// capability walk trusts bLength and bNumDeviceCaps, so it stops where the
// descriptor that came back ends.
void ReadContainerId(plat::Handle hub, unsigned port, std::uint8_t (&containerId)[16]) {
  std::memset(containerId, 0, sizeof containerId);
  const auto bos = GetBosDescriptor(hub, port);
  if (bos && bos->Data()[1] == usb::kBosDescriptorType) {
    const std::uint8_t* b = bos->Data();
    const std::uint32_t end = bos->DataLength();
    std::uint32_t at = b[0];
    for (unsigned i = 0; i < b[4]; ++i) {
      if (at + 3 > end) break;
      const std::uint8_t length = b[at];
      if (b[at + 2] == usb::kContainerIdCapability) {
        if (at + 4 + sizeof containerId <= end) std::memcpy(containerId, b + at + 4, sizeof containerId);
        break;
      }
      if (length == 0) break;
      at += length;
    }
  }
  DebugPrint(kLevelTrace, "--\tContainerID:\n");
  DebugDump(kLevelTrace, containerId, sizeof containerId);
}

}  // namespace

bool IsAcceptedProductName(const char* name) {
  return std::strcmp(name, "QV 3.0 Hub") == 0 || std::strcmp(name, "QV 3.1 Hub") == 0 ||
         std::strcmp(name, "CY 3.1 Hub") == 0;
}

bool ReadHubDetails(UsbDevInfo& record, bool full) {
  QvHubInfo* hub = full ? dynamic_cast<QvHubInfo*>(&record) : nullptr;
  if (full && !hub) return false;
  // A hub of the enumeration that a failed request leaves out is recorded:
  // the report changes by it.
  auto leftOut = [&](const std::string& request, std::uint32_t error) {
    if (full) NoteHubProblem(HubProblem::kLeftOut, record, request, error);
    return false;
  };
  char parentId[260] = {};
  if (!ParentId(record.instanceId, parentId)) return leftOut("the look-up of its parent hub", 0);
  ParentHub parent;
  if (!parent.Open(parentId)) return leftOut("the opening of its parent hub", parent.Error());
  const plat::Handle h = parent.Handle();
  const unsigned port = PortOfLocation(record.location);

  namespace ci = usb::connection_info;
  std::vector<std::uint8_t> info(ci::kRequestSize, 0);
  bytes::PutU32(info.data() + ci::kConnectionIndex, port);
  std::uint32_t returned = 0;
  if (const std::uint32_t err = HubIoctl(h, usb::kIoctlGetNodeConnectionInformation, info.data(), ci::kRequestSize,
                                         returned))
    return leftOut("the connection information request", err);
  // Nothing on the port any more: the hub was unplugged, nothing failed.
  if (bytes::U32(info.data() + ci::kConnectionStatus) == 0) return false;
  DebugPrint(kLevelTrace, "--Device location port:%016llX\n", static_cast<unsigned long long>(record.location));
  const UsbDeviceDescriptor descriptor = UsbDeviceDescriptor::FromBytes(info.data() + ci::kDeviceDescriptor);
  if (!full) {
    record.descriptor = descriptor;
    DebugPrint(kLevelTrace, "--\n");
    return true;
  }

  QvHubInfo& r = *hub;
  if (info[ci::kDeviceIsHub] == 0) return false;
  std::uint32_t error = 0;
  if (!GetQVStringDescriptor(h, port, 0x80, r.basic, &error)) {
    // Another maker's hub stalls the request (ERROR_GEN_FAILURE): its normal
    // answer. Any other failure, and any of a hub with the maker's vendor id,
    // may hide one of the maker's hubs.
    if (error == 0 || (error == win::kErrorGenFailure && descriptor.idVendor != kMakersVendorId)) return false;
    return leftOut("the string 0x80 request", error);
  }
  if (!IsAcceptedProductName(r.basic)) return false;
  ReadIdentification(h, port, descriptor.bcdUSB, r);

  // The port's answer is whether it is user-connectable; a hub soldered on a
  // board, or a chip on a dock's internal port, is not, yet Windows still
  // names its companion. Only a hub that got no path inherits its parent's
  // (an empty companion port gives "\\?\" alone, no path).
  std::memset(r.companionPath, 0, sizeof r.companionPath);
  CompanionFailure companionFailure;
  const bool userConnectable = GetCompanionPortPath(h, port, r.companionPath, &companionFailure);
  if (companionFailure.request)
    NoteHubProblem(HubProblem::kHalvesApart, r, companionFailure.request, companionFailure.error, true);
  r.companionFlag = userConnectable || std::strlen(r.companionPath) > 4 ? 1 : 0;
  if (!r.companionFlag) {
    std::memcpy(r.companionPath, parentId, sizeof r.companionPath);
    DebugPrint(kLevelDetail, "--\tCompanionPath inherit:%s, instid:%s\n", r.companionPath, r.instanceId);
  } else {
    DebugPrint(kLevelDetail, "--\tCompanionPath:%s\n", r.companionPath);
  }
  ReadContainerId(h, port, r.containerId);

  r.descriptor = descriptor;
  if (descriptor.iManufacturer) GetStringDescriptorText(h, port, descriptor.iManufacturer, r.manufacturer);
  if (descriptor.iProduct) GetStringDescriptorText(h, port, descriptor.iProduct, r.product);
  if (descriptor.iSerialNumber) GetStringDescriptorText(h, port, descriptor.iSerialNumber, r.serialNumber);
  DebugPrint(kLevelTrace, "--\n");
  return true;
}

}  // namespace qvl
