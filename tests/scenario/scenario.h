// Runs a simulation-variant program on a machine file in a fresh directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

#ifndef QVL_HALVANE_EXE
#define QVL_HALVANE_EXE ""
#define QVL_BRENMOOR_EXE ""
#define QVL_SNAPSHOT_EXE ""
#endif

namespace qvltest {

struct ScenarioRun {
  int status = -1;           // the POSIX exit status
  std::uint32_t code = 0;    // the full exit code, from the journal
  std::string out, err;
  nlohmann::json journal;    // {"events": [...], "exit_code": N}

  // The journal's events of one kind ("sleep", "reg-set", ...).
  std::vector<nlohmann::json> Events(const std::string& kind) const;
};

// The PCs of the scenario tests that their scenario_machines run kept
// (QVL_SCENARIO_MACHINES), this shard's share of them: with
// QVL_SCENARIO_SHARD "i/n" every n-th from the i-th, so that ctest runs the
// shards side by side. Empty when none were kept; `error` says a shard that
// is no "i/n".
std::vector<std::string> KeptScenarioMachines(std::string& error);

class Scenario {
 public:
  // Runs `exe` with `args` in the scenario's directory on `machine`.
  ScenarioRun Run(const std::string& exe, const nlohmann::json& machine, const std::vector<std::string>& args);
  ScenarioRun Halvane(const nlohmann::json& machine, const std::vector<std::string>& args) {
    return Run(QVL_HALVANE_EXE, machine, args);
  }
  ScenarioRun Brenmoor(const nlohmann::json& machine, const std::vector<std::string>& args = {}) {
    return Run(QVL_BRENMOOR_EXE, machine, args);
  }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
};

}  // namespace qvltest
