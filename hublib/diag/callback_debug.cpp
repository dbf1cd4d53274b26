#include "diag/callback_debug.h"

#include <cstdarg>
#include <cstdio>

#include "diag/debug_log.h"

namespace qvl {

std::uint32_t CallbackDebug::Severity(std::uint32_t level) {
  if (level & kLevelError) return 3;
  if (level & kLevelNotice) return 1;
  if (level & kLevelDetail) return 2;
  return 0;
}

void CallbackDebug::Print(std::uint32_t level, const char* format, ...) {
  if (!m_bCallbackInstalled && !DebugOutputTakes(level)) return;  // no one would read it
  va_list args;
  va_start(args, format);
  std::vsnprintf(m_message, sizeof m_message, format, args);  // longer messages are cut
  va_end(args);
  if (m_bCallbackInstalled) m_callback.function(m_callback.context, Severity(level), m_message);
  DebugPrint(level, "%s\n", m_message);
}

}  // namespace qvl
