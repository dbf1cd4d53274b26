#include "native/brenmoor/hidraw.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "native/brenmoor/report_descriptor.h"
#include "native/brenmoor/sysfs_text.h"
#include "native/common/access.h"
#include "winmodel/errno_map.h"

namespace brenmoor::hidraw {
namespace {

// A link's target, if it can be read.
std::optional<std::string> ReadLink(qvl::native::Os& os, const std::string& path) {
  std::string target;
  if (os.ReadLink(path, target) != 0) return std::nullopt;
  return target;
}

// The hidrawN entries of the class directory, by number: readdir's order is
// the file system's, and the interfaces are to come in the same order each run.
std::vector<std::pair<unsigned, std::string>> ListHidraw(qvl::native::Os& os, const std::string& classDir) {
  std::vector<std::pair<unsigned, std::string>> entries;
  std::vector<std::string> names;
  if (os.ListDir(classDir, names) != 0) return entries;
  for (const std::string& name : names)
    if (const auto n = ParseHidrawName(name)) entries.emplace_back(*n, name);
  std::sort(entries.begin(), entries.end());
  return entries;
}

DockProblem::Cause CauseOf(int error) {
  switch (qvl::wm::WindowsErrorOf(error)) {
    case qvl::win::kErrorAccessDenied: return DockProblem::kNoAccess;
    case qvl::win::kErrorFileNotFound:
    case qvl::win::kErrorPathNotFound: return DockProblem::kNoNode;
    default: return DockProblem::kOther;
  }
}

}  // namespace

Description DescribeHidraw(std::vector<DockProblem>& problems, const DockTest& isDock, qvl::native::Os& os) {
  Description out;
  const std::string classDir = "/sys/class/hidraw";
  for (const auto& [number, name] : ListHidraw(os, classDir)) {
    const std::string entry = classDir + "/" + name;
    const std::optional<std::string> entryLink = ReadLink(os, entry);
    const std::string hidrawDir = entryLink ? ResolveLink(classDir, *entryLink) : entry;
    const std::optional<std::string> deviceLink = ReadLink(os, hidrawDir + "/device");
    if (!deviceLink) continue;
    const std::string hidDir = ResolveLink(hidrawDir, *deviceLink);
    std::string text;
    if (os.ReadFile(hidDir + "/uevent", text) != 0) continue;
    const std::optional<HidId> id = ParseHidId(text);
    if (!id) continue;
    const bool dock = isDock(id->vendorId, id->productId);

    std::vector<HidCaps> collections;
    const int readError = os.ReadFile(hidDir + "/report_descriptor", text);
    if (readError || !ReadReportDescriptor(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                           collections)) {
      if (dock)
        problems.push_back({DockProblem::kNoReportDescriptor, CauseOf(readError), entry, id->vendorId, id->productId,
                            readError});
      continue;
    }
    if (collections.empty()) continue;

    // Only a node that can be the dock is opened: a keyboard or a security
    // key is none of Brenmoor's business, and its uevent already said so.
    const std::string node = "/dev/" + name;
    const int openError = dock ? os.OpenReadWrite(node) : 0;
    if (openError) {
      problems.push_back({DockProblem::kCannotOpen, CauseOf(openError), node, id->vendorId, id->productId, openError});
      if (problems.back().cause == DockProblem::kNoAccess) problems.back().access = qvl::native::LearnAccess(os);
    }
    const std::optional<unsigned> usbInterface = ParseUsbInterfaceNumber(qvl::native::Basename(ResolveLink(hidDir, "..")));

    qvl::wm::HidDevice device;
    device.vendorId = id->vendorId;
    device.productId = id->productId;
    for (std::size_t k = 0; k < collections.size(); ++k) {
      const HidCaps& caps = collections[k];
      qvl::wm::HidInterface i;
      i.path = InterfacePath(*id, usbInterface, k, collections.size(), hidDir);
      i.usagePage = caps.usagePage;
      i.usage = caps.usage;
      i.inputReportLength = caps.inputReportByteLength;
      i.outputReportLength = caps.outputReportByteLength;
      i.featureReportLength = caps.featureReportByteLength;
      i.accessDenied = openError != 0;
      out.nodes[i.path] = node;
      if (usbInterface) out.usbDevices[i.path] = qvl::native::Basename(ResolveLink(hidDir, "../.."));
      device.interfaces.push_back(std::move(i));
    }
    out.hid.push_back(std::move(device));
  }
  return out;
}

std::optional<bool> HidrawFeatures::GetFeature(const std::string& path, std::uint8_t* buffer, std::uint32_t length) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return std::nullopt;
  std::uint32_t got = 0;
  if (os_.GetFeature(it->second, buffer, length, got) != 0) return false;
  // Windows hands back the whole buffer: what the device sent, then zeros.
  std::fill(buffer + got, buffer + length, 0);
  return true;
}

}  // namespace brenmoor::hidraw
