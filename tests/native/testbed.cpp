/*
 * Answers device ioctls of programs running under umockdev from the simulated machine instead of
 * hardware. The constructor loads the machine's record and attaches one shared handler to the USB
 * and hidraw nodes. OnIoctl counts a request, may fail it on purpose, and otherwise passes it by
 * node path to Control or Hidraw. Those two copy the answer into the client's memory and then
 * complete the request with a result and an errno. DenyWrite and RemoveNodes change the emulated
 * /dev on disk, so they belong before the program starts.
 */
#include "native/testbed.h"

#include <ftw.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/usb_layouts.h"
#include "winmodel/hid_model.h"
#include "simpc/pc.h"
#include "winmodel/text.h"

namespace qvltest {

namespace {

namespace usb = qvl::usb;

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kStandardDeviceToHost = 0x80;

// The client's memory at `offset` of `data` (a pointer there), `length` bytes;
// null when it cannot be read. Changes go back to the client on completion.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
  // The error text is dropped, as callers only turn null into EFAULT. A non-null result is a
  // reference the caller must release with g_object_unref.
  GError* error = nullptr;
  UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error) g_error_free(error);
  return out;
}

// The errno usbfs gives for what the Windows hub driver answered.
int Errno(std::uint32_t windowsError) {
  constexpr std::uint32_t kErrorSemTimeout = 121;
  // Everything but 121 becomes a stall, even 0, so call this only with a nonzero answer.
  return windowsError == kErrorSemTimeout ? ETIMEDOUT : EPIPE;
}

// Callback for nftw: a nonzero return stops the walk and comes back from nftw, with chmod's errno
// still set for DenyWrite's message. A directory of mode 0700 becomes 0755, a plain file of 0600
// becomes 0644.
int MakeReadable(const char* path, const struct stat* st, int type, FTW*) {
  if (type == FTW_D) return chmod(path, (st->st_mode & 07777) | 0755);
  if (S_ISSOCK(st->st_mode)) return chmod(path, 0666);  // connecting needs write access
  return chmod(path, (st->st_mode & 07777) | 0444);
}

}  // namespace

Testbed::Testbed(LinuxPc pc) : pc_(std::move(pc)) {
  testbed_ = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  root_ = root;
  g_free(root);
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, pc_.record.c_str(), &error)) {
    // The message is copied before its GError is freed. The testbed is released here because the
    // destructor does not run when a constructor throws.
    const std::string what = error->message;
    g_error_free(error);
    g_object_unref(testbed_);
    throw std::runtime_error("umockdev refuses the record: " + what);
  }
  handler_ = umockdev_ioctl_base_new();
  // The handler keeps the raw `this`, so the object must stay at its address while nodes are
  // attached.
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&Testbed::OnIoctl), this);
  auto attach = [&](const std::string& node) {
    // `error` is still null here, as GLib requires, because the record was accepted.
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler_, &error)) {
      const std::string what = error->message;
      g_error_free(error);
      throw std::runtime_error(node + ": " + what);
    }
  };
  for (const auto& [node, u] : pc_.usb) attach(node);
  for (const auto& [node, h] : pc_.hid) attach(node);
}

Testbed::~Testbed() {
  // Nodes are detached while the handler and the testbed still exist; both references are dropped
  // afterwards.
  for (const auto& [node, u] : pc_.usb) umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
  for (const auto& [node, h] : pc_.hid) umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
  g_object_unref(handler_);
  g_object_unref(testbed_);
}

