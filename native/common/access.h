// Learns what decides this user's access to the maker's device nodes from
// the system's own files (AccessFacts, native/hublib/facts.h): which of the
// package's udev rules is in force, the group plugdev in /etc/group, the
// user in /etc/passwd. The files are read as they are (no NSS: the native
// programs are static); a user that only a directory service knows is
// named by id. Header-only.
#pragma once
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "native/common/linux_os.h"
#include "native/common/access_facts.h"

namespace qvl::native {

// The rule's name in the package, and where udev reads it from: a file of
// that name in /etc/udev/rules.d overrides the package's.
constexpr const char* kRuleFiles[] = {"/etc/udev/rules.d/70-qv-hubs.rules", "/usr/lib/udev/rules.d/70-qv-hubs.rules"};

// The colon-separated fields of each line of `text`.
inline std::vector<std::vector<std::string>> ColonRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(':', from)) != std::string::npos; from = at + 1)
      fields.push_back(line.substr(from, at - from));
    fields.push_back(line.substr(from));
    records.push_back(std::move(fields));
  }
  return records;
}

inline AccessFacts LearnAccess(Os& os) {
  AccessFacts a;
  std::string text;
  for (const char* rule : kRuleFiles)
    if (os.ReadFile(rule, text) == 0) {
      a.rule = rule;
      break;
    }
  unsigned uid = 0;
  std::vector<unsigned> groups;
  os.Identity(uid, groups);
  a.root = uid == 0;
  a.atSeat = !os.Env("XDG_SEAT").empty();
  a.user = "uid " + std::to_string(uid);
  unsigned primary = ~0u;
  if (os.ReadFile("/etc/passwd", text) == 0)
    for (const auto& f : ColonRecords(text))
      if (f.size() >= 4 && f[2] == std::to_string(uid)) {
        a.user = f[0];
        primary = static_cast<unsigned>(std::strtoul(f[3].c_str(), nullptr, 10));
        break;
      }
  if (os.ReadFile("/etc/group", text) == 0)
    for (const auto& f : ColonRecords(text)) {
      if (f.size() < 4 || f[0] != "plugdev") continue;
      a.groupExists = true;
      const unsigned gid = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
      a.inGroupNow = std::find(groups.begin(), groups.end(), gid) != groups.end();
      std::vector<std::string> members;
      std::istringstream list(f[3]);
      for (std::string m; std::getline(list, m, ',');) members.push_back(m);
      a.listedInGroup = primary == gid || std::find(members.begin(), members.end(), a.user) != members.end();
      break;
    }
  return a;
}

}  // namespace qvl::native
