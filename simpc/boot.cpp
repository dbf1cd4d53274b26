#include "simpc/boot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "simpc/live.h"
#include "simpc/pc.h"
#include "simpc/text.h"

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

void BootLive(const json& machine) {
  const char* journal = JournalPath();
  try {
    Pc::Get().Load(machine, "this PC");
  } catch (const MachineError& e) {
    std::fprintf(stderr, "this PC could not be described: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(2);
  }
  Pc::Get().SetRealTime(true);
  OpenJournal(journal);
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
