// The device models of the simulated PC. Each reads its own part of the
// machine file and serves its own device paths and control codes.
#include "simpc/filter_driver_model.h"
#include "simpc/hid_model.h"
#include "simpc/pc.h"
#include "simpc/usb_model.h"
#include "simpc/winusb_model.h"

namespace qvl::sim {

std::vector<std::unique_ptr<Model>> CreateModels() {
  std::vector<std::unique_ptr<Model>> models;
  models.push_back(std::make_unique<UsbModel>());
  models.push_back(std::make_unique<HidModel>());
  models.push_back(std::make_unique<FilterDriverModel>());
  models.push_back(std::make_unique<WinUsbModel>());
  return models;
}

}  // namespace qvl::sim
