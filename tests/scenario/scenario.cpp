#include "scenario/scenario.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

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
  const std::string text = machine.dump(2);
  WriteFile(machinePath, text);
  // The snapshot's round trip replays every PC the scenarios describe: with
  // QVL_KEEP_MACHINES each one is kept there once.
  if (const char* keep = std::getenv("QVL_KEEP_MACHINES"); keep && *keep &&
      (machine.contains("devices") || machine.contains("hid")))
    WriteFile(std::string(keep) + "/" + std::to_string(std::hash<std::string>{}(text)) + ".json", text);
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

std::vector<std::string> KeptScenarioMachines(std::string& error) {
  const char* dir = std::getenv("QVL_SCENARIO_MACHINES");
  const std::vector<std::string> files = dir ? FilesIn(dir) : std::vector<std::string>{};
  unsigned shard = 0, shards = 1;
  if (const char* s = std::getenv("QVL_SCENARIO_SHARD"); s && (std::sscanf(s, "%u/%u", &shard, &shards) != 2 || shard >= shards)) {
    error = std::string("QVL_SCENARIO_SHARD is no \"i/n\": ") + s;
    return {};
  }
  std::vector<std::string> mine;
  for (std::size_t i = shard; i < files.size(); i += shards) mine.push_back(files[i]);
  return mine;
}

}  // namespace qvltest
