// Replacing and creating files as Windows does it: what MoveFileExW and
// CreateFileW answer for a target that exists, is read-only or is held open.
// The same table runs against the simulated PC (unit tests) and the real
// functions under wine64 (platform_checks), so the two must agree.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

namespace qvltest {

// What a case finds in the folder first: a file with its bytes, maybe
// read-only, maybe held open by a handle of the test's own.
struct PlacedFile {
  const char* name;
  const char* bytes;
  bool readOnly = false;
  std::uint32_t heldShare = 0xFFFFFFFF;  // the sharing of the handle that holds it open; none when all ones
};

struct FileCase {
  const char* what;
  std::vector<PlacedFile> files;
  const char* from;  // MoveFile from `from` to `to`; without `from`, CreateFile(`to`, GENERIC_WRITE, `disposition`)
  const char* to;
  std::uint32_t flags;  // MoveFile's flags, or CreateFile's disposition
  std::uint32_t error;  // what the call answers
  const char* after;    // what `to` holds afterwards; null when it is not there
};

inline std::vector<FileCase> FileCases() {
  namespace p = qvl::plat;
  const std::uint32_t replace = p::kMoveFileReplaceExisting | p::kMoveFileWriteThrough;
  const std::uint32_t shareAll = p::kFileShareRead | p::kFileShareWrite | p::kFileShareDelete;
  return {
      {"a move replaces the target", {{"a", "new"}, {"b", "old"}}, "a", "b", replace, 0, "new"},
      {"a move to a new name", {{"a", "new"}}, "a", "b", 0, 0, "new"},
      {"without the replace flag the target stays", {{"a", "new"}, {"b", "old"}}, "a", "b", 0, 183, "old"},
      {"a read-only target stays", {{"a", "new"}, {"b", "old", true}}, "a", "b", replace, 5, "old"},
      {"a target held open stays", {{"a", "new"}, {"b", "old", false, p::kFileShareRead}}, "a", "b", replace, 5,
       "old"},
      {"a target held open, delete shared, stays", {{"a", "new"}, {"b", "old", false, shareAll}}, "a", "b", replace,
       5, "old"},
      {"a source held open is not moved", {{"a", "new", false, p::kFileShareRead}, {"b", "old"}}, "a", "b", replace,
       32, "old"},
      {"a source held open, delete shared, is moved", {{"a", "new", false, shareAll}, {"b", "old"}}, "a", "b",
       replace, 0, "new"},
      {"a missing source", {{"b", "old"}}, "a", "b", replace, 2, "old"},
      {"a target in a missing folder", {{"a", "new"}}, "a", "missing\\b", replace, 3, nullptr},
      {"CREATE_NEW on an existing file", {{"b", "old"}}, nullptr, "b", p::kCreateNew, 80, "old"},
      {"CREATE_ALWAYS on a read-only file", {{"b", "old", true}}, nullptr, "b", p::kCreateAlways, 5, "old"},
  };
}

// Runs every case in a folder of its own under `dir` (Windows form, ending
// in a separator); `setReadOnly` sets or clears a file's read-only
// attribute; `report` is told each outcome. Returns the number of failed cases.
// Wine keeps the read-only attribute in the Unix permission bits, which do
// not stop root: under Wine run as root (`readOnlyHolds` false) a read-only
// file is written and replaced like any other, and those cases are reported
// as Wine's difference, not counted.
inline int CheckFileCases(const std::string& dir, const std::function<void(const std::string&, bool)>& setReadOnly,
                          const std::function<void(bool, const std::string&)>& report, bool readOnlyHolds = true) {
  namespace p = qvl::plat;
  p::Files& fs = p::Fs();
  auto widen = [](const std::string& path) { return p::Sys().AnsiToWide(path); };
  auto makeFolder = [&](const std::string& folder) { fs.CreateDirectory(widen(folder)); };
  int failures = 0, n = 0;
  auto read = [&](const std::string& path, std::string& bytes) {
    std::FILE* f = fs.OpenStream(widen(path), L"rb");
    if (!f) return false;
    bytes.clear();
    char buffer[64];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
    std::fclose(f);
    return true;
  };
  for (const FileCase& c : FileCases()) {
    const std::string folder = dir + "files" + std::to_string(n++) + "\\";
    makeFolder(folder);
    std::vector<p::Handle> held;
    for (const PlacedFile& f : c.files) {
      if (std::FILE* out = fs.OpenStream(widen(folder + f.name), L"wb")) {
        std::fputs(f.bytes, out);
        std::fclose(out);
      }
      if (f.readOnly) setReadOnly(folder + f.name, true);
      p::Handle h = p::kInvalidHandle;
      if (f.heldShare != 0xFFFFFFFF &&
          fs.CreateFile(widen(folder + f.name), p::kGenericRead, f.heldShare, p::kOpenExisting, 0, h) == 0)
        held.push_back(h);
    }
    std::uint32_t error;
    if (c.from) {
      error = fs.MoveFile(widen(folder + c.from), widen(folder + c.to), c.flags);
    } else {
      p::Handle h = p::kInvalidHandle;
      error = fs.CreateFile(widen(folder + c.to), p::kGenericWrite, 0, c.flags, 0, h);
      if (error == 0) fs.CloseHandle(h);
    }
    for (p::Handle h : held) fs.CloseHandle(h);
    std::string after;
    const bool there = read(folder + c.to, after);
    bool readOnly = false;
    for (const PlacedFile& f : c.files) readOnly = readOnly || f.readOnly;
    const bool known = readOnly && !readOnlyHolds;
    const bool ok = known || (error == c.error && there == (c.after != nullptr) && (!there || after == c.after));
    if (!ok) ++failures;
    report(ok, std::string(c.what) + ": error " + std::to_string(error) + ", target " +
                   (there ? "\"" + after + "\"" : std::string("absent")) +
                   (known ? " (Wine as root does not enforce read-only)" : ""));
    for (const PlacedFile& f : c.files)
      if (f.readOnly) setReadOnly(folder + f.name, false);
  }
  // A read-only file says so in its attributes.
  const std::string folder = dir + "attributes\\";
  makeFolder(folder);
  if (std::FILE* out = fs.OpenStream(widen(folder + "r"), L"wb")) std::fclose(out);
  setReadOnly(folder + "r", true);
  std::uint32_t attributes = 0;
  const std::uint32_t error = fs.GetFileAttributes(widen(folder + "r"), attributes);
  setReadOnly(folder + "r", false);
  const bool ok = error == 0 && (attributes & p::kFileAttributeReadOnly) && !(attributes & p::kFileAttributeDirectory);
  if (!ok) ++failures;
  report(ok, "a read-only file's attributes: " + std::to_string(attributes));
  return failures;
}

// A stream whose writes fail for want of room: `full` (Windows form) is a file
// on a full disk (the tests link it to /dev/full, whose every write fails
// with ENOSPC). Closing it must say ERROR_DISK_FULL, not success. Returns
// whether it did.
inline bool CheckFullDiskStream(const std::string& full, const std::function<void(bool, const std::string&)>& report) {
  namespace p = qvl::plat;
  std::FILE* f = p::Fs().OpenStream(p::Sys().AnsiToWide(full), L"w");
  std::uint32_t error = 0xFFFFFFFF;
  if (f) {
    std::fputs("Hub-1 = 0x0403\n", f);
    error = p::Fs().CloseStream(f);
  }
  const bool ok = error == 112;
  report(ok, "closing a stream on a full disk: error " + std::to_string(error));
  return ok;
}

}  // namespace qvltest
