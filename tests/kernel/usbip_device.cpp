// usbip_device: the USB devices of a machine file, plugged into the running
// kernel through USB/IP's virtual host controller (vhci_hcd), so that the
// kernel's own hub driver, usbhid, hidraw and usbfs talk to them.
//
// The machine is described as Linux shows it by the same converter as the
// umockdev testbeds (tests/native/linux_pc.h): device "1-P" goes on the USB 2
// root port P, "2-P" on the SuperSpeed root port P. Each device gets a
// socketpair whose one end is handed to /sys/devices/platform/vhci_hcd.0/attach;
// every URB the kernel sends it arrives there as a USB/IP command and is
// answered here. What a device answers about itself (device descriptor,
// strings, BOS, feature reports) is asked of the simulated PC, as the
// testbeds ask it; what only a real device has (configuration, hub and port
// status, report descriptor) is made here from the same machine.
//
// Usage:
//   usbip_device [--unplug NAME:WVALUE]... MACHINE.json
//       attaches every device and serves them until each is detached (or the
//       process is ended). --unplug drops device NAME's connection, unanswered,
//       when a GET_DESCRIPTOR with that wValue arrives: the device goes away in
//       the middle of the request. Prints "attached N" once all are plugged in.
//   usbip_device --control NODE WVALUE WINDEX WLENGTH
//       one standard GET_DESCRIPTOR through usbfs, 1 s time-out, as the native
//       programs send it: prints the answer's bytes in hex, or the errno's name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native/linux_pc.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/types.h"
#include "platform/usb_layouts.h"
#include "winmodel/hid_model.h"
#include "simpc/pc.h"
#include "winmodel/text.h"

