// Hubs whose requests failed in a way that changes the report: a hub left
// out, or the two halves of a USB 3 hub that could not be paired. The
// enumeration records them per request; the program tells them, since a
// report that changed because something failed must say so.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/records.h"

namespace qvl {

constexpr std::uint16_t kMakersVendorId = 0x3C4E;

struct HubProblem {
  enum Kind {
    kLeftOut,      // the hub is not in the report
    kHalfLeftOut,  // one half of a USB 3 hub, reported by its other half: its place may differ
    kHalvesApart,  // its companion could not be read: a USB 3 hub may show as two lines
  };
  Kind kind = kLeftOut;
  std::string instanceId, interfacePath;  // empty when not even they could be read
  std::uint16_t vendorId = 0, productId = 0;  // from the instance id; 0 when it names none
  std::uint64_t location = 0;
  std::string request;  // what failed: "the string 0x80 request", "the opening of its parent hub", ...
  std::uint32_t error = 0;
  // The hub carries the maker's vendor id, or answered as the maker's hub:
  // leaving it out fails the report.
  bool makers = false;
};

// How the programs word a problem's hub, "Hub ID (3c4e:0610 at location
// 0103000000000000)" ("A USB hub" when not even its id could be read), and
// what failed, "REQUEST failed (error N: TEXT)".
std::string ProblemHub(const HubProblem& problem);
std::string ProblemFailure(const HubProblem& problem);

// Records one problem of the hub `hub`.
void NoteHubProblem(HubProblem::Kind kind, const UsbDevInfo& hub, const std::string& request, std::uint32_t error,
                    bool answeredAsMakers = false);
// Records a hub of the hub class left out before it was read: `instanceId`
// is empty when even that could not be had, and such a hub may be the
// maker's.
void NoteUnreadHub(const std::string& instanceId, const std::string& interfacePath, const std::string& request,
                   std::uint32_t error);
// Those of the last hub enumeration, in the order they were met.
const std::vector<HubProblem>& HubProblems();
// Forgets them: each enumeration starts afresh.
void ClearHubProblems();
// Keeps the problems that changed the report of `records` (the hubs
// reported, after the merge): a hub left out whose other half is reported
// (its interface path is a reported hub's companion path) is no hub missing,
// though the hub's place may be that half's; a companion that could not be
// read of a hub that was paired all the same changed nothing. `pairsKnown`: the merge kept each other half as the companion
// record; without it no hub is told apart.
void SettleHubProblems(const QvHubInfo* records, int count, bool pairsKnown);

}  // namespace qvl
