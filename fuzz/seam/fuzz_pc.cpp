/*
 * Answers the hub library's platform calls from the fuzz data instead of from an operating system.
 * One object stands behind all six platform interfaces, and the accessors at the end hand it out,
 * so files, device sets, registry keys and WinUSB handles share one handle table and one input.
 * Most calls first draw a result code and, if that is success, draw their payload; a few, such as
 * the clock and the computer name, are fixed so that a run depends on its data alone. Begin must
 * come before the calls of a run, and AddFile after it, since Begin empties the file table.
 * Because the input is consumed front to back, adding, dropping or reordering a draw changes what
 * all later calls read from the same data.
 */
#include "seam/fuzz_pc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <set>

#include "platform/status.h"
#include "platform/usb_layouts.h"
#include "seam/fuzz_input.h"

namespace qvl::fuzz {

namespace {

// An enumeration hands out at most this many items: enough for the 32-hub
// limits behind it, few enough to keep one run short.
constexpr std::uint32_t kMaxItems = 40;

// Bytes of a device I/O buffer that the driver hands back as they came in:
// the port number, and the whole setup packet of a descriptor request.
std::uint32_t EchoedHeader(std::uint32_t code) {
  // The result is an offset: DeviceIoControl keeps this many leading bytes of the copied request
  // and lets fuzz data start behind them. A code not listed gives 0, so its whole output buffer is
  // open to fuzz data.
  switch (code) {
    case usb::kIoctlGetDescriptorFromNodeConnection: return usb::descriptor_request::kData;
    case usb::kIoctlGetNodeConnectionInformation:
    case usb::kIoctlGetPortConnectorProperties:
    case usb::kIoctlGetNodeConnectionName: return 4;
    default: return 0;
  }
}

// Applied both when a file is stored and when it is looked up, which is what makes the lookup
// ignore case.
std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return s;
}

// Copies `text` and its NUL into a buffer of `size` bytes, as the A-functions
// do: false (and nothing copied) when it does not fit.
bool PutText(const std::string& text, char* buffer, std::uint32_t size) {
  // The NUL counts towards the size: "abc" needs a buffer of 4 and is refused with 3.
  if (!buffer || text.size() + 1 > size) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

// The handle table does not tell kinds apart: any closing call removes any open handle, whichever
// call made it. Streams are not in the table and so do not count as open handles.
class FuzzPc : public plat::System, public plat::Files, public plat::Devices, public plat::Shell,
               public plat::Profile, public plat::WinUsb {
 public:
  // Restarting the handle, device and tick counters makes the same data give the same values in
  // each run. Clearing `streams_` frees the buffers that fmemopen streams read from, so streams of
  // the previous run must be closed by then.
  void Begin() {
    open_.clear();
    files_.clear();
    streams_.clear();
    next_ = 0x100;
    devInst_ = 0;
    tick_ = 0;
  }
  void AddFile(const std::wstring& path, std::vector<std::uint8_t> contents) {
    // A second file under the same path, in whatever case, replaces the first.
    files_[Upper(path)] = std::move(contents);
  }
  std::size_t Open() const { return open_.size(); }

  // plat::System
  bool RtlGetVersion(plat::OsVersion& out) override {
    static const plat::OsVersion kVersions[] = {{10, 0, 19045, 2}, {6, 3, 9600, 2}, {6, 2, 9200, 2},
                                                {6, 1, 7601, 2},   {6, 0, 6002, 2}, {5, 1, 2600, 2}};
    // 0xFF is the failing call, and other bytes wrap round the six versions: 7 picks index 1,
    // which is 6.3.9600. Input that has run dry reads 0 and so gives 10.0.19045.
    const std::uint8_t b = In().Byte();
    if (b == 0xFF) return false;
    out = kVersions[b % (sizeof kVersions / sizeof kVersions[0])];
    return true;
  }
  std::uint32_t IsWow64Process(bool& wow64) override {
    wow64 = (In().Byte() & 1) != 0;
    return In().Error();
  }
  // No real time passes; the wait is only added to the simulated clock.
  void Sleep(std::uint32_t ms) override { tick_ += ms; }
  // The clock moves 16 ms on each query, so a loop that polls for a timeout ends even if it never
  // sleeps. From 0, Sleep(100) and one query give 116.
  std::uint32_t GetTickCount() override { return tick_ += 16; }
  plat::SystemTime GetLocalTime() override { return {2026, 12, 2, 15, 9, 30, 0, 0}; }
  plat::SystemTime GetSystemTime() override { return {2026, 12, 2, 15, 8, 30, 0, 0}; }
  std::uint32_t GetComputerName(std::wstring& name) override {
    name = L"FUZZ-PC";
    return 0;
  }
  std::uint32_t GetCurrentThreadId() override { return 0x1234; }
  std::wstring GetModuleFileName() override { return L"C:\\fuzz\\Halvane.exe"; }
  std::wstring GetCurrentDirectory() override { return L"C:\\fuzz"; }
  // The ANSI code page is Latin-1 here.
  std::string WideToAnsi(const std::wstring& text) override {
    std::string out;
    // The cast to unsigned makes a negative wchar_t count as out of range too. U+00E9 becomes the
    // byte 0xE9, while U+20AC becomes '?'.
    for (wchar_t c : text) out.push_back(static_cast<std::uint32_t>(c) > 0xFF ? '?' : static_cast<char>(c));
    return out;
  }
  std::string FormatMessage(std::uint32_t) override { return {}; }
  std::wstring AnsiToWide(const std::string& text) override {
    std::wstring out;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // U+00E9, not a negative value.
    for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
  }

  // plat::Files
  std::uint32_t CreateFile(const std::wstring&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           plat::Handle& out) override {
    // Set before the error is drawn, so a failed open leaves the caller with the invalid handle
    // and not with an old value.
    out = plat::kInvalidHandle;
    if (const std::uint32_t e = In().Error()) return e;
    out = NewHandle();
    return 0;
  }
  // A handle that is unknown or already closed is answered with the invalid-handle error, so a
  // double close shows up in the result.
  std::uint32_t CloseHandle(plat::Handle h) override { return open_.erase(h) ? 0 : win::kErrorInvalidHandle; }
  std::uint32_t GetFileSize(plat::Handle, std::uint64_t& size) override {
    size = In().U32();
    return In().Error();
  }
  std::uint32_t SeekToEnd(plat::Handle) override { return 0; }
  std::uint32_t WriteFile(plat::Handle, const void*, std::uint32_t size, std::uint32_t& written) override {
    // The full size is reported even when an error is drawn next; the data itself is stored
    // nowhere.
    written = size;
    return In().Error();
  }
  std::uint32_t DeviceIoControl(plat::Handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                std::uint32_t outSize, std::uint32_t& returned) override {
    returned = 0;
    if (const std::uint32_t e = In().Error()) return e;
    auto* o = static_cast<std::uint8_t*>(out);
    // The request is copied first because the answer is laid over it. memmove allows the two
    // buffers to overlap, and the copy is skipped when the caller passes one buffer for both.
    if (o && in && o != in) std::memmove(o, in, std::min(inSize, outSize));
    const std::uint32_t header = std::min(EchoedHeader(code), outSize);
    // Limiting the header to `outSize` keeps this subtraction from wrapping. With 10 bytes of
    // output and a 4-byte header, at most 6 are drawn; if 3 come, `returned` is 7 and the last 3
    // bytes keep what they held.
    const auto answer = In().Bytes(outSize - header);
    if (!answer.empty()) std::memcpy(o + header, answer.data(), answer.size());
    returned = header + static_cast<std::uint32_t>(answer.size());
    return 0;
  }
  std::uint32_t FindFirstFile(const std::wstring&, plat::Handle& find, plat::FindData& data) override {
    // Must come before the error draw: dry input reads as success, so without this test a search
    // would go on finding files with empty names. FindNextFile has no item limit and relies on the
    // same test to end.
    if (In().Empty()) return win::kErrorFileNotFound;
    if (const std::uint32_t e = In().Error()) return e;
    data.attributes = In().U32();
    data.fileName = In().WideText(260);
    find = NewHandle();
    return 0;
  }
  std::uint32_t FindNextFile(plat::Handle, plat::FindData& data) override {
    if (In().Empty()) return win::kErrorNoMoreFiles;
    if (const std::uint32_t e = In().Error()) return e;
    data.attributes = In().U32();
    data.fileName = In().WideText(260);
    return 0;
  }
  void FindClose(plat::Handle find) override { open_.erase(find); }
  std::uint32_t DeleteFile(const std::wstring&) override { return In().Error(); }
  std::uint32_t MoveFile(const std::wstring&, const std::wstring&, std::uint32_t) override { return In().Error(); }
  std::uint32_t CreateDirectory(const std::wstring&) override { return In().Error(); }
  std::uint32_t GetFileAttributes(const std::wstring&, std::uint32_t& attributes) override {
    attributes = In().U32();
    return In().Error();
  }
  std::uint32_t GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes,
                                    std::uint64_t& size) override {
    attributes = In().U32();
    auto known = files_.find(Upper(path));
    // A file given through AddFile reports its true size, matching what OpenStream will deliver;
    // only for other paths is a size drawn from the input.
    size = known != files_.end() ? known->second.size() : In().U32();
    return In().Error();
  }
  // A fixed 5, access denied, whatever code OpenStream drew, since that code is dropped there.
  std::uint32_t OpenStreamError() override { return 5; }
  std::uint32_t CloseStream(std::FILE* stream) override {
    // The stream is closed before the result is drawn, so it is gone even when the call reports
    // failure.
    std::fclose(stream);
    return In().Error();
  }
  std::uint32_t FlushStream(std::FILE* stream) override {
    std::fflush(stream);
    return In().Error();
  }
  std::FILE* OpenStream(const std::wstring& path, const wchar_t* mode) override {
    if (In().Error()) return nullptr;
    // Output is thrown away, and writing to a path does not change what a later read of it
    // returns.
    if (mode && (std::wcschr(mode, L'w') || std::wcschr(mode, L'a'))) return std::fopen("/dev/null", "w");
    auto known = files_.find(Upper(path));
    // The contents are copied, so a known file can be opened repeatedly with the same result. An
    // unknown path takes a new piece of the input at each opening, so two openings of it may
    // differ.
    streams_.push_back(known != files_.end() ? known->second : In().Bytes(0xFFFF));
    auto& bytes = streams_.back();
    // fmemopen refuses an empty buffer; an empty file is a stream at its end.
    if (bytes.empty()) return std::fopen("/dev/null", "r");
    return fmemopen(bytes.data(), bytes.size(), "r");
  }

  // plat::Devices
  std::uint32_t GetClassDevs(const plat::Guid&, std::uint32_t, plat::DevInfoSet& out) override {
    out = plat::kInvalidDevInfoSet;
    if (const std::uint32_t e = In().Error()) return e;
    out = NewHandle();
    return 0;
  }
  void DestroyDeviceInfoList(plat::DevInfoSet set) override { open_.erase(set); }
  std::uint32_t EnumDeviceInterfaces(plat::DevInfoSet, const plat::Guid& cls, std::uint32_t index,
                                     plat::DevInterfaceData& out, const plat::DevInfoData*) override {
    // Dry input must end the enumeration here, because the error draw below would then read as
    // success. The index limit ends it while data is left: 0 to 39 may succeed, 40 never does.
    if (In().Empty() || index >= kMaxItems) return win::kErrorNoMoreItems;
    if (const std::uint32_t e = In().Error()) return e;
    out.interfaceClassGuid = cls;
    out.reserved = index;
    return 0;
  }
  std::uint32_t EnumDeviceInfo(plat::DevInfoSet, std::uint32_t index, plat::DevInfoData& out) override {
    if (In().Empty() || index >= kMaxItems) return win::kErrorNoMoreItems;
    if (const std::uint32_t e = In().Error()) return e;
    // Numbered from 1, so that 0 is never handed out, and the same index gives the same instance
    // each time.
    out.devInst = index + 1;
    return 0;
  }
  std::uint32_t GetDeviceInterfaceDetail(plat::DevInfoSet, const plat::DevInterfaceData&, void* detail,
                                         std::uint32_t detailSize, std::uint32_t* required,
                                         plat::DevInfoData* info) override {
    if (!detail) {  // the size query
      // The size named here is unrelated to the path drawn by the following call, so the caller
      // may come back with a buffer that is far too small or too large.
      if (required) *required = In().U16();
      return win::kErrorInsufficientBuffer;
    }
    if (const std::uint32_t e = In().Error()) return e;
    // The path starts at offset 4 and needs room for its NUL, so 5 bytes is the least that works,
    // and the subtraction below cannot wrap. With `detailSize` 20, up to 15 characters are drawn,
    // which together with the NUL fill the 16 bytes behind the offset.
    if (detailSize < 5) return win::kErrorInvalidParameter;
    const std::string path = In().Text(detailSize - 5);
    if (!PutText(path, static_cast<char*>(detail) + 4, detailSize - 4)) return win::kErrorInsufficientBuffer;
    if (info) info->devInst = ++devInst_;
    return 0;
  }
  std::uint32_t GetDeviceInstanceId(plat::DevInfoSet, const plat::DevInfoData&, char* buffer, std::uint32_t size,
                                    std::uint32_t* required) override {
    if (const std::uint32_t e = In().Error()) return e;
    const std::string id = In().Text(400);
    // Set before the copy is tried, so a caller whose buffer is missing or too small learns the
    // needed size. The retry draws a new text, which may be longer than the size just reported.
    if (required) *required = static_cast<std::uint32_t>(id.size() + 1);
    return PutText(id, buffer, size) ? 0 : win::kErrorInsufficientBuffer;
  }
  std::uint32_t GetDeviceRegistryProperty(plat::DevInfoSet, const plat::DevInfoData&, std::uint32_t,
                                          std::uint32_t* type, void* buffer, std::uint32_t size,
                                          std::uint32_t* required) override {
    if (const std::uint32_t e = In().Error()) {
      // A failure may still name any size, as a broken driver might.
      if (required) *required = In().U32();
      return e;
    }
    // The type is fixed but the bytes are arbitrary: strings may lack their terminators, and the
    // data may be empty.
    if (type) *type = win::kRegMultiSz;
    const auto data = In().Bytes(2048);
    if (required) *required = static_cast<std::uint32_t>(data.size());
    // A null buffer is answered as too small even when the drawn data is empty, and `required`
    // already holds the size by then.
    if (!buffer || data.size() > size) return win::kErrorInsufficientBuffer;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return 0;
  }
  std::uint32_t OpenDeviceInfo(plat::DevInfoSet, const std::string&, plat::DevInfoData& out) override {
    if (const std::uint32_t e = In().Error()) return e;
    out.devInst = ++devInst_;
    return 0;
  }
  std::uint32_t OpenDevRegKey(plat::DevInfoSet, const plat::DevInfoData&, std::uint32_t, std::uint32_t,
                              std::uint32_t, std::uint32_t, plat::Handle& key) override {
    key = plat::kInvalidHandle;
    if (const std::uint32_t e = In().Error()) return e;
    key = NewHandle();
    return 0;
  }
  std::uint32_t SetClassInstallParams(plat::DevInfoSet, const plat::DevInfoData&, const void*,
                                      std::uint32_t) override {
    return In().Error();
  }
  std::uint32_t ChangeState(plat::DevInfoSet, const plat::DevInfoData&) override { return In().Error(); }
  std::uint32_t RegQueryValue(plat::Handle, const std::string&, std::uint32_t* type, void* data,
                              std::uint32_t* size) override {
    if (const std::uint32_t e = In().Error()) return e;
    // The mask gives types 0 to 7, drawn independently of the value, so type and length need not
    // agree.
    if (type) *type = In().Byte() & 7;
    const auto value = In().Bytes(64);
    // The caller's room has to be saved before `*size` is overwritten with the value's length. A
    // 10-byte value with room for 8 sets the size to 10, copies nothing and returns 234; with null
    // `data` the same call is a successful size query.
    const std::uint32_t room = size ? *size : 0;
    if (size) *size = static_cast<std::uint32_t>(value.size());
    if (!data) return 0;
    if (value.size() > room) return 234;  // ERROR_MORE_DATA
    if (!value.empty()) std::memcpy(data, value.data(), value.size());
    return 0;
  }
  std::uint32_t RegSetValue(plat::Handle, const std::string&, std::uint32_t, const void*, std::uint32_t) override {
    return In().Error();
  }
  std::uint32_t RegCloseKey(plat::Handle key) override { return open_.erase(key) ? 0 : win::kErrorInvalidHandle; }
  std::uint32_t CmLocateDevNode(const std::string&, std::uint32_t& devInst) override {
    // The counter advances even if the result drawn next is a failure, so later instances get
    // different numbers.
    devInst = ++devInst_;
    return In().CmResult();
  }
  std::uint32_t CmGetParent(std::uint32_t devInst, std::uint32_t& parent) override {
    // The parent is simply the next number, so the tree has no root: a walk upwards is cut short
    // by a failure result or by the caller's own limit.
    parent = devInst + 1;
    return In().CmResult();
  }
  std::uint32_t CmGetDeviceId(std::uint32_t, char* buffer, std::uint32_t size) override {
    if (const std::uint32_t r = In().CmResult()) return r;
    return PutText(In().Text(400), buffer, size) ? 0 : win::kCrBufferSmall;
  }
  std::uint32_t CmGetDevNodeRegistryProperty(std::uint32_t, std::uint32_t, bool, std::uint32_t* type, void* buffer,
                                             std::uint32_t* size) override {
    if (const std::uint32_t r = In().CmResult()) return r;
    if (type) *type = win::kRegMultiSz;
    const auto data = In().Bytes(1024);
    // Saved before `*size` is replaced by the length of the drawn data, as the comparison below
    // needs what the caller offered.
    const std::uint32_t room = size ? *size : 0;
    if (size) *size = static_cast<std::uint32_t>(data.size());
    if (!buffer || data.size() > room) return win::kCrBufferSmall;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return 0;
  }

  // plat::Profile: the answers are the fuzz data's, within the caller's
  // buffer and terminated as the A-functions terminate them.
  std::uint32_t GetPrivateProfileString(const std::string&, const std::string&, const std::string& def,
                                        char* buffer, std::uint32_t size, const std::string&,
                                        std::uint32_t& error) override {
    // Drawn independently of the text, so an error can accompany a filled buffer and is set even
    // when there is no buffer.
    error = In().Error();
    if (!buffer || size == 0) return 0;
    // The default is returned only once the input is dry. It may be longer than the buffer, so the
    // next line cuts it: a size of 8 keeps 7 characters and the NUL.
    const std::string text = In().Empty() ? def : In().Text(size - 1);
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    // The length is measured in the buffer because drawn text may contain a NUL: "ab", NUL, "cd"
    // returns 2, not 5.
    return static_cast<std::uint32_t>(std::strlen(buffer));
  }
  std::uint32_t GetPrivateProfileSection(const std::string&, char* buffer, std::uint32_t size,
                                         const std::string&) override {
    if (!buffer || size == 0) return 0;
    // "key=value" strings, each ended by a NUL, and one more NUL at the end.
    const auto bytes = size >= 2 ? In().Bytes(size - 2) : std::vector<std::uint8_t>();
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    // With size 10, up to 8 bytes are drawn and both NULs still fit. With size 1 nothing is drawn
    // and there is room for one NUL only, hence the test. The returned length counts neither of
    // these NULs.
    if (bytes.size() + 1 < size) buffer[bytes.size() + 1] = '\0';
    return static_cast<std::uint32_t>(bytes.size());
  }

  // plat::Shell
  std::uint32_t ShellExecuteEx(const plat::ShellExecuteInfo&, std::uint64_t& instance,
                               plat::Handle& process) override {
    instance = In().Byte();
    process = 0;
    if (const std::uint32_t e = In().Error()) return e;
    // ShellExecute reports success by values above 32, so a process handle is made for those
    // alone. A drawn 20 returns no error but leaves `process` at 0.
    if (instance > 32) process = NewHandle();
    return 0;
  }
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t, const plat::Handle*, bool, std::uint32_t, std::uint32_t,
                                          std::uint32_t& error) override {
    error = In().Error();
    return error ? plat::kWaitFailed : plat::kWaitObject0;
  }
  bool PeekAndDispatchMessage() override { return false; }
  std::uint32_t GetExitCodeProcess(plat::Handle, std::uint32_t& exitCode) override {
    exitCode = In().U32();
    return In().Error();
  }
  std::uint32_t SetThreadExecutionState(std::uint32_t) override { return plat::kEsContinuous; }
  std::uint32_t VerifyVersionInfo(const plat::VersionTest&) override {
    // Whichever error is drawn, the caller sees the one code that means the version test was not
    // met.
    return In().Error() ? plat::kErrorOldWinVersion : 0;
  }
  std::uint32_t GetSystemDirectory(std::wstring& out) override {
    out = L"C:\\Windows\\system32";
    return In().Error();
  }

