// The fault hook: the machine file's faults make any nameable seam call fail at its Nth use;
// it counts every use of every call, journal or not (a fault sweep reads them).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simpc/journal.h"

namespace qvl::sim {

class FaultHook : public Component {
 public:
  // The calls a fault can name (machinefile/fault_calls.h).
  static constexpr std::size_t kCalls = mf::kFaultCallCount;

  explicit FaultHook(Journal& journal) : journal_(journal) {}

  void Load(const mf::MachineFile& machine) override;

  // True (and the error set) when this use of `call` fails. `code` and `path`
  // are what a fault can select a use by: the control code of a
  // DeviceIoControl, the path of a CreateFile.
  bool Fails(const char* call, std::uint32_t& error, std::optional<std::uint32_t> code = std::nullopt,
             const std::string* path = nullptr);
  // How often `call` has been used.
  std::uint32_t Calls(const std::string& call) const;
  // {"ChangeState": uses, ...}: every call a fault can name.
  json CallCounts() const;
  static std::vector<std::string> SeamCalls();

 private:
  struct Fault {
    std::size_t call = 0;     // index into the calls
    std::uint32_t nth = 1;    // fail at this use of the call (counting from 1)
    std::uint32_t times = 1;  // ... and at this many uses from there on
    std::uint32_t error = 0;
    std::optional<std::uint32_t> code;  // only DeviceIoControl with this control code
    std::string path;                   // only CreateFile of this path (any letter case)
    std::uint64_t seen = 0;             // the uses it has selected so far
  };
  bool Selects(Fault& f, std::optional<std::uint32_t> code, const std::string* path);

  Journal& journal_;
  std::vector<Fault> faults_;
  std::array<std::uint32_t, kCalls> uses_{};
};

}  // namespace qvl::sim
