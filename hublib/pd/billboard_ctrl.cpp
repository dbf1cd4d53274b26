#include "pd/billboard_ctrl.h"

namespace qvl {

QvBillboardCtrl::~QvBillboardCtrl() = default;

}  // namespace qvl
