#include "diag/debug_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "platform/files.h"
#include "platform/system.h"

namespace qvl {

namespace {

void WriteLogFile(const char* message) {
  DebugLogState& s = DebugLog();
  auto& fs = plat::Fs();
  for (;;) {
    if (s.file == plat::kInvalidHandle) {
      plat::Handle h;
      if (fs.CreateFile(LogFileName(s.fileIndex), plat::kGenericRead | plat::kGenericWrite,
                        plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenAlways, 0, h) != 0)
        return;  // no file for this line; the console copy is not affected
      s.file = h;
    }
    std::uint64_t size = 0;
    if (fs.GetFileSize(s.file, size) != 0) return;
    if (size <= s.sizeLimit) break;
    CloseLogFile();
    if (s.recycleOption & kRecycleWhenFull) RecycleLogFiles();
    if (s.recycleOption & kRecycleSingleFile) {
      // The single file is full and recycling did not make room: its lines
      // are dropped rather than growing it past the limit.
      if (!(s.recycleOption & kRecycleWhenFull)) return;
      // Recycling deleted it: the next round opens it anew (empty). When it
      // could not be deleted, give up on this line.
      std::uint32_t attributes;
      if (fs.GetFileAttributes(LogFileName(s.fileIndex), attributes) == 0) return;
      continue;
    }
    ++s.fileIndex;
  }
  fs.SeekToEnd(s.file);

  std::lock_guard<std::mutex> lock(s.fileLock);
  const plat::SystemTime t = plat::Sys().GetLocalTime();
  char line[512];
  int n;
  if (s.debugLevel & kDebugThreadIds)
    n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d 0x%08x %s", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, plat::Sys().GetCurrentThreadId(), message);
  else
    n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d %s", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, message);
  if (n < 0) return;
  std::uint32_t len = static_cast<std::uint32_t>(n) < sizeof line ? static_cast<std::uint32_t>(n) : sizeof line - 1;
  std::uint32_t written;
  fs.WriteFile(s.file, line, len, written);
}

namespace {

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Whether `name` is one the log itself gives a file: `prefix` as it stands
// (letter case aside, as Windows names files), a file index written with
// "%d", and ".txt".
bool IsLogFileName(const std::wstring& name, const std::wstring& prefix) {
  const std::wstring suffix = L".txt";
  if (name.size() <= prefix.size() + suffix.size()) return false;
  auto same = [](wchar_t a, wchar_t b) { return LowerAscii(a) == LowerAscii(b); };
  if (!std::equal(prefix.begin(), prefix.end(), name.begin(), same)) return false;
  if (!std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()), same))
    return false;
  const std::wstring index = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (index.size() > 10 || (index.size() > 1 && index[0] == L'0')) return false;
  return std::all_of(index.begin(), index.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

void DeleteAllLogFiles() {
  DebugLogState& s = DebugLog();
  auto& fs = plat::Fs();
  // The prefix comes from a settings file anybody may leave in a folder: it
  // is taken literally. One with a wildcard would widen the search to files
  // the log never made; none is deleted then.
  if (s.prefix.find_first_of(L"*?<>\"") != std::wstring::npos) return;
  // A prefix with a folder in it names files in that folder.
  const auto slash = s.prefix.find_last_of(L"\\/");
  const std::wstring folder = s.folder + (slash == std::wstring::npos ? L"" : s.prefix.substr(0, slash + 1));
  const std::wstring prefix = slash == std::wstring::npos ? s.prefix : s.prefix.substr(slash + 1);
  plat::Handle find;
  plat::FindData data;
  if (fs.FindFirstFile(folder + prefix + L"*.txt", find, data) != 0) return;
  do {
    // Only the log's own files; a file that cannot be deleted is passed over.
    if (IsLogFileName(data.fileName, prefix)) fs.DeleteFile(folder + data.fileName);
  } while (fs.FindNextFile(find, data) == 0);
  fs.FindClose(find);
}

// The console copy: each "%%" shows as one "%".
void WriteConsole(const char* message) {
  for (const char* p = message; *p; ++p) {
    std::fputc(*p, stdout);
    if (p[0] == '%' && p[1] == '%') ++p;
  }
}

}  // namespace

DebugLogState& DebugLog() {
  static DebugLogState state;
  return state;
}

std::wstring LogFileName(std::int32_t index) {
  const DebugLogState& s = DebugLog();
  std::wstring name = s.folder + s.prefix + std::to_wstring(index) + L".txt";
  if (name.size() > 259) name.resize(259);
  return name;
}

void CloseLogFile() {
  DebugLogState& s = DebugLog();
  if (s.file != plat::kInvalidHandle) plat::Fs().CloseHandle(s.file);
  s.file = plat::kInvalidHandle;
}

namespace {
bool ToFile(const DebugLogState& s, std::uint32_t m) { return s.fileLogging && m != kLevelConsole; }
bool ToConsole(const DebugLogState& s, std::uint32_t level, std::uint32_t m) {
  return m == level && ((level & kLevelConsole) || (s.debugLevel & kDebugAllToConsole));
}
}  // namespace

bool DebugOutputTakes(std::uint32_t level) {
  const DebugLogState& s = DebugLog();
  const std::uint32_t m = level & s.debugLevel;
  return m != 0 && (ToFile(s, m) || ToConsole(s, level, m));
}

void DebugPrint(std::uint32_t level, const char* format, ...) {
  DebugLogState& s = DebugLog();
  const std::uint32_t m = level & s.debugLevel;
  // Enabled levels that neither the file nor the console takes (trace under
  // the default level) are not formatted at all.
  if (m == 0 || !(ToFile(s, m) || ToConsole(s, level, m))) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);  // longer messages are cut
  va_end(args);
  if (ToFile(s, m)) WriteLogFile(message);
  if (ToConsole(s, level, m)) {
    WriteConsole(message);
    if (s.debugLevel & kDebugFlushConsole) std::fflush(stdout);
  }
}

void DebugDump(std::uint32_t level, const std::uint8_t* data, std::uint32_t length) {
  if (!DebugOutputTakes(level) || length == 0) return;
  std::uint32_t off = 0;
  for (; off + 16 <= length; off += 16) {
    const std::uint8_t* b = data + off;
    DebugPrint(level, "%03x: %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x\n", off, b[0], b[1],
               b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  }
  if (off < length) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%03x: ", off);
    for (std::uint32_t i = 0; off + i < length; ++i) {
      n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02x", data[off + i]);
      if (i % 4 == 3) text[n++] = ' ', text[n] = '\0';
    }
    DebugPrint(level, "%s\n", text);
  }
}

void RecycleLogFiles() {
  DebugLogState& s = DebugLog();
  if (s.recycleOption & kRecycleSingleFile) {
    plat::Fs().DeleteFile(LogFileName(s.fileIndex));
  } else if (s.recycleOption & kRecyclePrevious) {
    if (s.fileIndex >= 1) plat::Fs().DeleteFile(LogFileName(s.fileIndex - 1));
  } else if (s.recycleOption & kRecycleAll) {
    DeleteAllLogFiles();
  }
}

}  // namespace qvl
