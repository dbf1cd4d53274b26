#include "halvane/messages.h"

#include <cstdio>

#include "platform/error_text.h"
#include "platform/status.h"
#include "power/process_invoke.h"

namespace halvane {

const char kFirmwareCheckRejected[] =
    "TargerFirmware.ini: the last device checked was switched (restarted or set to sink); run again for the versions";
const char kWow64NeedsTheOtherProgram[] = "This 32-bit Halvane cannot change hubs on 64-bit Windows: use the 64-bit Halvane";
const char kNoSelectiveSuspendOnLinux[] =
    "USB selective suspend is a setting of the Windows power plan and of the hubs' registry keys; Linux has neither: "
    "nothing was changed";
const char kNoFirmwareSwitchOnLinux[] =
    "TargerFirmware.ini switches nothing on Linux: there is no filter driver to reach the hubs through";

namespace {

// What the technician can do about an error, where the error tells.
std::string Remedy(std::uint32_t code) {
  if (code == qvl::win::kErrorAccessDenied) return ": run Halvane as administrator";
  if (code == qvl::win::kErrorInWow64) return ": use the 64-bit Halvane";
  return "";
}

// What POWERCFG's exit code says, and what to do about it.
std::string PowercfgRemedy(std::uint32_t exitCode) {
  switch (exitCode) {
    case 1: return ": POWERCFG refused the value (this power plan may lack the USB selective suspend setting)";
    case 9009: return ": POWERCFG was not found; it belongs in the Windows system folder";
    default: return Remedy(exitCode);
  }
}

const char* Command(qvl::SuspendFailure::Step step) {
  switch (step) {
    case qvl::SuspendFailure::kPowerPlanAc: return "POWERCFG -SETACVALUEINDEX";
    case qvl::SuspendFailure::kPowerPlanDc: return "POWERCFG -SETDCVALUEINDEX";
    default: return "POWERCFG -SETACTIVE";
  }
}

}  // namespace

std::string LeftOut(const std::string& name, std::uint16_t vendorId, std::uint16_t productId, const std::string& why,
                    unsigned below) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendorId, productId);
  std::string line = "halvane: USB device " + name + " (" + ids + ") is not reported: " + why;
  if (below) line += "; nor are the " + std::to_string(below) + " devices behind it";
  return line + ".";
}

void Tell(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string NoHubToReport() {
  return "No Quarvel hub found: check that the hubs are attached and powered (only the maker's hubs are reported)";
}

std::string NoHubToSwitch(const char* command) {
  return std::string("No Quarvel hub found: selective suspend was not changed; attach the hubs and run Halvane ") +
         command + " again";
}

std::string CannotListHubs(std::uint32_t error) {
  return "Cannot list the USB hubs (" + qvl::plat::DescribeError(error) + ")" + Remedy(error);
}

std::string CannotCreateLog(const std::string& folder, std::uint32_t error) {
  std::string remedy;
  if (error == qvl::win::kErrorAccessDenied) remedy = ": run Halvane in a folder you can write to";
  if (error == qvl::win::kErrorSharingViolation) remedy = ": close the program that has QVHubVer.log open";
  return "Cannot create QVHubVer.log in " + folder + " (" + qvl::plat::DescribeError(error) + ")" + remedy;
}

std::string CannotWriteLog(const std::string& folder, std::uint32_t error) {
  const std::string remedy =
      error == qvl::win::kErrorDiskFull ? ": free some space on that disk and run Halvane -log again" : "";
  return "Cannot write QVHubVer.log in " + folder + " (" + qvl::plat::DescribeError(error) +
         "): it does not hold every Hub line" + remedy;
}

std::string DescribeFailure(const qvl::SuspendFailure& f) {
  const std::string hub = "hub " + f.hub;
  const std::string error = " (" + qvl::plat::DescribeError(f.detail) + ")";
  switch (f.step) {
    case qvl::SuspendFailure::kHubClass: return CannotListHubs(f.detail);
    case qvl::SuspendFailure::kHubOpen: return "Cannot find " + hub + error + Remedy(f.detail);
    case qvl::SuspendFailure::kHubKey: return "Cannot open the registry key of " + hub + error + Remedy(f.detail);
    case qvl::SuspendFailure::kHubDisable: return "Cannot disable " + hub + error + Remedy(f.detail);
    case qvl::SuspendFailure::kHubWrite:
      return "Cannot write EnableSelectiveSuspend of " + hub + error + Remedy(f.detail);
    case qvl::SuspendFailure::kHubEnable:
      return "Cannot enable " + hub + " again" + error + ": it stays disabled, enable it in Device Manager";
    default: break;
  }
  const std::string command = Command(f.step);
  switch (f.status) {
    case 0: return command + " failed with exit code " + qvl::plat::ErrorCode(f.detail) + PowercfgRemedy(f.detail);
    case qvl::kStatusShellExecuteFailed:
    case qvl::kStatusShellInstanceFailed:
      return "Cannot start the command interpreter for " + command + error + Remedy(f.detail);
    case qvl::kStatusWaitTimeout: return command + " did not end in time";
    default: return "Waiting for " + command + " failed" + error;
  }
}

}  // namespace halvane
