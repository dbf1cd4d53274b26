// What Brenmoor tells the person who runs it. Its warnings go to standard
// output, as the one line it has always printed there; on Linux, what kept
// the dock from being read goes to standard error after them, without a
// prefix.
#pragma once
#include <cstdint>
#include <string>

#include "native/brenmoor/facts.h"

namespace brenmoor {

// The warnings, each beginning and ending with a line end.
extern const char kPleaseInsert[];  // no dock found
extern const char kOnlyOne[];       // more than one dock
extern const char kOpenError[];     // the dock could not be opened
extern const char kCannotCheck[];   // the dock did not answer

// On standard error, before anything else: hid.dll or one of its functions
// was not found in the system directory (Windows error `error`).
std::string HidDllMissing(std::uint32_t error);

// The native Linux program: what kept the dock from being read, one sentence.
std::string DockProblem(const hidraw::DockProblem& problem);

}  // namespace brenmoor
