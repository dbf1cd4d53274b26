// The platform seam: files, directories, handles and device I/O.
// Every call returns a Windows error code (0 for success).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/types.h"

namespace qvl::plat {

// CreateFileW arguments, as numbers.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 1;
constexpr std::uint32_t kFileShareWrite = 2;
constexpr std::uint32_t kFileShareDelete = 4;
constexpr std::uint32_t kCreateNew = 1;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kOpenAlways = 4;
constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;
constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
constexpr std::uint32_t kFileAttributeDirectory = 0x10;
// MoveFileExW flags.
constexpr std::uint32_t kMoveFileReplaceExisting = 1;
constexpr std::uint32_t kMoveFileWriteThrough = 8;

class Files {
 public:
  virtual ~Files() = default;

  // CreateFileW. Paths are in Windows form ("Log\\Test_Log_0.txt",
  // "\\\\?\\usb#vid_...", "\\\\.\\qvusbflt").
  virtual std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                   std::uint32_t disposition, std::uint32_t flags, Handle& out) = 0;
  virtual std::uint32_t CloseHandle(Handle h) = 0;
  virtual std::uint32_t GetFileSize(Handle h, std::uint64_t& size) = 0;
  // SetFilePointer to the end of the file.
  virtual std::uint32_t SeekToEnd(Handle h) = 0;
  virtual std::uint32_t WriteFile(Handle h, const void* data, std::uint32_t size, std::uint32_t& written) = 0;
  virtual std::uint32_t DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                                        void* out, std::uint32_t outSize, std::uint32_t& returned) = 0;

  // FindFirstFileW / FindNextFileW / FindClose. Patterns match without regard
  // to letter case, as on Windows.
  virtual std::uint32_t FindFirstFile(const std::wstring& pattern, Handle& find, FindData& data) = 0;
  virtual std::uint32_t FindNextFile(Handle find, FindData& data) = 0;
  virtual void FindClose(Handle find) = 0;
  virtual std::uint32_t DeleteFile(const std::wstring& path) = 0;
  // MoveFileExW: renames `from` to `to`; with kMoveFileReplaceExisting it
  // replaces a file `to` in one step.
  virtual std::uint32_t MoveFile(const std::wstring& from, const std::wstring& to, std::uint32_t flags) = 0;
  virtual std::uint32_t CreateDirectory(const std::wstring& path) = 0;
  // GetFileAttributesW.
  virtual std::uint32_t GetFileAttributes(const std::wstring& path, std::uint32_t& attributes) = 0;
  // GetFileAttributesExW: the attributes and the size.
  virtual std::uint32_t GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes,
                                            std::uint64_t& size) = 0;

  // _wfopen: a C runtime stream (text mode where the mode says so); null on
  // failure. An "x" in a "w" mode creates a new file only, as CREATE_NEW
  // does: a file or link of that name makes it fail with ERROR_FILE_EXISTS.
  virtual std::FILE* OpenStream(const std::wstring& path, const wchar_t* mode) = 0;
  // The Windows error of the last OpenStream that failed (_doserrno).
  virtual std::uint32_t OpenStreamError() = 0;
  // fflush and fclose of a stream written to: 0 when everything written
  // reached the file, else the Windows error of the write that failed
  // (ERROR_DISK_FULL on a full disk; ERROR_WRITE_FAULT where the C runtime
  // kept no code).
  virtual std::uint32_t CloseStream(std::FILE* stream) = 0;
  // fflush of a stream written to that stays open (standard output): 0, or
  // the Windows error of the write that failed, as for CloseStream.
  virtual std::uint32_t FlushStream(std::FILE* stream) = 0;
};

Files& Fs();

}  // namespace qvl::plat
