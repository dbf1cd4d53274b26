// Halvane, the hub firmware version check tool: one command per run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace halvane {

constexpr const wchar_t* kVersion = L"1.0.1.0";
constexpr std::uint32_t kExitBadArguments = 1;
// "QVHubVer.log" could not be created or replaced; an earlier one is left.
constexpr std::uint32_t kExitLogFileFailed = 0xE0010005;
// Not every Hub line reached "QVHubVer.log" (which is then left as it was)
// or standard output: a full disk.
constexpr std::uint32_t kExitLogNotWritten = 0xE0010006;
// -v or -log reported the hubs it could read, but a hub of the maker's (its
// vendor id, or its answer) could not be read whole and is missing.
constexpr std::uint32_t kExitHubLeftOut = 0xE0010008;
// -v or -log on Linux: hubs of the maker are there, but this user may not
// ask them (no access to their usbfs nodes); the lines on standard error,
// the first of them naming access, say what to do.
constexpr std::uint32_t kExitNoAccess = 0xE0010009;
// -ds or -es on Linux, which has no power plan to change (ERROR_NOT_SUPPORTED).
constexpr std::uint32_t kExitNotSupportedHere = 50;

// The entry point's work: the process exit code.
std::uint32_t Run(int argc, const wchar_t* const* argv);

// A program whose platform tells of some hubs' failed requests in its own
// words (the native one: usbfs) says which; the report then tells only the
// others. The exit code is the same either way.
void SetToldElsewhere(std::function<bool(const std::string& instanceId)> told);
// And whether it was refused access to hubs of the maker: then that, not
// their absence, is the cause the report ends with (kExitNoAccess).
void SetAccessDenied(std::function<bool()> denied);

std::uint32_t ReportHubVersions(bool toLogFile);
std::uint32_t RunSelectiveSuspendCommand(bool enable);

}  // namespace halvane
