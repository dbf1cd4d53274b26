// The filter driver's answers as the enumeration reads them: the device list
// (sized by the count of an earlier answer) and the identifier texts.
#include <cstdint>
#include <string>
#include <vector>

#include "access/driver_list.h"
#include "platform/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The count the header answer gave, then the list answer in a buffer of
  // exactly its size, so that any read beyond it is caught.
  const std::uint32_t expected = qvl::bytes::U32(data);
  std::vector<std::uint8_t> answer(data + 4, data + size);
  const auto returned = static_cast<std::uint32_t>(answer.size());
  qvl::QvUsbDevEnum list;
  if (qvl::ParseDeviceList(answer.data(), returned, expected, list) && list.records.size() != list.DevNum) __builtin_trap();
  qvl::DeviceListSize(expected);
  std::string text;
  qvl::ReadIdText(answer.data(), returned, qvl::drv::id_buffer::kContainerRoom, text);
  if (text.size() > qvl::drv::id_buffer::kContainerRoom) __builtin_trap();
  qvl::ReadIdText(answer.data(), returned, qvl::drv::id_buffer::kInstanceRoom, text);
  if (text.size() > qvl::drv::id_buffer::kInstanceRoom) __builtin_trap();
  return 0;
}
