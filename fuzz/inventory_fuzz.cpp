// QvInventory's document, with every answer of the hub library's seam and of
// Brenmoor's HID seam from the fuzz data: whatever the devices answer (any
// bytes in their strings, ids and reports), the document is ASCII JSON with
// every member the schema requires, and every handle and set is given back.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "diag/debug_log.h"
#include "inventory/inventory.h"
#include "seam/fuzz_hid.h"
#include "seam/fuzz_input.h"
#include "seam/fuzz_pc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvl::fuzz::SilenceStdout();
  qvl::DebugLog().debugLevel = 0xFFFFFFFF;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::Begin(data, size);
  const bool noSerials = qvl::fuzz::In().Byte() & 1;
  qvl::fuzz::FuzzHid hid;
  const inventory::Inventory inv = inventory::Collect(hid, inventory::Platform{}, noSerials);
  for (const char c : inv.text)
    if (static_cast<unsigned char>(c) > 0x7F) __builtin_trap();
  const nlohmann::json doc = nlohmann::json::parse(inv.text, nullptr, false);
  if (doc.is_discarded()) __builtin_trap();
  for (const char* key : {"schema", "tool", "host", "collectedAt", "complete", "hubs", "docks", "problems"})
    if (!doc.contains(key)) __builtin_trap();
  if (doc["complete"].get<bool>() != inv.complete || doc["problems"].size() != inv.problems.size()) __builtin_trap();
  if (qvl::fuzz::OpenHandles() != 0) __builtin_trap();
  return 0;
}
