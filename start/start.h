// Start and end of a program on Linux, native or simulation variant: the
// arguments as the Windows program gets them, the run, standard output
// flushed before the lines for a person go to standard error, and the exit
// status.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvl::start {

// The command line in UTF-16, each byte one character (Latin-1), as the
// programs' Windows code reads it.
std::vector<std::wstring> WideArgs(int argc, char** argv);

// The POSIX exit status of a Windows exit code: the code itself when it is
// below 256, else its low byte when that is not zero, else 255, so a failure
// never reads as success.
int ExitStatus(std::uint32_t code);

// Runs `run` on the wide command line; `tell` collects the lines for a
// person, which go to standard error, one each, after standard output is
// flushed. Gives the exit status of the code `run` returns.
using Run = std::function<std::uint32_t(int argc, const wchar_t* const* argv, std::vector<std::string>& tell)>;
int Main(int argc, char** argv, const Run& run);

}  // namespace qvl::start
