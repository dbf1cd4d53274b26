// Where the program's files are: its own directory, and whether a file is
// there. Portable helpers over the seam.
#pragma once
#include <cstdint>
#include <string>

namespace qvl {

// The directory of the program file (GetModuleFileNameW), with its trailing
// separator; empty when the path holds none.
std::wstring ProgramDirectory();
// True when `path` names an existing file (not a directory).
bool FileExists(const std::wstring& path);

// Writes `text` into a new file beside `path`, which replaces `path` only
// once it was written whole: a failed write leaves an earlier file as it was,
// and takes its own file away again. The new file is "<path>.N.tmp", the
// first N from 1 whose file does not exist (a file of that name is not ours
// and is left alone). 0, or the Windows error.
std::uint32_t ReplaceFileWhole(const std::wstring& path, const std::string& text);

}  // namespace qvl
