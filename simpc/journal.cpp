// The journal and the virtual clock.
#include "simpc/journal.h"

#include <ctime>

namespace qvl::sim {

void Journal::Load(const mf::MachineFile& machine) {
  if (machine.localTime) start_ = *machine.localTime;
}

void Journal::Add(json event) {
  // The event itself goes into the journal, with the time added: no copy.
  event["t"] = clockMs_;
  events_.push_back(std::move(event));
}

void Journal::Write(std::ostream& out, const json& calls, const json& open) const {
  out << "{\n  \"events\": [";
  for (std::size_t i = 0; i < events_.size(); ++i) out << (i ? ",\n    " : "\n    ") << events_[i].dump();
  out << (events_.empty() ? "]" : "\n  ]");
  if (exitCode_) out << ",\n  \"exit_code\": " << *exitCode_;
  out << ",\n  \"calls\": " << calls.dump();
  out << ",\n  \"open\": [";
  for (std::size_t i = 0; i < open.size(); ++i) out << (i ? ",\n    " : "\n    ") << open[i].dump();
  out << (open.empty() ? "]" : "\n  ]");
  out << "\n}\n";
}

void Journal::Sleep(std::uint32_t milliseconds) {
  Record([&] { return json{{"ev", "sleep"}, {"ms", milliseconds}}; });
  clockMs_ += milliseconds;
}

plat::SystemTime Journal::GetLocalTime() const {
  std::tm tm{};
  tm.tm_year = start_.year - 1900;
  tm.tm_mon = start_.month - 1;
  tm.tm_mday = start_.day;
  tm.tm_hour = start_.hour;
  tm.tm_min = start_.minute;
  tm.tm_sec = start_.second;
  time_t base = timegm(&tm);
  time_t now = base + static_cast<time_t>((start_.milliseconds + clockMs_) / 1000);
  std::tm cur{};
  gmtime_r(&now, &cur);
  return wm::Windows::SystemTimeOf(cur, static_cast<unsigned>((start_.milliseconds + clockMs_) % 1000));
}

}  // namespace qvl::sim
