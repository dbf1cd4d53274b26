// The hub library's platform seam in the fuzz build: every answer from the
// outside world (device setup, configuration manager, registry, device I/O,
// files) comes from the fuzz data, with the size and buffer conventions of
// the real calls, so that the library's readers see what a hostile or broken
// device or driver could give them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/profile.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/winusb.h"

namespace qvl::fuzz {

// Starts one run on `data`: handles, sets and files of the previous run are
// forgotten.
void Begin(const std::uint8_t* data, std::size_t size);

// A file that OpenStream opens with these contents (a Windows path, compared
// without regard to case); any other file read gets the next piece of the
// fuzz data.
void AddFile(const std::wstring& path, std::vector<std::uint8_t> contents);

// Handles and device information sets still open.
std::size_t OpenHandles();

// Sends everything the program prints to nowhere: the fuzzer's own output
// stays readable. Call once, from LLVMFuzzerInitialize.
void SilenceStdout();

}  // namespace qvl::fuzz
