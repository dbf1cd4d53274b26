// The shell, processes and the power plan: the shell's file lookup, processes
// that run on the virtual clock, the wait that serves window messages and the
// execution state.
#include "simpc/programs.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "winmodel/text.h"

namespace qvl::sim {

using plat::Handle;

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void Programs::Load(const mf::MachineFile& m) {
  power_ = m.power;
  for (const auto& [name, program] : m.shell.programs) programs_[UpperLatin1(name)] = {name, program};
  for (const std::uint32_t at : m.shell.messages) messages_.push_back({at, false});
  std::stable_sort(messages_.begin(), messages_.end(), [](const Message& a, const Message& b) { return a.at < b.at; });
}

Programs::Found Programs::ProgramAt(const std::string& windowsPath) const {
  const std::string upper = UpperLatin1(windowsPath);
  if (auto it = programs_.find(upper); it != programs_.end()) return it->second;
  const std::string system = WideToAnsiLatin1(windows_.SystemDirectory());
  for (const char* name : {"\\cmd.exe", "\\powercfg.exe"})
    if (upper == UpperLatin1(system + name)) return std::make_pair(system + name, Program{});
  return std::nullopt;
}

Programs::Found Programs::FindProgramFile(const std::string& windowsPath) const {
  if (auto p = ProgramAt(windowsPath)) return p;
  // The system directory holds only the programs the machine names; any
  // other directory is the host's, where names match without regard to case.
  const std::string system = UpperLatin1(WideToAnsiLatin1(windows_.SystemDirectory())) + "\\";
  if (UpperLatin1(windowsPath).rfind(system, 0) == 0) return std::nullopt;
  const auto cut = windowsPath.find_last_of('\\');
  const std::string dir = cut == std::string::npos ? "." : windowsPath.substr(0, cut);
  const std::string name = cut == std::string::npos ? windowsPath : windowsPath.substr(cut + 1);
  std::string hostDir = dir.empty() ? "/" : HostPath(AnsiToWideLatin1(dir));
  if (hostDir.empty()) hostDir = "/";
  DIR* d = ::opendir(hostDir.c_str());
  if (!d) return std::nullopt;
  Found found;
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

Programs::Found Programs::ResolveProgram(const std::wstring& file, const std::wstring& directory) const {
  const std::string f = WideToAnsiLatin1(file);
  if (f.empty()) return std::nullopt;
  std::vector<std::string> names = {f};
  if (!HasFileExtension(f)) names.push_back(f + ".exe");
  const std::string cwd = WideToAnsiLatin1(CurrentDirectory());
  const std::string dir = directory.empty() ? cwd : WideToAnsiLatin1(directory);
  std::vector<std::string> candidates;
  if (f.find_first_of("\\/:") != std::string::npos) {
    const bool absolute = f[0] == '\\' || f[0] == '/' || (f.size() >= 2 && f[1] == ':');
    for (const auto& n : names) candidates.push_back(absolute ? n : dir + "\\" + n);
  } else {
    // A bare name: the working directory, the current directory, then the
    // system directory, as the shell searches.
    std::vector<std::string> dirs = {dir, cwd, WideToAnsiLatin1(windows_.SystemDirectory())};
    for (const auto& d : dirs)
      for (const auto& n : names) candidates.push_back(d + "\\" + n);
  }
  for (const auto& c : candidates)
    if (auto p = FindProgramFile(c)) return p;
  return std::nullopt;
}

std::uint32_t Programs::ShellExecuteEx(const plat::ShellExecuteInfo& info, std::uint64_t& instance,
                                       Handle& process) {
  instance = 0;
  process = 0;
  std::uint32_t err;
  if (faults_.Fails("ShellExecuteEx", err)) {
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
  const std::string& image = found->first;
  const Program& program = found->second;
  const std::wstring workingDirectory = info.directory.empty() ? CurrentDirectory() : info.directory;
  const std::string parameters = WideToAnsiLatin1(info.parameters);
  journal_.Record([&] {
    return json{{"ev", "process-start"},
                {"image", image},
                {"commandLine", "\"" + image + "\"" + (parameters.empty() ? "" : " " + parameters)},
                {"directory", WideToAnsiLatin1(workingDirectory)},
                {"show", info.show}};
  });
  std::uint64_t runMs = program.runMs;
  std::uint32_t exitCode = program.exitCode.value_or(0);
  const std::string interpreter = UpperLatin1(WideToAnsiLatin1(windows_.SystemDirectory()) + "\\cmd.exe");
  if (UpperLatin1(image) == interpreter && !program.exitCode) exitCode = Interpret(parameters, workingDirectory, runMs);
  instance = program.instance;
  if (!program.process || !(info.mask & plat::kSeeMaskNoCloseProcess)) return 0;
  processes_.push_back({image, journal_.NowMs() + runMs, exitCode, program.waitResult});
  HandleObject obj{HandleObject::kProcess};
  obj.what = image;
  obj.process = static_cast<int>(processes_.size() - 1);
  process = handles_.Add(std::move(obj));
  return 0;
}

bool Programs::SignalTime(std::uint32_t count, const Handle* handles, bool waitAll, std::uint64_t& at,
                          std::uint32_t& index, std::uint32_t& error) {
  const std::uint64_t start = journal_.NowMs();
  // The first (any) or the last (all) to end.
  at = waitAll ? 0 : kNever;
  index = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const HandleObject* o = handles_.Find(handles[i], HandleObject::kProcess);
    if (!o) {
      error = win::kErrorInvalidHandle;
      return false;
    }
    const std::uint64_t end = std::max(processes_[o->process].endMs, start);
    if (waitAll ? end > at : end < at) {
      at = end;
      index = i;
    }
  }
  return true;
}

std::uint32_t Programs::MsgWaitForMultipleObjects(std::uint32_t count, const Handle* handles, bool waitAll,
                                                  std::uint32_t milliseconds, std::uint32_t wakeMask,
                                                  std::uint32_t& error) {
  error = 0;
  if (faults_.Fails("MsgWaitForMultipleObjects", error)) return plat::kWaitFailed;
  // Wake bits newer than the machine's Windows are refused.
  const plat::OsVersion& v = windows_.Version();
  const bool windows8 = v.major > 6 || (v.major == 6 && v.minor >= 2);
  const bool xp = v.major > 5 || (v.major == 5 && v.minor >= 1);
  std::uint64_t signalAt = kNever;
  std::uint32_t index = 0;
  if (count == 0 || count > 63 || !handles || (!windows8 && (wakeMask & 0x1800)) || (!xp && (wakeMask & 0x400)))
    error = win::kErrorInvalidParameter;
  else
    SignalTime(count, handles, waitAll, signalAt, index, error);
  if (error) return plat::kWaitFailed;
  const std::uint64_t start = journal_.NowMs();
  // Each window message that arrives ends one wait.
  auto input = std::find_if(messages_.begin(), messages_.end(), [](const Message& m) { return !m.woke; });
  if (wakeMask == 0) input = messages_.end();
  const std::uint64_t inputAt = input == messages_.end() ? kNever : std::max(input->at, start);
  const std::uint64_t deadline = milliseconds == 0xFFFFFFFF ? kNever : start + milliseconds;
  std::uint64_t when = deadline;
  std::uint32_t result = plat::kWaitTimeout;
  if (signalAt <= inputAt && signalAt <= deadline) {
    when = signalAt;
    const HandleObject* o = handles_.Find(handles[waitAll ? 0 : index]);
    result = processes_[o->process].waitResult.value_or(waitAll ? 0 : index);
  } else if (inputAt <= deadline) {
    when = inputAt;
    input->woke = true;
    result = count;
  }
  journal_.Record([&] {
    return json{
        {"ev", "msg-wait"}, {"ms", milliseconds}, {"mask", wakeMask}, {"waited", when - start}, {"result", result}};
  });
  journal_.Advance(when - start);
  return result;
}

bool Programs::PeekAndDispatchMessage() {
  if (messages_.empty() || messages_.front().at > journal_.NowMs()) return false;
  messages_.erase(messages_.begin());
  journal_.Record([] { return json{{"ev", "message-dispatch"}}; });
  return true;
}

std::uint32_t Programs::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  std::uint32_t err;
  if (faults_.Fails("GetExitCodeProcess", err)) return err;
  const HandleObject* o = handles_.Find(process, HandleObject::kProcess);
  if (!o) return win::kErrorInvalidHandle;
  const Process& p = processes_[o->process];
  exitCode = journal_.NowMs() >= p.endMs ? p.exitCode : plat::kStillActive;
  return 0;
}

std::uint32_t Programs::SetThreadExecutionState(std::uint32_t flags) {
  std::uint32_t err;
  if (faults_.Fails("SetThreadExecutionState", err)) return 0;
  journal_.Record([&] { return json{{"ev", "execution-state"}, {"flags", flags}}; });
  const std::uint32_t previous = executionState_;
  if (flags & plat::kEsContinuous) executionState_ = flags;
  return previous;
}

}  // namespace qvl::sim
