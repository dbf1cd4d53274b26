#include "discovery/billboard_enum.h"

namespace qvl {

void CollectBillboardDevices(const AcquireRequest& /*request*/, DeviceList& /*list*/) {}

}  // namespace qvl
