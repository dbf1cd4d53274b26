// The simulated PC: the machine's parts composed, loading a machine file whole
// or not at all, and the journal written at exit.
#include "simpc/pc.h"

#include <fstream>
#include <sstream>

#include "simpc/machine.h"
#include "winmodel/text.h"

#include <variant>

namespace qvl::sim {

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
  Load(mf::ReadText(read.str(), path));
}

void Pc::Load(const json& machine, const std::string& origin) { Load(mf::Read(machine, origin)); }

void Pc::Load(mf::MachineFile machine) {
  // The file is read whole before any part is made: a machine is taken
  // whole or not at all.
  auto next = std::make_unique<Machine>(recording_, machine);
  for (Component* part : next->Components()) part->Load(machine);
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