void Testbed::DenyWrite(const std::vector<std::string>& names) {
  if (nftw(root_.c_str(), MakeReadable, 32, FTW_PHYS) != 0)
    throw std::runtime_error(root_ + ": cannot be made readable: " + std::strerror(errno));
  // The others as a udev rule would grant them: read and write for everyone.
  for (const auto& [node, u] : pc_.usb) chmod((root_ + node).c_str(), 0666);
  for (const auto& [node, h] : pc_.hid) chmod((root_ + node).c_str(), 0666);
  // Must follow the 0666 loops above, which would otherwise give the write access back.
  for (const std::string& name : names) {
    const auto it = std::find_if(pc_.usb.begin(), pc_.usb.end(), [&](const auto& u) { return u.second.name == name; });
    if (it == pc_.usb.end()) throw std::runtime_error("no USB device " + name);
    if (chmod((root_ + it->first).c_str(), 0444) != 0)
      throw std::runtime_error(it->first + ": " + std::strerror(errno));
  }
}

void Testbed::RemoveNodes(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // The map's key is the node path and the sysfs name sits in the value, hence the linear
    // search. An unknown name throws, but nodes unlinked for earlier names stay gone.
    const auto it = std::find_if(pc_.usb.begin(), pc_.usb.end(), [&](const auto& u) { return u.second.name == name; });
    if (it == pc_.usb.end()) throw std::runtime_error("no USB device " + name);
    if (unlink((root_ + it->first).c_str()) != 0) throw std::runtime_error(it->first + ": " + std::strerror(errno));
  }
}

int Testbed::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* t = static_cast<Testbed*>(self);
  const std::string node = umockdev_ioctl_client_get_devnode(client);
  {
    // The lock covers only the map; requests_ is atomic and needs none.
    std::lock_guard<std::mutex> lock(t->countMutex_);
    ++t->byNode_[node];
  }
  // The count is raised before the comparison, so the first request is 1 and the default failNth_
  // of 0 injects no fault. With FailRequest(3, EIO), requests 1 and 2 are answered, the third gets
  // EIO, and the fourth is answered again.
  if (++t->requests_ == t->failNth_) {
    umockdev_ioctl_client_complete(client, -1, t->failError_);
  } else if (const auto u = t->pc_.usb.find(node); u != t->pc_.usb.end()) {
    t->Control(u->second, client);
  } else if (const auto h = t->pc_.hid.find(node); h != t->pc_.hid.end()) {
    t->Hidraw(h->second, client);
  } else {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
  // TRUE tells umockdev that the request was handled, which holds here as each branch completes
  // it, at once or through Control or Hidraw.
  return TRUE;
}

// USBDEVFS_CONTROL: a standard GET_DESCRIPTOR goes to the device on its hub's
// port, as Windows' IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION; any other
// request is stalled, as no device of the machine knows it.
void Testbed::Control(const LinuxPc::UsbNode& node, UMockdevIoctlClient* client) {
  if (umockdev_ioctl_client_get_request(client) != USBDEVFS_CONTROL) {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return;
  }
  UMockdevIoctlData* arg = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_ctrltransfer));
  if (!arg) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  usbdevfs_ctrltransfer t;
  // Works on a copy of the client's structure; its `data` member is still a pointer in the
  // client's address space and must be resolved before use.
  std::memcpy(&t, arg->data, sizeof t);
  Bytes answer;
  // A stall is the default, so requests that match no case below need no branch of their own.
  int err = EPIPE;
  // Both fields must match: a class request such as 0xA0 with request 6 stays a stall.
  if (t.bRequestType == kStandardDeviceToHost && t.bRequest == kGetDescriptor) {
    if (node.hubPath.empty()) {
      // A root hub's descriptor is the kernel's own; it has no other to give.
      if (t.wValue == usb::kDeviceDescriptorType << 8) {
        // A device descriptor is 18 bytes, and a shorter request gets just its beginning: wLength
        // 8 gives 8 bytes.
        answer.assign(node.descriptor.begin(), node.descriptor.begin() + std::min<std::size_t>(18, t.wLength));
        err = 0;
      }
    } else {
      std::uint8_t setup[8] = {t.bRequestType, t.bRequest};
      qvl::bytes::PutU16(setup + 2, t.wValue);
      qvl::bytes::PutU16(setup + 4, t.wIndex);
      qvl::bytes::PutU16(setup + 6, t.wLength);
      const std::uint32_t windowsError = AskThroughHub(node, setup, answer);
      err = windowsError ? Errno(windowsError) : 0;
    }
  }
  if (!err && !answer.empty()) {
    // Follows the pointer stored inside the structure to the client's own buffer of wLength bytes.
    // An empty answer skips this and completes with 0.
    UMockdevIoctlData* data = Resolve(arg, offsetof(usbdevfs_ctrltransfer, data), t.wLength);
    if (data) {
      std::memcpy(data->data, answer.data(), answer.size());
      g_object_unref(data);
    } else {
      err = EFAULT;
    }
  }
  // As with usbfs, success returns the number of bytes transferred, so a short descriptor shows as
  // a smaller result.
  umockdev_ioctl_client_complete(client, err ? -1 : static_cast<long>(answer.size()), err);
  g_object_unref(arg);
}

