// What keeps the dock from being read on Linux, as facts: which node or
// entry, the errno, what it means. Brenmoor's messages word them (qvsnapshot
// says them too, with its prefix). Plain data, no system headers: the
// messages build on Windows too.
#pragma once
#include <cstdint>
#include <string>

#include "native/common/access_facts.h"

namespace brenmoor::hidraw {

struct DockProblem {
  enum Kind {
    kNoReportDescriptor,  // its report descriptor could not be read, or is not well formed (`error` 0)
    kCannotOpen,          // its node does not open for reading and writing
  };
  // What the errno means for the person: no access (the udev rule), no node
  // in /dev (a container), or something else.
  enum Cause { kOther, kNoAccess, kNoNode };
  Kind kind = kCannotOpen;
  Cause cause = kOther;
  std::string path;  // kNoReportDescriptor: the /sys/class/hidraw entry; kCannotOpen: the /dev node
  std::uint16_t vendorId = 0, productId = 0;
  int error = 0;  // errno
  qvl::native::AccessFacts access = {};  // for kNoAccess: what decides access
};

}  // namespace brenmoor::hidraw
