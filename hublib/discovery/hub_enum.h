// Hub enumeration: the maker's hubs among the USB hubs of the PC.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/acquire_request.h"
#include "discovery/records.h"

namespace qvl {

// Lists the hubs that may be the maker's (instance id, interface path,
// location) into `records`, every one the PC has: which of them are the
// maker's only their strings tell, so no fixed number of records may run out
// on other makers' hubs. Returns the number found.
int QueryQvHubDevice(std::vector<QvHubInfo>& records);

// The Windows error with which the last QueryQvHubDevice could not list the
// PC's hubs at all, 0 when it could. A search that found no hub because the
// list could not be had (access denied, out of memory) is told apart by it
// from one that found none attached.
std::uint32_t HubListError();

// Finds the maker's hubs and reads them (QueryQvHubDevice, then the parent-hub
// reads); keeps in `records` the readable ones that the request's selection
// mode takes, with their identification cleaned up. Returns the number kept.
int QueryHubRecords(const AcquireRequest& request, std::vector<QvHubInfo>& records);

// Merges companion pairs (each one's interface path is the other's companion
// path) into the record with the higher or lower bcdUSB, keeping the other
// half as its companion record or dropping it. Returns the new count.
int MergeCompanionHubs(QvHubInfo records[], int count, bool keepHigher, bool keepCompanion);

// Lists the port devices of a hub whose port strings (0x88) begin with
// `toolStringId` ("SD" and "SC" kinds). Returns the number filled, at most 8.
int EnumHubPortDevices(const std::wstring& hubPath, const char* toolStringId, QvDevInfo devices[8]);

// The device manager's step for device types 0 and 5.
void CollectHubDevices(const AcquireRequest& request, DeviceList& list);

}  // namespace qvl
