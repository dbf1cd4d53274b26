#include "native/brenmoor/backend.h"

namespace brenmoor::hidraw {

HidPc::HidPc(Description pc, qvl::native::Os& os)
    : windows_(monitor_, {}), model_(monitor_, windows_, std::move(pc.hid)), features_(std::move(pc.nodes), os) {
  model_.SetFeatureSource(&features_);
}

HidPc::~HidPc() { model_.SetFeatureSource(nullptr); }

}  // namespace brenmoor::hidraw
