// The fault hook: the faults of the machine file, and every call's uses.
#include "simpc/faults.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qvl::sim {

// By value: the journal is written while statics are destroyed.
std::vector<std::string> FaultHook::SeamCalls() { return {std::begin(mf::kFaultCalls), std::end(mf::kFaultCalls)}; }

void FaultHook::Load(const mf::MachineFile& machine) {
  for (const mf::Fault& f : machine.faults)
    faults_.push_back(Fault{mf::FaultCallIndex(f.call.c_str()), f.nth, f.times, f.error, f.code, f.path});
}

// A fault with a selector counts only the uses it selects.
bool FaultHook::Selects(Fault& f, std::optional<std::uint32_t> code, const std::string* path) {
  if (f.code && (!code || *code != *f.code)) return false;
  if (!f.path.empty() && (!path || strcasecmp(path->c_str(), f.path.c_str()) != 0)) return false;
  return true;
}

bool FaultHook::Fails(const char* call, std::uint32_t& error, std::optional<std::uint32_t> code,
                      const std::string* path) {
  const std::size_t index = mf::FaultCallIndex(call);
  if (index == kCalls) return false;
  const std::uint32_t use = ++uses_[index];
  bool failed = false;
  for (auto& f : faults_) {
    if (f.call != index || !Selects(f, code, path)) continue;
    const std::uint64_t seen = ++f.seen;
    if (failed || seen < f.nth || seen >= std::uint64_t{f.nth} + f.times) continue;
    error = f.error;
    failed = true;
    journal_.Record([&] {
      json ev = {{"ev", "fault"}, {"call", call}, {"use", use}, {"error", f.error}};
      if (code) ev["code"] = *code;
      if (path) ev["path"] = *path;
      return ev;
    });
  }
  return failed;
}

std::uint32_t FaultHook::Calls(const std::string& call) const {
  const std::size_t index = mf::FaultCallIndex(call.c_str());
  return index == kCalls ? 0 : uses_[index];
}

json FaultHook::CallCounts() const {
  json calls = json::object();
  for (std::size_t i = 0; i < kCalls; ++i) calls[mf::kFaultCalls[i]] = uses_[i];
  return calls;
}

}  // namespace qvl::sim
