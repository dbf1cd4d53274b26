// The simulated PC: the machine's parts composed, loading a machine file whole
// or not at all, and the journal written at exit.
#include "simpc/pc.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "simpc/machine.h"
#include "winmodel/text.h"

#include <variant>

namespace qvl::sim {

namespace {

// No machine file needs more nesting than this (a byte of a BOS read sits at
// depth 8); deeper documents are refused before anything walks them.
constexpr std::size_t kMaxDepth = 32;

// Whether the JSON text opens an array or object inside `limit` others (as
// the parser sees it: brackets within strings do not count).
bool OpensDeeperThan(const std::string& text, std::size_t limit) {
  std::size_t open = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (open >= limit) return true;
      ++open;
    } else if ((c == ']' || c == '}') && open > 0) {
      --open;
    }
  }
  return false;
}

// The deepest nesting of `j`, found without recursion; stops counting past `limit`.
std::size_t Depth(const json& j, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> todo = {{&j, 1}};
  std::size_t deepest = 0;
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    if (deepest > limit) break;
    if (v->is_structured())
      for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

// The machine file's top-level keys: the description's, then each part's
// (asked of a machine made once for it).
const std::vector<const char*>& Sections() {
  static const std::vector<const char*> sections = [] {
    std::vector<const char*> all = DescriptionSections();
    Machine empty(false, Description{});
    for (const Component* part : empty.Components())
      for (const char* section : part->Sections()) all.push_back(section);
    return all;
  }();
  return sections;
}

}  // namespace

Pc& Pc::Get() {
  static Pc pc;
  return pc;
}

Pc::Pc() { Reset(); }

Pc::~Pc() {
  if (!journalPath_.empty() && !WriteJournal(journalPath_))
    std::fprintf(stderr, "the journal could not be written to %s\n", journalPath_.c_str());
}

void Pc::Reset() { Load(json::object(), "machine"); }

void Pc::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MachineError(path + ": cannot be read");
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  // Nesting is refused before a deep document exists. The text is scanned
  // rather than watched through the parser's callback, which costs the square
  // of an array's length.
  if (OpensDeeperThan(text, kMaxDepth))
    throw MachineError(path + ": nested deeper than " + std::to_string(kMaxDepth) + " levels");
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    // Also a number beyond what the parser holds (1e400): out_of_range.
    throw MachineError(path + ": not valid JSON: " + e.what());
  }
  Load(j, path);
}

void Pc::Load(const json& machine, const std::string& origin) {
  // Every part is loaded aside first: a machine is taken whole or not at all.
  const Reader m(machine, origin);
  m.ExpectObject(Sections());
  if (Depth(machine, kMaxDepth) > kMaxDepth) m.Fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
  auto next = std::make_unique<Machine>(recording_, ReadDescription(m));
  for (Component* part : next->Components()) part->Load(m);
  m_ = std::move(next);
}

void JournalMonitor::Keep(wm::Event event) {
  json j = {{"ev", event.name}};
  for (auto& [key, value] : event.fields) {
    if (const auto* number = std::get_if<std::uint64_t>(&value)) j[key] = *number;
    else j[key] = std::get<std::string>(value);
  }
  journal_.Record([&] { return std::move(j); });
}

const json& Pc::Journal() const { return m_->journal.Events(); }

void Pc::SetRecording(bool on) {
  recording_ = on;
  m_->journal.SetRecording(on);
}

void Pc::SetExitCode(std::uint32_t code) { m_->journal.SetExitCode(code); }

json Pc::OpenObjects() const {
  std::vector<wm::OpenObject> objects;
  m_->model.ListOpen(objects);
  json open = json::array();
  for (const wm::OpenObject& o : objects) open.push_back({{"kind", o.kind}, {"what", o.what}});
  for (const Component* part : m_->Components()) part->ListOpen(open);
  return open;
}

bool Pc::WriteJournal(const std::string& path) const {
  std::ofstream out(path);
  // Every call the fault hook can name, with its uses (a fault sweep fails
  // each use in turn), and what is still open.
  m_->journal.Write(out, m_->faults.CallCounts(), OpenObjects());
  out.flush();
  return static_cast<bool>(out);
}

std::vector<std::string> Pc::SeamCalls() { return FaultHook::SeamCalls(); }
std::uint32_t Pc::Calls(const std::string& call) const { return m_->faults.Calls(call); }
std::uint64_t Pc::NowMs() const { return m_->journal.NowMs(); }
void Pc::Advance(std::uint64_t ms) { m_->journal.Advance(ms); }
std::size_t Pc::OpenHandles() const { return m_->model.handles.Size(); }
std::size_t Pc::OpenDevInfoSets() const { return m_->model.tree.OpenSets(); }
const plat::OsVersion& Pc::Version() const { return m_->model.windows.Version(); }
const std::wstring& Pc::SystemDirectory() const { return m_->model.windows.SystemDirectory(); }
std::string Pc::HostPath(const std::wstring& windowsPath) { return wm::HostPath(windowsPath); }
std::wstring Pc::WindowsPath(const std::string& hostPath) { return wm::WindowsPath(hostPath); }

wm::Model& Pc::Current() { return m_->model; }
wm::DeviceTree& Pc::DeviceTree() { return m_->model.tree; }
wm::HubModel& Pc::HubModel() { return m_->model.hubs; }
wm::HidModel& Pc::HidModel() { return m_->model.hid; }
Registry& Pc::Registry() { return m_->registry; }
FilterDriverModel& Pc::FilterDriverModel() { return m_->filter; }
WinUsbModel& Pc::WinUsbModel() { return m_->winusb; }
PowerScheme& Pc::PowerScheme() { return m_->programs.Power(); }

}  // namespace qvl::sim
