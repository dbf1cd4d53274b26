// The shell, processes and power plan ("shell", "power"): ShellExecuteEx, the message
// wait, exit codes, execution state; the interpreter and POWERCFG (interpreter.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"
#include "simpc/faults.h"
#include "winmodel/windows.h"

namespace qvl::sim {

using mf::PowerScheme;
using mf::Program;

// A process started through the shell.
struct Process {
  std::string image;
  std::uint64_t endMs = 0;  // virtual time at which it ends
  std::uint32_t exitCode = 0;
  std::optional<std::uint32_t> waitResult;
};

class Programs : public Component {
 public:
  Programs(Journal& journal, FaultHook& faults, Handles& handles, const Windows& windows)
      : journal_(journal), faults_(faults), handles_(handles), windows_(windows) {}

  void Load(const mf::MachineFile& machine) override;

  PowerScheme& Power() { return power_; }

  std::uint32_t ShellExecuteEx(const plat::ShellExecuteInfo& info, std::uint64_t& instance, plat::Handle& process);
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const plat::Handle* handles, bool waitAll,
                                          std::uint32_t milliseconds, std::uint32_t wakeMask, std::uint32_t& error);
  bool PeekAndDispatchMessage();
  std::uint32_t GetExitCodeProcess(plat::Handle process, std::uint32_t& exitCode);
  std::uint32_t SetThreadExecutionState(std::uint32_t flags);

 private:
  using Found = std::optional<std::pair<std::string, Program>>;  // a program's Windows path and behaviour
  struct Message {
    std::uint64_t at = 0;
    bool woke = false;  // it has ended a wait already
  };
  // The program a shell start names, or nullopt when there is no such file.
  Found ResolveProgram(const std::wstring& file, const std::wstring& directory) const;
  // A program the machine names (or the system's own interpreter and POWERCFG).
  Found ProgramAt(const std::string& windowsPath) const;
  Found FindProgramFile(const std::string& windowsPath) const;
  // When the handles of a wait are signalled and which one, or false (and the
  // error set) for a handle that is no process.
  bool SignalTime(std::uint32_t count, const plat::Handle* handles, bool waitAll, std::uint64_t& at,
                  std::uint32_t& index, std::uint32_t& error);
  // The command interpreter (interpreter.cpp): runs the "/c" command of its
  // parameters, returns the exit code and adds the time a program it started
  // ran to `runMs`.
  std::uint32_t Interpret(const std::string& parameters, const std::wstring& workingDirectory,
                          std::uint64_t& runMs);
  // POWERCFG on the active scheme's USB selective-suspend setting.
  std::uint32_t Powercfg(const std::vector<std::string>& args);

  Journal& journal_;
  FaultHook& faults_;
  Handles& handles_;
  const Windows& windows_;
  PowerScheme power_;
  std::map<std::string, std::pair<std::string, Program>> programs_;  // by upper-case Windows path
  std::vector<Message> messages_;                                     // in order of arrival
  std::vector<Process> processes_;
  std::uint32_t executionState_ = plat::kEsContinuous;
};

}  // namespace qvl::sim
