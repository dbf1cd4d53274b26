// Starting programs on the simulated PC: the shell's file lookup, processes
// that run on the virtual clock, the wait that serves window messages, the
// execution state, the version test and the system directory.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "simpc/pc.h"
#include "simpc/text.h"

namespace qvl::sim {

using plat::Handle;

std::optional<std::pair<std::string, Program>> Pc::ProgramAt(const std::string& windowsPath) const {
  const std::string upper = UpperLatin1(windowsPath);
  if (auto it = programs_.find(upper); it != programs_.end()) return it->second;
  const std::string system = WideToAnsiLatin1(systemDirectory_);
  for (const char* name : {"\\cmd.exe", "\\powercfg.exe"})
    if (upper == UpperLatin1(system + name)) return std::make_pair(system + name, Program{});
  return std::nullopt;
}

std::optional<std::pair<std::string, Program>> Pc::FindProgramFile(const std::string& windowsPath) const {
  if (auto p = ProgramAt(windowsPath)) return p;
  // The system directory holds only the programs the machine names; any
  // other directory is the host's, where names match without regard to case.
  const std::string system = UpperLatin1(WideToAnsiLatin1(systemDirectory_)) + "\\";
  if (UpperLatin1(windowsPath).rfind(system, 0) == 0) return std::nullopt;
  const auto cut = windowsPath.find_last_of('\\');
  const std::string dir = cut == std::string::npos ? "." : windowsPath.substr(0, cut);
  const std::string name = cut == std::string::npos ? windowsPath : windowsPath.substr(cut + 1);
  std::string hostDir = dir.empty() ? "/" : HostPath(AnsiToWideLatin1(dir));
  if (hostDir.empty()) hostDir = "/";
  DIR* d = ::opendir(hostDir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::pair<std::string, Program>> found;
  while (dirent* e = ::readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    struct stat st{};
    if (::stat((hostDir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const std::string path = dir + "\\" + e->d_name;
      const auto named = ProgramAt(path);
      found = std::make_pair(path, named ? named->second : Program{});
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::optional<std::pair<std::string, Program>> Pc::ResolveProgram(const std::wstring& file,
                                                                  const std::wstring& directory) {
  const std::string f = WideToAnsiLatin1(file);
  if (f.empty()) return std::nullopt;
  std::vector<std::string> names = {f};
  if (!HasFileExtension(f)) names.push_back(f + ".exe");
  const std::string cwd = WideToAnsiLatin1(GetCurrentDirectory());
  const std::string dir = directory.empty() ? cwd : WideToAnsiLatin1(directory);
  std::vector<std::string> candidates;
  if (f.find_first_of("\\/:") != std::string::npos) {
    const bool absolute = f[0] == '\\' || f[0] == '/' || (f.size() >= 2 && f[1] == ':');
    for (const auto& n : names) candidates.push_back(absolute ? n : dir + "\\" + n);
  } else {
    // A bare name: the working directory, the current directory, then the
    // system directory, as the shell searches.
    std::vector<std::string> dirs = {dir, cwd, WideToAnsiLatin1(systemDirectory_)};
    for (const auto& d : dirs)
      for (const auto& n : names) candidates.push_back(d + "\\" + n);
  }
  for (const auto& c : candidates)
    if (auto p = FindProgramFile(c)) return p;
  return std::nullopt;
}

std::uint32_t Pc::ShellExecuteEx(const plat::ShellExecuteInfo& info, std::uint64_t& instance, Handle& process) {
  instance = 0;
  process = 0;
  std::uint32_t err;
  if (Fault("ShellExecuteEx", err)) {
    instance = err <= 32 ? err : 0;  // the shell's own error numbers follow the system's up to 32
    return err;
  }
  if (!info.verb.empty() && UpperLatin1(WideToAnsiLatin1(info.verb)) != "OPEN") {
    instance = 31;  // SE_ERR_NOASSOC
    return 1155;    // ERROR_NO_ASSOCIATION
  }
  auto found = ResolveProgram(info.file, info.directory);
  if (!found) {
    instance = win::kErrorFileNotFound;
    return win::kErrorFileNotFound;
  }
  const auto& [image, program] = *found;
  const std::wstring workingDirectory = info.directory.empty() ? GetCurrentDirectory() : info.directory;
  const std::string parameters = WideToAnsiLatin1(info.parameters);
  Record({{"ev", "process-start"},
          {"image", image},
          {"commandLine", "\"" + image + "\"" + (parameters.empty() ? "" : " " + parameters)},
          {"directory", WideToAnsiLatin1(workingDirectory)},
          {"show", info.show}});
  std::uint64_t runMs = program.runMs;
  std::uint32_t exitCode = program.exitCode.value_or(0);
  const std::string interpreter = UpperLatin1(WideToAnsiLatin1(systemDirectory_) + "\\cmd.exe");
  if (UpperLatin1(image) == interpreter && !program.exitCode) exitCode = Interpret(parameters, workingDirectory, runMs);
  instance = program.instance;
  if (!program.process || !(info.mask & plat::kSeeMaskNoCloseProcess)) return 0;
  processes_.push_back({image, clockMs_ + runMs, exitCode, program.waitResult});
  HandleObject obj{HandleObject::kProcess};
  obj.what = image;
  obj.process = static_cast<int>(processes_.size() - 1);
  process = AddHandle(std::move(obj));
  return 0;
}

std::uint32_t Pc::MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                            std::uint32_t milliseconds, std::uint32_t wakeMask,
                                            std::uint32_t& error) {
  error = 0;
  if (Fault("MsgWaitForMultipleObjects", error)) return plat::kWaitFailed;
  if (count == 0 || count > 63 || !handles) {
    error = win::kErrorInvalidParameter;
    return plat::kWaitFailed;
  }
  // Wake bits newer than the machine's Windows are refused.
  const bool windows8 = version_.major > 6 || (version_.major == 6 && version_.minor >= 2);
  const bool xp = version_.major > 5 || (version_.major == 5 && version_.minor >= 1);
  if ((!windows8 && (wakeMask & 0x1800)) || (!xp && (wakeMask & 0x400))) {
    error = win::kErrorInvalidParameter;
    return plat::kWaitFailed;
  }
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t start = clockMs_;
  // When the handles are signalled: the first (any) or the last (all) to end.
  std::uint64_t signalAt = waitAll ? 0 : kNever;
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const HandleObject* o = Object(handles[i]);
    if (!o || o->kind != HandleObject::kProcess) {
      error = win::kErrorInvalidHandle;
      return plat::kWaitFailed;
    }
    const std::uint64_t end = std::max(processes_[o->process].endMs, start);
    if (waitAll ? end > signalAt : end < signalAt) {
      signalAt = end;
      index = i;
    }
  }
  // Each window message that arrives ends one wait.
  std::uint64_t inputAt = kNever;
  Message* input = nullptr;
  if (wakeMask != 0)
    for (auto& m : messages_)
      if (!m.woke) {
        inputAt = std::max(m.at, start);
        input = &m;
        break;
      }
  const std::uint64_t deadline = milliseconds == 0xFFFFFFFF ? kNever : start + milliseconds;
  std::uint64_t when;
  std::uint32_t result;
  if (signalAt <= inputAt && signalAt <= deadline) {
    when = signalAt;
    const HandleObject* o = Object(handles[waitAll ? 0 : index]);
    result = processes_[o->process].waitResult.value_or(waitAll ? 0 : index);
  } else if (inputAt <= deadline) {
    when = inputAt;
    input->woke = true;
    result = count;
  } else {
    when = deadline;
    result = plat::kWaitTimeout;
  }
  Record({{"ev", "msg-wait"}, {"ms", milliseconds}, {"mask", wakeMask}, {"waited", when - start}, {"result", result}});
  clockMs_ = when;
  return result;
}

bool Pc::PeekAndDispatchMessage() {
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (it->at > clockMs_) break;
    messages_.erase(it);
    Record({{"ev", "message-dispatch"}});
    return true;
  }
  return false;
}

std::uint32_t Pc::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  std::uint32_t err;
  if (Fault("GetExitCodeProcess", err)) return err;
  const HandleObject* o = Object(process);
  if (!o || o->kind != HandleObject::kProcess) return win::kErrorInvalidHandle;
  const Process& p = processes_[o->process];
  exitCode = clockMs_ >= p.endMs ? p.exitCode : plat::kStillActive;
  return 0;
}

std::uint32_t Pc::SetThreadExecutionState(std::uint32_t flags) {
  std::uint32_t err;
  if (Fault("SetThreadExecutionState", err)) return 0;
  Record({{"ev", "execution-state"}, {"flags", flags}});
  const std::uint32_t previous = executionState_;
  if (flags & plat::kEsContinuous) executionState_ = flags;
  return previous;
}

std::uint32_t Pc::VerifyVersionInfo(const plat::VersionTest& test) {
  std::uint32_t err;
  if (Fault("VerifyVersionInfo", err)) return err;
  const std::uint32_t known = plat::kVerMajorVersion | plat::kVerMinorVersion | plat::kVerServicePackMajor;
  if (test.typeMask == 0 || (test.typeMask & ~known) || test.condition < 1 || test.condition > 5)
    return win::kErrorInvalidParameter;
  // Major version, minor version and service pack are compared as one
  // number, most significant first, as Windows does.
  int order = 0;
  auto compare = [&order](std::uint32_t system, std::uint32_t wanted) {
    if (order == 0 && system != wanted) order = system < wanted ? -1 : 1;
  };
  if (test.typeMask & plat::kVerMajorVersion) compare(version_.major, test.major);
  if (test.typeMask & plat::kVerMinorVersion) compare(version_.minor, test.minor);
  if (test.typeMask & plat::kVerServicePackMajor) compare(servicePack_, test.servicePackMajor);
  bool pass = false;
  switch (test.condition) {
    case 1: pass = order == 0; break;  // VER_EQUAL
    case 2: pass = order > 0; break;   // VER_GREATER
    case 3: pass = order >= 0; break;  // VER_GREATER_EQUAL
    case 4: pass = order < 0; break;   // VER_LESS
    case 5: pass = order <= 0; break;  // VER_LESS_EQUAL
  }
  return pass ? 0 : plat::kErrorOldWinVersion;
}

std::uint32_t Pc::GetSystemDirectory(std::wstring& out) {
  std::uint32_t err;
  if (Fault("GetSystemDirectory", err)) return err;
  out = systemDirectory_;
  return 0;
}

}  // namespace qvl::sim
