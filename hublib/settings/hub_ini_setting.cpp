#include "settings/hub_ini_setting.h"

namespace qvl {

HubIniSetting& HubIniSetting::GetInstance() {
  struct Instance : HubIniSetting {};
  static Instance instance;
  return instance;
}

}  // namespace qvl
