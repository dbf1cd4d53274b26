// Files and device paths of the Windows model: the host's file system behind
// Windows paths, with Windows' errors, listing order and read-only attribute.
#include "winmodel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "winmodel/errno_map.h"
#include "winmodel/text.h"

namespace qvl::wm {

using plat::Handle;

namespace {

// The one errno map of the Linux side (a full disk is ERROR_DISK_FULL, a
// read-only file system access denied, ...).
std::uint32_t ErrnoToWin(int e) { return WindowsErrorOf(e); }

// A path that does not exist: Windows tells a missing file in an existing
// folder (2) from a path whose folder is missing (3).
std::uint32_t MissingPathError(int e, const std::string& host) {
  if (e != ENOENT) return ErrnoToWin(e);
  const auto slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  struct stat st{};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? win::kErrorFileNotFound : win::kErrorPathNotFound;
}

// Windows' read-only attribute is a file without its owner's write bit:
// whoever took the bit away meant the file not to be written, though its
// owner and root still could, and Windows refuses a read-only file to every
// writer, its owner and administrators too.
bool ReadOnly(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// A pipe, socket or device node, which no Windows folder holds, is told by
// FILE_ATTRIBUTE_DEVICE: reading it as a file could block or never end.
constexpr std::uint32_t kFileAttributeDevice = 0x40;

std::uint32_t Attributes(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return plat::kFileAttributeDirectory;
  if (!S_ISREG(st.st_mode)) return kFileAttributeDevice;
  return 0x20 | (ReadOnly(st) ? plat::kFileAttributeReadOnly : 0);  // FILE_ATTRIBUTE_ARCHIVE
}

// stat() of a Windows path: 0, or the error Windows gives for the path.
std::uint32_t StatPath(const std::wstring& path, struct stat& st) {
  const std::string host = HostPath(path);
  return ::stat(host.c_str(), &st) == 0 ? 0 : MissingPathError(errno, host);
}

bool IsDevicePath(const std::string& p) { return p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0; }

int OpenFlags(std::uint32_t access, std::uint32_t disposition) {
  int oflags = O_CLOEXEC;
  oflags |= (access & plat::kGenericWrite) ? ((access & plat::kGenericRead) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case plat::kCreateAlways: oflags |= O_CREAT | O_TRUNC; break;
    case plat::kOpenAlways: oflags |= O_CREAT; break;
    case plat::kCreateNew: oflags |= O_CREAT | O_EXCL; break;
    case 5 /*TRUNCATE_EXISTING*/: oflags |= O_TRUNC; break;
    default: break;
  }
  return oflags;
}

// The entries of `dir` whose names match `name`, in NTFS order (upper-case name order).
std::vector<plat::FindData> Matches(const std::string& dir, const std::string& name, DIR* d) {
  std::vector<plat::FindData> found;
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (!WildcardMatch(name, entry)) continue;
    plat::FindData fd;
    fd.fileName = AnsiToWideLatin1(entry);
    struct stat st{};
    fd.attributes = ::stat((dir + "/" + entry).c_str(), &st) == 0 ? Attributes(st) : 0x20;
    found.push_back(fd);
  }
  std::sort(found.begin(), found.end(), [](const plat::FindData& a, const plat::FindData& b) {
    return UpperLatin1(WideToAnsiLatin1(a.fileName)) < UpperLatin1(WideToAnsiLatin1(b.fileName));
  });
  return found;
}

}  // namespace

std::uint32_t FileSystem::OpenDevice(const std::string& path, Handle& out) {
  HandleObject obj{HandleObject::kDevice};
  obj.what = path;
  obj.node = tree_.NodeWithInterface(path);
  for (DeviceEndpoint* endpoint : endpoints_) {
    if (auto r = endpoint->Open(path, obj.node, obj)) {
      if (*r != 0) return *r;
      out = handles_.Add(std::move(obj));
      return 0;
    }
  }
  if (obj.node < 0) return win::kErrorFileNotFound;
  out = handles_.Add(std::move(obj));
  return 0;
}

std::uint32_t FileSystem::CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                     std::uint32_t disposition, Handle& out) {
  out = plat::kInvalidHandle;
  std::uint32_t err;
  const std::string narrow = WideToAnsiLatin1(path);
  if (monitor_.Fails("CreateFile", err, std::nullopt, &narrow)) return err;
  if (IsDevicePath(narrow)) return OpenDevice(narrow, out);
  const std::string host = HostPath(path);
  struct stat st{};
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return win::kErrorAccessDenied;
    if (disposition == plat::kCreateNew) return win::kErrorFileExists;
    if (ReadOnly(st) && (access & plat::kGenericWrite)) return win::kErrorAccessDenied;
  }
  int fd = ::open(host.c_str(), OpenFlags(access, disposition), 0644);
  // CREATE_NEW fails so on any entry of that name, a dangling link too.
  if (fd < 0) return disposition == plat::kCreateNew && errno == EEXIST ? win::kErrorFileExists : MissingPathError(errno, host);
  HandleObject obj{HandleObject::kFile};
  obj.what = narrow;
  obj.fd = fd;
  obj.share = share;
  out = handles_.Add(std::move(obj));
  return 0;
}

