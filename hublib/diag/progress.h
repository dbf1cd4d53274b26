// Progress reports of long operations: one percentage line on the console, or
// the percentage handed to a host's callback.
#pragma once
#include <cstdint>

namespace qvl {

// The host's callback: called with (context, kind, data). Kind 5 carries a
// pointer to the u32 percentage; kinds 0 to 3 carry a message text with that
// severity.
using ProgressFunction = void (*)(std::uint32_t context, std::uint32_t kind, const void* data);

struct ProgressCallback {
  std::uint32_t context = 0;
  ProgressFunction function = nullptr;
  std::uint32_t extra[3] = {0, 0, 0};  // kept with the record for the host
};

// The 64-byte phase table record handed to SetPhaseTable.
struct PhaseTable {
  std::uint8_t multiPhase = 0;
  std::uint8_t reserved[3] = {0, 0, 0};
  std::uint32_t total = 0;
  std::uint32_t start[7] = {};
  std::uint32_t share[7] = {};
};
static_assert(sizeof(PhaseTable) == 64, "phase table record");

class CallbackProgress {
 public:
  // Derives the phase table from the "DisplayPhase" setting.
  CallbackProgress();
  explicit CallbackProgress(std::uint32_t displayPhase);
  virtual ~CallbackProgress() = default;

  void Progress(std::uint32_t done, std::uint32_t total, const char* name, std::int32_t phase);
  bool SetPhaseTable(const PhaseTable& table);
  // Installs the host's callback record; null clears it.
  void SetCallback(const ProgressCallback* callback);

 protected:
  ProgressCallback m_callback;
  bool m_bMultiPhase = false;
  std::uint32_t m_total = 100;
  std::uint32_t m_start[7] = {};
  std::uint32_t m_share[7] = {};
  bool m_bCallbackInstalled = false;
  std::uint32_t m_last = 0;
};

}  // namespace qvl