// hidraw: the raw information and report descriptor, and Get Feature from
// the machine's HID interface that has the report.
void Testbed::Hidraw(const LinuxPc::HidNode& node, UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  // The request number itself encodes the argument's size, which decides how much client memory is
  // resolved.
  const unsigned size = _IOC_SIZE(request);
  UMockdevIoctlData* arg = Resolve(umockdev_ioctl_client_get_arg(client), 0, size);
  if (!arg) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  long result = -1;
  int err = 0;
  if (request == HIDIOCGRAWINFO) {
    hidraw_devinfo info{};
    info.bustype = 3;  // BUS_USB
    // The kernel's fields are signed: 0x8087 is stored as -32633 with the same bits, so clients
    // must cast back to unsigned.
    info.vendor = static_cast<__s16>(node.vendorId);
    info.product = static_cast<__s16>(node.productId);
    std::memcpy(arg->data, &info, sizeof info);
    result = 0;
  } else if (request == HIDIOCGRDESCSIZE) {
    const int n = static_cast<int>(node.reportDescriptor.size());
    std::memcpy(arg->data, &n, sizeof n);
    result = 0;
  } else if (request == HIDIOCGRDESC) {
    auto* d = reinterpret_cast<hidraw_report_descriptor*>(arg->data);
    // On input `size` is the room the client asks for, on output the bytes given: 4096 asked of a
    // 60-byte descriptor becomes 60.
    d->size = static_cast<__u32>(std::min<std::size_t>(d->size, node.reportDescriptor.size()));
    std::memcpy(d->value, node.reportDescriptor.data(), d->size);
    result = 0;
  } else if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == _IOC_NR(HIDIOCGFEATURE(0)) &&
             _IOC_DIR(request) == (_IOC_WRITE | _IOC_READ) && size > 0) {
    // HIDIOCGFEATURE carries the buffer length in its number, so it was matched by type, number
    // and direction. The buffer's first byte selects the report; a device without report ids is
    // looked up under 0. The size check above guarantees that this byte exists.
    const auto answer = node.featureAnswers.find(node.reportIds ? arg->data[0] : 0u);
    err = EPIPE;  // a report the device does not have is stalled
    if (answer != node.featureAnswers.end()) {
      auto& hid = qvl::sim::Pc::Get().HidModel();
      brenmoor::Handle h;
      if (hid.CreateFile(qvl::sim::AnsiToWideLatin1(answer->second), brenmoor::kGenericRead | brenmoor::kGenericWrite,
                         brenmoor::kFileShareRead | brenmoor::kFileShareWrite, brenmoor::kOpenExisting, 0, h) == 0) {
        // The report is written straight into the client's resolved buffer. If opening or reading
        // fails, EPIPE from above stands.
        if (hid.GetFeature(h, arg->data, size)) {
          result = size;
          err = 0;
        }
        hid.CloseHandle(h);
      }
    }
  } else {
    err = ENOTTY;
  }
  // `result` counts only when err is 0; complete the request before releasing the memory it refers
  // to.
  umockdev_ioctl_client_complete(client, err ? -1 : result, err);
  g_object_unref(arg);
}

}  // namespace qvltest
