// Pairing the two halves (SuperSpeed and USB 2) of one physical hub whose
// companion path could not be read from the device.
#pragma once
#include "discovery/records.h"

namespace qvl {

// Whether two Windows object names (interface paths, device identifiers) in
// 260-character fields are the same: Windows compares them without regard
// to letter case, and so must the pairing.
bool SameObjectName(const char (&a)[260], const char (&b)[260]);

// Whether two hubs sit where the two halves of one hub would: different
// bcdUSB, the same root hub, and at most one differing port byte (neither 0).
bool IsCompanionLocation(const QvHubInfo& a, const QvHubInfo& b);

// Hubs that inherited their parent's identifier as companion path and whose
// parents are companions get each other's interface path.
void RemapCompanionHubs(QvHubInfo records[], int count);

}  // namespace qvl
