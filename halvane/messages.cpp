#include "halvane/messages.h"

#include <cstdio>
#include <cstring>

#include "platform/error_text.h"
#include "platform/printable.h"
#include "platform/status.h"
#include "power/process_invoke.h"
#include "targets/config_files.h"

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

const char* g_programName = "Halvane";
std::string Name() { return g_programName; }

// What the technician can do about an error, where the error tells.
std::string Remedy(std::uint32_t code) {
  // Remedies begin with ": " so that they can be appended straight to a finished message; an error
  // without one adds nothing.
  if (code == qvl::win::kErrorAccessDenied) return ": run Halvane as administrator";
  if (code == qvl::win::kErrorInWow64) return ": use the 64-bit Halvane";
  return "";
}

// What POWERCFG's exit code says, and what to do about it.
std::string PowercfgRemedy(std::uint32_t exitCode) {
  switch (exitCode) {
    case 1: return ": POWERCFG refused the value (this power plan may lack the USB selective suspend setting)";
    case 9009: return ": POWERCFG was not found; it belongs in the Windows system folder";
    // Other exit codes are looked up as Windows error codes, so an access-denied code still
    // advises running as administrator.
    default: return Remedy(exitCode);
  }
}

const char* Command(qvl::SuspendFailure::Step step) {
  switch (step) {
    case qvl::SuspendFailure::kPowerPlanAc: return "POWERCFG -SETACVALUEINDEX";
    case qvl::SuspendFailure::kPowerPlanDc: return "POWERCFG -SETDCVALUEINDEX";
    // Every step not named above ends here, hub steps included, so callers must deal with those
    // first, as DescribeFailure does.
    default: return "POWERCFG -SETACTIVE";
  }
}

}  // namespace

namespace {

// The native program's lines begin so, for a person to tell them apart from
// other programs' lines in a script's output.
const std::string kNativePrefix = "halvane: ";

}  // namespace

std::string SysfsProblem(const qvl::native::SysfsProblem& p) {
  if (p.kind == qvl::native::SysfsProblem::kUnreadable)
    return kNativePrefix + p.path + ": its bus number, device number or device descriptor could not be read";
  return kNativePrefix + p.path + ": " + std::strerror(p.error);
}

std::string LeftOut(const qvl::native::LeftOut& d) {
  std::string line =
      kNativePrefix + "USB device " + qvl::native::NameAndIds(d.name, d.vendorId, d.productId) + " is not reported: " + d.why;
  if (d.below) line += "; nor are the " + std::to_string(d.below) + " devices behind it";
  return line + ".";
}

std::vector<std::string> UsbfsProblems(const qvl::native::UsbfsProblems& problems) {
  using qvl::native::UsbfsFailure;
  std::vector<std::string> lines;
  for (const qvl::native::UsbfsProblem& p : problems.makers) {
    const qvl::native::UsbfsNode& n = p.device;
    const std::string who = kNativePrefix + "USB device " + qvl::native::NameAndIds(n.name, n.vendorId, n.productId);
    switch (p.kind) {
      case UsbfsFailure::kNoAccess:
        lines.push_back(who + " could not be asked for its strings: no write access to " + n.node +
                        "; it is not reported.");
        break;
      case UsbfsFailure::kNoNode:
        lines.push_back(who + " could not be asked for its strings: " + n.node + " does not exist; it is not reported.");
        break;
      case UsbfsFailure::kUnplugged:
        lines.push_back(who + " was unplugged or lost power while it was asked for its strings; attach it and run "
                              "halvane again.");
        break;
      case UsbfsFailure::kTimeout:
        lines.push_back(who + " did not answer a request within 1 s; if it is missing from the report, check its "
                              "cable and power and run halvane again.");
        break;
      case UsbfsFailure::kOther:
        lines.push_back(who + " failed a request (" + n.node + ": " + std::strerror(p.error) +
                        "); if it is missing from the report, check its cable and power and run halvane again.");
        break;
    }
  }
  if (problems.MakersDenied())
    lines.push_back(kNativePrefix + "to grant access, " + qvl::native::AccessSteps(problems.access, "the hubs") + " (or run as root).");
  // Other makers' hubs that only root may ask: without root that is every
  // hub of a laptop on every run, worded to alarm nobody.
  if (const auto& others = problems.othersDenied; !others.empty()) {
    const bool one = others.size() == 1;
    lines.push_back(kNativePrefix + std::to_string(others.size()) + (problems.OthersAreHubs() ? " USB hub" : " USB device") +
                    (one ? " of another maker (" : "s of other makers (") + problems.OthersListed() +
                    (one ? ") was" : ") were") +
                    " not checked: only root may read " + (one ? "its" : "their") +
                    " strings. A Quarvel hub chip built into another maker's dock would be missing so, and the Hub "
                    "numbers would then differ from a run as root: run halvane as root to check " +
                    (one ? "it" : "them") + " too.");
  }
  if (problems.missingNodes)
    lines.push_back(kNativePrefix + "/dev/bus/usb has no node for " + std::to_string(problems.missingNodes) +
                    " of the USB devices that /sys lists: in a container, make the host's /dev/bus/usb available "
                    "inside it (a bind mount, or the devices passed in); elsewhere, check that udev runs.");
  return lines;
}

// `given` arrives already quoted, so one wrong argument reads: Unknown command "-x".
std::string BadArguments(bool moreThanOne, const std::string& given) {
  return (moreThanOne ? "More than one argument: " : "Unknown command ") + given;
}

