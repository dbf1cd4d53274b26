#include "access/hub_ioctl.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/files.h"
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
  return plat::Fs().DeviceIoControl(hub, usb::kIoctlGetDescriptorFromNodeConnection, b, size, b, size,
                                    request.returned);
}

std::uint32_t StringDescriptorChars(const DescriptorRequest& request) {
  const std::uint32_t got = request.DataLength();
  if (got < 2) return 0;
  const std::uint32_t bLength = request.Data()[0];
  if (bLength < 2) return 0;
  return (std::min(bLength, got) - 2) / 2;
}

}  // namespace qvl
