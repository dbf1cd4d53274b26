// The product's platform: each seam call forwards to the Windows function of
// the same name and turns its failure into the Windows error code. Nothing
// else happens here.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/devices.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/system.h"
#include "platform/win32/convert.h"
#include "platform/win32/system_library.h"

namespace qvl::plat {
namespace {

static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4, "detail path offset");
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME");
static_assert(sizeof(GUID) == sizeof(Guid), "GUID");
static_assert(KEY_ALL_ACCESS == kKeyAllAccess && KEY_READ == kKeyRead && KEY_QUERY_VALUE == kKeyQueryValue &&
                  KEY_SET_VALUE == kKeySetValue,
              "registry access rights");
static_assert(GENERIC_READ == kGenericRead && GENERIC_WRITE == kGenericWrite && FILE_SHARE_READ == kFileShareRead &&
                  FILE_SHARE_WRITE == kFileShareWrite && FILE_SHARE_DELETE == kFileShareDelete &&
                  CREATE_NEW == kCreateNew && CREATE_ALWAYS == kCreateAlways && OPEN_EXISTING == kOpenExisting &&
                  OPEN_ALWAYS == kOpenAlways && FILE_FLAG_OVERLAPPED == kFileFlagOverlapped,
              "CreateFileW arguments");
static_assert(FILE_ATTRIBUTE_READONLY == kFileAttributeReadOnly && FILE_ATTRIBUTE_DIRECTORY == kFileAttributeDirectory,
              "file attributes");
static_assert(MOVEFILE_REPLACE_EXISTING == kMoveFileReplaceExisting && MOVEFILE_WRITE_THROUGH == kMoveFileWriteThrough,
              "MoveFileExW flags");

using win32::FromHandle;
using win32::Result;
using win32::ToHandle;

HDEVINFO FromSet(DevInfoSet s) {
  return s == kInvalidDevInfoSet ? INVALID_HANDLE_VALUE : reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(s));
}
GUID ToGuid(const Guid& g) {
  GUID out;
  std::memcpy(&out, &g, sizeof out);
  return out;
}
Guid FromGuid(const GUID& g) {
  Guid out;
  std::memcpy(&out, &g, sizeof out);
  return out;
}
SP_DEVINFO_DATA ToInfo(const DevInfoData& d) {
  SP_DEVINFO_DATA out{};
  out.cbSize = sizeof out;
  out.ClassGuid = ToGuid(d.classGuid);
  out.DevInst = d.devInst;
  out.Reserved = static_cast<ULONG_PTR>(d.reserved);
  return out;
}
DevInfoData FromInfo(const SP_DEVINFO_DATA& d) {
  DevInfoData out;
  out.classGuid = FromGuid(d.ClassGuid);
  out.devInst = d.DevInst;
  out.reserved = d.Reserved;
  return out;
}

