// The target device list read from a file the library loads, then matched
// against a small fixed set of device entries.
#include <cstdint>
#include <cstring>

#include "discovery/records.h"
#include "fuzz_files.h"
#include "targets/target_device_checker.h"

namespace {

// Builds one heap-allocated entry with its own record and chip profile, so nothing is shared
// between the four entries. The entry and its record point at the same companion object.
qvl::DeviceEntry* Hub(std::uint64_t location, std::uint16_t bcdUSB, std::int32_t family, bool companion) {
  auto* e = new qvl::DeviceEntry;
  auto* hub = new qvl::QvHubInfo;
  hub->location = location;
  hub->descriptor.bcdUSB = bcdUSB;
  hub->descriptor.idVendor = 0x3C4E;
  hub->descriptor.idProduct = 0x0620;
  std::strcpy(hub->product, "QV 3.1 Hub");
  std::strcpy(hub->basic, "\x08MASKMASKMASK1RUNRUNRUNRUN1");
  if (companion) {
    hub->companion = new qvl::UsbDevInfo;
    // Adds one to the top byte only: a hub at 0x0103040000000000 gets its companion at
    // 0x0203040000000000.
    hub->companion->location = location + 0x0100000000000000ull;
    hub->companion->descriptor.bcdUSB = 0x0210;
  }
  e->record = hub;
  e->companion = hub->companion;
  e->chip = new qvl::ChipProfile;
  e->chip->family = family;
  e->basic = hub->basic;
  e->vendor = hub->vendor;
  e->componentFlags = 1;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qvlfuzz::WriteInput("TargetDevice.ini", data, size);
  qvl::TargetDeviceChecker checker;
  checker.LoadTargetDevices(qvlfuzz::Wide(path));
  // Built anew for each input, because the matcher gets the list to change and must start from the
  // same four entries each time.
  qvl::DeviceList list = {Hub(0x0103000000000000, 0x0320, 2, true), Hub(0x0103040000000000, 0x0300, 5, true),
                          Hub(0x0102000000000000, 0x0210, 4, false), Hub(0, 0x0100, 7, false)};
  qvl::DeviceList rest;
  checker.MatchTargetDevices(list, rest);
  // The matcher is given both lists, so both are cleared, whichever one an entry ended up in.
  qvl::ClearDeviceList(list);
  qvl::ClearDeviceList(rest);
  return 0;
}
