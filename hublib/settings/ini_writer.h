// Writes an IniDocument back to a file: a new file gets a plain layout; an
// existing one keeps its comments, empty lines, order and spacing.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "targets/ini_reader.h"

namespace qvl {

struct IniWriterOptions {
  bool prettyPrint = false;  // " = " and empty lines between sections
};

// False for an empty path, an existing file that cannot be read, or a file
// that cannot be opened for writing.
bool WriteIniFile(const IniDocument& document, const std::wstring& path);
// The whole document in a fresh layout; false when the stream is not open.
bool WriteNewIniFile(std::FILE* stream, const IniDocument& document, const IniWriterOptions& options = {});
// The lines of an existing file (as kept by IniReader) with the document's
// changes merged in.
std::vector<std::string> MergeIniLines(const std::vector<std::string>& fileLines, const IniDocument& fileDocument,
                                       const IniDocument& document, const IniWriterOptions& options = {});

}  // namespace qvl
