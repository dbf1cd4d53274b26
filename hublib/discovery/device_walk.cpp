#include "discovery/device_walk.h"

#include <cstring>
#include <memory>

#include "diag/debug_log.h"
#include "discovery/location.h"
#include "platform/bytes.h"
#include "platform/devices.h"
#include "platform/status.h"

namespace qvl {

namespace {

// Location paths longer than this are no real device's: the size is not
// followed (a REG_MULTI_SZ of that length would be 32,767 paths' worth).
constexpr std::uint32_t kMaxLocationPathsBytes = 0x10000;

// A device tree holds far fewer interfaces than this; a set that keeps failing
// to hand out the next one is given up on instead of walked to 2^32.
constexpr std::uint32_t kMaxConsecutiveEnumFailures = 4096;

// The location-paths buffer: 520 bytes, offered as 260 at first, grown when
// a device's paths are longer; the larger buffer is kept for the next device.
// It never shrinks: every device's first read offers 260 bytes into it.
class LocationBuffer {
 public:
  std::uint8_t* data() { return buf_.get(); }
  std::uint32_t capacity() const { return capacity_; }
  // Room for `reported` bytes; false when that is beyond any real device.
  bool Grow(std::uint32_t reported) {
    if (reported > kMaxLocationPathsBytes) return false;
    const std::uint32_t wanted = reported * 2 + 2;
    if (wanted > capacity_) {
      buf_.reset(new std::uint8_t[wanted]());
      capacity_ = wanted;
    }
    return true;
  }

 private:
  std::uint32_t capacity_ = 520;
  std::unique_ptr<std::uint8_t[]> buf_{new std::uint8_t[520]()};
};

}  // namespace

bool WalkDeviceInterfaces(const plat::Guid& cls, const WalkOptions& options) {
  auto& dev = plat::Dev();
  plat::DevInfoSet set;
  const std::uint32_t setError = dev.GetClassDevs(cls, plat::kDigcfPresent | plat::kDigcfDeviceInterface, set);
  if (options.setError) *options.setError = setError;
  if (setError != 0) return false;
  LocationBuffer paths;
  std::uint32_t enumFailures = 0;
  // The devices skipped for a failed call are told, a few of them: a set that
  // fails on and on is told once for many.
  std::uint32_t told = 0;
  auto skipped = [&](const std::string& id, const std::string& path, const std::string& request, std::uint32_t err) {
    if (options.skipped && told++ < 8) options.skipped(id, path, request, err);
  };
  for (std::uint32_t index = 0;; ++index) {
    const std::uint32_t number = index + options.firstNumber;
    const std::string entry = " of entry " + std::to_string(number) + " of the list";
    plat::DevInterfaceData iface;
    if (const std::uint32_t err = dev.EnumDeviceInterfaces(set, cls, index, iface)) {
      if (err == win::kErrorNoMoreItems) break;
      DebugPrint(kLevelDetail, "%s DiEnumDeviceInterfaces %d failed(0x08%X)\n", options.function, number, err);
      skipped("", "", "the interface request" + entry, err);
      if (++enumFailures >= kMaxConsecutiveEnumFailures) break;
      continue;
    }
    enumFailures = 0;
    std::uint32_t size = 0;
    const std::uint32_t sizeError = dev.GetDeviceInterfaceDetail(set, iface, nullptr, 0, &size, nullptr);
    if (size == 0 || size > options.maxDetailSize) {
      // A path longer than any the program takes is no failure to tell.
      if (size == 0) skipped("", "", "the interface detail request" + entry, sizeError);
      continue;
    }
    std::vector<std::uint8_t> detail(size + 1, 0);  // one spare byte keeps the path terminated
    plat::DevInfoData info;
    if (const std::uint32_t err = dev.GetDeviceInterfaceDetail(set, iface, detail.data(), size, nullptr, &info)) {
      DebugPrint(kLevelNotice, "%s skip %d datail, size=%u\n", options.function, number, size);
      skipped("", "", "the interface detail request" + entry, err);
      continue;
    }
    WalkedDevice device;
    device.index = index;
    device.interfacePath.assign(reinterpret_cast<const char*>(detail.data() + 4),
                                strnlen(reinterpret_cast<const char*>(detail.data() + 4), size - 4));
    char id[201] = {};
    if (const std::uint32_t err = dev.GetDeviceInstanceId(set, info, id, 200, nullptr)) {
      skipped("", device.interfacePath, "the instance id request" + entry, err);
      continue;
    }
    device.instanceId = id;
    if (!options.accept(device.instanceId)) {
      DebugPrint(kLevelNotice, "%s skip %d InstID=%s\n", options.function, number, id);
      continue;
    }

    std::uint32_t required = 0;
    std::uint32_t err = dev.GetDeviceRegistryProperty(set, info, plat::kSpdrpLocationPaths, nullptr, paths.data(),
                                                      260, &required);
    if (err == win::kErrorInsufficientBuffer && paths.Grow(required)) {
      err = dev.GetDeviceRegistryProperty(set, info, plat::kSpdrpLocationPaths, nullptr, paths.data(), required,
                                          nullptr);
    }
    if (err == 0) {
      const std::wstring text = bytes::Utf16(paths.data(), paths.capacity() / 2);
      device.location = ParseLocationPath(text, 0, 0);
      device.controllerPath = ControllerPath(text);
    } else if (err == win::kErrorInvalidData) {
      DebugPrint(kLevelError, "%s GetDeviceRegistryProperty %d path failed(0x08%X), InstID=%s\n", options.function,
                 number, err, id);
      device.location = GetDeviceLocation(info, &device.controllerPath);
    } else {
      DebugPrint(kLevelNotice, "%s skip %d path, InstID=%s\n", options.function, number, id);
      skipped(device.instanceId, device.interfacePath, "the location paths request", err);
      continue;
    }
    if (!options.take(device)) break;
  }
  dev.DestroyDeviceInfoList(set);
  return true;
}

}  // namespace qvl
