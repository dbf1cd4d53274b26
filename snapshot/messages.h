// What QvSnapshot tells the person who runs it, on standard error; the one
// line on standard output ("Recorded ...") is for scripts too.
#pragma once
#include <cstdint>
#include <string>

namespace snapshot {

extern const char kUsage[];

// A command line it does not take: what was wrong, before the usage.
std::string UnknownOption(const std::string& option);
std::string MoreThanOneFile(const std::string& first, const std::string& second);
// The recording could not be written to `path`: why, and what to do.
std::string CannotWrite(const std::string& path, std::uint32_t error);
// Neither RtlGetVersion nor VerifyVersionInfoW told the Windows version:
// nothing was recorded, an earlier recording is left as it was.
std::string CannotLearnVersion(std::uint32_t error);
// The native Linux program: a USB device (`name` in sysfs, with its ids) that
// Windows could not have shown as it is (`why`), left out of the recording
// with the `below` devices behind it.
std::string LeftOut(const std::string& name, std::uint16_t vendorId, std::uint16_t productId, const std::string& why,
                    unsigned below);
// A recording of a PC where nothing the tools look for was found.
extern const char kNothingFound[];

}  // namespace snapshot
