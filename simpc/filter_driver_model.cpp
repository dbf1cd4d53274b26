// The maker's filter driver and the hubs it lists.
#include "simpc/filter_driver_model.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/bytes.h"
#include "platform/driver_layouts.h"

namespace qvl::sim {

namespace {

constexpr char kDriverPath[] = "\\\\.\\qvusbflt";
constexpr char kName[] = "qvusbflt";

json Bytes(const std::uint8_t* p, std::uint32_t n) {
  json a = json::array();
  for (std::uint32_t i = 0; i < n; ++i) a.push_back(p[i]);
  return a;
}

}  // namespace

void FilterDriverModel::Load(const mf::MachineFile& machine) {
  present_ = machine.filterDriver.has_value();
  devices_.clear();
  if (!present_) return;
  const mf::FilterDriver& f = *machine.filterDriver;
  serialNo_ = f.serialNo;
  devNum_ = f.devNum;
  listBytes_ = f.listBytes;
  for (const mf::FilterDevice& d : f.devices) devices_.push_back(Device{d});
}

FilterDriverModel::Device* FilterDriverModel::Find(std::uint32_t handle) {
  for (auto& d : devices_)
    if (d.handle == handle) return &d;
  return nullptr;
}

std::optional<std::uint32_t> FilterDriverModel::Open(const std::string& path, int, HandleObject& out) {
  if (strcasecmp(path.c_str(), kDriverPath) != 0) return std::nullopt;
  if (!present_) return win::kErrorFileNotFound;
  out.name = kName;
  return 0;
}

std::optional<std::uint32_t> FilterDriverModel::Ioctl(HandleObject& target, std::uint32_t code, const void* in,
                                                      std::uint32_t inSize, void* out, std::uint32_t outSize,
                                                      std::uint32_t& returned) {
  if (target.name != kName) return std::nullopt;
  auto* o = static_cast<std::uint8_t*>(out);
  const auto* i = static_cast<const std::uint8_t*>(in);
  switch (code) {
    case drv::kIoctlGetDeviceNum: return List(o, outSize, false, returned);
    case drv::kIoctlEnumDevices: return List(o, outSize, true, returned);
    case drv::kIoctlGetContainerId: return Id(i, inSize, o, outSize, true, returned);
    case drv::kIoctlGetInstanceId: return Id(i, inSize, o, outSize, false, returned);
    case drv::kIoctlUsbRequest: return Request(i, inSize, o, outSize, returned);
    default: return 1;  // ERROR_INVALID_FUNCTION
  }
}

std::uint32_t FilterDriverModel::List(std::uint8_t* out, std::uint32_t outSize, bool whole,
                                      std::uint32_t& returned) const {
  namespace de = drv::dev_enum;
  if (!out || outSize < de::kRecords) return win::kErrorInsufficientBuffer;
  std::memset(out, 0, outSize);
  bytes::PutU32(out + de::kSerialNo, serialNo_);
  bytes::PutU32(out + de::kDevNum, devNum_.value_or(static_cast<std::uint32_t>(devices_.size())));
  returned = de::kRecords;
  if (!whole) return listBytes_ ? (returned = std::min(returned, *listBytes_), 0) : 0;
  for (const Device& d : devices_) {
    if (outSize - returned < drv::record::kSize) break;
    std::uint8_t* p = out + returned;
    bytes::PutU32(p + drv::record::kHandle, d.handle);
    bytes::PutU16(p + drv::record::kType, d.type);
    bytes::PutU16(p + drv::record::kVid, d.vid);
    bytes::PutU16(p + drv::record::kPid, d.pid);
    bytes::PutU16(p + drv::record::kBcdDev, d.bcdDev);
    bytes::PutU16(p + drv::record::kBcdUsb, d.bcdUSB);
    p[drv::record::kByte14] = d.byte14;
    returned += drv::record::kSize;
  }
  if (listBytes_) returned = std::min(returned, *listBytes_);
  return 0;
}

std::uint32_t FilterDriverModel::Id(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                                    std::uint32_t outSize, bool container, std::uint32_t& returned) {
  namespace ib = drv::id_buffer;
  if (!in || !out || inSize < ib::kText || outSize < ib::kText) return win::kErrorInvalidParameter;
  const Device* d = Find(bytes::U32(in + ib::kHandle));
  if (!d) return win::kErrorInvalidParameter;
  const std::string& text = container ? d->containerId : d->instanceId;
  const std::uint32_t room = std::min(bytes::U32(in + ib::kRoom), outSize - ib::kText);
  // A text that fills the room comes back without its terminator, as the driver copies it.
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size() + 1, room));
  std::memcpy(out + ib::kText, text.c_str(), n);
  returned = ib::kText + n;
  return 0;
}

