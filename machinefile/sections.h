// The machine file's sections, each read and written on its own
// (read_description.cpp, read_parts.cpp, write.cpp).
#pragma once
#include <map>
#include <vector>

#include "machinefile/machine_file.h"

namespace qvl::mf {

// "windows", "wow64", "systemDirectory", "devices" (what the Windows model
// takes of each device) and "hid".
wm::PcDescription ReadDescription(const Reader& machine);

// The simulated PC's own sections; `nodes` are the devices already read.
plat::SystemTime ReadLocalTime(const Reader& r);
std::vector<Fault> ReadFaults(const Reader& faults);
PowerScheme ReadPower(const Reader& r);
Shell ReadShell(const Reader& r);
FilterDriver ReadFilterDriver(const Reader& r);
std::map<int, RegistryKey> ReadRegistry(const Reader& devices);
std::map<int, WinUsbDevice> ReadWinUsb(const Reader& devices, const std::vector<wm::Node>& nodes);

}  // namespace qvl::mf
