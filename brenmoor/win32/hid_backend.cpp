// Each seam call forwards to the Windows function of the same name and turns
// its failure into the Windows error code. Nothing else happens here.
// hid.dll is no known DLL: it is loaded from the system directory at run
// time, never imported.
#include "brenmoor/win32/hid_backend.h"

#include <windows.h>
#include <setupapi.h>
// The mingw-w64 HID headers declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
}
// The seam's method is CreateFile; the backend calls CreateFileW by name.
#undef CreateFile

#include <cstddef>
#include <cstring>

#include "hublib/platform/win32/system_library.h"

namespace brenmoor {
namespace {

static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == kDetailPathOffset, "detail path offset");
// setupapi packs to 1 byte on 32-bit Windows and to 8 on 64-bit: the record's
// size field must say 6 or 8.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == (sizeof(void*) == 8 ? 8 : 6), "detail record size");
static_assert(static_cast<std::uint32_t>(HIDP_STATUS_SUCCESS) == kHidpStatusSuccess, "HIDP_STATUS_SUCCESS");

HANDLE FromHandle(Handle h) {
  return h == kInvalidHandle ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h));
}
HDEVINFO FromSet(DevInfoSet s) { return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(s)); }
PHIDP_PREPARSED_DATA FromPreparsed(PreparsedData p) {
  return reinterpret_cast<PHIDP_PREPARSED_DATA>(static_cast<std::uintptr_t>(p));
}
GUID ToGuid(const Guid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4, sizeof out.Data4);
  return out;
}
Guid FromGuid(const GUID& g) {
  Guid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4, g.Data4, sizeof out.data4);
  return out;
}
std::uint32_t LastError() { return static_cast<std::uint32_t>(::GetLastError()); }

// The HID functions, looked up once. A missing one fails its seam call with
// the loader's error as the thread's last error.
struct HidLibrary {
  qvl::plat::win32::SystemLibrary library{L"hid.dll"};
  DWORD error = 0;
  decltype(&::HidD_GetAttributes) getAttributes = Find<decltype(&::HidD_GetAttributes)>("HidD_GetAttributes");
  decltype(&::HidD_GetPreparsedData) getPreparsedData =
      Find<decltype(&::HidD_GetPreparsedData)>("HidD_GetPreparsedData");
  decltype(&::HidD_FreePreparsedData) freePreparsedData =
      Find<decltype(&::HidD_FreePreparsedData)>("HidD_FreePreparsedData");
  decltype(&::HidP_GetCaps) getCaps = Find<decltype(&::HidP_GetCaps)>("HidP_GetCaps");
  decltype(&::HidD_GetFeature) getFeature = Find<decltype(&::HidD_GetFeature)>("HidD_GetFeature");

  template <typename F>
  F Find(const char* name) {
    DWORD e = 0;
    F f = library.Function<F>(name, e);
    if (!f && error == 0) error = e;
    return f;
  }
};

const HidLibrary& Hid() {
  static const HidLibrary hid;
  return hid;
}

// For a function that could not be had: the thread's last error says why.
template <typename F>
bool Missing(F function) {
  if (function) return false;
  ::SetLastError(Hid().error ? Hid().error : ERROR_PROC_NOT_FOUND);
  return true;
}

