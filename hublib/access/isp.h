// The hub access object: the process-wide door to the maker's filter driver.
#pragma once
#include <string>

namespace qvl {

class CISP {
 public:
  CISP() = default;
  virtual ~CISP() = default;
  CISP(const CISP&) = delete;
  CISP& operator=(const CISP&) = delete;

  std::string m_strLastError;
  int m_bAutoOpen = 1;
  int m_iHubIndex = 0;
};

class CIspEx : public CISP {
 public:
  // The process's instance, created on first use and destroyed at exit.
  static CIspEx& GetInstance();
  ~CIspEx() override = default;

 private:
  CIspEx();
};

}  // namespace qvl