  // plat::WinUsb: handles are the backend's; every answer comes from the
  // fuzz data, a device-to-host transfer within the caller's buffer and
  // possibly shorter than asked for.
  std::uint32_t WinUsbInitialize(plat::Handle, plat::WinUsbHandle& out) override {
    out = 0;
    if (const std::uint32_t e = In().Error()) return e;
    out = NewHandle();
    return 0;
  }
  std::uint32_t WinUsbFree(plat::WinUsbHandle h) override { return open_.erase(h) ? 0 : win::kErrorInvalidHandle; }
  std::uint32_t WinUsbQueryDeviceInformation(plat::WinUsbHandle, std::uint32_t, void* buffer,
                                             std::uint32_t& length) override {
    if (const std::uint32_t e = In().Error()) return e;
    // One byte at most is written, and `length` then says 1, or 0 if the caller offered no room.
    if (buffer && length) *static_cast<std::uint8_t*>(buffer) = In().Byte();
    length = length ? 1 : 0;
    return 0;
  }
  std::uint32_t WinUsbQueryInterfaceSettings(plat::WinUsbHandle, std::uint8_t,
                                             plat::InterfaceDescriptor& out) override {
    if (const std::uint32_t e = In().Error()) return e;
    out = {};
    // Any count up to 255 may be claimed, with no relation to how many pipes WinUsbQueryPipe will
    // then describe.
    out.bNumEndpoints = In().Byte();
    return 0;
  }
  std::uint32_t WinUsbQueryPipe(plat::WinUsbHandle, std::uint8_t, std::uint8_t, plat::PipeInformation& out) override {
    if (In().Empty()) return win::kErrorNoMoreItems;
    if (const std::uint32_t e = In().Error()) return e;
    out = {};
    // Masked to the four USB transfer types 0 to 3; the pipe address is left as drawn.
    out.pipeType = In().Byte() & 3;
    out.pipeId = In().Byte();
    return 0;
  }
  std::uint32_t WinUsbSetPowerPolicy(plat::WinUsbHandle, std::uint32_t, const void*, std::uint32_t) override {
    return In().Error();
  }
  std::uint32_t WinUsbControlTransfer(plat::WinUsbHandle, const plat::SetupPacket& setup, void* buffer,
                                      std::uint32_t length, std::uint32_t& transferred) override {
    transferred = 0;
    if (const std::uint32_t e = In().Error()) return e;
    // Bit 7 of the request type is the direction. With it clear, as in 0x40, data goes to the
    // device, so all of it counts as sent and no payload is drawn; with it set, as in 0xC0, the
    // answer is drawn below.
    if (!(setup.requestType & 0x80)) {
      transferred = length;
      return 0;
    }
    const auto answer = In().Bytes(length);
    if (!answer.empty()) std::memcpy(buffer, answer.data(), answer.size());
    // May be less than `length`: if 64 bytes are asked for and 10 drawn, this is 10 and the rest
    // of the buffer is untouched.
    transferred = static_cast<std::uint32_t>(answer.size());
    return 0;
  }

