// The hub search as the device manager runs it, with every answer from the
// fuzz data: the interface walk and location paths, the parent hub's
// connection information, every string descriptor, BOS, port connector
// properties and node connection names, companion pairing and merging, the
// decoding of each record and the card hub's port devices.
#include <cstddef>
#include <cstdint>

#include "diag/debug_log.h"
#include "discovery/hub_enum.h"
#include "power/power_manager.h"
#include "seam/fuzz_input.h"
#include "seam/fuzz_pc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvl::fuzz::SilenceStdout();
  // Every message is formatted, so that a field that lost its terminator shows.
  qvl::DebugLog().debugLevel = 0xFFFFFFFF;
  // As for -v: the search's selective-suspend request does nothing.
  qvl::PowerManagerUsbHub::GetInstance().SetOption(false, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::Begin(data, size);
  qvl::AcquireRequest request;
  request.selectionMode = qvl::fuzz::In().Byte() % 6;
  qvl::DeviceList list;
  qvl::CollectHubDevices(request, list);
  qvl::ClearDeviceList(list);
  if (qvl::fuzz::OpenHandles() != 0) __builtin_trap();  // every handle and set is given back
  return 0;
}
