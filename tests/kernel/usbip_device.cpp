// usbip_device: the USB devices of a machine file, plugged into the running
// kernel through USB/IP's virtual host controller (vhci_hcd), so that the
// kernel's own hub driver, usbhid, hidraw and usbfs talk to them.
//
// The machine is described as Linux shows it by the same converter as the
// umockdev testbeds (tests/native/linux_pc.h): bus 1 and 2 are vhci_hcd.0's
// USB 2 and SuperSpeed root hubs, 3 and 4 vhci_hcd.1's, and so on. Each
// device gets a socketpair whose one end is handed to vhci_hcd's attach file;
// every URB the kernel sends it arrives there as a USB/IP command and is
// answered here.
//
// Devices behind hubs: vhci_hcd sends a device's URBs to the root port
// numbered as the device's own port on its parent hub (it knows no more of
// it), so "1-3.2" is served on USB 2 root port 2 of its controller. Its
// socket goes in first, and the kernel enumerates what it finds on that root
// port: a placeholder (vendor class, ids 0000:0000, no interface a driver
// takes), which is then logically removed (its "remove" file: the kernel
// enumerates nothing there again until that port's connection changes).
// Only then are the hubs plugged in. Two devices of one bus on ports of the
// same number cannot both be served: such a machine is refused. The hubs
// here answer for their ports as a hub does: connection, reset, enable,
// suspend and resume (a USB 2 port's PORT_SUSPEND, a SuperSpeed port's link
// state U3 and U0), and tell the kernel through their status endpoint when a
// device behind them goes.
//
// What a device answers about itself (device descriptor,
// strings, BOS, feature reports) is asked of the simulated PC, as the
// testbeds ask it; what only a real device has (configuration, hub and port
// status, report descriptor) is made here from the same machine.
//
// Usage:
//   usbip_device [--unplug NAME:WVALUE]... [--unplug-on-signal NAME]... MACHINE.json
//       attaches every device and serves them until each is detached (or the
//       process is ended). --unplug drops device NAME's connection, unanswered,
//       when a GET_DESCRIPTOR with that wValue arrives: the device goes away in
//       the middle of the request. --unplug-on-signal drops it when the
//       process gets SIGUSR1. Prints "attached N" once all are plugged in.
//   usbip_device --control NODE WVALUE WINDEX WLENGTH
//       one standard GET_DESCRIPTOR through usbfs, 1 s time-out, as the native
//       programs send it: prints the answer's bytes in hex, or the errno's name.
#include <arpa/inet.h>
#include <csignal>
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
    const auto dot = name.rfind('.');
    port_ = static_cast<unsigned>(std::stoul(name.substr(dot == std::string::npos ? name.find('-') + 1 : dot + 1)));
    if (dot != std::string::npos) parentName_ = name.substr(0, dot);
    superSpeed_ = qvl::bytes::U16(&node.descriptor[2]) >= 0x0300;
    if (node.descriptor[4] == 9) ReadHub();
  }

  // The hub this device is on ("1-3" for "1-3.2"); empty on a root port.
  const std::string& ParentName() const { return parentName_; }
  void SetParent(Device* parent) { parent_ = parent; }
  // Answering as the placeholder, or as itself.
  void SetPlaceholder(bool on) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    placeholder_ = on;
  }
  // A device on one of this hub's ports: connected once the port is powered.
  void AddChild(unsigned port) { childPorts_.insert(port); }

  const std::string& Name() const { return name_; }
  // The bus and the port number that route its URBs (its own port's number).
  std::pair<unsigned, unsigned> Place() const { return {bus_, port_}; }
  std::uint16_t VendorId() const { return qvl::bytes::U16(&node_.descriptor[8]); }
  std::uint16_t ProductId() const { return qvl::bytes::U16(&node_.descriptor[10]); }
  void AddHid(const LinuxPc::HidNode* h) { hid_.push_back(h); }
  void UnplugAt(std::uint16_t wValue) { unplugAt_.insert(wValue); }
  // Pulls the plug: the kernel sees the connection end, as a cable pulled.
  void Unplug() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }

  // Plugs the device into its root port: the kernel takes one end of a
  // socketpair, this device serves the other.
  bool Attach(unsigned portsPerHub) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    // vhci numbers each controller's USB 2 ports 0..n-1 and its SuperSpeed
    // ones n..2n-1, controller after controller.
    const unsigned controller = (bus_ - 1) / 2;
    const unsigned port = controller * 2 * portsPerHub + (superSpeed_ ? portsPerHub : 0) + port_ - 1;
    const unsigned devid = (bus_ << 16) | port_;
    const std::string line = std::to_string(port) + " " + std::to_string(sv[1]) + " " + std::to_string(devid) + " " +
                             std::to_string(superSpeed_ ? kSpeedSuper : kSpeedHigh);
    std::ofstream attach(std::string(kVhci) + "/attach");  // vhci_hcd.0's takes every controller's ports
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
        bool held;
        {
          std::lock_guard<std::mutex> lock(sendMutex_);
          held = pending_.erase(victim) > 0;
          if (victim == statusUrb_) statusUrb_ = 0;
        }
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
      if (ep != 0) {  // the hub's status change and the HID input reports
        std::lock_guard<std::mutex> lock(sendMutex_);
        pending_.insert(seqnum);
        if (hubPorts_ && in) {
          statusUrb_ = seqnum;
          statusLength_ = length;
          SendStatusChange();
        }
        continue;
      }
      Reply r;
      {
        std::lock_guard<std::mutex> lock(sendMutex_);
        r = Control(h + 40);
      }
      if (r.kind == Reply::kUnplug) break;
      if (r.kind == Reply::kNone) {
        std::lock_guard<std::mutex> lock(sendMutex_);
        pending_.insert(seqnum);
        continue;
      }
      if (!Send(kRetSubmit, seqnum, devid, r.kind == Reply::kStall ? -EPIPE : 0,
                in ? r.data : Bytes{}, in ? r.data.size() : length))
        break;
    }
    {
      std::lock_guard<std::mutex> lock(sendMutex_);
      close(fd_);
      fd_ = -1;
    }
    // Gone from its hub's port, as a cable pulled there.
    if (parent_) parent_->ChildLeft(port_);
  }

  // A device behind this hub went: its port says so, through the status endpoint.
  void ChildLeft(unsigned port) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    childPorts_.erase(port);
    Port& p = ports_[port];
    if (p.connected) {
      p.connected = p.enabled = false;
      p.change |= kCConnection;
    }
    SendStatusChange();
  }

 private:
  // The hub's status change: bit p for each port with a change, answered on
  // the status URB the kernel holds, if there is one (sendMutex_ held).
  void SendStatusChange() {
    if (!statusUrb_) return;
    Bytes bitmap((hubPorts_ + 8) / 8, 0);
    bool any = false;
    for (const auto& [number, p] : ports_)
      if (p.change) {
        bitmap[number / 8] |= static_cast<std::uint8_t>(1u << (number % 8));
        any = true;
      }
    if (!any) return;
    if (bitmap.size() > statusLength_) bitmap.resize(statusLength_);
    const std::uint32_t seqnum = statusUrb_;
    statusUrb_ = 0;
    pending_.erase(seqnum);
    SendLocked(kRetSubmit, seqnum, (bus_ << 16) | port_, 0, bitmap, bitmap.size());
  }

  bool Send(std::uint32_t command, std::uint32_t seqnum, std::uint32_t devid, int status, const Bytes& data,
            std::size_t actual = 0) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    return SendLocked(command, seqnum, devid, status, data, actual);
  }

  bool SendLocked(std::uint32_t command, std::uint32_t seqnum, std::uint32_t devid, int status, const Bytes& data,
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
    if (placeholder_) {
      if ((type & 0x7F) != 0) return {};
      if (request != kGetDescriptor || !in) return in ? Data({1, 0}, wLength) : Reply{Reply::kData, {}};
      const std::uint8_t bcdUsbHigh = superSpeed_ ? 3 : 2;
      switch (wValue >> 8) {
        case 1: return Data({18, 1, 0, bcdUsbHigh, 0xFF, 0, 0, static_cast<std::uint8_t>(superSpeed_ ? 9 : 64), 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 1},
                            wLength);
        case 2: return Data({9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0}, wLength);
        case 0x0F: return Data({5, 0x0F, 15, 0, 1, 10, 0x10, 3, 0, 0x0E, 0, 1, 0x0A, 0xFF, 0x07}, wLength);
        default: return {};
      }
    }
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
      case 0x23:  // class, other: a hub's port
        if (!hubPorts_ || (wIndex & 0xFF) == 0 || (wIndex & 0xFF) > hubPorts_) return {};
        return PortRequest(request, in, wValue, wIndex, wLength);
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

  // wPortStatus and wPortChange bits (USB 2.0 11.24.2.7, USB 3.2 10.16.2.6).
  static constexpr std::uint16_t kConnection = 0x0001, kEnable = 0x0002, kSuspend = 0x0004, kPower2 = 0x0100,
                                 kHighSpeed = 0x0400, kPower3 = 0x0200;
  static constexpr std::uint16_t kCConnection = 0x0001, kCEnable = 0x0002, kCSuspend = 0x0004, kCReset = 0x0010,
                                 kCBhReset = 0x0020, kCLinkState = 0x0040;
  static constexpr unsigned kU0 = 0, kU3 = 3, kRxDetect = 5;
  struct Port {
    bool power = false, connected = false, enabled = false, suspended = false;
    unsigned link = kRxDetect;  // a SuperSpeed port's link state
    std::uint16_t change = 0;
  };

  Reply PortRequest(std::uint8_t request, bool in, std::uint16_t feature, std::uint16_t wIndex, std::uint16_t wLength) {
    constexpr std::uint8_t kGetStatus = 0, kClearFeature = 1, kSetFeature = 3;
    const unsigned number = wIndex & 0xFF;
    Port& p = ports_[number];
    if (request == kGetStatus && in) {
      std::uint16_t status = 0;
      if (superSpeed_) {
        status = static_cast<std::uint16_t>((p.power ? kPower3 : 0) | (p.link << 5));
      } else {
        status = static_cast<std::uint16_t>((p.power ? kPower2 : 0) | (p.suspended ? kSuspend : 0) |
                                            (p.connected ? kHighSpeed : 0));
      }
      if (p.connected) status |= kConnection;
      if (p.enabled) status |= kEnable;
      return Data({static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8),
                   static_cast<std::uint8_t>(p.change), static_cast<std::uint8_t>(p.change >> 8)},
                  wLength);
    }
    if (in) return {};
    // USB 2.0 table 11-17 and USB 3.2 table 10-10: the features.
    constexpr std::uint16_t kFEnable = 1, kFSuspend = 2, kFReset = 4, kFLinkState = 5, kFPower = 8,
                            kFCConnection = 16, kFCEnable = 17, kFCSuspend = 18, kFCReset = 20, kFCLinkState = 25,
                            kFBhReset = 28, kFCBhReset = 29;
    if (request == kSetFeature) {
      switch (feature) {
        case kFPower:
          if (!p.power) {
            p.power = true;
            if (childPorts_.count(number)) {
              p.connected = true;
              p.change |= kCConnection;
              // A SuperSpeed link trains by itself: the port is enabled, in U0.
              if (superSpeed_) p.enabled = true, p.link = kU0;
            }
            SendStatusChange();
          }
          break;
        case kFReset:
        case kFBhReset:
          if (p.connected) {
            p.enabled = true, p.suspended = false, p.link = kU0;
            p.change |= feature == kFReset ? kCReset : static_cast<std::uint16_t>(kCReset | kCBhReset);
            SendStatusChange();
          }
          break;
        case kFSuspend: p.suspended = p.connected; break;
        case kFLinkState: {
          const unsigned state = wIndex >> 8;
          if (p.connected && (state == kU3 || state == kU0)) {
            if (p.link == kU3 && state == kU0) p.change |= kCLinkState;  // the resume is done
            p.link = state;
            SendStatusChange();
          }
          break;
        }
        default: break;  // U1/U2 time-outs, remote wake mask, indicator, ...
      }
      return {Reply::kData, {}};
    }
    if (request == kClearFeature) {
      switch (feature) {
        case kFEnable: p.enabled = false; break;
        case kFPower: p.power = p.connected = p.enabled = false; break;
        case kFSuspend:
          if (p.suspended) {
            p.suspended = false;
            p.change |= kCSuspend;
            SendStatusChange();
          }
          break;
        case kFCConnection: p.change &= ~kCConnection; break;
        case kFCEnable: p.change &= ~kCEnable; break;
        case kFCSuspend: p.change &= ~kCSuspend; break;
        case kFCReset: p.change &= ~kCReset; break;
        case kFCLinkState: p.change &= ~kCLinkState; break;
        case kFCBhReset: p.change &= ~kCBhReset; break;
        default: break;
      }
      return {Reply::kData, {}};
    }
    return {};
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
  unsigned bus_ = 0, port_ = 0;
  std::string parentName_;
  Device* parent_ = nullptr;
  std::set<unsigned> childPorts_;  // the ports with a device behind them, while it is there
  std::map<unsigned, Port> ports_;
  std::uint32_t statusUrb_ = 0, statusLength_ = 0;  // the status URB the kernel holds
  bool placeholder_ = false;
  std::mutex sendMutex_;  // the socket's writes, and the state above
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
               "usage: usbip_device [--unplug NAME:WVALUE]... [--unplug-on-signal NAME]... MACHINE.json\n"
               "       usbip_device --control NODE WVALUE WINDEX WLENGTH\n");
  return 2;
}