std::uint32_t FilterDriverModel::Request(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                                         std::uint32_t outSize, std::uint32_t& returned) {
  namespace rq = drv::request;
  if (!in || !out || inSize < rq::kData || outSize < inSize) return win::kErrorInvalidParameter;
  const std::uint16_t wLength = bytes::U16(in + rq::kWLength);
  if (inSize - rq::kData < wLength) return win::kErrorInvalidParameter;
  // A request must name a device of the current list.
  Device* d = Find(bytes::U32(in + rq::kHandle));
  if (!d || bytes::U32(in + rq::kSerialNo) != serialNo_) return win::kErrorInvalidParameter;
  if (out != in) std::memmove(out, in, inSize);
  const std::uint8_t type = in[rq::kBmRequestType], request = in[rq::kBRequest];
  const std::uint16_t value = bytes::U16(in + rq::kWValue), index = bytes::U16(in + rq::kWIndex);
  std::uint8_t* data = out + rq::kData;
  const char* effect = Serve(*d, type, request, value, wLength, data);
  journal_.Record([&] {
    json ev = {{"ev", "vendor-request"}, {"handle", d->handle}, {"bmRequestType", type}, {"bRequest", request},
               {"wValue", value},        {"wIndex", index},     {"wLength", wLength},   {"data", Bytes(data, wLength)}};
    if (effect) ev["effect"] = effect;
    return ev;
  });
  returned = std::min(inSize, d->requestBytes.value_or(inSize));
  return 0;
}

const char* FilterDriverModel::Serve(Device& d, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                     std::uint16_t wLength, std::uint8_t* data) {
  const bool command = request == 0x81 || request == 0xA1, read = request == 0x82 || request == 0xA2;
  if (type & 0x80) {  // to the host
    std::memset(data, 0, wLength);
    if (read && value == 0x0502 && wLength >= 1) {
      data[0] = d.busyPolls > 0 ? 1 : 0;
      if (d.busyPolls > 0 && d.busyPolls != 0xFFFFFFFF) --d.busyPolls;
    } else if (read && value == 8) {
      std::memcpy(data, d.bridge.data(), std::min<std::size_t>(wLength, d.bridge.size()));
    } else if (request == 0xA9 && (value == 10 || value == 13)) {
      const auto& answer = value == 10 ? d.pdInfo : d.pdVersion;
      std::memcpy(data, answer.data(), std::min<std::size_t>(wLength, answer.size()));
    } else if (request == 0x90 && wLength >= 1) {
      data[0] = d.spiLocked ? 1 : 0;
    }
    return nullptr;
  }
  if (command) {
    switch (value & 0xFF) {
      case 0: d.isp = false; return "exit-isp";
      case 1: d.isp = true; return "enter-isp";
      case 2: d.isp = false; return "restart";
      case 3: return "hot-plug";
      default: return nullptr;
    }
  }
  if (request == 0x90) {
    d.spiLocked = false;
    return "spi-unlock";
  }
  return nullptr;
}

}  // namespace qvl::sim