class Win32 : public HidSeam {
 public:
  // HidD_GetHidGuid cannot fail and answers GUID_DEVINTERFACE_HID, a fixed
  // value: it is given here, so the search runs (and finds the HID calls
  // failing) even where hid.dll could not be loaded.
  Guid GetHidGuid() override { return {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}}; }
  std::uint32_t GetClassDevs(const Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) override {
    GUID g = ToGuid(interfaceClass);
    HDEVINFO set = ::SetupDiGetClassDevsW(&g, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) return LastError();
    out = static_cast<DevInfoSet>(reinterpret_cast<std::uintptr_t>(set));
    return 0;
  }
  void DestroyDeviceInfoList(DevInfoSet set) override { ::SetupDiDestroyDeviceInfoList(FromSet(set)); }
  std::uint32_t EnumDeviceInterfaces(DevInfoSet set, const Guid& interfaceClass, std::uint32_t index,
                                     InterfaceData& out) override {
    GUID g = ToGuid(interfaceClass);
    SP_DEVICE_INTERFACE_DATA d{};
    d.cbSize = sizeof d;
    if (!::SetupDiEnumDeviceInterfaces(FromSet(set), nullptr, &g, index, &d)) return LastError();
    out.interfaceClass = FromGuid(d.InterfaceClassGuid);
    out.flags = d.Flags;
    out.reserved = d.Reserved;
    return 0;
  }
  std::uint32_t GetDeviceInterfaceDetail(DevInfoSet set, const InterfaceData& iface, void* detail,
                                         std::uint32_t detailSize, std::uint32_t& required) override {
    SP_DEVICE_INTERFACE_DATA d{};
    d.cbSize = sizeof d;
    d.InterfaceClassGuid = ToGuid(iface.interfaceClass);
    d.Flags = iface.flags;
    d.Reserved = static_cast<ULONG_PTR>(iface.reserved);
    auto* record = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail);
    if (record && detailSize >= sizeof(DWORD)) record->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    DWORD size = 0;
    const BOOL ok = ::SetupDiGetDeviceInterfaceDetailW(FromSet(set), &d, record, detailSize, &size, nullptr);
    const std::uint32_t error = ok ? 0 : LastError();
    required = size;
    return error;
  }
  std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, Handle& out) override {
    HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      out = kInvalidHandle;
      return LastError();
    }
    out = static_cast<Handle>(reinterpret_cast<std::uintptr_t>(h));
    return 0;
  }
  std::uint32_t CloseHandle(Handle h) override { return ::CloseHandle(FromHandle(h)) ? 0 : LastError(); }
  bool GetAttributes(Handle h, HidAttributes& out) override {
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    if (Missing(Hid().getAttributes) || !Hid().getAttributes(FromHandle(h), &a))
      return false;
    out.vendorId = a.VendorID;
    out.productId = a.ProductID;
    out.versionNumber = a.VersionNumber;
    return true;
  }
  bool GetPreparsedData(Handle h, PreparsedData& out) override {
    PHIDP_PREPARSED_DATA p = nullptr;
    if (Missing(Hid().getPreparsedData) || !Hid().getPreparsedData(FromHandle(h), &p))
      return false;
    out = static_cast<PreparsedData>(reinterpret_cast<std::uintptr_t>(p));
    return true;
  }
  std::uint32_t GetCaps(PreparsedData data, HidCaps& out) override {
    HIDP_CAPS c{};
    if (Missing(Hid().getCaps)) return static_cast<std::uint32_t>(HIDP_STATUS_INVALID_PREPARSED_DATA);
    const NTSTATUS status = Hid().getCaps(FromPreparsed(data), &c);
    out.usage = c.Usage;
    out.usagePage = c.UsagePage;
    out.inputReportByteLength = c.InputReportByteLength;
    out.outputReportByteLength = c.OutputReportByteLength;
    out.featureReportByteLength = c.FeatureReportByteLength;
    return static_cast<std::uint32_t>(status);
  }
  void FreePreparsedData(PreparsedData data) override {
    if (!Missing(Hid().freePreparsedData)) Hid().freePreparsedData(FromPreparsed(data));
  }
  bool GetFeature(Handle h, void* buffer, std::uint32_t length) override {
    return !Missing(Hid().getFeature) &&
           Hid().getFeature(FromHandle(h), buffer, length) != FALSE;
  }
};

}  // namespace

std::uint32_t HidLibraryError() { return Hid().error; }

HidSeam& Win32Hid() {
  static Win32 backend;
  return backend;
}

}  // namespace brenmoor