 private:
  plat::Handle NewHandle() {
    // Values run 0x100, 0x104 and so on and are not reused within a run, so a stale handle cannot
    // match a newer one.
    const plat::Handle h = next_;
    next_ += 4;
    open_.insert(h);
    return h;
  }

  std::set<plat::Handle> open_;
  plat::Handle next_ = 0x100;
  std::uint32_t devInst_ = 0;  // device instances are no handles: nothing closes them
  std::uint32_t tick_ = 0;
  // Keyed by the upper-case path; look up with Upper or the file is not found.
  std::map<std::wstring, std::vector<std::uint8_t>> files_;
  std::deque<std::vector<std::uint8_t>> streams_;  // stay put while their streams are open
};

FuzzPc& Pc() {
  // Made on first use, so it exists even if a static object asks for it during start-up.
  static FuzzPc pc;
  return pc;
}

}  // namespace

void Begin(const std::uint8_t* data, std::size_t size) {
  // Input and backend state are reset together; resetting one alone would mix the handles or files
  // of one run with the data of another.
  In().Reset(data, size);
  Pc().Begin();
}

void AddFile(const std::wstring& path, std::vector<std::uint8_t> contents) { Pc().AddFile(path, std::move(contents)); }

std::size_t OpenHandles() { return Pc().Open(); }

void SilenceStdout() {
  // Only stdout is redirected; stderr stays usable, and a failed redirection is reported there.
  if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
}

}  // namespace qvl::fuzz

namespace qvl::plat {
// These definitions are what bind the library to this backend. All six return the same object, so
// state changed through one interface is seen through the others.
System& Sys() { return fuzz::Pc(); }
Files& Fs() { return fuzz::Pc(); }
Devices& Dev() { return fuzz::Pc(); }
Shell& Sh() { return fuzz::Pc(); }
Profile& Prof() { return fuzz::Pc(); }
WinUsb& Usb() { return fuzz::Pc(); }
}  // namespace qvl::plat
