// What QvSnapshot tells the person who runs it, on standard error; the one
// line on standard output ("Recorded ...") is for scripts too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "native/brenmoor/facts.h"
#include "native/hublib/facts.h"

namespace snapshot {

extern const char kUsage[];
// What --version prints.
extern const char kVersionLine[];

// A command line it does not take: what was wrong, before the usage.
std::string UnknownOption(const std::string& option);
std::string MoreThanOneFile(const std::string& first, const std::string& second);
// The recording could not be written to `path`: why, and what to do.
std::string CannotWrite(const std::string& path, std::uint32_t error);
// Neither RtlGetVersion nor VerifyVersionInfoW told the Windows version:
// nothing was recorded, an earlier recording is left as it was.
std::string CannotLearnVersion(std::uint32_t error);
// The native Linux program's own lines, each beginning "qvsnapshot: ", from
// what the backends found (native/hublib/facts.h, native/brenmoor/facts.h):
// what of the USB tree in /sys could not be read;
std::string SysfsProblem(const qvl::native::SysfsProblem& problem);
// a USB device that Windows could not have shown as it is, left out of the
// recording with the devices behind it;
std::string LeftOut(const qvl::native::LeftOut& device);
// what kept the dock from being read, as Brenmoor says it;
std::string DockProblem(const brenmoor::hidraw::DockProblem& problem);
// after the run, what kept devices from answering their string requests,
// which the recording shows as their answers: each of the maker's devices,
// what to do about access once, other makers' devices in one line, the
// missing nodes in one line.
std::vector<std::string> UsbfsProblems(const qvl::native::UsbfsProblems& problems);
// A recording of a PC where nothing the tools look for was found.
extern const char kNothingFound[];

}  // namespace snapshot
