// The machine file's description of the PC, for the Windows model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "simpc/reader.h"
#include "winmodel/description.h"

namespace qvl::sim {

struct Description {
  wm::PcDescription pc;
  std::wstring program;  // "program": the program's path (empty: the real executable's)
  std::uint32_t threadId = 0x1234;
};

// The machine file's top-level keys the description is read from.
std::vector<const char*> DescriptionSections();
// Throws MachineError for what cannot be used.
Description ReadDescription(const Reader& machine);

// The "hid" section (hid_load.cpp); none without it.
std::vector<wm::HidDevice> ReadHidDevices(const Reader& machine);

}  // namespace qvl::sim
