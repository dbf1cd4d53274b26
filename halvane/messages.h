// What Halvane tells the person who runs it: one short line each, on standard
// error. Standard output and the exit codes belong to the scripts that read
// them and say nothing more than before.
#pragma once
#include <string>

#include "power/power_manager.h"

namespace halvane {

extern const char kNoHubFound[];
extern const char kFirmwareCheckRejected[];
extern const char kWow64NeedsTheOtherProgram[];

// Writes `line` and a line feed to standard error.
void Tell(const std::string& line);
// The line for a step of -ds or -es that did not take effect: what, why, and
// the remedy where there is one.
std::string DescribeFailure(const qvl::SuspendFailure& failure);

}  // namespace halvane
