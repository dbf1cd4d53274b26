#include "brenmoor/linux/hidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "brenmoor/brenmoor.h"
#include "brenmoor/linux/report_descriptor.h"
#include "brenmoor/linux/sysfs_text.h"

namespace brenmoor::hidraw {
namespace {

using nlohmann::json;

// The longest report descriptor the kernel keeps (HID_MAX_DESCRIPTOR_SIZE);
// a uevent is a few short lines.
constexpr std::size_t kMaxDescriptor = 4096;
constexpr std::size_t kMaxUevent = 4096;

// Reads at most `max` bytes of a file into `out`: 0, or the errno value.
int ReadFile(const std::string& path, std::size_t max, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  char buf[1024];
  while (out.size() < max) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return error;
}

std::optional<std::string> ReadLink(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) == sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// A link's target as a path under `root`.
std::string Follow(const std::string& root, const std::string& linkDir, const std::string& target) {
  return !target.empty() && target[0] == '/' ? root + ResolveLink("", target) : ResolveLink(linkDir, target);
}

// The hidrawN entries of the class directory, by number: readdir's order is
// the file system's, and the interfaces are to come in the same order each run.
std::vector<std::pair<unsigned, std::string>> ListHidraw(const std::string& classDir) {
  std::vector<std::pair<unsigned, std::string>> entries;
  DIR* dir = ::opendir(classDir.c_str());
  if (!dir) return entries;
  while (const dirent* e = ::readdir(dir))
    if (const auto n = ParseHidrawName(e->d_name)) entries.emplace_back(*n, e->d_name);
  ::closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// 0 when the node opens for reading and writing, as Brenmoor opens the dock;
// else the errno value. The open is closed at once.
int ReadWriteOpenError(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::string DockName(const std::string& what, const HidId& id) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", unsigned{id.vendorId}, unsigned{id.productId});
  return what + " (the dock, HID device " + ids + ")";
}

std::string AccessProblem(const std::string& node, const HidId& id, int error) {
  std::string text = DockName(node, id) + " cannot be opened for reading and writing: " + std::strerror(error) + ".";
  if (error == EACCES || error == EPERM)
    text += " The udev rule 70-qv-hubs.rules that comes with the programs gives access (its comments say how to"
            " install it); or run as root.";
  return text;
}

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

Description DescribeHidraw(std::vector<std::string>& problems, const std::string& root) {
  Description out;
  const std::string classDir = root + "/sys/class/hidraw";
  for (const auto& [number, name] : ListHidraw(classDir)) {
    const std::string entry = classDir + "/" + name;
    const std::optional<std::string> entryLink = ReadLink(entry);
    const std::string hidrawDir = entryLink ? Follow(root, classDir, *entryLink) : entry;
    const std::optional<std::string> deviceLink = ReadLink(hidrawDir + "/device");
    if (!deviceLink) continue;
    const std::string hidDir = Follow(root, hidrawDir, *deviceLink);
    std::string text;
    if (ReadFile(hidDir + "/uevent", kMaxUevent, text) != 0) continue;
    const std::optional<HidId> id = ParseHidId(text);
    if (!id) continue;
    const bool dock = IsDockDevice({id->vendorId, id->productId, 0});

    std::vector<HidCaps> collections;
    const int readError = ReadFile(hidDir + "/report_descriptor", kMaxDescriptor, text);
    if (readError || !ReadReportDescriptor(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                           collections)) {
      if (dock)
        problems.push_back(DockName(entry, *id) + ": its report descriptor cannot be read (" +
                           (readError ? std::strerror(readError) : "it is not well formed") + ").");
      continue;
    }
    if (collections.empty()) continue;

    const std::string node = root + "/dev/" + name;
    const int openError = ReadWriteOpenError(node);
    if (openError && dock) problems.push_back(AccessProblem(node, *id, openError));
    const std::string location = hidDir.compare(0, root.size(), root) == 0 ? hidDir.substr(root.size()) : hidDir;
    const std::optional<unsigned> usbInterface = ParseUsbInterfaceNumber(Basename(ResolveLink(hidDir, "..")));

    json interfaces = json::array();
    for (std::size_t k = 0; k < collections.size(); ++k) {
      const HidCaps& caps = collections[k];
      const std::string path = InterfacePath(*id, usbInterface, k, collections.size(), location);
      json i = {{"path", path},
                {"usagePage", caps.usagePage},
                {"usage", caps.usage},
                {"inputReportLength", caps.inputReportByteLength},
                {"outputReportLength", caps.outputReportByteLength},
                {"featureReportLength", caps.featureReportByteLength}};
      if (openError) i["accessDenied"] = true;
      interfaces.push_back(std::move(i));
      out.nodes[path] = node;
    }
    out.hid.push_back({{"vid", id->vendorId}, {"pid", id->productId}, {"interfaces", std::move(interfaces)}});
  }
  return out;
}

std::optional<bool> HidrawFeatures::GetFeature(const std::string& path, std::uint8_t* buffer, std::uint32_t length) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return std::nullopt;
  const int fd = ::open(it->second.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // The request's size field has 14 bits; no report is that long.
  const auto asked = std::min<std::uint32_t>(length, _IOC_SIZEMASK);
  const int n = ::ioctl(fd, HIDIOCGFEATURE(asked), buffer);
  ::close(fd);
  if (n < 0) return false;
  // Windows hands back the whole buffer: what the device sent, then zeros.
  std::fill(buffer + std::min<std::uint32_t>(static_cast<std::uint32_t>(n), length), buffer + length, 0);
  return true;
}

}  // namespace brenmoor::hidraw
