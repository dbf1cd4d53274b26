// Start of a native Linux program: the machine is the PC itself, as a Linux
// backend describes it, served with the simulated PC's Windows semantics.
#pragma once
#include "simpc/reader.h"

namespace qvl::sim {

// Loads `machine` (a machine description built from the running PC), makes
// waits take real time, and writes the journal to QVL_JOURNAL as Boot() does.
// A description the simulated PC refuses is a fault of the backend that made
// it: it is reported on standard error and the process ends with status 2.
void BootLive(const json& machine);

}  // namespace qvl::sim
