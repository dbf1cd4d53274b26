#include "simpc/boot.h"

#include <cstdio>
#include <cstdlib>

#include "simpc/pc.h"
#include "simpc/text.h"

namespace qvl::sim {

void Boot() {
  Pc& pc = Pc::Get();
  if (const char* machine = std::getenv("QVL_MACHINE"); machine && *machine) {
    try {
      pc.LoadFile(machine);
    } catch (const MachineError& e) {
      std::fprintf(stderr, "bad machine file: %s\n", e.what());
      std::fflush(stderr);
      std::_Exit(2);
    }
  }
  if (const char* journal = std::getenv("QVL_JOURNAL"); journal && *journal) pc.SetJournalPath(journal);
}

std::vector<std::wstring> WideArgs(int argc, char** argv) {
  std::vector<std::wstring> out;
  for (int i = 0; i < argc; ++i) out.push_back(AnsiToWideLatin1(argv[i]));
  return out;
}

int ExitStatus(std::uint32_t code) {
  Pc::Get().SetExitCode(code);
  if (code <= 0xFF) return static_cast<int>(code);
  return (code & 0xFF) ? static_cast<int>(code & 0xFF) : 255;
}

}  // namespace qvl::sim
