#include "access/isp.h"

namespace qvl {

CISP::CISP() { LoadSettings(); }

CIspEx::CIspEx() { m_bAutoOpen = 0; }

CIspEx& CIspEx::GetInstance() {
  static CIspEx instance;
  return instance;
}

}  // namespace qvl
