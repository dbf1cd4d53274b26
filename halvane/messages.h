// What Halvane tells the person who runs it: one short line each, on standard
// error. Standard output and the exit codes belong to the scripts that read
// them and say nothing more than before.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/hub_problems.h"
#include "native/hublib/facts.h"
#include "power/power_manager.h"

namespace halvane {

extern const char kFirmwareCheckRejected[];
extern const char kWow64NeedsTheOtherProgram[];
// The native Linux program: what it cannot do there.
extern const char kNoSelectiveSuspendOnLinux[];
extern const char kNoFirmwareSwitchOnLinux[];

// The native Linux program's own lines, each beginning "halvane: ", from
// what the backend found (native/hublib/facts.h):
// what of the USB tree in /sys could not be read;
std::string SysfsProblem(const qvl::native::SysfsProblem& problem);
// a USB device that Windows could not have shown as it is, left out of the
// report with the devices behind it;
std::string LeftOut(const qvl::native::LeftOut& device);
// after the run, what kept devices from answering their string requests:
// each of the maker's devices, what to do about access once, other makers'
// devices in one line, the missing nodes in one line.
std::vector<std::string> UsbfsProblems(const qvl::native::UsbfsProblems& problems);

// The program's name in the lines that tell what to run: "Halvane" on
// Windows (and in the simulation variant), "halvane" for the native
// program, whose main sets it so.
void SetProgramName(const char* name);

// A wrong command line (`given`, each argument quoted), before the usage.
std::string BadArguments(bool moreThanOne, const std::string& given);
// Writes `line` and a line feed to standard error.
void Tell(const std::string& line);
// -v and -log found no hub: what to check.
std::string NoHubToReport();
// -ds or -es (`command`) on Windows 7 or older found no hub: nothing changed.
std::string NoHubToSwitch(const char* command);
// The PC's USB hubs could not be listed at all (Windows error `error`), so no
// hub was looked for: what failed instead of what to check on the hubs.
std::string CannotListHubs(std::uint32_t error);
// -ds or -es on Windows 7 or older could not list the hubs: nothing changed.
std::string CannotListHubsToSwitch(std::uint32_t error);
// QVHubVer.log could not be created in `folder`.
std::string CannotCreateLog(const std::string& folder, std::uint32_t error);
// Writing the lines of QVHubVer.log in `folder` failed: it was not replaced.
std::string CannotWriteLog(const std::string& folder, std::uint32_t error);
// The lines were written, but QVHubVer.log in `folder` could not be replaced
// by them (open in another program, or not the user's to replace).
std::string CannotReplaceLog(const std::string& folder, std::uint32_t error);
// -v: the Hub lines did not all reach standard output.
std::string CannotWriteOutput(std::uint32_t error);
// A configuration file that is there but could not be read: no hub was
// looked for (`path` as the library named it).
std::string CannotReadConfig(const std::string& path, std::uint32_t error);
// A hub left out of the report, or perhaps shown as two lines, because a
// request failed.
std::string DescribeHubProblem(const qvl::HubProblem& problem);
// TargerFirmware.ini selected hub `hub`, whose identification was not read
// whole: it was not switched.
std::string HubLeftAlone(const std::string& hub);
// The line for a step of -ds or -es that did not take effect: what, why, and
// the remedy where there is one.
std::string DescribeFailure(const qvl::SuspendFailure& failure);

}  // namespace halvane
