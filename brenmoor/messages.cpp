#include "brenmoor/messages.h"

#include <cstdio>
#include <cstring>

namespace brenmoor {

const char kPleaseInsert[] =
    "\r\nWARNING: Please insert the Type-C adapter and check if the device can be recognized!\r\n";
const char kOnlyOne[] =
    "\r\nWARNING: Only one Type - C adapter can be check at time.\n"
    "Please remove the extra adapter(s) from your laptop before check the FW version.\r\n";
const char kOpenError[] = "\r\nWARNING: HID_Open error!\r\n";
const char kCannotCheck[] = "\r\nWARNING: Can not check the Dovrel Kestra2 MCU & PD FW version!\r\n";

std::string HidDllMissing(std::uint32_t error) {
  return "hid.dll could not be loaded from the system directory (Windows error " + std::to_string(error) + ")";
}

std::string DockProblem(const hidraw::DockProblem& p) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", unsigned{p.vendorId}, unsigned{p.productId});
  const std::string dock = p.path + " (the dock, HID device " + ids + ")";
  if (p.kind == hidraw::DockProblem::kNoReportDescriptor)
    return dock + ": its report descriptor cannot be read (" +
           (p.error ? std::strerror(p.error) : "it is not well formed") + ").";
  std::string text = dock + " cannot be opened for reading and writing: " + std::strerror(p.error) + ".";
  switch (p.cause) {
    case hidraw::DockProblem::kNoAccess:
      text += " To grant access, " + qvl::native::AccessSteps(p.access, "the dock") + " (or run as root).";
      break;
    case hidraw::DockProblem::kNoNode:
      text += " /sys lists the dock, /dev does not have its node: in a container, make the host's " + p.path +
              " available inside it.";
      break;
    default: break;
  }
  return text;
}

}  // namespace brenmoor
