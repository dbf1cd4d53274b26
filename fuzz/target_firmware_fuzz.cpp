// The target firmware list read from a file the library loads, then checked
// against a small fixed list of hub and billboard entries on an empty PC.
#include <cstdint>
#include <cstring>

#include "discovery/records.h"
#include "fuzz_files.h"
#include "targets/target_firmware_checker.h"

namespace {

qvl::DeviceEntry* Entry(std::uint32_t type, std::uint32_t flags, std::uint32_t version) {
  auto* e = new qvl::DeviceEntry;
  e->record = new qvl::QvDevInfo;
  e->record->deviceType = type;
  std::strcpy(e->record->instanceId, "USB\\VID_3C4E&PID_0F01\\7&1");
  std::strcpy(e->record->interfacePath, "\\\\?\\usb#vid_3c4e&pid_0f01#7&1");
  e->componentFlags = flags;
  e->slots[0][0] = version;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qvlfuzz::WriteInput("TargerFirmware.ini", data, size);
  qvl::TargetFirmwareChecker checker;
  checker.LoadTargetFirmware(qvlfuzz::Wide(path));
  if (!checker.Loaded && checker.FirmwareVersion != 0) __builtin_trap();
  qvl::DeviceList list = {Entry(0, 1, 0x0658), Entry(0, 0, 0xFFFFFFFF), Entry(1, 2, 0x0102), Entry(5, 1, 0x0658)};
  const std::int32_t r = checker.CheckTargetFirmware(list);
  if (!checker.Loaded && r != -1) __builtin_trap();
  if (list.size() != 4) __builtin_trap();  // the list is not changed
  qvl::ClearDeviceList(list);
  return 0;
}
