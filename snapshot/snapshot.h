// QvSnapshot: records, read-only, what the hub library and Brenmoor would see
// of this PC, and writes it as a machine file that the simulated PC replays.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "brenmoor/hid_seam.h"

namespace snapshot {

struct Counts {
  int hubs = 0;
  int devices = 0;
  int hidInterfaces = 0;
};

// "windows" and "wow64" of a machine file (windows_record.cpp): RtlGetVersion's
// version, or where that fails what VerifyVersionInfoW tells of it. 0, or the
// error that left the version unknown: a recording without it would not load.
std::uint32_t RecordWindows(nlohmann::ordered_json& machine);

// The USB device tree and the hubs' answers (usb_record.cpp): "devices" of a
// machine file.
void RecordUsb(nlohmann::ordered_json& machine, Counts& counts);

// The dock's HID interfaces (hid_record.cpp): the "hid" section, none when no
// dock is attached.
void RecordDock(brenmoor::HidSeam& hid, nlohmann::ordered_json& machine, Counts& counts);

// "0x" and `digits` upper-case hex digits at least, as the machine file writes numbers.
std::string Hex(unsigned value, int digits);

// Upper case, as ids and paths are compared without regard to letter case.
std::string Upper(std::string s);

// Serial numbers as zeros, wherever they show (descriptors, instance ids, paths).
void ZeroSerials(nlohmann::ordered_json& machine);

// The whole program: "QvSnapshot [--no-serials] [file]".
std::uint32_t Run(int argc, const wchar_t* const* argv, brenmoor::HidSeam& hid);

}  // namespace snapshot
