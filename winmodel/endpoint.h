// A part that serves device paths that are no files ("\\.\name", or a device
// node's interface path) and the I/O controls sent to them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "winmodel/handles.h"

namespace qvl::wm {

class DeviceEndpoint {
 public:
  virtual ~DeviceEndpoint() = default;
  // nullopt when `path` is not this part's, else the Windows error code (0:
  // opened, `out` filled in). `node` is the device node whose interface path
  // it is, or -1.
  virtual std::optional<std::uint32_t> Open(const std::string& path, int node, HandleObject& out) = 0;
  // DeviceIoControl on a device handle: nullopt when not this part's.
  virtual std::optional<std::uint32_t> Ioctl(HandleObject& target, std::uint32_t code, const void* in,
                                             std::uint32_t inSize, void* out, std::uint32_t outSize,
                                             std::uint32_t& returned) = 0;
};

}  // namespace qvl::wm
