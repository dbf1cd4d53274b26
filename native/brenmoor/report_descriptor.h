// What HidP_GetCaps tells of a HID device, read from its report descriptor:
// on Linux hidraw gives the descriptor, not Windows' preparsed data. Windows
// makes one device of each top-level collection, so there is one HidCaps per
// top-level collection, in descriptor order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brenmoor/hid_seam.h"

namespace brenmoor {

// The collections' usage page and usage and the byte lengths of their
// longest input, output and feature reports, a report ID byte included (as
// HidP_GetCaps counts them; 0 where a collection has no report of a kind).
// False for a descriptor that is not well formed: an item cut short, an End
// Collection or Pop without its opening item, a collection left open, or
// nesting deeper than any device has.
bool ReadReportDescriptor(const std::uint8_t* data, std::size_t size, std::vector<HidCaps>& collections);

}  // namespace brenmoor
