// The "hid" section of a machine file: the HID devices and their top-level
// collections, each with how it behaves.
#include <strings.h>

#include <cstdio>

#include "simpc/machine_reader.h"

namespace qvl::sim {
using wm::HidDevice;
using wm::HidInterface;
namespace {

using Field = Reader;

std::string DefaultPath(const HidDevice& d, std::size_t device, std::size_t collection) {
  char path[128];
  std::snprintf(path, sizeof path, "\\\\?\\hid#vid_%04x&pid_%04x#%zu&col%02zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                d.vendorId, d.productId, device, collection + 1);
  return path;
}

HidInterface ReadInterface(const Field& f) {
  f.ExpectObject({"path", "usagePage", "usage", "inputReportLength", "outputReportLength", "featureReportLength",
                  "feature", "detailError", "openError", "heldExclusively", "accessDenied", "attributesFail",
                  "preparsedDataFail", "featureFail"});
  HidInterface i;
  if (f.Has("path")) i.path = f.At("path").String();
  i.usagePage = static_cast<std::uint16_t>(f.At("usagePage").Number(0xFFFF));
  i.usage = static_cast<std::uint16_t>(f.At("usage").Number(0xFFFF));
  i.inputReportLength = f.U16("inputReportLength", 0);
  i.outputReportLength = f.U16("outputReportLength", 0);
  i.featureReportLength = f.U16("featureReportLength", 0);
  if (f.Has("feature")) {
    const Field bytes = f.At("feature");
    bytes.ExpectArray();
    for (std::size_t k = 0; k < bytes.Size(); ++k)
      i.feature.push_back(static_cast<std::uint8_t>(bytes.At(k).Number(0xFF)));
  }
  i.detailError = f.Error("detailError");
  i.openError = f.Error("openError");
  i.heldExclusively = f.Bool("heldExclusively");
  i.accessDenied = f.Bool("accessDenied");
  i.attributesFail = f.Bool("attributesFail");
  i.preparsedDataFail = f.Bool("preparsedDataFail");
  i.featureFail = f.Bool("featureFail");
  return i;
}

}  // namespace

std::vector<HidDevice> ReadHidDevices(const Field& machine) {
  std::vector<HidDevice> devices;
  if (!machine.Has("hid")) return devices;
  const Field hid = machine.At("hid");
  hid.ExpectArray();
  std::vector<std::string> paths;
  for (std::size_t d = 0; d < hid.Size(); ++d) {
    const Field f = hid.At(d);
    f.ExpectObject({"vid", "pid", "interfaces"});
    HidDevice device;
    device.vendorId = static_cast<std::uint16_t>(f.At("vid").Number(0xFFFF));
    device.productId = static_cast<std::uint16_t>(f.At("pid").Number(0xFFFF));
    const Field interfaces = f.At("interfaces");
    interfaces.ExpectArray();
    for (std::size_t k = 0; k < interfaces.Size(); ++k) {
      const Field fi = interfaces.At(k);
      HidInterface i = ReadInterface(fi);
      if (i.path.empty()) i.path = DefaultPath(device, d, k);
      for (const std::string& other : paths)
        if (strcasecmp(other.c_str(), i.path.c_str()) == 0) fi.Fail("path \"" + i.path + "\" is used twice");
      paths.push_back(i.path);
      device.interfaces.push_back(std::move(i));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace qvl::sim
