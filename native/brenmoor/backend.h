// Brenmoor's HID seam on Linux: the HID devices that hidraw shows, served by
// the Windows model's HID part as Windows serves them; each feature report is
// read from the device itself.
#pragma once
#include "native/brenmoor/hidraw.h"
#include "winmodel/hid_calls.h"
#include "winmodel/monitor.h"
#include "winmodel/windows.h"

namespace brenmoor::hidraw {

class HidPc : public qvl::wm::HidCalls {
 public:
  explicit HidPc(Description pc, qvl::native::Os& os = qvl::native::RealOs());
  ~HidPc() override;

 protected:
  qvl::wm::HidModel& Current() override { return model_; }

 private:
  qvl::wm::Monitor monitor_;  // nobody watches a real PC
  qvl::wm::Windows windows_;
  qvl::wm::HidModel model_;
  HidrawFeatures features_;
};

}  // namespace brenmoor::hidraw