class Win32 : public System, public Files, public Devices {
 public:
  // ---- System
  bool RtlGetVersion(OsVersion& out) override {
    using Fn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto fn = win32::LoadedFunction<Fn>(L"ntdll", "RtlGetVersion");
    if (!fn) return false;
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (fn(&v) != 0) return false;
    out.major = v.dwMajorVersion;
    out.minor = v.dwMinorVersion;
    out.build = v.dwBuildNumber;
    out.platformId = v.dwPlatformId;
    return true;
  }
  std::uint32_t IsWow64Process(bool& wow64) override {
    wow64 = false;
    using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto fn = win32::LoadedFunction<Fn>(L"kernel32", "IsWow64Process");
    if (!fn) return ERROR_PROC_NOT_FOUND;
    BOOL value = FALSE;
    if (!fn(::GetCurrentProcess(), &value)) return ::GetLastError();
    wow64 = value != FALSE;
    return 0;
  }
  void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
  std::uint32_t GetTickCount() override { return ::GetTickCount(); }
  SystemTime GetLocalTime() override {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return Converted(st);
  }
  SystemTime GetSystemTime() override {
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    return Converted(st);
  }
  std::uint32_t GetComputerName(std::wstring& name) override {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buf, &size)) return ::GetLastError();
    name.assign(buf, size);
    return 0;
  }
  static SystemTime Converted(const SYSTEMTIME& st) {
    SystemTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.dayOfWeek = st.wDayOfWeek;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.milliseconds = st.wMilliseconds;
    return t;
  }
  std::uint32_t GetCurrentThreadId() override { return ::GetCurrentThreadId(); }
  std::wstring GetModuleFileName() override {
    wchar_t buf[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::wstring(buf, n);
  }
  std::wstring GetCurrentDirectory() override {
    wchar_t buf[MAX_PATH + 1] = {};
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, buf);
    return n <= MAX_PATH ? std::wstring(buf, n) : std::wstring();
  }
  std::string WideToAnsi(const std::wstring& text) override {
    if (text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
      ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
  }
  std::wstring AnsiToWide(const std::string& text) override {
    if (text.empty()) return {};
    int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n);
    return out;
  }
  std::string FormatMessage(std::uint32_t code) override {
    wchar_t text[512] = {};
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                     text, sizeof text / sizeof text[0], nullptr);
    std::wstring s(text, n);
    while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L' ')) s.pop_back();
    return WideToAnsi(s);
  }

  // ---- Files
  std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, Handle& out) override {
    HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    out = ToHandle(h);
    return h == INVALID_HANDLE_VALUE ? static_cast<std::uint32_t>(::GetLastError()) : 0;
  }
  std::uint32_t CloseHandle(Handle h) override { return Result(::CloseHandle(FromHandle(h))); }
  std::uint32_t GetFileSize(Handle h, std::uint64_t& size) override {
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(FromHandle(h), &li)) return static_cast<std::uint32_t>(::GetLastError());
    size = static_cast<std::uint64_t>(li.QuadPart);
    return 0;
  }
  std::uint32_t SeekToEnd(Handle h) override {
    LARGE_INTEGER zero{};
    return Result(::SetFilePointerEx(FromHandle(h), zero, nullptr, FILE_END));
  }
  std::uint32_t WriteFile(Handle h, const void* data, std::uint32_t size, std::uint32_t& written) override {
    DWORD n = 0;
    BOOL ok = ::WriteFile(FromHandle(h), data, size, &n, nullptr);
    written = n;
    return Result(ok);
  }
  std::uint32_t DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                std::uint32_t outSize, std::uint32_t& returned) override {
    DWORD n = 0;
    BOOL ok = ::DeviceIoControl(FromHandle(h), code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
    returned = n;
    return Result(ok);
  }
  std::uint32_t FindFirstFile(const std::wstring& pattern, Handle& find, FindData& data) override {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW(pattern.c_str(), &fd);
    find = ToHandle(h);
    if (h == INVALID_HANDLE_VALUE) return static_cast<std::uint32_t>(::GetLastError());
    data.attributes = fd.dwFileAttributes;
    data.fileName = fd.cFileName;
    return 0;
  }
  std::uint32_t FindNextFile(Handle find, FindData& data) override {
    WIN32_FIND_DATAW fd;
    if (!::FindNextFileW(FromHandle(find), &fd)) return static_cast<std::uint32_t>(::GetLastError());
    data.attributes = fd.dwFileAttributes;
    data.fileName = fd.cFileName;
    return 0;
  }
  void FindClose(Handle find) override { ::FindClose(FromHandle(find)); }
  std::uint32_t DeleteFile(const std::wstring& path) override { return Result(::DeleteFileW(path.c_str())); }
  std::uint32_t MoveFile(const std::wstring& from, const std::wstring& to, std::uint32_t flags) override {
    return Result(::MoveFileExW(from.c_str(), to.c_str(), flags));
  }
  std::uint32_t CreateDirectory(const std::wstring& path) override {
    return Result(::CreateDirectoryW(path.c_str(), nullptr));
  }
  std::uint32_t GetFileAttributes(const std::wstring& path, std::uint32_t& attributes) override {
    DWORD a = ::GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return static_cast<std::uint32_t>(::GetLastError());
    attributes = a;
    return 0;
  }
  std::uint32_t GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes,
                                    std::uint64_t& size) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
      return static_cast<std::uint32_t>(::GetLastError());
    attributes = data.dwFileAttributes;
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return 0;
  }
  std::FILE* OpenStream(const std::wstring& path, const wchar_t* mode) override {
    std::wstring m = mode;
    const auto x = m.find(L'x');
    if (x == std::wstring::npos) return ::_wfopen(path.c_str(), mode);
    // The C runtime of the system directory knows no "x": a new file from
    // CreateFileW, then a stream on its handle.
    m.erase(x, 1);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      _doserrno = ::GetLastError();
      return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), m.find(L'b') == std::wstring::npos ? _O_TEXT : 0);
    if (fd < 0) {
      _doserrno = ERROR_NOT_ENOUGH_MEMORY;
      ::CloseHandle(h);
      return nullptr;
    }
    std::FILE* f = ::_wfdopen(fd, m.c_str());
    if (!f) {
      _doserrno = ERROR_NOT_ENOUGH_MEMORY;
      ::_close(fd);
    }
    return f;
  }
  std::uint32_t OpenStreamError() override { return static_cast<std::uint32_t>(_doserrno); }
  std::uint32_t CloseStream(std::FILE* stream) override {
    std::uint32_t err = FlushStream(stream);
    if (std::fclose(stream) != 0 && err == 0) err = StreamError();
    return err;
  }
  std::uint32_t FlushStream(std::FILE* stream) override {
    const bool failedBefore = std::ferror(stream) != 0;
    _doserrno = 0;
    errno = 0;
    return std::fflush(stream) == 0 && !failedBefore ? 0 : StreamError();
  }
  // The C runtime keeps the Windows error of a failed write in _doserrno;
  // a short write it noticed itself leaves that 0 and says ENOSPC.
  static std::uint32_t StreamError() {
    if (_doserrno != 0) return static_cast<std::uint32_t>(_doserrno);
    return static_cast<std::uint32_t>(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
  }

  // ---- Devices
  std::uint32_t GetClassDevs(const Guid& cls, std::uint32_t flags, DevInfoSet& out) override {
    GUID g = ToGuid(cls);
    HDEVINFO set = ::SetupDiGetClassDevsA(&g, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) {
      out = kInvalidDevInfoSet;
      return static_cast<std::uint32_t>(::GetLastError());
    }
    out = static_cast<DevInfoSet>(reinterpret_cast<std::uintptr_t>(set));
    return 0;
  }
  void DestroyDeviceInfoList(DevInfoSet set) override { ::SetupDiDestroyDeviceInfoList(FromSet(set)); }
  std::uint32_t EnumDeviceInterfaces(DevInfoSet set, const Guid& cls, std::uint32_t index, DevInterfaceData& out,
                                     const DevInfoData* device) override {
    GUID g = ToGuid(cls);
    SP_DEVICE_INTERFACE_DATA d{};
    d.cbSize = sizeof d;
    SP_DEVINFO_DATA info{};
    if (device) info = ToInfo(*device);
    if (!::SetupDiEnumDeviceInterfaces(FromSet(set), device ? &info : nullptr, &g, index, &d))
      return static_cast<std::uint32_t>(::GetLastError());
    out.interfaceClassGuid = FromGuid(d.InterfaceClassGuid);
    out.flags = d.Flags;
    out.reserved = d.Reserved;
    return 0;
  }
  std::uint32_t EnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData& out) override {
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    if (!::SetupDiEnumDeviceInfo(FromSet(set), index, &d)) return static_cast<std::uint32_t>(::GetLastError());
    out = FromInfo(d);
    return 0;
  }
  std::uint32_t GetDeviceInterfaceDetail(DevInfoSet set, const DevInterfaceData& iface, void* detail,
                                         std::uint32_t detailSize, std::uint32_t* required,
                                         DevInfoData* info) override {
    SP_DEVICE_INTERFACE_DATA d{};
    d.cbSize = sizeof d;
    d.InterfaceClassGuid = ToGuid(iface.interfaceClassGuid);
    d.Flags = iface.flags;
    d.Reserved = static_cast<ULONG_PTR>(iface.reserved);
    auto* raw = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail);
    if (raw && detailSize >= sizeof(DWORD)) raw->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA dd{};
    dd.cbSize = sizeof dd;
    DWORD req = 0;
    BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(FromSet(set), &d, raw, detailSize, &req, info ? &dd : nullptr);
    const DWORD err = ok ? 0 : ::GetLastError();
    if (required) *required = req;
    if (ok && info) *info = FromInfo(dd);
    return err;
  }
  std::uint32_t GetDeviceInstanceId(DevInfoSet set, const DevInfoData& info, char* buffer, std::uint32_t size,
                                    std::uint32_t* required) override {
    SP_DEVINFO_DATA d = ToInfo(info);
    DWORD req = 0;
    BOOL ok = ::SetupDiGetDeviceInstanceIdA(FromSet(set), &d, buffer, size, &req);
    const DWORD err = ok ? 0 : ::GetLastError();
    if (required) *required = req;
    return err;
  }
  std::uint32_t GetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& info, std::uint32_t property,
                                          std::uint32_t* type, void* buffer, std::uint32_t size,
                                          std::uint32_t* required) override {
    SP_DEVINFO_DATA d = ToInfo(info);
    DWORD t = 0, req = 0;
    BOOL ok = ::SetupDiGetDeviceRegistryPropertyW(FromSet(set), &d, property, &t, static_cast<BYTE*>(buffer), size,
                                                  &req);
    const DWORD err = ok ? 0 : ::GetLastError();
    if (type) *type = t;
    if (required) *required = req;
    return err;
  }
  std::uint32_t OpenDeviceInfo(DevInfoSet set, const std::string& instanceId, DevInfoData& out) override {
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    if (!::SetupDiOpenDeviceInfoA(FromSet(set), instanceId.c_str(), nullptr, 0, &d))
      return static_cast<std::uint32_t>(::GetLastError());
    out = FromInfo(d);
    return 0;
  }
  std::uint32_t OpenDevRegKey(DevInfoSet set, const DevInfoData& info, std::uint32_t scope, std::uint32_t profile,
                              std::uint32_t keyType, std::uint32_t access, Handle& key) override {
    SP_DEVINFO_DATA d = ToInfo(info);
    HKEY k = ::SetupDiOpenDevRegKey(FromSet(set), &d, scope, profile, keyType, access);
    if (k == INVALID_HANDLE_VALUE) {
      key = kInvalidHandle;
      return static_cast<std::uint32_t>(::GetLastError());
    }
    key = static_cast<Handle>(reinterpret_cast<std::uintptr_t>(k));
    return 0;
  }
  std::uint32_t SetClassInstallParams(DevInfoSet set, const DevInfoData& info, const void* params,
                                      std::uint32_t size) override {
    SP_DEVINFO_DATA d = ToInfo(info);
    return Result(::SetupDiSetClassInstallParamsW(
        FromSet(set), &d, reinterpret_cast<SP_CLASSINSTALL_HEADER*>(const_cast<void*>(params)), size));
  }
  std::uint32_t ChangeState(DevInfoSet set, const DevInfoData& info) override {
    SP_DEVINFO_DATA d = ToInfo(info);
    return Result(::SetupDiChangeState(FromSet(set), &d));
  }
  std::uint32_t RegQueryValue(Handle key, const std::string& name, std::uint32_t* type, void* data,
                              std::uint32_t* size) override {
    DWORD t = 0, n = size ? *size : 0;
    LONG r = ::RegQueryValueExA(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key)), name.c_str(), nullptr, &t,
                                static_cast<BYTE*>(data), size ? &n : nullptr);
    if (type) *type = t;
    if (size) *size = n;
    return static_cast<std::uint32_t>(r);
  }
  std::uint32_t RegSetValue(Handle key, const std::string& name, std::uint32_t type, const void* data,
                            std::uint32_t size) override {
    return static_cast<std::uint32_t>(::RegSetValueExA(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key)),
                                                       name.c_str(), 0, type, static_cast<const BYTE*>(data), size));
  }
  std::uint32_t RegCloseKey(Handle key) override {
    return static_cast<std::uint32_t>(::RegCloseKey(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key))));
  }
  std::uint32_t CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) override {
    DEVINST d = 0;
    CONFIGRET r = ::CM_Locate_DevNodeA(&d, const_cast<char*>(instanceId.c_str()), CM_LOCATE_DEVNODE_NORMAL);
    devInst = d;
    return r;
  }
  std::uint32_t CmGetParent(std::uint32_t devInst, std::uint32_t& parent) override {
    DEVINST p = 0;
    CONFIGRET r = ::CM_Get_Parent(&p, devInst, 0);
    parent = p;
    return r;
  }
  std::uint32_t CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) override {
    return ::CM_Get_Device_IDA(devInst, buffer, size, 0);
  }
  std::uint32_t CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                             std::uint32_t* type, void* buffer, std::uint32_t* size) override {
    ULONG t = 0, n = size ? *size : 0;
    CONFIGRET r = wide ? ::CM_Get_DevNode_Registry_PropertyW(devInst, property, &t, buffer, &n, 0)
                       : ::CM_Get_DevNode_Registry_PropertyA(devInst, property, &t, buffer, &n, 0);
    if (type) *type = t;
    if (size) *size = n;
    return r;
  }
};

Win32& Backend() {
  static Win32 backend;
  return backend;
}

}  // namespace

System& Sys() { return Backend(); }
Files& Fs() { return Backend(); }
Devices& Dev() { return Backend(); }

}  // namespace qvl::plat
