// Where the program's files are: its own directory, and whether a file is
// there. Portable helpers over the seam.
#pragma once
#include <string>

namespace qvl {

// The directory of the program file (GetModuleFileNameW), with its trailing
// separator; empty when the path holds none.
std::wstring ProgramDirectory();
// True when `path` names an existing file (not a directory).
bool FileExists(const std::wstring& path);

}  // namespace qvl
