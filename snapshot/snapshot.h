// QvSnapshot: records, read-only, what the hub library and Brenmoor would see
// of this PC, and writes it as a machine file that the simulated PC replays.
#pragma once
#include <cstdint>
#include <string>

#include "brenmoor/hid_seam.h"
#include "machinefile/machine_file.h"

namespace snapshot {

struct Counts {
  int hubs = 0;
  int devices = 0;
  int hidInterfaces = 0;
};

// The Windows of the machine (windows_record.cpp): RtlGetVersion's version,
// or where that fails what VerifyVersionInfoW tells of it, and whether the
// program runs as 32-bit on 64-bit Windows. 0, or the error that left the
// version unknown: a recording without it would not load.
std::uint32_t RecordWindows(qvl::mf::MachineFile& machine);

// The USB device tree and the hubs' answers (usb_record.cpp), with the hubs'
// selective-suspend values.
void RecordUsb(qvl::mf::MachineFile& machine, Counts& counts);

// The dock's HID interfaces (hid_record.cpp); none when no dock is attached.
void RecordDock(brenmoor::HidSeam& hid, qvl::mf::MachineFile& machine, Counts& counts);

// Upper case, as ids and paths are compared without regard to letter case.
std::string Upper(std::string s);

// Serial numbers as zeros, wherever they show (descriptors, instance ids, paths).
void ZeroSerials(qvl::mf::MachineFile& machine);

// The whole program: "QvSnapshot [--no-serials] [file]".
std::uint32_t Run(int argc, const wchar_t* const* argv, brenmoor::HidSeam& hid);

}  // namespace snapshot
