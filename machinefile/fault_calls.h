// The calls a fault of a machine file can name ("faults[].call"): the
// platform seam's calls that can fail (hublib) and the HID seam's (Brenmoor).
// CreateFile, GetClassDevs, EnumDeviceInterfaces and GetDeviceInterfaceDetail
// belong to both.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace qvl::mf {

inline constexpr const char* kFaultCalls[] = {
    "ChangeState", "CloseStream", "CmGetDevNodeRegistryProperty", "CmGetDeviceId", "CmGetParent", "CmLocateDevNode",
    "CreateDirectory", "CreateFile", "DeleteFile", "DeviceIoControl", "EnumDeviceInfo", "EnumDeviceInterfaces",
    "FindFirstFile", "FlushStream", "GetAttributes", "GetCaps", "GetClassDevs", "GetComputerName", "GetDeviceInstanceId",
    "GetDeviceInterfaceDetail", "GetDeviceRegistryProperty", "GetExitCodeProcess", "GetFeature", "GetFileAttributes",
    "GetFileAttributesEx", "GetFileSize", "GetPreparsedData", "GetPrivateProfileSection", "GetPrivateProfileString",
    "GetSystemDirectory", "IsWow64Process", "MoveFile", "MsgWaitForMultipleObjects", "OpenDevRegKey",
    "OpenDeviceInfo", "OpenStream", "RegQueryValue", "RegSetValue", "RtlGetVersion", "SetClassInstallParams",
    "SetThreadExecutionState", "ShellExecuteEx", "VerifyVersionInfo", "WinUsbControlTransfer", "WinUsbFree",
    "WinUsbInitialize", "WinUsbQueryDeviceInformation", "WinUsbQueryInterfaceSettings", "WinUsbQueryPipe",
    "WinUsbSetPowerPolicy", "WriteFile"};
inline constexpr std::size_t kFaultCallCount = std::size(kFaultCalls);

namespace detail {
constexpr bool Before(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}
constexpr bool Sorted() {
  for (std::size_t i = 1; i < kFaultCallCount; ++i)
    if (!Before(kFaultCalls[i - 1], kFaultCalls[i])) return false;
  return true;
}
}  // namespace detail
static_assert(detail::Sorted(), "the calls are looked up by halves: keep them in strcmp order");

// The call's index, or kFaultCallCount when no fault can name it.
inline std::size_t FaultCallIndex(const char* call) {
  const auto it = std::lower_bound(std::begin(kFaultCalls), std::end(kFaultCalls), call,
                                   [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  return it != std::end(kFaultCalls) && std::strcmp(*it, call) == 0 ? static_cast<std::size_t>(it - kFaultCalls)
                                                                     : kFaultCallCount;
}

}  // namespace qvl::mf
