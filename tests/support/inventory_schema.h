// QvInventory's documents against the repository's schema, validated by
// Debian's python3-jsonschema (support/validate_inventory.py), which also
// requires them to be ASCII. For the test programs that run the programs
// (qvl_runs_the_programs: the schema's and the validator's paths).
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace qvltest {

// Exit status 0 when every document is valid; what is wrong on standard output.
inline ProcessResult ValidateInventories(const std::vector<std::string>& documents, const std::string& cwd) {
  std::vector<std::string> argv = {"/usr/bin/python3", QVL_VALIDATE_INVENTORY, QVL_INVENTORY_SCHEMA};
  argv.insert(argv.end(), documents.begin(), documents.end());
  return RunProcess(argv, cwd);
}

// Whether a document's `docks` are what Brenmoor's standard output shows:
// none where it asks for a dock, more than one where it asks to remove the
// others, else the one dock, whose line is Brenmoor's without its line ends.
inline bool DocksAreBrenmoors(const nlohmann::json& docks, std::string said) {
  while (!said.empty() && (said.front() == '\r' || said.front() == '\n')) said.erase(said.begin());
  while (!said.empty() && (said.back() == '\r' || said.back() == '\n')) said.pop_back();
  if (said.find("Please insert") != std::string::npos) return docks.empty();
  if (said.find("Only one") != std::string::npos) return docks.size() > 1;
  return docks.size() == 1 && docks[0]["line"] == said;
}

}  // namespace qvltest
