// The billboard variant of the PD controller: a class of its own, so that the
// firmware-update machinery can tell billboard devices apart; every
// operation is the PD controller's.
#pragma once
#include "pd/pd_ctrl.h"

namespace qvl {

class QvBillboardCtrl : public QvPdCtrl {
 public:
  QvBillboardCtrl() = default;
  ~QvBillboardCtrl() override;
};

}  // namespace qvl
