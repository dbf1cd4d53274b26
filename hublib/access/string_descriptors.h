// Descriptors of the device on one port, read through its parent hub: the
// vendor identification strings, standard strings, the BOS descriptor and the
// path of the companion port's device.
#pragma once
#include <cstdint>
#include <memory>

#include "access/hub_ioctl.h"
#include "platform/types.h"

namespace qvl {

// The whole BOS descriptor (behind the 12-byte request header), or null when
// it cannot be read or changes between the size read and the full read.
std::unique_ptr<DescriptorRequest> GetBosDescriptor(plat::Handle hub, unsigned port);

// Vendor identification string `index`: the low byte of each character, at
// most 31. True when at least one character came back; `error`, where given,
// is 0 when a string descriptor came back at all, else the request's error
// (ERROR_INVALID_DATA for an answer that is no string descriptor).
bool GetQVStringDescriptor(plat::Handle hub, unsigned port, std::uint8_t index, char (&out)[64],
                           std::uint32_t* error = nullptr);

// String descriptor `index` in the ANSI code page, at most 254 characters.
bool GetStringDescriptorText(plat::Handle hub, unsigned port, std::uint8_t index, char (&out)[255]);

// A request of GetCompanionPortPath that failed: which, and its error.
struct CompanionFailure {
  const char* request = nullptr;
  std::uint32_t error = 0;
};

// Whether the port is user-connectable. When the port has a companion, `out`
// gets "\\?\" and the lower-cased name of the device on the companion port.
// `failure`, where given, names a request that failed (none when all came
// back, or when the Windows has no such request).
bool GetCompanionPortPath(plat::Handle hub, unsigned port, char (&out)[260], CompanionFailure* failure = nullptr);

}  // namespace qvl
