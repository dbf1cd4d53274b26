// One machine: the Windows model made from the machine file's description,
// and the simulated PC's own parts, made together and loaded in turn from a
// machine file the codec has read whole (Pc::Load swaps a loaded Machine in).
#pragma once
#include <vector>

#include "simpc/faults.h"
#include "simpc/filter_driver_model.h"
#include "simpc/journal.h"
#include "simpc/programs.h"
#include "simpc/registry.h"
#include "simpc/winusb_model.h"
#include "winmodel/model.h"

namespace qvl::sim {

// What the Windows model shows and asks: its calls go through the fault
// hook, its events into the journal.
class JournalMonitor : public wm::Monitor {
 public:
  JournalMonitor(Journal& journal, FaultHook& faults) : journal_(journal), faults_(faults) {}
  bool Fails(const char* call, std::uint32_t& error, std::optional<std::uint32_t> code,
             const std::string* path) override {
    return faults_.Fails(call, error, code, path);
  }
  bool Watching() const override { return journal_.Recording(); }

 protected:
  void Keep(wm::Event event) override;

 private:
  Journal& journal_;
  FaultHook& faults_;
};

struct Machine {
  // The model takes the description (moved out of `f`); the parts are
  // loaded from the rest of `f` after.
  Machine(bool recording, mf::MachineFile& f)
      : journal(recording), program(f.program), threadId(f.threadId), model(std::move(f.pc), monitor, {&filter}) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The simulated PC's own parts in the order they read the machine file and
  // list what is open.
  std::vector<Component*> Components() { return {&programs, &journal, &registry, &faults, &filter, &winusb}; }

  Journal journal;
  FaultHook faults{journal};
  JournalMonitor monitor{journal, faults};
  std::wstring program;  // the program's Windows path (empty: the real executable's)
  std::uint32_t threadId;
  // Device paths go to the hubs, then to the filter driver.
  wm::Model model;
  Programs programs{journal, faults, model.handles, model.windows};
  Registry registry{journal, faults, model.handles, model.tree};
  FilterDriverModel filter{journal};
  WinUsbModel winusb{journal, faults, model.handles, model.tree};
};

}  // namespace qvl::sim
