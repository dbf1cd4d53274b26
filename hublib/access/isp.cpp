#include "access/isp.h"

#include "settings/hub_ini_setting.h"

namespace qvl {

CISP::CISP() { LoadSettings(); }

CIspEx::CIspEx()
    : m_pSetting(&HubIniSetting::GetInstance()), m_pRequestBuffer(new std::uint8_t[kRequestBufferSize]()) {
  m_bAutoOpen = 0;
}

CIspEx& CIspEx::GetInstance() {
  static CIspEx instance;
  return instance;
}

}  // namespace qvl
