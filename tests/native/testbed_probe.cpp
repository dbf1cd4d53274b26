// testbed_probe: what a program sees of a testbed, through the calls the
// native programs make (for the testbed's own test).
//
//   testbed_probe usb                           the USB devices, their ports and peers
//   testbed_probe hid                           the hidraw devices
//   testbed_probe control NODE WVALUE WINDEX WLENGTH   GET_DESCRIPTOR over usbfs
//   testbed_probe feature NODE LENGTH ID        HIDIOCGFEATURE
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prints what sysfs shows of the USB and hidraw devices, or the answer to one ioctl on a device
// node, as plain text that a test can compare. main picks the mode from the first argument: Usb
// and Hid walk sysfs through List, Read and Link, while control and feature fill a request and
// hand it to Ioctl. A sysfs entry that can't be read comes out as empty text; a failed open or
// ioctl is printed by its errno name and gives status 1.
std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order; sorting keeps the output the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  char buf[4096];
  for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  if (fd >= 0) close(fd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Link(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink writes no terminator, so the length comes from its return value; a missing link gives
  // an empty string.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

std::string Hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", p[i]), s += b;
  return s;
}

void Usb() {
  const std::string bus = "/sys/bus/usb/devices/";
  for (const std::string& name : List(bus)) {
    std::printf("%s -> %s\n", name.c_str(), Link(bus + name).c_str());
    // A name such as 1-2:1.0 is an interface, without the device attributes read below, so it gets
    // the link line alone.
    if (name.find(':') != std::string::npos) continue;
    const std::string dir = bus + name;
    const std::string d = Read(dir + "/descriptors");
    std::printf("  bus %s dev %s maxchild %s speed %s descriptor %s\n", Read(dir + "/busnum").c_str(),
                Read(dir + "/devnum").c_str(), Read(dir + "/maxchild").c_str(), Read(dir + "/speed").c_str(),
                Hex(reinterpret_cast<const unsigned char*>(d.data()), std::min<std::size_t>(d.size(), 18)).c_str());
    // Ports sit below the hub's interface 1.0, and a root hub's name must be rewritten to find it:
    // usb3 gives 3-0:1.0, while 3-1.2 gives 3-1.2:1.0. Where that folder is missing, List is empty
    // and no port is printed.
    const std::string itf = dir + "/" + (name.rfind("usb", 0) == 0 ? name.substr(3) + "-0" : name) + ":1.0/";
    for (const std::string& port : List(itf))
      if (port.find("-port") != std::string::npos)
        std::printf("  %s %s%s%s\n", port.c_str(), Read(itf + port + "/connect_type").c_str(),
                    Link(itf + port + "/peer").empty() ? "" : " peer ", Link(itf + port + "/peer").c_str());
  }
}

void Hid() {
  const std::string cls = "/sys/class/hidraw/";
  for (const std::string& name : List(cls)) {
    const std::string device = cls + name + "/device";
    const std::string rd = Read(device + "/report_descriptor");
    std::string id = Read(device + "/uevent");
    id = id.substr(id.find("HID_ID="));
    // Where HID_ID is the last line, find gives npos and substr keeps the whole rest.
    id = id.substr(0, id.find('\n'));
    std::printf("%s %s %s\n", name.c_str(), id.c_str(),
                Hex(reinterpret_cast<const unsigned char*>(rd.data()), rd.size()).c_str());
  }
}

int Ioctl(const char* node, unsigned long request, void* arg, unsigned char* data, std::size_t length) {
  // Opened for reading and writing, so a node the user may only read fails here, as "open:
  // EACCES", and not at the ioctl.
  const int fd = open(node, O_RDWR);
  if (fd < 0) return std::printf("open: %s\n", strerrorname_np(errno)), 1;
  const int n = ioctl(fd, request, arg);
  if (n < 0) return std::printf("ioctl: %s\n", strerrorname_np(errno)), 1;
  std::printf("%d: %s\n", n, Hex(data, std::min<std::size_t>(static_cast<std::size_t>(n), length)).c_str());
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "usb") return Usb(), 0;
  if (what == "hid") return Hid(), 0;
  if (what == "control" && argc == 6) {
    unsigned char data[4096] = {};
    usbdevfs_ctrltransfer t{};
    t.bRequestType = 0x80;
    t.bRequest = 6;
    t.wValue = static_cast<__u16>(std::strtoul(argv[3], nullptr, 0));
    t.wIndex = static_cast<__u16>(std::strtoul(argv[4], nullptr, 0));
    // Capped before the cast, which would wrap: 70000 becomes 4096, the buffer's size, and not
    // 4464.
    t.wLength = static_cast<__u16>(std::min(std::strtoul(argv[5], nullptr, 0), sizeof data));
    t.timeout = 1000;
    t.data = data;
    return Ioctl(argv[2], USBDEVFS_CONTROL, &t, data, t.wLength);
  }
  if (what == "feature" && argc == 5) {
    unsigned char data[4096] = {};
    const std::size_t length = std::min(std::strtoul(argv[3], nullptr, 0), sizeof data);
    // HIDIOCGFEATURE takes the report ID in the first byte of the same buffer that receives the
    // answer.
    data[0] = static_cast<unsigned char>(std::strtoul(argv[4], nullptr, 0));
    return Ioctl(argv[2], HIDIOCGFEATURE(length), data, data, length);
  }
  std::fprintf(stderr, "usage: testbed_probe usb|hid|control NODE WVALUE WINDEX WLENGTH|feature NODE LENGTH ID\n");
  return 2;
}
