#include "discovery/companion.h"

#include <cstring>
#include <map>
#include <vector>

#include "diag/debug_log.h"

namespace qvl {

namespace {

void Pair(QvHubInfo& a, QvHubInfo& b) {
  std::memcpy(a.companionPath, b.interfacePath, sizeof a.companionPath);
  std::memcpy(b.companionPath, a.interfacePath, sizeof b.companionPath);
}

// Child hub -> its parent hub, in array order.
using Pending = std::map<QvHubInfo*, QvHubInfo*>;

}  // namespace

bool SameObjectName(const char (&a)[260], const char (&b)[260]) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < 260; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

bool IsCompanionLocation(const QvHubInfo& a, const QvHubInfo& b) {
  if (a.descriptor.bcdUSB == b.descriptor.bcdUSB) return false;
  if ((a.location >> 56) != (b.location >> 56)) return false;
  int mismatches = 0;
  for (int i = 0; i < 7; ++i) {
    const unsigned x = (a.location >> (8 * i)) & 0xFF, y = (b.location >> (8 * i)) & 0xFF;
    if (x == y) continue;
    if (x == 0 || y == 0) return false;
    if (++mismatches > 1) return false;
  }
  return true;
}

void RemapCompanionHubs(QvHubInfo records[], int count) {
  if (!records || count <= 0) return;
  Pending pending;
  for (int i = 0; i < count; ++i) {
    QvHubInfo& c = records[i];
    if (c.companionFlag) continue;
    QvHubInfo* p = nullptr;
    for (int k = 0; k < count && !p; ++k)
      if (SameObjectName(records[k].instanceId, c.companionPath)) p = &records[k];
    if (!p) continue;
    bool paired = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      QvHubInfo& d = *it->first;
      if (SameObjectName(it->second->interfacePath, p->companionPath) && IsCompanionLocation(d, c)) {
        Pair(c, d);
        pending.erase(it);
        paired = true;
        break;
      }
    }
    if (!paired) pending[&c] = p;
  }

  while (pending.size() > 1) {
    std::vector<QvHubInfo*> keys;
    for (const auto& [child, parent] : pending) {
      keys.push_back(child);
      DebugPrint(kLevelNotice, "Remap hub inst:%s, parent inst:%s\n", child->instanceId, parent->instanceId);
    }
    bool removed = false;
    for (QvHubInfo* k : keys) {
      auto self = pending.find(k);
      if (self == pending.end()) continue;
      const QvHubInfo& parentK = *self->second;
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->first == k) continue;
        if (IsCompanionLocation(*it->first, *k) && SameObjectName(it->second->interfacePath, parentK.companionPath)) {
          Pair(*k, *it->first);
          pending.erase(it);
          pending.erase(k);
          removed = true;
          break;
        }
      }
    }
    if (!removed) break;
  }
  for (const auto& [child, parent] : pending)
    DebugPrint(kLevelError, "Cannot redirect companion hub, child inst:%s, parent inst:%s\n", child->instanceId,
               parent->instanceId);
}

}  // namespace qvl