std::uint32_t FileSystem::CloseHandle(Handle h) {
  HandleObject* o = handles_.Find(h);
  if (!o || o->kind == HandleObject::kFind || o->kind == HandleObject::kRegKey) return win::kErrorInvalidHandle;
  if (o->kind == HandleObject::kFile) ::close(o->fd);
  handles_.Erase(h);
  return 0;
}

std::uint32_t FileSystem::GetFileSize(Handle h, std::uint64_t& size) {
  std::uint32_t err;
  if (monitor_.Fails("GetFileSize", err)) return err;
  HandleObject* o = handles_.Find(h, HandleObject::kFile);
  if (!o) return win::kErrorInvalidHandle;
  struct stat st{};
  if (::fstat(o->fd, &st) != 0) return ErrnoToWin(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

std::uint32_t FileSystem::SeekToEnd(Handle h) {
  HandleObject* o = handles_.Find(h, HandleObject::kFile);
  if (!o) return win::kErrorInvalidHandle;
  return ::lseek(o->fd, 0, SEEK_END) < 0 ? ErrnoToWin(errno) : 0;
}

std::uint32_t FileSystem::WriteFile(Handle h, const void* data, std::uint32_t size, std::uint32_t& written) {
  written = 0;
  std::uint32_t err;
  if (monitor_.Fails("WriteFile", err)) return err;
  HandleObject* o = handles_.Find(h, HandleObject::kFile);
  if (!o) return win::kErrorInvalidHandle;
  ssize_t n = ::write(o->fd, data, size);
  if (n < 0) return ErrnoToWin(errno);
  written = static_cast<std::uint32_t>(n);
  return 0;
}

std::uint32_t FileSystem::DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                                          void* out, std::uint32_t outSize, std::uint32_t& returned) {
  returned = 0;
  std::uint32_t err;
  if (monitor_.Fails("DeviceIoControl", err, code)) return err;
  HandleObject* o = handles_.Find(h, HandleObject::kDevice);
  if (!o) return win::kErrorInvalidHandle;
  for (DeviceEndpoint* endpoint : endpoints_)
    if (auto r = endpoint->Ioctl(*o, code, in, inSize, out, outSize, returned)) return *r;
  return 1;  // ERROR_INVALID_FUNCTION: no part serves this control code
}

std::uint32_t FileSystem::FindFirstFile(const std::wstring& pattern, Handle& find, plat::FindData& data) {
  find = plat::kInvalidHandle;
  std::uint32_t err;
  if (monitor_.Fails("FindFirstFile", err)) return err;
  std::string host = HostPath(pattern);
  std::string dir = ".", name = host;
  auto slash = host.rfind('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : host.substr(0, slash);
    name = host.substr(slash + 1);
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return errno == ENOENT ? win::kErrorPathNotFound : ErrnoToWin(errno);
  std::vector<plat::FindData> found = Matches(dir, name, d);
  ::closedir(d);
  if (found.empty()) return win::kErrorFileNotFound;
  data = found.front();
  HandleObject obj{HandleObject::kFind};
  obj.what = WideToAnsiLatin1(pattern);
  obj.found = std::move(found);
  obj.next = 1;
  find = handles_.Add(std::move(obj));
  return 0;
}

std::uint32_t FileSystem::FindNextFile(Handle find, plat::FindData& data) {
  HandleObject* o = handles_.Find(find, HandleObject::kFind);
  if (!o) return win::kErrorInvalidHandle;
  if (o->next >= o->found.size()) return win::kErrorNoMoreFiles;
  data = o->found[o->next++];
  return 0;
}

void FileSystem::FindClose(Handle find) {
  if (handles_.Find(find, HandleObject::kFind)) handles_.Erase(find);
}

std::uint32_t FileSystem::DeleteFile(const std::wstring& path) {
  std::uint32_t err;
  if (monitor_.Fails("DeleteFile", err)) return err;
  const std::string host = HostPath(path);
  struct stat st{};
  if (::stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || ReadOnly(st))) return win::kErrorAccessDenied;
  if (::unlink(host.c_str()) != 0) return MissingPathError(errno, host);
  monitor_.Record([&] { return Event("delete-file").With("path", WideToAnsiLatin1(path)); });
  return 0;
}

std::uint32_t FileSystem::MoveFile(const std::wstring& from, const std::wstring& to, std::uint32_t flags) {
  std::uint32_t err;
  if (monitor_.Fails("MoveFile", err)) return err;
  // Only a rename, or a replace, on one volume is modelled.
  if (flags & ~(plat::kMoveFileReplaceExisting | plat::kMoveFileWriteThrough)) return win::kErrorInvalidParameter;
  const std::string source = HostPath(from), target = HostPath(to);
  struct stat src{}, dst{};
  if ((err = StatPath(from, src)) != 0) return err;
  // Moving a file opens it for deletion: a handle without delete sharing refuses it.
  if (handles_.FileOpen(src, true)) return win::kErrorSharingViolation;
  if (::stat(target.c_str(), &dst) == 0) {
    if (!(flags & plat::kMoveFileReplaceExisting)) return win::kErrorAlreadyExists;
    // A folder, a read-only file or one that is open is not replaced.
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode) || ReadOnly(dst) || handles_.FileOpen(dst, false))
      return win::kErrorAccessDenied;
  }
  if (::rename(source.c_str(), target.c_str()) != 0) return MissingPathError(errno, target);
  monitor_.Record(
      [&] { return Event("move-file").With("from", WideToAnsiLatin1(from)).With("to", WideToAnsiLatin1(to)); });
  return 0;
}

