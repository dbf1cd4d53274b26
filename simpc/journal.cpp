// The journal and the virtual clock.
#include "simpc/journal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace qvl::sim {

namespace {

plat::SystemTime ParseTime(const Reader& r) {
  plat::SystemTime t{};
  int y, mo, d, h, mi, s, used = 0;
  const std::string text = r.String();
  // The whole text, digits only: "YYYY-MM-DD hh:mm:ss".
  const bool shaped = text.size() == 19 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ' ' || c == ':';
  });
  if (!shaped || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != 19 || y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    r.Fail("expected a time \"YYYY-MM-DD hh:mm:ss\", got \"" + text + "\"");
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(mo);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(h);
  t.minute = static_cast<std::uint16_t>(mi);
  t.second = static_cast<std::uint16_t>(s);
  return t;
}

}  // namespace

void Journal::Load(const Reader& machine) {
  if (machine.Has("localTime")) start_ = ParseTime(machine.At("localTime"));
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
