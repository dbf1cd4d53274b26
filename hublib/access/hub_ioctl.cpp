#include "access/hub_ioctl.h"

#include <algorithm>

#include "diag/debug_log.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/system.h"
#include "platform/usb_layouts.h"

namespace qvl {

namespace dr = usb::descriptor_request;

const std::uint8_t* DescriptorRequest::Data() const { return buffer.data() + dr::kData; }

std::uint32_t DescriptorRequest::DataRoom() const {
  return buffer.size() > dr::kData ? static_cast<std::uint32_t>(buffer.size() - dr::kData) : 0;
}

std::uint32_t DescriptorRequest::DataLength() const {
  return returned > dr::kData ? std::min(returned - dr::kData, DataRoom()) : 0;
}

std::uint32_t GetDescriptorFromNodeConnection(plat::Handle hub, unsigned port, std::uint8_t type, std::uint8_t index,
                                              std::uint16_t length, DescriptorRequest& request) {
  request.buffer.assign(dr::kData + length, 0);
  request.returned = 0;
  std::uint8_t* b = request.buffer.data();
  bytes::PutU32(b + dr::kConnectionIndex, port);
  bytes::PutU16(b + dr::kWValue, static_cast<std::uint16_t>((type << 8) | index));
  bytes::PutU16(b + dr::kWLength, length);
  const auto size = static_cast<std::uint32_t>(request.buffer.size());
  return HubIoctl(hub, usb::kIoctlGetDescriptorFromNodeConnection, b, size, request.returned);
}

std::uint32_t HubIoctl(plat::Handle hub, std::uint32_t code, std::uint8_t* buffer, std::uint32_t size,
                       std::uint32_t& returned) {
  constexpr std::uint32_t kOperationAborted = 995;
  constexpr std::uint32_t kPauseMs = 100;
  const std::vector<std::uint8_t> request(buffer, buffer + size);
  std::uint32_t err = plat::Fs().DeviceIoControl(hub, code, buffer, size, buffer, size, returned);
  if (err != win::kErrorSemTimeout && err != kOperationAborted) return err;
  DebugPrint(kLevelError, "Hub IOCTL 0x%X error %u, retry...\n", code, err);
  plat::Sys().Sleep(kPauseMs);
  std::copy(request.begin(), request.end(), buffer);  // what the failed call left there is not sent
  return plat::Fs().DeviceIoControl(hub, code, buffer, size, buffer, size, returned);
}

std::uint32_t StringDescriptorChars(const DescriptorRequest& request) {
  const std::uint32_t got = request.DataLength();
  if (got < 2) return 0;
  const std::uint32_t bLength = request.Data()[0];
  if (bLength < 2) return 0;
  return (std::min(bLength, got) - 2) / 2;
}

}  // namespace qvl
