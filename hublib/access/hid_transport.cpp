#include "access/hid_transport.h"

#include <algorithm>
#include <cstring>

#include "diag/debug_log.h"
#include "platform/bytes.h"
#include "platform/driver_layouts.h"
#include "platform/status.h"

namespace qvl {

namespace rq = drv::request;

namespace {

constexpr std::uint32_t kSetup = 8;  // bytes of the setup packet

std::uint16_t WLength(const std::uint8_t* request) { return bytes::U16(request + rq::kWLength); }

// Address of the chunk that starts with `remaining` bytes still to transfer.
unsigned ChunkAddress(const std::uint8_t* request, std::uint32_t remaining) {
  return bytes::U16(request + rq::kWValue) * 16u + bytes::U16(request + rq::kWIndex) + (WLength(request) - remaining);
}

// A report buffer that holds L bytes (and a report ID and data): the state
// was set up by whoever attached the context, so it is checked, not trusted.
bool ReportUsable(const HidState& s, std::uint32_t need) {
  return s.reportLength >= 2 && s.report.size() >= std::max<std::size_t>(s.reportLength, need);
}

// The first report of a request: zeroed, then `bytes` of the request from
// its setup packet on behind report ID 0. A failure is logged as `caller`'s.
bool SendSetup(HidContext& hid, HidState& s, const std::uint8_t* request, std::uint32_t bytes, const char* caller) {
  if (!ReportUsable(s, 1 + bytes)) return false;
  std::fill(s.report.begin(), s.report.end(), 0);
  std::memcpy(s.report.data() + 1, request + rq::kBmRequestType, bytes);
  if (const std::uint32_t err = hid.SetFeature(s.device, s.report.data(), s.reportLength)) {
    DebugPrint(kLevelError, "%s HidD_SetFeature vendor command error 0x%X\n", caller, err);
    return false;
  }
  return true;
}

// Moves the data area in chunks of L - 1 bytes behind the report ID; a chunk
// that times out is tried once more.
bool MoveChunks(HidContext& hid, HidState& s, std::uint8_t* request, bool write) {
  const char* call = write ? "WriteCommand HidD_SetFeature" : "ReadCommand HidD_GetFeature";
  std::uint32_t remaining = WLength(request);
  std::uint8_t* data = request + rq::kData;
  int retry = 1;
  while (remaining > 0) {
    const std::uint32_t chunk = std::min<std::uint32_t>(remaining, s.reportLength - 1u);
    if (write) std::memcpy(s.report.data() + 1, data, chunk);
    const std::uint32_t err = write ? hid.SetFeature(s.device, s.report.data(), s.reportLength)
                                    : hid.GetFeature(s.device, s.report.data(), s.reportLength);
    if (err == 0) {
      if (!write) std::memcpy(data, s.report.data() + 1, chunk);
      data += chunk;
      remaining -= chunk;
      retry = 1;
    } else if (err == win::kErrorSemTimeout && retry == 1) {
      DebugPrint(kLevelError, "%s at 0x%X error 0x%X, retry...\n", call, ChunkAddress(request, remaining), err);
      retry = 0;
    } else {
      DebugPrint(kLevelError, "%s at 0x%X error 0x%X\n", call, ChunkAddress(request, remaining), err);
      return false;
    }
  }
  return true;
}

}  // namespace

HidState& Hid() {
  static HidState state;
  return state;
}

bool ReadCommand(HidContext& hid, std::uint8_t* request) {
  HidState& s = Hid();
  return SendSetup(hid, s, request, kSetup, "ReadCommand") && MoveChunks(hid, s, request, false);
}

bool WriteCommand_Pack(HidContext& hid, std::uint8_t* request) {
  return SendSetup(hid, Hid(), request, kSetup + WLength(request), "WriteCommand_Pack");
}

bool WriteCommand(HidContext& hid, std::uint8_t* request) {
  HidState& s = Hid();
  if (!SendSetup(hid, s, request, kSetup, "WriteCommand") || !MoveChunks(hid, s, request, true)) return false;
  if (const std::uint32_t err = hid.GetFeature(s.device, s.report.data(), s.reportLength)) {
    DebugPrint(kLevelError, "WriteCommand HidD_GetFeature end vendor command Error %X\n", err);
    return false;
  }
  return true;
}

bool HidVendorCommand(HidContext& hid, std::uint8_t* request) {
  if (request[rq::kBmRequestType] & 0x80) return ReadCommand(hid, request);
  if (WLength(request) <= Hid().maxPacked) return WriteCommand_Pack(hid, request);
  return WriteCommand(hid, request);
}

}  // namespace qvl
