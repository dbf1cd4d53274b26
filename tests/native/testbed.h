// A umockdev testbed of a LinuxPc: sysfs and /dev as umockdev emulates them,
// and the device nodes' ioctls answered by the simulated PC that holds the
// machine. Programs started with UMOCKDEV_DIR set to Root() and umockdev's
// preload library see it as the running PC.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "native/linux_pc.h"

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;

namespace qvltest {

class Testbed {
 public:
  // Sets UMOCKDEV_DIR in this process's environment, as umockdev does.
  explicit Testbed(LinuxPc pc);
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  const std::string& Root() const { return root_; }
  const LinuxPc& Pc() const { return pc_; }
  // Takes write access to the usbfs nodes of these devices (sysfs names) away
  // and lets every user read the testbed, for a program run as another user.
  void DenyWrite(const std::vector<std::string>& names);
  // Takes the usbfs nodes of these devices (sysfs names) out of /dev, as a
  // container that was given /sys but not /dev/bus/usb shows them. The
  // preload library then opens the host's own path: only where the host has
  // no such node does the program find none.
  void RemoveNodes(const std::vector<std::string>& names);
  // For the fault sweep: the `nth` device request (ioctl on any usbfs or
  // hidraw node, counted from 1 in arrival order) fails with `error` instead
  // of being answered. Set before the program starts.
  void FailRequest(unsigned nth, int error) { failNth_ = nth, failError_ = error; }
  // How many device requests have come, the failed one included.
  unsigned Requests() const { return requests_; }
  // The same by device node ("/dev/bus/usb/001/002", "/dev/hidraw0"). Read
  // once the program has ended.
  std::map<std::string, unsigned> RequestsByNode() const {
    std::lock_guard<std::mutex> lock(countMutex_);
    return byNode_;
  }

 private:
  static int OnIoctl(_UMockdevIoctlBase* handler, _UMockdevIoctlClient* client, void* self);
  void Control(const LinuxPc::UsbNode& node, _UMockdevIoctlClient* client);
  void Hidraw(const LinuxPc::HidNode& node, _UMockdevIoctlClient* client);

  LinuxPc pc_;
  _UMockdevTestbed* testbed_ = nullptr;
  _UMockdevIoctlBase* handler_ = nullptr;
  std::string root_;
  // Counted on umockdev's worker thread, read by the owner.
  std::atomic<unsigned> requests_{0};
  mutable std::mutex countMutex_;
  std::map<std::string, unsigned> byNode_;
  unsigned failNth_ = 0;
  int failError_ = 0;
};

}  // namespace qvltest
