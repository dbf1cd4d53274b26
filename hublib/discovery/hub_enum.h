// Hub enumeration: the maker's hubs among the USB hubs of the PC.
#pragma once
#include "discovery/acquire_request.h"
#include "discovery/records.h"

namespace qvl {

// Finds up to 32 of the maker's hubs (instance id, interface path, location);
// returns the number written.
int QueryQvHubDevice(QvHubInfo records[32]);

// The device manager's step for device types 0 and 5.
void CollectHubDevices(const AcquireRequest& request, DeviceList& list);

}  // namespace qvl
