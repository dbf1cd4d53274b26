#include "discovery/hub_enum.h"

#include <cstring>

#include "diag/debug_log.h"
#include "discovery/device_walk.h"
#include "platform/types.h"

namespace qvl {

namespace {

const char kQueryHub[] = "qvl::QueryQvHubDevice";

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Root hubs, Intel's root-hub companions and a few foreign hubs are never ours.
bool SkippedHub(const std::string& id) {
  if (Has(id, "ROOT")) return true;
  if (Has(id, "VID_8087")) return true;
  if (Has(id, "VID_2109") && !Has(id, "PID_0210") && !Has(id, "PID_2210")) return true;
  if (Has(id, "VID_050D") && Has(id, "PID_0307")) return true;
  if (Has(id, "VID_3C4E") && Has(id, "PID_0608")) return true;
  return false;
}

// A bounded copy into a fixed text field, always terminated.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

int QueryQvHubDevice(QvHubInfo* records) {
  int count = 0;
  WalkOptions options;
  options.function = kQueryHub;
  options.firstNumber = 1;
  options.maxDetailSize = 264;
  options.accept = [](const std::string& id) { return !SkippedHub(id); };
  options.take = [&](const WalkedDevice& d) {
    QvHubInfo& r = records[count++];
    r.location = d.location;
    CopyField(r.instanceId, d.instanceId);
    CopyField(r.interfacePath, d.interfacePath);
    r.deviceType = 0;
    return count < 32;
  };
  if (!WalkDeviceInterfaces(plat::kGuidDevInterfaceUsbHub, options)) return 0;
  DebugPrint(kLevelTrace, "%s found %d possible hub(s)\n", kQueryHub, count);
  return count;
}

void CollectHubDevices(const AcquireRequest& /*request*/, DeviceList& /*list*/) {}

}  // namespace qvl
