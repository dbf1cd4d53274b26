// Billboard enumeration: the maker's billboard devices.
#pragma once
#include "discovery/acquire_request.h"
#include "discovery/records.h"

namespace qvl {

// Finds up to 32 of the maker's billboard devices (instance id, interface
// path, location); returns the number written.
int QueryQvBillboardDevice(const AcquireRequest& request, QvDevInfo records[32]);

// The device manager's step for device type 1.
void CollectBillboardDevices(const AcquireRequest& request, DeviceList& list);

}  // namespace qvl
