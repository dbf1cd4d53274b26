#include "access/driver_list.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace qvl {

namespace rec = drv::record;

QvUsbDevice ReadDeviceRecord(const std::uint8_t* p) {
  QvUsbDevice r;
  r.handle = bytes::U32(p + rec::kHandle);
  r.QVDevType = bytes::U16(p + rec::kType);
  r.VID = bytes::U16(p + rec::kVid);
  r.PID = bytes::U16(p + rec::kPid);
  r.bcdDev = bytes::U16(p + rec::kBcdDev);
  r.bcdUSB = bytes::U16(p + rec::kBcdUsb);
  r.byte14 = p[rec::kByte14];
  return r;
}

void WriteDeviceRecord(std::uint8_t* p, const QvUsbDevice& r) {
  bytes::PutU32(p + rec::kHandle, r.handle);
  bytes::PutU16(p + rec::kType, r.QVDevType);
  bytes::PutU16(p + rec::kVid, r.VID);
  bytes::PutU16(p + rec::kPid, r.PID);
  bytes::PutU16(p + rec::kBcdDev, r.bcdDev);
  bytes::PutU16(p + rec::kBcdUsb, r.bcdUSB);
  p[rec::kByte14] = r.byte14;
}

std::uint32_t DeviceListSize(std::uint32_t count) {
  if (count > kMaxDriverDevices) return 0;
  return drv::dev_enum::kRecords + rec::kSize * count;
}

bool ParseDeviceList(const std::uint8_t* data, std::uint32_t returned, std::uint32_t expected, QvUsbDevEnum& out) {
  if (returned < drv::dev_enum::kRecords) return false;
  const std::uint32_t count = bytes::U32(data + drv::dev_enum::kDevNum);
  if (count > expected || count > kMaxDriverDevices || returned < DeviceListSize(count)) return false;
  out.SerialNo = bytes::U32(data + drv::dev_enum::kSerialNo);
  out.DevNum = count;
  out.records.clear();
  for (std::uint32_t i = 0; i < count; ++i)
    out.records.push_back(ReadDeviceRecord(data + drv::dev_enum::kRecords + rec::kSize * i));
  return true;
}

bool ReadIdText(const std::uint8_t* buffer, std::uint32_t returned, std::uint32_t room, std::string& out) {
  if (returned < drv::id_buffer::kText) return false;
  const std::uint32_t avail = std::min(returned - drv::id_buffer::kText, room);
  const auto* text = reinterpret_cast<const char*>(buffer + drv::id_buffer::kText);
  out.assign(text, std::find(text, text + avail, '\0'));
  return true;
}

}  // namespace qvl
