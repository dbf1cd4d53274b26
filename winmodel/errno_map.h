// The Windows error that means what a Linux errno means, for everything that
// reaches the system on Linux and answers through a Windows-shaped seam: the
// model's files, the devices' usbfs requests and Brenmoor's hidraw nodes.
//
//   errno                                   Windows error
//   0                                       0
//   ENOTTY (no such ioctl on the node)      1    ERROR_INVALID_FUNCTION
//   ENOENT                                  2    ERROR_FILE_NOT_FOUND
//   ENOTDIR                                 3    ERROR_PATH_NOT_FOUND
//   EMFILE, ENFILE                          4    ERROR_TOO_MANY_OPEN_FILES
//   EACCES, EPERM, EROFS, EISDIR            5    ERROR_ACCESS_DENIED
//   ENOMEM                                  8    ERROR_NOT_ENOUGH_MEMORY
//   EPIPE (a stall), EIO, any other         31   ERROR_GEN_FAILURE
//   EINVAL                                  87   ERROR_INVALID_PARAMETER
//   ENOSPC, EDQUOT                          112  ERROR_DISK_FULL
//   ETIMEDOUT                               121  ERROR_SEM_TIMEOUT
//   EBUSY                                   170  ERROR_BUSY
//   EEXIST                                  183  ERROR_ALREADY_EXISTS
//   ENAMETOOLONG                            206  ERROR_FILENAME_EXCED_RANGE
//   ENODEV, ENXIO, ESHUTDOWN                1167 ERROR_DEVICE_NOT_CONNECTED
//
// A stall, and a transfer that failed on the wire (EPROTO, EILSEQ,
// EOVERFLOW, EIO), are what Windows' hub driver answers with
// ERROR_GEN_FAILURE. A missing file is 2 here; where Windows tells a missing
// folder apart (3), the caller looks at the folder itself.
#pragma once
#include <cerrno>
#include <cstdint>

#include "platform/status.h"

namespace qvl::wm {

constexpr std::uint32_t WindowsErrorOf(int e) {
  switch (e) {
    case 0: return win::kErrorSuccess;
    case ENOTTY: return win::kErrorInvalidFunction;
    case ENOENT: return win::kErrorFileNotFound;
    case ENOTDIR: return win::kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return win::kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return win::kErrorAccessDenied;
    case ENOMEM: return win::kErrorNotEnoughMemory;
    case EINVAL: return win::kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT: return win::kErrorDiskFull;
    case ETIMEDOUT: return win::kErrorSemTimeout;
    case EBUSY: return win::kErrorBusy;
    case EEXIST: return win::kErrorAlreadyExists;
    case ENAMETOOLONG: return win::kErrorFilenameExcedRange;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return win::kErrorDeviceNotConnected;
    default: return win::kErrorGenFailure;
  }
}

}  // namespace qvl::wm
