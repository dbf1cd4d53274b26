#include "targets/config_files.h"

#include <mutex>

#include "platform/files.h"

namespace qvl {

namespace {

constexpr std::uint32_t kFileAttributeDevice = 0x40;

std::mutex g_lock;
std::vector<ConfigProblem> g_problems;

}  // namespace

std::uint32_t CheckConfigFile(const std::wstring& path, std::uint64_t& size) {
  std::uint32_t attributes = 0;
  size = 0;
  if (const std::uint32_t err = plat::Fs().GetFileAttributesEx(path, attributes, size)) return err;
  if (attributes & plat::kFileAttributeDirectory) return 2;
  if (attributes & kFileAttributeDevice) return kConfigNotAFile;
  if (size > kMaxConfigFileSize) return kConfigTooLarge;
  return 0;
}

void NoteUnreadableConfig(const std::wstring& path, std::uint32_t error) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const ConfigProblem& p : g_problems)
    if (p.path == path) return;
  g_problems.push_back({path, error});
}

const std::vector<ConfigProblem>& UnreadableConfigs() { return g_problems; }

void ClearUnreadableConfigs() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_problems.clear();
}

}  // namespace qvl
