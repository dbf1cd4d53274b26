#include "diag/progress.h"

#include <cstring>

#include "diag/debug_log.h"
#include "settings/hub_ini_setting.h"

namespace qvl {

CallbackProgress::CallbackProgress() : CallbackProgress(HubIniSetting::GetInstance().DisplayPhase) {}

CallbackProgress::CallbackProgress(std::uint32_t displayPhase) {
  const std::uint32_t bits = displayPhase & 0xF;
  if (bits == 0) return;
  m_bMultiPhase = true;
  std::uint32_t n = 0;
  for (int b = 0; b < 4; ++b) n += (bits >> b) & 1;
  const std::uint32_t each = 100 / n;
  int last = 0;
  for (int b = 0; b < 4; ++b)
    if (bits & (1u << b)) last = b;
  std::uint32_t running = 0;
  for (int b = 0; b < 4; ++b) {
    if (!(bits & (1u << b))) continue;
    const int phase = b + 1;
    m_start[phase] = running;
    m_share[phase] = b == last ? 100 - running : each;
    running += each;
  }
}

bool CallbackProgress::SetPhaseTable(const PhaseTable& table) {
  if (table.multiPhase) {
    std::uint64_t sum = 0;
    for (std::uint32_t s : table.share) sum += s;
    if (sum > table.total) return false;
  }
  m_bMultiPhase = table.multiPhase != 0;
  m_total = table.total;
  std::memcpy(m_start, table.start, sizeof m_start);
  std::memcpy(m_share, table.share, sizeof m_share);
  return true;
}

void CallbackProgress::SetCallback(const ProgressCallback* callback) {
  if (!callback) {
    m_callback = ProgressCallback{};
    m_bCallbackInstalled = false;
    return;
  }
  m_callback = *callback;
  m_bCallbackInstalled = m_callback.context != 0 && m_callback.function != nullptr;
}

void CallbackProgress::Progress(std::uint32_t done, std::uint32_t total, const char* name, std::int32_t phase) {
  // A zero total or a phase outside the table has no percentage: nothing is
  // reported.
  if (total == 0 || phase < 0 || phase > 6) return;
  std::uint32_t p = done * 100u / total;  // 32-bit arithmetic, as the callers expect
  if (m_bMultiPhase) {
    if (m_share[phase] == 0) return;
    if (phase != 5 && phase != 0 && m_total != 0) p = (m_start[phase] + m_share[phase] * p / 100) * 100 / m_total;
  }
  if (p == m_last) return;
  m_last = p;
  if (m_bCallbackInstalled) {
    m_callback.function(m_callback.context, 5, &p);
    return;
  }
  if (m_bMultiPhase)
    DebugPrint(kLevelConsole, "%u%%%%\t\t\t\r", p);
  else
    DebugPrint(kLevelConsole, "%s----%u/%u(%u%%%%).\t\t\t\r", name, done, total, p);
  if (p == 100) DebugPrint(kLevelConsole, "\n");
}

}  // namespace qvl
