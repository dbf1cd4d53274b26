// The fault hook: the faults of the machine file, and every call's uses.
#include "simpc/faults.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qvl::sim {

namespace {

// Every call the fault hook can name: the platform seam's calls that can fail
// (hublib) and the HID seam's (Brenmoor). CreateFile, GetClassDevs,
// EnumDeviceInterfaces and GetDeviceInterfaceDetail belong to both.
constexpr const char* kSeamCalls[] = {
    "ChangeState", "CloseStream", "CmGetDevNodeRegistryProperty", "CmGetDeviceId", "CmGetParent", "CmLocateDevNode",
    "CreateDirectory", "CreateFile", "DeleteFile", "DeviceIoControl", "EnumDeviceInfo", "EnumDeviceInterfaces",
    "FindFirstFile", "FlushStream", "GetAttributes", "GetCaps", "GetClassDevs", "GetDeviceInstanceId", "GetDeviceInterfaceDetail",
    "GetDeviceRegistryProperty", "GetExitCodeProcess", "GetFeature", "GetFileAttributes", "GetFileAttributesEx",
    "GetFileSize", "GetPreparsedData", "GetPrivateProfileSection", "GetPrivateProfileString", "GetSystemDirectory",
    "IsWow64Process", "MoveFile", "MsgWaitForMultipleObjects", "OpenDevRegKey", "OpenDeviceInfo", "OpenStream",
    "RegQueryValue", "RegSetValue", "RtlGetVersion", "SetClassInstallParams", "SetThreadExecutionState",
    "ShellExecuteEx", "VerifyVersionInfo", "WinUsbControlTransfer", "WinUsbFree", "WinUsbInitialize",
    "WinUsbQueryDeviceInformation", "WinUsbQueryInterfaceSettings", "WinUsbQueryPipe", "WinUsbSetPowerPolicy",
    "WriteFile"};
static_assert(std::size(kSeamCalls) == FaultHook::kCalls);

constexpr bool Before(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}
constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kSeamCalls); ++i)
    if (!Before(kSeamCalls[i - 1], kSeamCalls[i])) return false;
  return true;
}
static_assert(Sorted(), "the calls are looked up by halves: keep them in strcmp order");

// The call's index, or kCalls when no fault can name it.
std::size_t IndexOf(const char* call) {
  const auto it = std::lower_bound(std::begin(kSeamCalls), std::end(kSeamCalls), call,
                                   [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  return it != std::end(kSeamCalls) && std::strcmp(*it, call) == 0 ? static_cast<std::size_t>(it - kSeamCalls)
                                                                     : FaultHook::kCalls;
}

}  // namespace

// By value: the journal is written while statics are destroyed.
std::vector<std::string> FaultHook::SeamCalls() { return {std::begin(kSeamCalls), std::end(kSeamCalls)}; }

FaultHook::Fault FaultHook::ReadFault(const Reader& f) {
  f.ExpectObject({"call", "nth", "times", "error", "code", "path"});
  Fault fault;
  const std::string call = f.At("call").String();
  fault.call = IndexOf(call.c_str());
  if (fault.call == kCalls || call.size() != std::strlen(call.c_str()))
    f.At("call").Fail("no seam call \"" + call + "\" (README lists the calls a fault can name)");
  for (const char* key : {"nth", "times"}) {
    if (!f.Has(key)) continue;
    const std::uint32_t v = Dword(f.At(key));
    if (v == 0) f.At(key).Fail("counts from 1");
    (std::string(key) == "nth" ? fault.nth : fault.times) = v;
  }
  fault.error = Dword(f.At("error"));
  if (fault.error == 0) f.At("error").Fail("an error code is not 0 (0 is success)");
  if (f.Has("code")) {
    if (call != "DeviceIoControl") f.At("code").Fail("selects a DeviceIoControl by its control code");
    fault.code = Dword(f.At("code"));
  }
  if (f.Has("path")) {
    if (call != "CreateFile") f.At("path").Fail("selects a CreateFile by its path");
    fault.path = f.At("path").String();
  }
  return fault;
}

void FaultHook::Load(const Reader& machine) {
  if (!machine.Has("faults")) return;
  const Reader fs = machine.At("faults");
  fs.ExpectArray();
  for (std::size_t i = 0; i < fs.Size(); ++i) faults_.push_back(ReadFault(fs.At(i)));
}

// A fault with a selector counts only the uses it selects.
bool FaultHook::Selects(Fault& f, std::optional<std::uint32_t> code, const std::string* path) {
  if (f.code && (!code || *code != *f.code)) return false;
  if (!f.path.empty() && (!path || strcasecmp(path->c_str(), f.path.c_str()) != 0)) return false;
  return true;
}

bool FaultHook::Fails(const char* call, std::uint32_t& error, std::optional<std::uint32_t> code,
                      const std::string* path) {
  const std::size_t index = IndexOf(call);
  if (index == kCalls) return false;
  const std::uint32_t use = ++uses_[index];
  bool failed = false;
  for (auto& f : faults_) {
    if (f.call != index || !Selects(f, code, path)) continue;
    const std::uint64_t seen = ++f.seen;
    if (failed || seen < f.nth || seen >= std::uint64_t{f.nth} + f.times) continue;
    error = f.error;
    failed = true;
    journal_.Record([&] {
      json ev = {{"ev", "fault"}, {"call", call}, {"use", use}, {"error", f.error}};
      if (code) ev["code"] = *code;
      if (path) ev["path"] = *path;
      return ev;
    });
  }
  return failed;
}

std::uint32_t FaultHook::Calls(const std::string& call) const {
  const std::size_t index = IndexOf(call.c_str());
  return index == kCalls ? 0 : uses_[index];
}

json FaultHook::CallCounts() const {
  json calls = json::object();
  for (std::size_t i = 0; i < kCalls; ++i) calls[kSeamCalls[i]] = uses_[i];
  return calls;
}

}  // namespace qvl::sim