namespace {

using qvltest::Bytes;
using qvltest::LinuxPc;
namespace usb = qvl::usb;
namespace plat = qvl::plat;

const char kVhci[] = "/sys/devices/platform/vhci_hcd.0";

// USB/IP (drivers/usb/usbip/usbip_common.h): 48-byte headers, big-endian.
constexpr std::uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr std::size_t kHeaderSize = 48;
constexpr int kSpeedHigh = 3, kSpeedSuper = 5;  // enum usb_device_speed

// The simulated PC is one object; the devices' threads take turns with it.
std::mutex pcMutex;

std::uint32_t Be32(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// A Windows hub I/O control on a hub interface of the simulated PC.
std::uint32_t AskHub(const std::string& hubPath, std::uint32_t code, Bytes& buffer, std::uint32_t& returned) {
  qvl::sim::Pc& pc = qvl::sim::Pc::Get();
  plat::Handle h;
  std::uint32_t err = pc.CreateFile(qvl::sim::AnsiToWideLatin1(hubPath), plat::kGenericWrite, plat::kFileShareWrite,
                                    plat::kOpenExisting, 0, h);
  if (err) return err;
  err = pc.DeviceIoControl(h, code, buffer.data(), static_cast<std::uint32_t>(buffer.size()), buffer.data(),
                           static_cast<std::uint32_t>(buffer.size()), returned);
  pc.CloseHandle(h);
  return err;
}

std::string HubInterfacePath(const std::string& instanceId) {
  for (const auto& n : qvl::sim::Pc::Get().DeviceTree().Nodes())
    if (qvl::sim::UpperLatin1(n.instanceId) == qvl::sim::UpperLatin1(instanceId))
      for (const auto& i : n.interfaces)
        if (i.cls == plat::kGuidDevInterfaceUsbHub) return i.path;
  return "";
}

// What a request comes to: an answer, a stall, or none at all (the device
// lets it time out, or has gone away).
struct Reply {
  enum Kind { kData, kStall, kNone, kUnplug } kind = kStall;
  Bytes data;
};
Reply Data(Bytes b, std::uint16_t wLength) {
  if (b.size() > wLength) b.resize(wLength);
  return {Reply::kData, std::move(b)};
}

class Device {
 public:
  Device(const std::string& name, const LinuxPc::UsbNode& node) : name_(name), node_(node) {
    bus_ = static_cast<unsigned>(std::stoul(name.substr(0, name.find('-'))));
    rootPort_ = static_cast<unsigned>(std::stoul(name.substr(name.find('-') + 1)));
    superSpeed_ = qvl::bytes::U16(&node.descriptor[2]) >= 0x0300;
    if (node.descriptor[4] == 9) ReadHub();
  }

  const std::string& Name() const { return name_; }
  std::pair<unsigned, unsigned> Place() const { return {bus_, rootPort_}; }
  std::uint16_t VendorId() const { return qvl::bytes::U16(&node_.descriptor[8]); }
  std::uint16_t ProductId() const { return qvl::bytes::U16(&node_.descriptor[10]); }
  void AddHid(const LinuxPc::HidNode* h) { hid_.push_back(h); }
  void UnplugAt(std::uint16_t wValue) { unplugAt_.insert(wValue); }

  // Plugs the device into its root port: the kernel takes one end of a
  // socketpair, this device serves the other.
  bool Attach(unsigned portsPerHub) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    // vhci numbers the USB 2 ports 0..n-1 and the SuperSpeed ones n..2n-1.
    const unsigned port = (superSpeed_ ? portsPerHub : 0) + rootPort_ - 1;
    const unsigned devid = (bus_ << 16) | rootPort_;
    const std::string line = std::to_string(port) + " " + std::to_string(sv[1]) + " " + std::to_string(devid) + " " +
                             std::to_string(superSpeed_ ? kSpeedSuper : kSpeedHigh);
    std::ofstream attach(std::string(kVhci) + "/attach");
    attach << line << std::flush;
    const bool ok = static_cast<bool>(attach);
    close(sv[1]);  // the kernel holds its own reference
    if (!ok) {
      std::fprintf(stderr, "usbip_device: %s: vhci_hcd refuses \"%s\"\n", name_.c_str(), line.c_str());
      close(sv[0]);
      return false;
    }
    fd_ = sv[0];
    return true;
  }

  // Answers the kernel's URBs until the connection ends.
  void Serve() {
    std::uint8_t h[kHeaderSize];
    while (ReadAll(fd_, h, sizeof h)) {
      const std::uint32_t command = Be32(h), seqnum = Be32(h + 4), devid = Be32(h + 8);
      if (command == kCmdUnlink) {
        const std::uint32_t victim = Be32(h + 20);
        // A request still held is ended by the unlink; one answered already is not.
        const bool held = pending_.erase(victim) > 0;
        if (!Send(kRetUnlink, seqnum, devid, held ? -ECONNRESET : 0, {})) break;
        continue;
      }
      if (command != kCmdSubmit) break;
      const bool in = Be32(h + 12) == 1;
      const std::uint32_t ep = Be32(h + 16);
      const std::uint32_t length = Be32(h + 24);
      Bytes out;
      if (!in && length > 0) {
        out.resize(length);
        if (!ReadAll(fd_, out.data(), out.size())) break;
      }
      if (ep != 0) {  // the hub's status change and the HID input reports: nothing ever happens
        pending_.insert(seqnum);
        continue;
      }
      const Reply r = Control(h + 40);
      if (r.kind == Reply::kUnplug) break;
      if (r.kind == Reply::kNone) {
        pending_.insert(seqnum);
        continue;
      }
      if (!Send(kRetSubmit, seqnum, devid, r.kind == Reply::kStall ? -EPIPE : 0,
                in ? r.data : Bytes{}, in ? r.data.size() : length))
        break;
    }
    close(fd_);
  }

 private:
  bool Send(std::uint32_t command, std::uint32_t seqnum, std::uint32_t devid, int status, const Bytes& data,
            std::size_t actual = 0) {
    Bytes b(kHeaderSize, 0);
    PutBe32(&b[0], command);
    PutBe32(&b[4], seqnum);
    PutBe32(&b[8], devid);
    PutBe32(&b[20], static_cast<std::uint32_t>(status));
    if (command == kRetSubmit) PutBe32(&b[24], static_cast<std::uint32_t>(status ? 0 : actual));
    b.insert(b.end(), data.begin(), data.end());
    return WriteAll(fd_, b.data(), b.size());
  }

  void ReadHub() {
    std::lock_guard<std::mutex> lock(pcMutex);
    const std::string path = HubInterfacePath(node_.instanceId);
    std::uint32_t returned = 0;
    Bytes info(usb::node_info::kSize, 0);
    if (path.empty() || AskHub(path, usb::kIoctlGetNodeInformation, info, returned)) return;
    hubPorts_ = info[usb::node_info::kNumberOfPorts];
    for (unsigned port = 1; port <= hubPorts_; ++port) {
      namespace pc = usb::port_connector;
      Bytes props(pc::kMaxSize, 0);
      qvl::bytes::PutU32(props.data(), port);
      if (AskHub(path, usb::kIoctlGetPortConnectorProperties, props, returned) == 0 &&
          !(qvl::bytes::U32(&props[pc::kUsbPortProperties]) & pc::kUserConnectable))
        fixed_.insert(port);
    }
  }

  // The device as its parent hub's port answers for it in the simulated PC.
  Reply AskPc(const std::uint8_t* setup) {
    Bytes answer;
    std::uint32_t err;
    {
      std::lock_guard<std::mutex> lock(pcMutex);
      err = qvltest::AskThroughHub(node_, setup, answer);
    }
    // Error 121 is a device that never answers; any other, a stall.
    if (err) return {err == 121 ? Reply::kNone : Reply::kStall, {}};
    return Data(std::move(answer), qvl::bytes::U16(setup + 6));
  }

  Bytes Configuration() const {
    Bytes c = {9, 2, 0, 0, 1, 1, 0, 0xE0, 50};
    auto add = [&c](Bytes d) { c.insert(c.end(), d.begin(), d.end()); };
    if (hubPorts_) {
      add({9, 4, 0, 0, 1, 9, 0, 0, 0});
      add({7, 5, 0x81, 3, 2, 0, static_cast<std::uint8_t>(superSpeed_ ? 8 : 12)});
      if (superSpeed_) add({6, 0x30, 0, 0, 2, 0});  // SuperSpeed endpoint companion
    } else if (!hid_.empty()) {
      for (std::size_t i = 0; i < hid_.size(); ++i) {
        const auto n = static_cast<std::uint16_t>(hid_[i]->reportDescriptor.size());
        add({9, 4, static_cast<std::uint8_t>(i), 0, 1, 3, 0, 0, 0});
        add({9, 0x21, 0x11, 0x01, 0, 1, 0x22, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
        add({7, 5, static_cast<std::uint8_t>(0x81 + i), 3, 64, 0, 10});
      }
      c[4] = static_cast<std::uint8_t>(hid_.size());
    } else {
      add({9, 4, 0, 0, 0, 0xFF, 0, 0, 0});
    }
    qvl::bytes::PutU16(&c[2], static_cast<std::uint16_t>(c.size()));
    return c;
  }

  Bytes HubDescriptor() const {
    const unsigned bitmapBytes = (hubPorts_ + 8) / 8;
    Bytes removable(bitmapBytes, 0);  // bit p: the device on port p cannot be removed
    for (unsigned p : fixed_) removable[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
    if (superSpeed_) {
      Bytes d = {12, 0x2A, static_cast<std::uint8_t>(hubPorts_), 0x09, 0, 50, 0, 0, 0, 0};
      d.push_back(removable[0]);
      d.push_back(bitmapBytes > 1 ? removable[1] : 0);
      return d;
    }
    Bytes d = {static_cast<std::uint8_t>(7 + 2 * bitmapBytes), 0x29, static_cast<std::uint8_t>(hubPorts_), 0x09, 0,
               50, 100};
    d.insert(d.end(), removable.begin(), removable.end());
    d.insert(d.end(), bitmapBytes, 0xFF);  // PortPwrCtrlMask
    return d;
  }

  Reply Control(const std::uint8_t* setup) {
    const std::uint8_t type = setup[0], request = setup[1];
    const std::uint16_t wValue = qvl::bytes::U16(setup + 2), wIndex = qvl::bytes::U16(setup + 4),
                        wLength = qvl::bytes::U16(setup + 6);
    const bool in = type & 0x80;
    constexpr std::uint8_t kGetStatus = 0, kGetDescriptor = 6, kGetConfiguration = 8;
    switch (type & 0x7F) {
      case 0x00:  // standard, device
        if (request == kGetDescriptor && in) {
          if (unplugAt_.count(wValue)) return {Reply::kUnplug, {}};
          switch (wValue >> 8) {
            case 1: return Data(node_.descriptor, wLength);
            case 2: return Data(Configuration(), wLength);
            case 3:
            case 0x0F: return AskPc(setup);  // strings, BOS: the device's own
            default: return {};
          }
        }
        if (request == kGetStatus && in) return Data({1, 0}, wLength);  // self-powered
        if (request == kGetConfiguration && in) return Data({1}, wLength);
        if (!in) return {Reply::kData, {}};  // SET_CONFIGURATION, SET_FEATURE, SET_ISOCH_DELAY, ...
        return {};
      case 0x01:  // standard, interface
        if (request == kGetDescriptor && in && wIndex < hid_.size()) {
          if ((wValue >> 8) == 0x22) return Data(hid_[wIndex]->reportDescriptor, wLength);
          return {};
        }
        if (request == kGetStatus && in) return Data({0, 0}, wLength);
        return in ? Reply{} : Reply{Reply::kData, {}};  // SET_INTERFACE
      case 0x02:  // standard, endpoint: CLEAR_FEATURE(HALT)
        return in ? Data({0, 0}, wLength) : Reply{Reply::kData, {}};
      case 0x20:  // class, device: the hub itself
        if (!hubPorts_) return {};
        if (request == kGetDescriptor && in) return Data(HubDescriptor(), wLength);
        if (request == kGetStatus && in) return Data({0, 0, 0, 0}, wLength);
        return in ? Reply{} : Reply{Reply::kData, {}};  // SET_HUB_DEPTH, CLEAR_FEATURE
      case 0x23:  // class, other: a hub's port, powered and empty
        if (!hubPorts_ || wIndex == 0 || (wIndex & 0xFF) > hubPorts_) return {};
        if (request == kGetStatus && in)
          return Data(superSpeed_ ? Bytes{0xA0, 0x02, 0, 0} : Bytes{0x00, 0x01, 0, 0}, wLength);
        return in ? Reply{} : Reply{Reply::kData, {}};  // SET_FEATURE, CLEAR_FEATURE
      case 0x21:  // class, interface: HID
        if (wIndex < hid_.size()) {
          constexpr std::uint8_t kGetReport = 1, kSetIdle = 0x0A;
          if (in && request == kGetReport && (wValue >> 8) == 3) return Feature(*hid_[wIndex], wValue & 0xFF, wLength);
          if (!in && request == kSetIdle) return {Reply::kData, {}};
        }
        return {};
      default: return {};
    }
  }

  // Get Feature: the machine's HID interface that has the report answers it.
  Reply Feature(const LinuxPc::HidNode& h, unsigned reportId, std::uint16_t wLength) {
    const auto answer = h.featureAnswers.find(reportId);
    if (answer == h.featureAnswers.end() || wLength == 0) return {};
    Bytes buffer(wLength, 0);
    buffer[0] = static_cast<std::uint8_t>(reportId);
    std::lock_guard<std::mutex> lock(pcMutex);
    auto& hid = qvl::sim::Pc::Get().HidModel();
    brenmoor::Handle handle;
    if (hid.CreateFile(qvl::sim::AnsiToWideLatin1(answer->second), brenmoor::kGenericRead | brenmoor::kGenericWrite,
                       brenmoor::kFileShareRead | brenmoor::kFileShareWrite, brenmoor::kOpenExisting, 0, handle))
      return {};
    const bool ok = hid.GetFeature(handle, buffer.data(), wLength);
    hid.CloseHandle(handle);
    // Without report IDs the ID byte is not sent.
    if (ok && !h.reportIds) buffer.erase(buffer.begin());
    return ok ? Reply{Reply::kData, buffer} : Reply{};
  }

  std::string name_;
  LinuxPc::UsbNode node_;
  unsigned bus_ = 0, rootPort_ = 0;
  bool superSpeed_ = false;
  unsigned hubPorts_ = 0;
  std::set<unsigned> fixed_;  // ports whose device cannot be removed
  std::vector<const LinuxPc::HidNode*> hid_;
  std::set<std::uint16_t> unplugAt_;
  std::set<std::uint32_t> pending_;
  int fd_ = -1;
};

int Usage() {
  std::fprintf(stderr,
               "usage: usbip_device [--unplug NAME:WVALUE]... MACHINE.json\n"
               "       usbip_device --control NODE WVALUE WINDEX WLENGTH\n");
  return 2;
}

int Serve(int argc, char** argv) {
  std::map<std::string, std::set<std::uint16_t>> unplug;
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "--unplug") == 0; i += 2) {
    const std::string a = argv[i + 1];
    const auto colon = a.find(':');
    if (colon == std::string::npos) return Usage();
    unplug[a.substr(0, colon)].insert(static_cast<std::uint16_t>(std::stoul(a.substr(colon + 1), nullptr, 0)));
  }
  if (i + 1 != argc) return Usage();
  std::ifstream file(argv[i]);
  qvltest::json machine;
  try {
    machine = qvltest::json::parse(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "usbip_device: %s: %s\n", argv[i], e.what());
    return 2;
  }
  LinuxPc pc;
  std::string why;
  if (!qvltest::DescribeAsLinux(machine, pc, why)) {
    std::fprintf(stderr, "usbip_device: %s: Linux cannot show it: %s\n", argv[i], why.c_str());
    return 2;
  }
  std::vector<std::unique_ptr<Device>> devices;
  std::map<std::pair<unsigned, unsigned>, std::size_t> hidTaken;  // (vid, pid) -> HID nodes given out
  for (const auto& [node, u] : pc.usb) {
    if (u.hubPath.empty()) continue;  // a root hub: vhci_hcd's own
    if (u.name.find('.') != std::string::npos) {
      std::fprintf(stderr, "usbip_device: %s is behind a hub: vhci_hcd serves its root ports only\n", u.name.c_str());
      return 2;
    }
    devices.push_back(std::make_unique<Device>(u.name, u));
  }
  // The converter's HID nodes in their order ("/dev/hidraw2" before
  // "/dev/hidraw10"); the k-th with some ids goes on the k-th USB device with
  // them, in port order.
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a->Place() < b->Place(); });
  std::vector<std::pair<unsigned long, const LinuxPc::HidNode*>> hidNodes;
  for (const auto& [node, h] : pc.hid)
    hidNodes.emplace_back(std::stoul(node.substr(node.find_last_not_of("0123456789") + 1)), &h);
  std::sort(hidNodes.begin(), hidNodes.end());
  for (const auto& [number, h] : hidNodes) {
    std::size_t k = hidTaken[{h->vendorId, h->productId}]++;
    for (const auto& d : devices)
      if (d->VendorId() == h->vendorId && d->ProductId() == h->productId && k-- == 0) {
        d->AddHid(h);
        break;
      }
  }
  for (const auto& d : devices)
    if (const auto it = unplug.find(d->Name()); it != unplug.end())
      for (std::uint16_t w : it->second) d->UnplugAt(w);

