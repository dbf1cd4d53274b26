// The POSIX calls both native backends make (the hub seam's over sysfs and
// usbfs, Brenmoor's over hidraw), behind one interface so that tests can give
// a tree of their own and fail any call. Header-only.
//
// Each call returns 0 or an errno value. Paths are absolute; umockdev's
// preload library redirects /sys and /dev for exactly these calls, so nothing
// here may go through realpath().
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qvl::native {

class Os {
 public:
  virtual ~Os() = default;
  // The names in a directory, sorted, without "." and "..".
  virtual int ListDir(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int ReadLink(const std::string& path, std::string& target) = 0;
  // A file whole; one of more than 64 KiB (no sysfs attribute is) fails with EFBIG.
  virtual int ReadFile(const std::string& path, std::string& content) = 0;
  // Whether a device node opens for reading and writing. The node stays
  // open for the requests that follow on it (GetFeature).
  virtual int OpenReadWrite(const std::string& node) = 0;
  // A GET_DESCRIPTOR control transfer (USBDEVFS_CONTROL) on a usbfs node;
  // `out` gets what the device sent. The node is opened once for all of its
  // requests.
  virtual int GetDescriptor(const std::string& node, std::uint16_t wValue, std::uint16_t wIndex,
                            std::uint16_t wLength, std::vector<std::uint8_t>& out) = 0;
  // HIDIOCGFEATURE on a hidraw node: `buffer` holds the report ID in byte 0
  // and gets the report; `got` is its length.
  virtual int GetFeature(const std::string& node, std::uint8_t* buffer, std::uint32_t length,
                         std::uint32_t& got) = 0;
  // Whether `node` is open (a request's failure then is not the open's).
  virtual bool NodeOpen(const std::string& /*node*/) { return false; }
  // An environment variable's value, empty when it is not set.
  virtual std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  // Who the process is: its effective user id and its groups (the
  // effective one first).
  virtual void Identity(unsigned& uid, std::vector<unsigned>& groups) {
    uid = ::geteuid();
    groups.assign(1, ::getegid());
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return;
    std::vector<gid_t> more(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, more.data());
    for (int i = 0; i < got; ++i) groups.push_back(more[static_cast<std::size_t>(i)]);
  }
};

class PosixOs : public Os {
 public:
  PosixOs() = default;
  PosixOs(const PosixOs&) = delete;
  PosixOs& operator=(const PosixOs&) = delete;
  ~PosixOs() override {
    for (const auto& [node, fd] : nodes_)
      if (fd >= 0) ::close(fd);
  }

  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    DIR* d = ::opendir(path.c_str());
    if (!d) return errno;
    errno = 0;
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    const int err = errno;
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return err;
  }

  int ReadLink(const std::string& path, std::string& target) override {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) == sizeof buf) return ENAMETOOLONG;
    target.assign(buf, static_cast<std::size_t>(n));
    return 0;
  }

  int ReadFile(const std::string& path, std::string& content) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    content.clear();
    char buf[4096];
    int err = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      content.append(buf, static_cast<std::size_t>(n));
      if (content.size() > kMaxFile) {
        err = EFBIG;
        break;
      }
    }
    ::close(fd);
    return err;
  }

  int OpenReadWrite(const std::string& node) override {
    const int fd = Node(node);
    return fd < 0 ? -fd : 0;
  }

  int GetDescriptor(const std::string& node, std::uint16_t wValue, std::uint16_t wIndex, std::uint16_t wLength,
                    std::vector<std::uint8_t>& out) override {
    const int fd = Node(node);
    if (fd < 0) return -fd;
    out.assign(wLength, 0);
    usbdevfs_ctrltransfer t{};
    t.bRequestType = 0x80;  // device to host, standard, device
    t.bRequest = 6;         // GET_DESCRIPTOR
    t.wValue = wValue;
    t.wIndex = wIndex;
    t.wLength = wLength;
    t.timeout = 1000;  // ms
    t.data = out.data();
    int n;
    do {
      n = ::ioctl(fd, USBDEVFS_CONTROL, &t);
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    if (err) return err;
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(n), wLength));
    return 0;
  }

  bool NodeOpen(const std::string& node) override {
    const auto known = nodes_.find(node);
    return known != nodes_.end() && known->second >= 0;
  }

  int GetFeature(const std::string& node, std::uint8_t* buffer, std::uint32_t length, std::uint32_t& got) override {
    got = 0;
    const int fd = Node(node);
    if (fd < 0) return -fd;
    // The request's size field has 14 bits; no report is that long.
    const auto asked = std::min<std::uint32_t>(length, _IOC_SIZEMASK);
    const int n = ::ioctl(fd, HIDIOCGFEATURE(asked), buffer);
    const int err = n < 0 ? errno : 0;
    got = n < 0 ? 0 : std::min(static_cast<std::uint32_t>(n), length);
    return err;
  }

 private:
  static constexpr std::size_t kMaxFile = 64 * 1024;

  // A device node's descriptor, opened on its first request and kept until
  // the end: Linux resumes a device when its usbfs node is opened and lets
  // it autosuspend again when it is closed (with a delay of 0 s for hubs),
  // so an open per request would wake the hub for each one; the dock's
  // hidraw node is opened once too. A node that did not open gives its
  // errno, negated, for every request.
  int Node(const std::string& node) {
    const auto known = nodes_.find(node);
    if (known != nodes_.end()) return known->second;
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    return nodes_[node] = fd < 0 ? -errno : fd;
  }
  std::map<std::string, int> nodes_;
};

// The running system's calls.
inline Os& RealOs() {
  static PosixOs os;
  return os;
}

}  // namespace qvl::native