std::uint32_t FileSystem::CreateDirectory(const std::wstring& path) {
  std::uint32_t err;
  if (monitor_.Fails("CreateDirectory", err)) return err;
  // Only the folder above can be missing here.
  if (::mkdir(HostPath(path).c_str(), 0755) != 0) return errno == ENOENT ? win::kErrorPathNotFound : ErrnoToWin(errno);
  return 0;
}

std::uint32_t FileSystem::GetFileAttributes(const std::wstring& path, std::uint32_t& attributes) {
  std::uint32_t err;
  if (monitor_.Fails("GetFileAttributes", err)) return err;
  struct stat st{};
  if ((err = StatPath(path, st)) != 0) return err;
  attributes = Attributes(st);
  return 0;
}

std::uint32_t FileSystem::GetFileAttributesEx(const std::wstring& path, std::uint32_t& attributes,
                                              std::uint64_t& size) {
  std::uint32_t err;
  if (monitor_.Fails("GetFileAttributesEx", err)) return err;
  struct stat st{};
  if ((err = StatPath(path, st)) != 0) return err;
  attributes = Attributes(st);
  size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  return 0;
}

std::FILE* FileSystem::OpenStream(const std::wstring& path, const wchar_t* mode) {
  std::uint32_t err;
  if (monitor_.Fails("OpenStream", err)) {
    openStreamError_ = err;
    errno = EACCES;
    return nullptr;
  }
  const std::string host = HostPath(path);
  const bool writes = std::wcspbrk(mode, L"wa+") != nullptr;
  struct stat st{};
  const bool exists = ::stat(host.c_str(), &st) == 0;
  if (exists && (S_ISDIR(st.st_mode) || (ReadOnly(st) && writes))) {
    openStreamError_ = win::kErrorAccessDenied;
    errno = EACCES;
    return nullptr;
  }
  // Opened without waiting (a pipe without its other end would block), and
  // only a regular file is read: a pipe or a device could never end.
  int oflags = O_CLOEXEC | O_NONBLOCK;
  oflags |= std::wcschr(mode, L'+') ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (std::wcschr(mode, L'w')) oflags |= O_CREAT | O_TRUNC;
  if (std::wcschr(mode, L'a')) oflags |= O_CREAT | O_APPEND;
  if (std::wcschr(mode, L'x')) oflags |= O_EXCL;
  const int fd = ::open(host.c_str(), oflags, 0644);
  if (fd < 0) {
    openStreamError_ = (oflags & O_EXCL) && errno == EEXIST ? win::kErrorFileExists : MissingPathError(errno, host);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || (!writes && !S_ISREG(st.st_mode))) {
    ::close(fd);
    openStreamError_ = win::kErrorAccessDenied;
    errno = EACCES;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::wstring fdMode = mode;
  fdMode.erase(std::remove(fdMode.begin(), fdMode.end(), L'x'), fdMode.end());
  std::FILE* f = ::fdopen(fd, WideToAnsiLatin1(fdMode).c_str());
  if (!f) {
    openStreamError_ = ErrnoToWin(errno);
    ::close(fd);
  }
  return f;
}

namespace {

// The error of a stream's failed write; a failure the C library noticed
// earlier, without an errno now, is a write fault.
std::uint32_t StreamError() { return errno == 0 ? win::kErrorWriteFault : ErrnoToWin(errno); }

std::uint32_t Flush(std::FILE* stream) {
  const bool failedBefore = std::ferror(stream) != 0;
  errno = 0;
  return std::fflush(stream) == 0 && !failedBefore ? 0 : StreamError();
}

}  // namespace

std::uint32_t FileSystem::CloseStream(std::FILE* stream) {
  std::uint32_t faulted = 0;
  monitor_.Fails("CloseStream", faulted);
  std::uint32_t err = Flush(stream);
  if (std::fclose(stream) != 0 && err == 0) err = StreamError();
  return faulted ? faulted : err;
}

std::uint32_t FileSystem::FlushStream(std::FILE* stream) {
  std::uint32_t faulted = 0;
  monitor_.Fails("FlushStream", faulted);
  const std::uint32_t err = Flush(stream);
  return faulted ? faulted : err;
}

std::uint32_t ReadRegularFile(const std::string& host, std::string& bytes) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return MissingPathError(errno, host);
  struct stat st{};
  std::uint32_t err = ::fstat(fd, &st) != 0 ? ErrnoToWin(errno) : S_ISREG(st.st_mode) ? 0 : win::kErrorAccessDenied;
  char chunk[65536];
  for (ssize_t n; err == 0 && (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) err = ErrnoToWin(errno);
    else bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return err;
}

}  // namespace qvl::wm