  // nports counts the ports of every vhci_hcd.N, each with a USB 2 and a
  // SuperSpeed root hub of the same size.
  unsigned nports = 0, controllers = 0;
  if (std::ifstream n(std::string(kVhci) + "/nports"); !(n >> nports)) {
    std::fprintf(stderr, "usbip_device: %s/nports cannot be read: is vhci_hcd loaded?\n", kVhci);
    return 2;
  }
  while (access(("/sys/devices/platform/vhci_hcd." + std::to_string(controllers)).c_str(), F_OK) == 0) ++controllers;
  const unsigned portsPerHub = nports / 2 / std::max(controllers, 1u);
  std::vector<std::thread> threads;
  for (const auto& d : devices) {
    if (!d->Attach(portsPerHub)) {
      // The devices already plugged in go with the process.
      std::fflush(stderr);
      _exit(1);
    }
    threads.emplace_back([dev = d.get()] { dev->Serve(); });
  }
  std::printf("attached %zu\n", devices.size());
  std::fflush(stdout);
  for (auto& t : threads) t.join();
  return 0;
}

int Control(int argc, char** argv) {
  if (argc != 6) return Usage();
  const int fd = open(argv[2], O_RDWR);
  if (fd < 0) {
    std::printf("open: %s\n", strerrorname_np(errno));
    return 0;
  }
  unsigned char data[4096] = {};
  usbdevfs_ctrltransfer t{};
  t.bRequestType = 0x80;
  t.bRequest = 6;
  t.wValue = static_cast<std::uint16_t>(std::stoul(argv[3], nullptr, 0));
  t.wIndex = static_cast<std::uint16_t>(std::stoul(argv[4], nullptr, 0));
  t.wLength = static_cast<std::uint16_t>(std::min<unsigned long>(std::stoul(argv[5], nullptr, 0), sizeof data));
  t.timeout = 1000;
  t.data = data;
  const int n = ioctl(fd, USBDEVFS_CONTROL, &t);
  if (n < 0) {
    std::printf("%s\n", strerrorname_np(errno));
  } else {
    for (int k = 0; k < n; ++k) std::printf("%02x", data[k]);
    std::printf("\n");
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--control") == 0) return Control(argc, argv);
  return Serve(argc, argv);
}
