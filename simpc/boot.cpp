#include "simpc/boot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "start/start.h"
#include "simpc/pc.h"
#include "winmodel/text.h"

namespace qvl::sim {

namespace {

// Nobody reads the journal's events unless they are written: without
// QVL_JOURNAL none is made (the use counts and open objects are kept anyway).
const char* JournalPath() {
  const char* journal = std::getenv("QVL_JOURNAL");
  Pc::Get().SetRecording(journal && *journal);
  return journal;
}

void OpenJournal(const char* journal) {
  Pc& pc = Pc::Get();
  if (journal && *journal) {
    // A journal that cannot be written is said before the program runs, not
    // found missing afterwards.
    std::FILE* f = std::fopen(journal, "w");
    if (!f) {
      std::fprintf(stderr, "bad journal: %s: cannot be written (%s)\n", journal, std::strerror(errno));
      std::fflush(stderr);
      std::_Exit(2);
    }
    std::fclose(f);
    pc.SetJournalPath(journal);
  }
}

}  // namespace

void Boot() {
  const char* journal = JournalPath();
  if (const char* machine = std::getenv("QVL_MACHINE"); machine && *machine) {
    try {
      Pc::Get().LoadFile(machine);
    } catch (const MachineError& e) {
      std::fprintf(stderr, "bad machine file: %s\n", e.what());
      std::fflush(stderr);
      std::_Exit(2);
    }
  }
  OpenJournal(journal);
}

std::vector<std::wstring> WideArgs(int argc, char** argv) { return start::WideArgs(argc, argv); }

int ExitStatus(std::uint32_t code) {
  Pc::Get().SetExitCode(code);
  return start::ExitStatus(code);
}

}  // namespace qvl::sim
