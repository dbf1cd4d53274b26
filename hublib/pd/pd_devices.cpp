// The PD device table: searching the WinUSB devices of one VID and PID,
// opening them, and closing them again.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/debug_log.h"
#include "pd/pd_transport.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/system.h"

namespace qvl {

namespace {

constexpr std::uint32_t kFileAttributeNormal = 0x80;
// A detail larger than this is no device path: refused as memory not had.
constexpr std::uint32_t kMaxDetailSize = 0x10000;

// The 4 characters after the first `key` in `path` equal `id` as "%04X".
bool IdMatches(const std::string& path, const char* key, std::uint16_t id) {
  const auto at = path.find(key);
  if (at == std::string::npos) return false;
  char want[8];
  std::snprintf(want, sizeof want, "%04X", id);
  return path.compare(at + std::strlen(key), 4, want) == 0;
}

}  // namespace

PdDeviceTable& PdDevices() {
  static PdDeviceTable table;
  return table;
}

plat::Guid PdInterfaceGuid(int* osCode) {
  plat::OsVersion v;
  int code = 9;
  if (plat::Sys().RtlGetVersion(v)) {
    if (v.major == 6 && v.minor == 1) code = 5;
    else if (v.major == 6 && v.minor == 2) code = 6;
    else if (v.major == 6 && v.minor == 3) code = 7;
    else if (v.major == 10 && v.minor == 0) code = 8;
  }
  if (osCode) *osCode = code;
  return code < 7 ? plat::kGuidDevInterfaceBillboard : plat::kGuidDevInterfaceUsbDevice;
}

std::uint32_t FindPdDevicePaths(int& count, std::uint16_t vid, std::uint16_t pid) {
  int os = 0;
  const plat::Guid guid = PdInterfaceGuid(&os);
  DebugPrint(kLevelTrace, "Current OS = %d\n", os);
  PdDeviceTable& table = PdDevices();
  for (auto& p : table.paths) p[0] = '\0';
  count = 0;
  auto& dev = plat::Dev();
  plat::DevInfoSet set = plat::kInvalidDevInfoSet;
  if (const std::uint32_t err = dev.GetClassDevs(guid, plat::kDigcfPresent | plat::kDigcfDeviceInterface, set))
    return err;
  std::uint32_t result = 0;
  for (std::uint32_t index = 0;; ++index) {
    plat::DevInterfaceData iface;
    const std::uint32_t err = dev.EnumDeviceInterfaces(set, guid, index, iface);
    if (err == win::kErrorNoMoreItems) {
      if (count == 0) {
        DebugPrint(kLevelError, "No device found!\n");
        result = err;
      }
      break;
    }
    if (err) {
      result = err;
      break;
    }
    std::uint32_t required = 0;
    std::uint32_t e = dev.GetDeviceInterfaceDetail(set, iface, nullptr, 0, &required, nullptr);
    if (e != win::kErrorInsufficientBuffer) {
      result = e ? e : win::kErrorInvalidData;
      break;
    }
    if (required < 5 || required > kMaxDetailSize) {
      result = win::kErrorNotEnoughMemory;
      break;
    }
    std::vector<char> detail(required + 1, '\0');
    if ((e = dev.GetDeviceInterfaceDetail(set, iface, detail.data(), required, &required, nullptr)) != 0) {
      result = e;
      break;
    }
    std::string path(detail.data() + 4, strnlen(detail.data() + 4, detail.size() - 4));
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!IdMatches(path, "VID_", vid) || !IdMatches(path, "PID_", pid)) continue;
    DebugPrint(kLevelTrace, "Quarvel PD device no.%d found.\n", count + 1);
    const std::size_t n = path.size() < kPdPathSize - 1 ? path.size() : kPdPathSize - 1;
    std::memcpy(table.paths[count], path.data(), n);
    table.paths[count][n] = '\0';
    if (++count == kMaxPdDevices) break;
  }
  dev.DestroyDeviceInfoList(set);
  return result;
}

bool OpenPdDevices(int& count, std::uint16_t vid, std::uint16_t pid) {
  PdDeviceTable& table = PdDevices();
  if (table.opened) return true;
  ClosePdDevices();
  int found = 0;
  if (FindPdDevicePaths(found, vid, pid) != 0 || found == 0) {
    DebugPrint(kLevelError, "Get device path fail!\n");
    return false;
  }
  auto& usb = plat::Usb();
  int k = 0;
  for (int i = 0; i < found; ++i) {
    plat::Handle file = plat::kInvalidHandle;
    if (plat::Fs().CreateFile(plat::Sys().AnsiToWide(table.paths[i]), plat::kGenericRead | plat::kGenericWrite,
                              plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenExisting,
                              kFileAttributeNormal | plat::kFileFlagOverlapped, file) != 0)
      continue;
    table.files[i] = file;
    plat::WinUsbHandle h = 0;
    if (usb.WinUsbInitialize(file, h) != 0) {
      DebugPrint(kLevelError, "Initialize WinUSB device fail!\n");
      continue;
    }
    std::uint8_t speed = 0;
    std::uint32_t length = 1;
    if (usb.WinUsbQueryDeviceInformation(h, plat::kWinUsbDeviceSpeed, &speed, length) != 0) {
      usb.WinUsbFree(h);
      DebugPrint(kLevelError, "Query device information fail!\n");
      continue;
    }
    plat::InterfaceDescriptor setting;
    if (usb.WinUsbQueryInterfaceSettings(h, 0, setting) != 0) {
      usb.WinUsbFree(h);
      DebugPrint(kLevelError, "Query interface settings fail!\n");
      continue;
    }
    bool pipes = true;
    for (std::uint8_t e = 0; e < setting.bNumEndpoints && pipes; ++e) {
      plat::PipeInformation pipe;
      if (usb.WinUsbQueryPipe(h, 0, e, pipe) != 0) {
        pipes = false;
      } else if (pipe.pipeType == plat::kPipeBulk) {
        ((pipe.pipeId & 0x80) ? table.bulkIn : table.bulkOut)[k] = pipe.pipeId;
      } else if (pipe.pipeType == plat::kPipeInterrupt) {
        table.interrupt[k] = pipe.pipeId;
      }
    }
    if (!pipes) {
      usb.WinUsbFree(h);
      DebugPrint(kLevelError, "Query pipe info fail!\n");
      continue;
    }
    table.winusb[k] = h;
    table.speed[k] = speed;
    ++k;
  }
  table.opened = true;
  count = k;
  return true;
}

void ClosePdDevices() {
  PdDeviceTable& table = PdDevices();
  for (int i = 0; i < kMaxPdDevices; ++i) {
    if (table.files[i] != plat::kInvalidHandle) {
      plat::Fs().CloseHandle(table.files[i]);
      table.files[i] = plat::kInvalidHandle;
    }
    if (table.winusb[i] != 0) {
      plat::Usb().WinUsbFree(table.winusb[i]);
      table.winusb[i] = 0;
    }
  }
  table.opened = false;
}

int FindPdDeviceIndex(const std::string& instanceId) {
  if (instanceId.empty()) return -1;  // an empty text would name every position
  std::string id = instanceId;
  for (char& c : id)
    if (c == '\\') c = '#';
  const PdDeviceTable& table = PdDevices();
  for (int i = 0; i < kMaxPdDevices; ++i)
    if (std::strstr(table.paths[i], id.c_str()) != nullptr) return i;
  return -1;
}

plat::WinUsbHandle PdWinUsbHandle(int n) {
  if (n < 0 || n >= kMaxPdDevices) return plat::kInvalidHandle;
  return PdDevices().winusb[n];
}

}  // namespace qvl
