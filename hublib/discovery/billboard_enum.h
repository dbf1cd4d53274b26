// Billboard enumeration: the maker's billboard devices.
#pragma once
#include "discovery/acquire_request.h"
#include "discovery/records.h"

namespace qvl {

// The device manager's step for device type 1.
void CollectBillboardDevices(const AcquireRequest& request, DeviceList& list);

}  // namespace qvl
