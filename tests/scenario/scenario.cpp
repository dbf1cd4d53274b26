#include "scenario/scenario.h"

namespace qvltest {

std::vector<nlohmann::json> ScenarioRun::Events(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  if (journal.contains("events"))
    for (const auto& e : journal["events"])
      if (e.value("ev", "") == kind) out.push_back(e);
  return out;
}

ScenarioRun Scenario::Run(const std::string& exe, const nlohmann::json& machine,
                          const std::vector<std::string>& args) {
  const std::string machinePath = dir_ / ".machine.json";
  const std::string journalPath = dir_ / ".journal.json";
  WriteFile(machinePath, machine.dump(2));
  std::remove(journalPath.c_str());
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult p = RunProcess(argv, dir_.path(), {{"QVL_MACHINE", machinePath}, {"QVL_JOURNAL", journalPath}});
  ScenarioRun r;
  r.status = p.status;
  r.out = p.out;
  r.err = p.err;
  if (FileExists(journalPath)) {
    r.journal = nlohmann::json::parse(ReadFile(journalPath));
    r.code = r.journal.value("exit_code", 0u);
  }
  return r;
}

}  // namespace qvltest
