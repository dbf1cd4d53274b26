// Files and device paths: CreateFile (a device path goes to its part), I/O controls,
// reading, writing, finding, moving, deleting; the profile functions (profile.cpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "winmodel/device_tree.h"
#include "winmodel/endpoint.h"

namespace qvl::wm {

// The bytes of the host file `host` when it is a regular file: 0, or the
// Windows error (a pipe or a device is refused with ERROR_ACCESS_DENIED
// rather than read, which could block or never end).
std::uint32_t ReadRegularFile(const std::string& host, std::string& bytes);

class FileSystem {
 public:
  FileSystem(Monitor& monitor, Handles& handles, const DeviceTree& tree, const Windows& windows,
             std::vector<DeviceEndpoint*> endpoints)
      : monitor_(monitor), handles_(handles), tree_(tree), windows_(windows),
        endpoints_(std::move(endpoints)) {}

  std::uint32_t CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, plat::Handle& out);
  std::uint32_t CloseHandle(plat::Handle h);
  std::uint32_t GetFileSize(plat::Handle h, std::uint64_t& size);
  std::uint32_t SeekToEnd(plat::Handle h);
  std::uint32_t WriteFile(plat::Handle h, const void* data, std::uint32_t size, std::uint32_t& written);
  std::uint32_t DeviceIoControl(plat::Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                std::uint32_t outSize, std::uint32_t& returned);
  std::uint32_t FindFirstFile(const std::wstring& pattern, plat::Handle& find, plat::FindData& data);
  std::uint32_t FindNextFile(plat::Handle find, plat::FindData& data);
  void FindClose(plat::Handle find);
  std::uint32_t DeleteFile(const std::wstring& path);
  std::uint32_t MoveFile(const std::wstring& from, const std::wstring& to, std::uint32_t flags);
  std::uint32_t CreateDirectory(const std::wstring& path);
  std::uint32_t GetFileAttributes(const std::wstring& path, std::uint32_t& attributes);
  std::uint32_t GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes, std::uint64_t& size);
  std::FILE* OpenStream(const std::wstring& path, const wchar_t* mode);
  std::uint32_t OpenStreamError() const { return openStreamError_; }
  std::uint32_t CloseStream(std::FILE* stream);
  std::uint32_t FlushStream(std::FILE* stream);

  // The profile functions (profile.cpp).
  std::uint32_t GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                        char* buffer, std::uint32_t size, const std::string& path, std::uint32_t& error);
  std::uint32_t GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                         const std::string& path);

 private:
  std::uint32_t OpenDevice(const std::string& path, plat::Handle& out);
  // The file a profile function reads: a bare name is looked for in the
  // Windows directory, as the system does. 0, or the Windows error of a file
  // that cannot be read (a pipe or a device, which Windows folders do not
  // hold, cannot: the read would never end).
  std::uint32_t ReadProfileFile(const std::string& path, std::string& text) const;

  Monitor& monitor_;
  Handles& handles_;
  const DeviceTree& tree_;
  const Windows& windows_;
  std::vector<DeviceEndpoint*> endpoints_;
  std::uint32_t openStreamError_ = 0;
};

}  // namespace qvl::wm
