// A debug sink for an object: formats a message, hands it to the host's
// callback (when one is installed) and to the debug log with a line feed.
#pragma once
#include <cstdint>

#include "diag/progress.h"

namespace qvl {

class CallbackDebug : public CallbackProgress {
 public:
  using CallbackProgress::CallbackProgress;
  ~CallbackDebug() override = default;

  void Print(std::uint32_t level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  // Severity handed to the callback for a message level.
  static std::uint32_t Severity(std::uint32_t level);

 private:
  char m_message[256] = {};
};

}  // namespace qvl