int Serve(int argc, char** argv) {
  std::map<std::string, std::set<std::uint16_t>> unplug;
  std::set<std::string> onSignal;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string a = argv[i + 1];
    if (std::strcmp(argv[i], "--unplug-on-signal") == 0) {
      onSignal.insert(a);
      continue;
    }
    if (std::strcmp(argv[i], "--unplug") != 0) break;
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
    devices.push_back(std::make_unique<Device>(u.name, u));
  }
  // Each device on its hub's port; one root port number per device and bus.
  std::map<std::string, Device*> byName;
  std::map<std::pair<unsigned, unsigned>, std::string> routed;
  for (const auto& d : devices) {
    byName[d->Name()] = d.get();
    const auto [it, fresh] = routed.emplace(d->Place(), d->Name());
    if (!fresh) {
      std::fprintf(stderr,
                   "usbip_device: %s and %s are both on a port %u of bus %u: vhci_hcd would send both their "
                   "requests to root port %u\n",
                   it->second.c_str(), d->Name().c_str(), d->Place().second, d->Place().first, d->Place().second);
      return 2;
    }
  }
  for (const auto& d : devices) {
    if (d->ParentName().empty()) continue;
    const auto parent = byName.find(d->ParentName());
    if (parent == byName.end()) {
      std::fprintf(stderr, "usbip_device: %s's hub %s is not in the machine\n", d->Name().c_str(),
                   d->ParentName().c_str());
      return 2;
    }
    parent->second->AddChild(d->Place().second);
    d->SetParent(parent->second);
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
  // The signals are taken by one thread: SIGUSR1 unplugs the devices named,
  // SIGTERM and SIGINT all of them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::vector<std::thread> threads;
  auto fail = [&devices, &threads] {
    for (const auto& done : devices) done->Unplug();
    for (auto& t : threads) t.join();
    return 1;
  };
  // What is behind a hub first, as the placeholder on its root port; then
  // the devices on root ports.
  for (const auto& d : devices) {
    if (d->ParentName().empty()) continue;
    d->SetPlaceholder(true);
    if (!d->Attach(portsPerHub)) return fail();
    threads.emplace_back([dev = d.get()] { dev->Serve(); });
  }
  for (const auto& d : devices) {
    if (d->ParentName().empty()) continue;
    const std::string root = "/sys/bus/usb/devices/" + std::to_string(d->Place().first) + "-" +
                             std::to_string(d->Place().second);
    bool seen = false, removed = false;
    for (int tries = 0; tries < 300 && !removed; ++tries) {
      if (access(root.c_str(), F_OK) == 0) {
        seen = true;
        std::ofstream(root + "/remove") << "1" << std::flush;
      } else {
        removed = seen;
      }
      if (!removed) usleep(100000);
    }
    if (!removed) {
      std::fprintf(stderr, "usbip_device: the placeholder for %s on %s was not enumerated and removed\n",
                   d->Name().c_str(), root.c_str());
      return fail();
    }
    d->SetPlaceholder(false);
  }
  for (const auto& d : devices) {
    if (!d->ParentName().empty()) continue;
    if (!d->Attach(portsPerHub)) return fail();
    threads.emplace_back([dev = d.get()] { dev->Serve(); });
  }
  std::thread([&devices, &onSignal, signals] {
    for (;;) {
      int got = 0;
      sigwait(&signals, &got);
      for (const auto& d : devices)
        if (got != SIGUSR1 || onSignal.count(d->Name())) d->Unplug();
      if (got != SIGUSR1) return;
    }
  }).detach();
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
