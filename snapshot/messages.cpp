#include "snapshot/messages.h"

#include <cstdio>
#include <cstring>

#include "brenmoor/messages.h"

#include "platform/error_text.h"
#include "platform/status.h"

namespace snapshot {

const char kUsage[] =
    "Usage: QvSnapshot [--no-serials] [file]\n"
    "Records this PC's USB hubs, USB devices and the dock's HID interfaces into a machine file\n"
    "(default QvSnapshot.json in the current folder). Nothing on the PC is changed.\n"
    "--no-serials writes serial numbers as zeros. --help shows this text, --version the version.\n";

const char kVersionLine[] = "QvSnapshot 1.0.1.0\n";

const char kNothingFound[] =
    "No USB hub and no dock interface was found: the recording holds little more than the system's version. "
    "Attach the hubs (and the dock) as they were when the problem showed, and record again";

std::string UnknownOption(const std::string& option) { return "Unknown option \"" + option + "\""; }

std::string MoreThanOneFile(const std::string& first, const std::string& second) {
  return "More than one file: \"" + first + "\" \"" + second + "\"";
}

std::string CannotWrite(const std::string& path, std::uint32_t error) {
  namespace win = qvl::win;
  std::string remedy;
  switch (error) {
    case win::kErrorAccessDenied:
      remedy = ": the file is read-only or open in another program, or the folder cannot be written; choose another "
               "file name or folder";
      break;
    case win::kErrorSharingViolation: remedy = ": close the program that has the file open"; break;
    case win::kErrorPathNotFound: remedy = ": the folder does not exist"; break;
    case win::kErrorDiskFull: remedy = ": free some space on the disk, or write to another one"; break;
    default: break;
  }
  return "Cannot write " + path + " (" + qvl::plat::DescribeError(error) + ")" + remedy;
}

std::string CannotLearnVersion(std::uint32_t error) {
  return "Cannot learn the Windows version (" + qvl::plat::DescribeError(error) +
         "): nothing was recorded; run QvSnapshot again";
}

namespace {

// The native program's lines begin so, for a person to tell them apart from
// other programs' lines in a script's output.
const std::string kNativePrefix = "qvsnapshot: ";

}  // namespace

std::string SysfsProblem(const qvl::native::SysfsProblem& p) {
  if (p.kind == qvl::native::SysfsProblem::kUnreadable)
    return kNativePrefix + p.path + ": its bus number, device number or device descriptor could not be read";
  return kNativePrefix + p.path + ": " + std::strerror(p.error);
}

std::string LeftOut(const qvl::native::LeftOut& d) {
  std::string line =
      kNativePrefix + "USB device " + qvl::native::NameAndIds(d.name, d.vendorId, d.productId) + " is not recorded: " + d.why;
  if (d.below) line += "; nor are the " + std::to_string(d.below) + " devices behind it";
  return line + ".";
}

std::string DockProblem(const brenmoor::hidraw::DockProblem& p) { return kNativePrefix + brenmoor::DockProblem(p); }

std::vector<std::string> UsbfsProblems(const qvl::native::UsbfsProblems& problems) {
  using qvl::native::UsbfsFailure;
  std::vector<std::string> lines;
  for (const qvl::native::UsbfsProblem& p : problems.makers) {
    const qvl::native::UsbfsNode& n = p.device;
    const std::string who = kNativePrefix + "USB device " + qvl::native::NameAndIds(n.name, n.vendorId, n.productId);
    switch (p.kind) {
      case UsbfsFailure::kNoAccess:
      case UsbfsFailure::kNoNode:
        lines.push_back(who + " was recorded without its strings (" +
                        (p.kind == UsbfsFailure::kNoAccess ? "no access to " + n.node : n.node + " does not exist") +
                        "): the recording shows it as refusing them.");
        break;
      case UsbfsFailure::kUnplugged:
        lines.push_back(who + " was unplugged or lost power while it was recorded; attach it and record again.");
        break;
      case UsbfsFailure::kTimeout:
        lines.push_back(who + " did not answer a request within 1 s: the recording shows that request timing out.");
        break;
      case UsbfsFailure::kOther:
        lines.push_back(who + " failed a request (" + n.node + ": " + std::strerror(p.error) +
                        "): the recording shows it failing.");
        break;
    }
  }
  if (problems.MakersDenied())
    lines.push_back(kNativePrefix + "to record them with their strings, run qvsnapshot as root (sudo), or " +
                    qvl::native::AccessSteps(problems.access, "the hubs") + ".");
  if (const auto& others = problems.othersDenied; !others.empty()) {
    const bool one = others.size() == 1;
    lines.push_back(kNativePrefix + std::to_string(others.size()) + (problems.OthersAreHubs() ? " USB hub" : " USB device") +
                    (one ? " of another maker (" : "s of other makers (") + problems.OthersListed() +
                    (one ? ") was" : ") were") +
                    " recorded without " + (one ? "its" : "their") +
                    " strings, which only root may read. Run qvsnapshot as root (sudo) for a complete recording.");
  }
  if (problems.missingNodes)
    lines.push_back(kNativePrefix + "/dev/bus/usb has no node for " + std::to_string(problems.missingNodes) +
                    " of the USB devices that /sys lists: in a container, make the host's /dev/bus/usb available "
                    "inside it (a bind mount, or the devices passed in); elsewhere, check that udev runs.");
  return lines;
}

}  // namespace snapshot
