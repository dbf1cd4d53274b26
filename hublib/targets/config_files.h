// The configuration files a command reads (the target lists and the settings
// files): whether one can be read at all, and the record of those that are
// there but could not be read. Such a file is no missing one: a command that
// went on with the defaults would act against what the file says.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvl {

// No real configuration file comes near this; a larger one (or a device
// that never ends) is not read.
constexpr std::uint64_t kMaxConfigFileSize = 16u << 20;

// Why a file could not be read: Windows error codes, these two included.
constexpr std::uint32_t kConfigNotAFile = 222;   // ERROR_BAD_FILE_TYPE: a pipe or a device
constexpr std::uint32_t kConfigTooLarge = 223;   // ERROR_FILE_TOO_LARGE

// 0 when `path` is a file that may be read (its size in `size`); 2 or 3
// when there is none (a folder of that name counts as none); otherwise why
// it may not be read.
std::uint32_t CheckConfigFile(const std::wstring& path, std::uint64_t& size);

// Whether an error of a read means that the file is not there.
inline bool ConfigMissing(std::uint32_t error) { return error == 2 || error == 3; }

struct ConfigProblem {
  std::wstring path;
  std::uint32_t error = 0;
};

// Records that `path` is there but could not be read (once per path).
void NoteUnreadableConfig(const std::wstring& path, std::uint32_t error);
// The files recorded so far in this process, in the order they were met.
const std::vector<ConfigProblem>& UnreadableConfigs();
// Forgets them, for files loaded anew (a process that loads them again).
void ClearUnreadableConfigs();

}  // namespace qvl
