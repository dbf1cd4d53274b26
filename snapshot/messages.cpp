#include "snapshot/messages.h"

#include <cstdio>

#include "platform/error_text.h"
#include "platform/status.h"

namespace snapshot {

const char kUsage[] =
    "Usage: QvSnapshot [--no-serials] [file]\n"
    "Records this PC's USB hubs, USB devices and the dock's HID interfaces into a machine file\n"
    "(default QvSnapshot.json in the current folder). Nothing on the PC is changed.\n"
    "--no-serials writes serial numbers as zeros.\n";

const char kNothingFound[] =
    "No USB hub and no dock interface was found: the recording holds little more than the Windows version. "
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

std::string LeftOut(const std::string& name, std::uint16_t vendorId, std::uint16_t productId, const std::string& why,
                    unsigned below) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendorId, productId);
  std::string line = "qvsnapshot: USB device " + name + " (" + ids + ") is not recorded: " + why;
  if (below) line += "; nor are the " + std::to_string(below) + " devices behind it";
  return line + ".";
}

}  // namespace snapshot
