// The library's one diagnostic output: a level-masked print that goes to the
// console and, when file logging is on, into rotating log files.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/types.h"

namespace qvl {

// Message levels.
constexpr std::uint32_t kLevelConsole = 0x00000001;
constexpr std::uint32_t kLevelTrace = 0x00010000;
constexpr std::uint32_t kLevelDetail = 0x00020000;
constexpr std::uint32_t kLevelNotice = 0x40000000;
constexpr std::uint32_t kLevelError = 0x80000000;

// Output switches in the debug level.
constexpr std::uint32_t kDebugFlushConsole = 0x2;
constexpr std::uint32_t kDebugAllToConsole = 0x4;
constexpr std::uint32_t kDebugThreadIds = 0x8;

// Recycle option bits.
constexpr std::uint32_t kRecycleSingleFile = 0x1;
constexpr std::uint32_t kRecyclePrevious = 0x2;
constexpr std::uint32_t kRecycleAll = 0x4;
constexpr std::uint32_t kRecycleAtLoad = 0x10000;
constexpr std::uint32_t kRecycleWhenFull = 0x20000;

// Process-wide state of the debug log. The settings load changes it before
// other work starts; until then these built-in values hold.
struct DebugLogState {
  std::uint32_t debugLevel = 0x80010001;
  bool fileLogging = false;
  std::uint32_t sizeLimit = 52428800;
  std::uint32_t recycleOption = 0x10004;
  std::wstring folder;  // put directly in front of the prefix
  std::wstring prefix;
  std::int32_t fileIndex = 0;
  plat::Handle file = plat::kInvalidHandle;
  std::mutex fileLock;
};
DebugLogState& DebugLog();

void DebugPrint(std::uint32_t level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// True when a message of `level` reaches the log file or the console: only
// such messages are worth formatting.
bool DebugOutputTakes(std::uint32_t level);
void DebugDump(std::uint32_t level, const std::uint8_t* data, std::uint32_t length);
void RecycleLogFiles();
// Closes an open log file and forgets it, so that the next line opens it anew.
void CloseLogFile();

// "%s%s%d.txt" with folder, prefix and index, at most 260 characters.
std::wstring LogFileName(std::int32_t index);

}  // namespace qvl
