#include "discovery/hub_enum.h"

namespace qvl {

int QueryQvHubDevice(QvHubInfo* /*records*/) { return 0; }

void CollectHubDevices(const AcquireRequest& /*request*/, DeviceList& /*list*/) {}

}  // namespace qvl
