// The journal and the virtual clock: "localTime", Sleep, GetTickCount and
// GetLocalTime; every part's events, kept only while someone reads them.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>

#include "platform/system.h"
#include "simpc/component.h"

namespace qvl::sim {

class Journal : public Component {
 public:
  explicit Journal(bool recording) : recording_(recording) {}

  void Load(const mf::MachineFile& machine) override;

  // Whether events are kept. Off, an event is never built: Record does not
  // call `make`.
  bool Recording() const { return recording_; }
  void SetRecording(bool on) { recording_ = on; }
  // Adds the event `make` builds (a json object) with the virtual time "t".
  template <class Make>
  void Record(Make&& make) {
    if (recording_) Add(make());
  }
  const json& Events() const { return events_; }
  void SetExitCode(std::uint32_t code) { exitCode_ = code; }
  // {"events": [...], "exit_code": N, "calls": ..., "open": [...]}, one event a line.
  void Write(std::ostream& out, const json& calls, const json& open) const;

  std::uint64_t NowMs() const { return clockMs_; }
  // Moves the virtual clock (a wait that costs no real time).
  void Advance(std::uint64_t ms) { clockMs_ += ms; }

  // The clock's calls of plat::System.
  void Sleep(std::uint32_t milliseconds);
  std::uint32_t GetTickCount() const { return static_cast<std::uint32_t>(clockMs_); }
  plat::SystemTime GetLocalTime() const;

 private:
  void Add(json event);

  bool recording_;
  json events_ = json::array();
  std::optional<std::uint32_t> exitCode_;
  plat::SystemTime start_{2026, 1, 0, 4, 9, 0, 0, 0};
  std::uint64_t clockMs_ = 0;
};

}  // namespace qvl::sim
