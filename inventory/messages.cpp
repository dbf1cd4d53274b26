#include "inventory/messages.h"

#include <cstdio>
#include <cstring>

#include "native/hublib/facts.h"
#include "platform/error_text.h"
#include "platform/status.h"

namespace inventory {

const char kUsage[] =
    "Usage: QvInventory [--no-serials] [--output FILE]\n"
    "Prints this PC's hubs and docks of the maker, with identity and firmware, as one JSON document\n"
    "(schema qv-inventory/1) on standard output, or into FILE. Nothing on the PC is changed.\n"
    "--no-serials writes serial numbers as zeros. --help shows this text, --version the version.\n";

const char kVersionLine[] = "QvInventory 1.0.1.0\n";

std::string UnknownOption(const std::string& given) { return "Unknown option \"" + given + "\""; }
std::string MissingFile(const std::string& option) { return option + " needs a file name"; }
std::string GivenTwice(const std::string& option) { return option + " is given twice"; }

std::string CannotWrite(const std::string& path, std::uint32_t error) {
  namespace win = qvl::win;
  std::string remedy;
  switch (error) {
    case win::kErrorAccessDenied: remedy = ": choose another file name or folder"; break;
    case win::kErrorSharingViolation: remedy = ": close the program that has the file open"; break;
    case win::kErrorPathNotFound: remedy = ": the folder does not exist"; break;
    case win::kErrorDiskFull: remedy = ": free some space on the disk, or write to another one"; break;
    default: break;
  }
  return "Cannot write " + path + " (" + qvl::plat::DescribeError(error) +
         "), an earlier file of that name is left as it was" + remedy;
}

std::string CannotWriteOutput(std::uint32_t error) {
  return "Cannot write the document to standard output (" + qvl::plat::DescribeError(error) + ")";
}

std::string Incomplete(std::size_t problems) {
  return "The inventory is not complete (\"complete\": false): " + std::to_string(problems) +
         (problems == 1 ? " problem is" : " problems are") + " listed under \"problems\"";
}

std::string CannotReadConfig(const std::string& path, std::uint32_t error) {
  return path + " could not be read (" + qvl::plat::DescribeError(error) + "): no hub was looked for";
}

std::string CannotListHubs(std::uint32_t error) {
  return "Cannot list the USB hubs (" + qvl::plat::DescribeError(error) + ")";
}

std::string HubProblem(const qvl::HubProblem& p) {
  const std::string hub = qvl::ProblemHub(p), failed = qvl::ProblemFailure(p);
  switch (p.kind) {
    case qvl::HubProblem::kHalvesApart: return hub + " may be listed as two hubs, its USB 2 and USB 3 halves: " + failed;
    case qvl::HubProblem::kHalfLeftOut: return hub + " is listed by its other half only: " + failed;
    default: return hub + " is not listed: " + failed;
  }
}

std::string DockOpenFailed(const std::string& path) {
  return "The dock " + path + " could not be opened for reading and writing: its MCU version is not known";
}

std::string DockDidNotAnswer(const std::string& path) {
  return "The dock " + path + " did not answer its version report: its MCU version is not known";
}

std::string CannotListHid(std::uint32_t error) {
  return "Cannot list the HID devices (" + qvl::plat::DescribeError(error) + "): a dock may be missing";
}

std::string HidUnread(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " HID interface" : " HID interfaces") +
         " could not be read: a dock may be missing";
}

std::string DockUnread(const std::string& path) {
  return "The dock " + path + " could not be asked what it is: it is not listed";
}

std::string NoComputerName(std::uint32_t error) {
  return "The computer's name is not known (" + qvl::plat::DescribeError(error) + ")";
}

std::string SysfsProblem(const qvl::native::SysfsProblem& p) {
  const std::string why = p.kind == qvl::native::SysfsProblem::kUnreadable ? "it is not a USB device's directory"
                                                                           : std::strerror(p.error);
  return p.path + " could not be read (" + why + "): the devices there are not listed";
}

std::string LeftOut(const qvl::native::LeftOut& d) {
  return "USB device " + qvl::native::NameAndIds(d.name, d.vendorId, d.productId) + " is not listed, with the " +
         std::to_string(d.below) + " devices behind it: " + d.why;
}

std::string UsbfsProblem(const qvl::native::UsbfsProblem& p) {
  using qvl::native::UsbfsFailure;
  const qvl::native::UsbfsNode& n = p.device;
  const std::string who = "USB device " + qvl::native::NameAndIds(n.name, n.vendorId, n.productId);
  switch (p.kind) {
    case UsbfsFailure::kNoAccess: return who + " could not be asked for its strings (no access to " + n.node + ")";
    case UsbfsFailure::kNoNode: return who + " could not be asked for its strings (" + n.node + " does not exist)";
    case UsbfsFailure::kUnplugged: return who + " was unplugged or lost power while it was read";
    case UsbfsFailure::kTimeout: return who + " did not answer a request within 1 s";
    default: return who + " failed a request (" + n.node + ": " + std::strerror(p.error) + ")";
  }
}

std::string MakersDenied(const qvl::native::AccessFacts& access) {
  return "Hubs of the maker could not be read for want of access: " +
         qvl::native::AccessSteps(access, "the hubs") + ", then run qvinventory again";
}

std::string MissingNodes(std::size_t count) {
  return "/dev/bus/usb has no node for " + std::to_string(count) +
         " of the USB devices that /sys lists: in a container, make the host's /dev/bus/usb available inside it";
}

}  // namespace inventory
