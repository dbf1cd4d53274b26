#include "discovery/hub_problems.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "discovery/companion.h"
#include "platform/error_text.h"

namespace qvl {

namespace {

std::vector<HubProblem> g_problems;

// The four hexadecimal digits behind `key` ("VID_") in an instance id, 0
// when there are none.
std::uint16_t IdAfter(const std::string& id, const char* key) {
  const auto at = id.find(key);
  if (at == std::string::npos || at + 8 > id.size()) return 0;
  const std::string digits = id.substr(at + 4, 4);
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

}  // namespace

void NoteHubProblem(HubProblem::Kind kind, const UsbDevInfo& hub, const std::string& request, std::uint32_t error,
                    bool answeredAsMakers) {
  HubProblem p;
  p.kind = kind;
  p.instanceId = FieldText(hub.instanceId);
  p.interfacePath = FieldText(hub.interfacePath);
  p.vendorId = IdAfter(p.instanceId, "VID_");
  p.productId = IdAfter(p.instanceId, "PID_");
  p.location = hub.location;
  p.request = request;
  p.error = error;
  p.makers = answeredAsMakers || p.vendorId == kMakersVendorId;
  g_problems.push_back(std::move(p));
}

void NoteUnreadHub(const std::string& instanceId, const std::string& interfacePath, const std::string& request,
                   std::uint32_t error) {
  UsbDevInfo hub;
  CopyField(hub.instanceId, instanceId);
  CopyField(hub.interfacePath, interfacePath);
  NoteHubProblem(HubProblem::kLeftOut, hub, request, error, instanceId.empty());
}

const std::vector<HubProblem>& HubProblems() { return g_problems; }

void ClearHubProblems() { g_problems.clear(); }

void SettleHubProblems(const QvHubInfo* records, int count, bool pairsKnown) {
  auto same = [](const std::string& a, const char (&b)[260]) {
    char field[260] = {};
    CopyField(field, a);
    return SameObjectName(field, b);
  };
  auto reportedHalf = [&](const HubProblem& p) {
    for (int i = 0; i < count; ++i)
      if (same(p.interfacePath, records[i].companionPath)) return true;
    return false;
  };
  auto paired = [&](const HubProblem& p) {
    for (int i = 0; i < count; ++i) {
      const QvHubInfo& r = records[i];
      if (!r.companion) continue;
      if (same(p.instanceId, r.instanceId) || same(p.instanceId, r.companion->instanceId)) return true;
    }
    return false;
  };
  for (HubProblem& p : g_problems)
    if (p.kind == HubProblem::kLeftOut && !p.interfacePath.empty() && reportedHalf(p)) p.kind = HubProblem::kHalfLeftOut;
  g_problems.erase(std::remove_if(g_problems.begin(), g_problems.end(),
                                  [&](const HubProblem& p) {
                                    return p.kind == HubProblem::kHalvesApart && (!pairsKnown || paired(p));
                                  }),
                   g_problems.end());
}

std::string ProblemHub(const HubProblem& p) {
  if (p.instanceId.empty()) return "A USB hub";
  char ids[64];
  std::snprintf(ids, sizeof ids, " (%04x:%04x at location %016llX)", unsigned{p.vendorId}, unsigned{p.productId},
                static_cast<unsigned long long>(p.location));
  return "Hub " + p.instanceId + ids;
}

std::string ProblemFailure(const HubProblem& p) {
  return p.request + " failed" + (p.error ? " (" + plat::DescribeError(p.error) + ")" : "");
}

}  // namespace qvl
