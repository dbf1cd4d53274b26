// What a device's parent hub tells about it: the device descriptor and, for
// the maker's hubs, the identification strings, companion path, container id
// and standard strings.
#pragma once
#include "discovery/records.h"

namespace qvl {

// Reads the device at the record's location through its parent hub. With
// `full` (for a QvHubInfo only) the device must be one of the maker's hubs
// and everything is read; else only the device descriptor. False when the
// device cannot be read or is not taken.
bool ReadHubDetails(UsbDevInfo& record, bool full);

// The product names (string 0x80) of the maker's hubs.
bool IsAcceptedProductName(const char* name);

}  // namespace qvl
