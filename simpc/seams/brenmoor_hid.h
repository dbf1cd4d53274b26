// Brenmoor's HID seam on the simulated PC: the HID part of the machine loaded now.
#pragma once
#include "winmodel/hid_calls.h"

namespace qvl::sim {

class BrenmoorHid : public wm::HidCalls {
 protected:
  wm::HidModel& Current() override;
};

}  // namespace qvl::sim
