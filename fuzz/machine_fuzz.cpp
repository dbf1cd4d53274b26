// The machine file's codec and the simulated PC that loads what it reads:
// any file is either used or refused with a MachineError, nothing else may
// end the program, and what is read is written so that it reads back the
// same, field by field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machinefile/machine_file.h"
#include "simpc/pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::mf::MachineFile m;
  try {
    m = qvl::mf::ReadText(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
  } catch (const qvl::mf::MachineError&) {
    return 0;
  }
  const std::string written = qvl::mf::WriteText(m);
  try {
    if (!(qvl::mf::ReadText(written, "written") == m)) {
      std::fprintf(stderr, "reads back otherwise:\n%s", written.c_str());
      std::abort();
    }
  } catch (const qvl::mf::MachineError& e) {
    std::fprintf(stderr, "what was written is refused: %s\n%s", e.what(), written.c_str());
    std::abort();
  }
  try {
    qvl::sim::Pc::Get().Load(std::move(m));
  } catch (const qvl::mf::MachineError&) {
  }
  return 0;
}
