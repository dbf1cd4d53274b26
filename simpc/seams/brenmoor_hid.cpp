#include "simpc/seams/brenmoor_hid.h"

#include "simpc/pc.h"

namespace qvl::sim {

wm::HidModel& BrenmoorHid::Current() { return Pc::Get().HidModel(); }

}  // namespace qvl::sim