void SetProgramName(const char* name) { g_programName = name; }

void Tell(const std::string& line) { std::fprintf(stderr, "%s\n", qvl::plat::Printable(line).c_str()); }

std::string NoHubToReport() {
  return "No Quarvel hub found: check that the hubs are attached and powered (only the maker's hubs are reported)";
}

// `command` is the option as typed, so that the advice ends in, for example, "run Halvane -es
// again".
std::string NoHubToSwitch(const char* command) {
  return std::string("No Quarvel hub found: selective suspend was not changed; attach the hubs and run Halvane ") +
         command + " again";
}

std::string CannotListHubs(std::uint32_t error) {
  return "Cannot list the USB hubs (" + qvl::plat::DescribeError(error) + ")" + Remedy(error);
}

std::string CannotListHubsToSwitch(std::uint32_t error) {
  // Appended after any remedy, so the line reads cause, advice, then consequence.
  return CannotListHubs(error) + "; selective suspend was not changed";
}

std::string CannotCreateLog(const std::string& folder, std::uint32_t error) {
  std::string remedy;
  if (error == qvl::win::kErrorAccessDenied) remedy = ": run " + Name() + " in a folder you can write to";
  if (error == qvl::win::kErrorSharingViolation) remedy = ": close the program that has QVHubVer.log open";
  return "Cannot create QVHubVer.log in " + folder + " (" + qvl::plat::DescribeError(error) + ")" + remedy;
}

std::string CannotWriteLog(const std::string& folder, std::uint32_t error) {
  const std::string remedy =
      error == qvl::win::kErrorDiskFull ? ": free some space on that disk and run " + Name() + " -log again" : "";
  return "Cannot write QVHubVer.log in " + folder + " (" + qvl::plat::DescribeError(error) +
         "): it was left as it was" + remedy;
}

std::string CannotReplaceLog(const std::string& folder, std::uint32_t error) {
  const std::string remedy = error == qvl::win::kErrorAccessDenied || error == qvl::win::kErrorSharingViolation
                                 ? ": it is open in another program or belongs to another user; close that program, "
                                   "or run " + Name() + " -log in a folder of your own"
                                 : "";
  return "Cannot replace QVHubVer.log in " + folder + " (" + qvl::plat::DescribeError(error) +
         "): it was left as it was" + remedy;
}

std::string CannotWriteOutput(std::uint32_t error) {
  const std::string remedy =
      error == qvl::win::kErrorDiskFull ? ": free some space on that disk and run " + Name() + " -v again" : "";
  return "Cannot write the Hub lines to standard output (" + qvl::plat::DescribeError(error) +
         "): not every Hub line was written" + remedy;
}

std::string CannotReadConfig(const std::string& path, std::uint32_t error) {
  const std::string consequence = "; no hub was reported or switched: ";
  if (error == qvl::kConfigNotAFile)
    return "Cannot read " + path + ": it is not a regular file (a pipe or a device)" + consequence + "remove it";
  if (error == qvl::kConfigTooLarge)
    return "Cannot read " + path + ": it is larger than 16 MiB, which no configuration file is" + consequence +
           "remove it";
  const std::string remedy = error == qvl::win::kErrorSharingViolation ? "close the program that has it open"
                                                                        : "make it readable or remove it";
  return "Cannot read " + path + " (" + qvl::plat::DescribeError(error) + ")" + consequence + remedy;
}

std::string DescribeHubProblem(const qvl::HubProblem& p) {
  const std::string hub = qvl::ProblemHub(p), failed = qvl::ProblemFailure(p);
  switch (p.kind) {
    case qvl::HubProblem::kHalvesApart:
      return hub + " may show as two lines, its USB 2 and USB 3 halves: " + failed + "; run " + Name() + " -v again";
    case qvl::HubProblem::kHalfLeftOut:
      return hub + " is reported by its other half only, whose place in the order may differ: " + failed +
             "; run " + Name() + " -v again";
    default:
      return hub + " is not reported: " + failed + "; check its cable and power and run " + Name() + " -v again";
  }
}

std::string HubLeftAlone(const std::string& hub) {
  return "TargerFirmware.ini: hub " + hub +
         " was not switched: its identification strings could not all be read; run Halvane -v again";
}

// Hub steps are settled by the first switch, where f.detail is a Windows error code. The power
// plan steps go on to the second, where f.status says how to read f.detail.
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
      // Has its own advice instead of Remedy, because the hub has been left disabled and someone
      // must turn it on again.
      return "Cannot enable " + hub + " again" + error + ": it stays disabled, enable it in Device Manager";
    default: break;
  }
  const std::string command = Command(f.step);
  switch (f.status) {
    // Status 0 means the command ran and f.detail is its exit code, not a Windows error: a detail
    // of 1 adds that POWERCFG refused the value.
    case 0: return command + " failed with exit code " + qvl::plat::ErrorCode(f.detail) + PowercfgRemedy(f.detail);
    case qvl::kStatusShellExecuteFailed:
    case qvl::kStatusShellInstanceFailed:
      return "Cannot start the command interpreter for " + command + error + Remedy(f.detail);
    // The detail is left out, since a command that has not ended has no exit code to show.
    case qvl::kStatusWaitTimeout: return command + " did not end in time";
    default: return "Waiting for " + command + " failed" + error;
  }
}

}  // namespace halvane
