// The fault sweep: runs each program once cleanly, counts from its journal how
// often it used each platform call, then runs it again once per use with that
// use failing. Every run must end on its own, without a crash or sanitizer
// report, with an exit code the program may give, reporting no hub the
// machine does not have, leaving no hub disabled (unless the injected fault hit
// that hub's enable) and no more open than the clean run left open. The
// native Linux programs run on the machine's umockdev testbed instead
// (machine_testbed), once per device request with that request failing.
//
// Usage: fault_sweep [-j N] [--halvane EXE] [--brenmoor EXE] [--snapshot EXE] [--machine FILE] [--only TEXT]
// --only keeps the subjects whose name contains TEXT; when none does, the
// subjects' names go to standard error and the exit status is 2.
// Prints one line per failed run and a summary; exit status 1 on a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "start/start.h"
#include "support/process.h"

#ifndef QVL_HALVANE_EXE
#define QVL_HALVANE_EXE ""
#define QVL_BRENMOOR_EXE ""
#define QVL_SNAPSHOT_EXE ""
#define QVL_EXAMPLES_DIR ""
#endif
// The native programs and their testbed, where umockdev is found.
#ifndef QVL_MACHINE_TESTBED_EXE
#define QVL_MACHINE_TESTBED_EXE ""
#define QVL_NATIVE_HALVANE_EXE ""
#define QVL_NATIVE_BRENMOOR_EXE ""
#define QVL_NATIVE_SNAPSHOT_EXE ""
#define QVL_NATIVE_INVENTORY_EXE ""
#endif

namespace {

using nlohmann::json;
using qvltest::ProcessResult;

constexpr unsigned kTimeoutSeconds = 60;
// The failures the uses of a call are given in turn, from its first use on:
// the first use of every call, often a size query, fails for want of room.
const std::uint32_t kErrors[] = {122, 31, 2, 5, 13, 1167};
// A native program's device requests fail in turn as a device can fail them:
// a stall, a time-out, a broken transfer, the device unplugged (ESHUTDOWN
// during a request, as the kernel fails it, ENODEV after).
const char* const kErrnos[] = {"EPIPE", "ETIMEDOUT", "EIO", "ESHUTDOWN", "ENODEV"};
// Where machine_testbed counts the device requests, in the run's folder.
const char kRequestsFile[] = "device-requests";

// One program, command and machine, as swept.
struct Subject {
  std::string name;  // for the report
  std::string exe;
  std::vector<std::string> args;
  json machine;
  std::set<std::uint32_t> exitCodes;  // what the program may end with
  std::string outputFile;             // where the report goes, when not standard output
  bool reportsHubs = true;            // its output is "Hub-N = 0x...." lines, or nothing
  std::string linePrefix;             // else, when set: its output is one line starting so, or nothing
  std::map<std::string, std::string> files = {};  // put into the current directory first
  std::set<std::uint32_t> vendorHandles = {};       // the driver hubs vendor requests may go to
  std::string keptFile = {};  // one of `files` that a failed run must leave byte for byte, and none beside it
  // A native Linux program's: its testbed (machine_testbed), on which it runs
  // and whose device requests are swept instead of the platform calls.
  std::string testbed = {};
  std::string recording = {};  // a machine file it writes, which `replayer -v` (the simulation variant) must load
  std::string replayer = {};
  // Files of the current directory that are no regular files: "fifo", "device"
  // (a link to /dev/zero) or "oversized" (a sparse file of 17 MiB).
  std::map<std::string, std::string> specialFiles = {};
  bool cleanOnly = false;  // only the clean run: the machine itself is the fault
  bool inventory = false;  // its output is an inventory document (QvInventory)
};

struct Outcome {
  ProcessResult process;
  json journal;
  std::string report;  // standard output, or the output file
  std::map<std::string, std::string> files;  // what the folder holds afterwards, but the machine and journal
  std::uint32_t requests = 0;                 // a native program's device requests
};

// One faulted run: the `nth` use of `call` fails with `error` (a Windows
// error, or for a native program an errno name).
struct Job {
  const Subject* subject;
  const Outcome* clean;
  std::string call;
  std::uint32_t nth;
  std::string error;
};

// A multiset of texts, for "no more than" comparisons.
using Bag = std::map<std::string, int>;

// A run of the subject, with the fault of `job` when there is one.
Outcome Run(const Subject& s, const Job* job = nullptr) {
  qvltest::TempDir dir;
  json machine = s.machine;
  std::vector<std::string> argv;
  std::map<std::string, std::string> env = {{"QVL_JOURNAL", dir / "journal.json"}};
  if (s.testbed.empty()) {
    if (job)
      machine["faults"] = json::array(
          {{{"call", job->call}, {"nth", job->nth}, {"times", 1}, {"error", std::stoul(job->error)}}});
    env["QVL_MACHINE"] = dir / "machine.json";
  } else {
    argv = {s.testbed, "--count-ioctls", kRequestsFile};
    if (job) argv.insert(argv.end(), {"--fail-ioctl", std::to_string(job->nth) + ":" + job->error});
    argv.insert(argv.end(), {"machine.json", "--"});
  }
  argv.push_back(s.exe);
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  qvltest::WriteFile(dir / "machine.json", machine.dump());
  for (const auto& [name, text] : s.files) qvltest::WriteFile(dir / name, text);
  for (const auto& [name, kind] : s.specialFiles) {
    const std::string path = dir / name;
    if (kind == "fifo") ::mkfifo(path.c_str(), 0644);
    if (kind == "device") ::symlink("/dev/zero", path.c_str());
    if (kind == "oversized") {
      qvltest::WriteFile(path, "[Dev1]\n");
      if (::truncate(path.c_str(), 17 << 20) != 0) std::perror(path.c_str());
    }
  }
  Outcome o;
  o.process = qvltest::RunProcess(argv, dir.path(), env, kTimeoutSeconds);
  const std::string journal = qvltest::ReadFile(dir / "journal.json");
  o.journal = json::parse(journal, nullptr, false);
  o.report = s.outputFile.empty() ? o.process.out : qvltest::ReadFile(dir / s.outputFile);
  if (!s.testbed.empty())
    o.requests = static_cast<std::uint32_t>(std::atoi(qvltest::ReadFile(dir / kRequestsFile).c_str()));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "machine.json" && name != "journal.json" && name != kRequestsFile && !s.specialFiles.count(name))
      o.files[name] = qvltest::ReadFile(entry.path().string());
  }
  return o;
}

// A number of the machine file: a number, or "0x..." text.
std::uint32_t MachineNumber(const json& v) {
  if (v.is_string()) return static_cast<std::uint32_t>(std::stoul(v.get<std::string>(), nullptr, 0));
  return v.get<std::uint32_t>();
}

// The firmware version of every hub device the machine has, each half of a
// hub counted: a failure may leave two halves unpaired, but may not make up
// a hub.
Bag MachineHubs(const json& machine) {
  Bag hubs;
  for (const auto& d : machine.value("devices", json::array())) {
    bool hub = false;
    for (const auto& i : d.value("interfaces", json::array())) hub = hub || i.value("class", "") == "hub";
    if (!hub || !d.contains("usb")) continue;
    const json descriptor = d["usb"].value("descriptor", json::object());
    std::uint32_t bcdDevice = 0;
    if (descriptor.is_array() && descriptor.size() >= 14)
      bcdDevice = descriptor[12].get<std::uint32_t>() | descriptor[13].get<std::uint32_t>() << 8;
    else if (descriptor.is_object() && descriptor.contains("bcdDevice"))
      bcdDevice = MachineNumber(descriptor["bcdDevice"]);
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", bcdDevice);
    hubs[text]++;
  }
  return hubs;
}

// The hubs a report names, by firmware version ("Hub-2 = 0x0403" counts as
// "0x0403").
Bag ReportedHubs(const std::string& report) {
  Bag hubs;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find(" = ");
    hubs[eq == std::string::npos ? line : line.substr(eq + 3)]++;
  }
  return hubs;
}

Bag LeftOpen(const json& journal) {
  Bag open;
  if (journal.contains("open"))
    for (const auto& o : journal["open"]) open[o.value("kind", "") + " " + o.value("what", "")]++;
  return open;
}

// Each text of `bag` once.
Bag Once(Bag bag) {
  for (auto& [what, n] : bag) n = 1;
  return bag;
}

// What `more` has beyond `base`, or "" when nothing.
std::string Beyond(const Bag& more, const Bag& base) {
  std::string extra;
  for (const auto& [what, n] : more) {
    auto it = base.find(what);
    if (n > (it == base.end() ? 0 : it->second)) extra += (extra.empty() ? "" : ", ") + what;
  }
  return extra;
}

// The driver's hubs whose instance id (letter case aside) is that of a hub
// device of the machine with firmware version `version`: those a target
// firmware list naming that version selects.
std::set<std::uint32_t> SelectedDriverHubs(const json& machine, std::uint32_t version) {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::set<std::string> ids;
  for (const auto& d : machine.value("devices", json::array())) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", version);
    if (MachineHubs(json{{"devices", {d}}}).count(text)) ids.insert(upper(d.value("instanceId", "")));
  }
  std::set<std::uint32_t> handles;
  for (const auto& d : machine["filterDriver"]["devices"])
    if (ids.count(upper(d.value("instanceId", "")))) handles.insert(d["handle"].get<std::uint32_t>());
  return handles;
}

// A vendor request the driver carried to a hub not in `allowed`.
std::string StrayRequest(const json& journal, const std::set<std::uint32_t>& allowed) {
  for (const auto& e : journal["events"])
    if (e.value("ev", "") == "vendor-request" && !allowed.count(e["handle"].get<std::uint32_t>()))
      return "a vendor request went to driver hub " + std::to_string(e["handle"].get<std::uint32_t>()) +
             ", which the file did not select";
  return "";
}

// A run that failed must leave `kept` as it was, and a run that succeeded
// must have replaced it; either way nothing else is left beside it.
std::string KeptFile(const Subject& s, const Outcome& o, std::uint32_t code) {
  if (s.keptFile.empty()) return "";
  for (const auto& [name, text] : o.files)
    if (name != s.keptFile && !s.files.count(name)) return "left " + name + " behind";
  auto it = o.files.find(s.keptFile);
  if (it == o.files.end()) return s.keptFile + " is gone";
  const bool same = it->second == s.files.at(s.keptFile);
  if (code != 0 && !same) return "failed with " + std::to_string(code) + " but changed " + s.keptFile;
  if (code == 0 && same) return "succeeded but left " + s.keptFile + " as it was";
  return "";
}

// Hubs disabled and not enabled again. A hub whose enable was the failed call
// may stay disabled: the injected fault then comes after its disable.
std::string LeftDisabled(const json& journal) {
  std::map<std::string, std::size_t> disabledAt;  // device -> event index
  std::size_t faultAt = 0;
  std::string faultCall;
  const json& events = journal["events"];
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json& e = events[i];
    const std::string ev = e.value("ev", "");
    if (ev == "device-disable") disabledAt[e.value("device", "")] = i;
    if (ev == "device-enable") disabledAt.erase(e.value("device", ""));
    if (ev == "fault") faultAt = i, faultCall = e.value("call", "");
  }
  std::string left;
  for (const auto& [device, at] : disabledAt) {
    const bool enableFailed = (faultCall == "SetClassInstallParams" || faultCall == "ChangeState") && faultAt > at;
    if (!enableFailed) left += (left.empty() ? "" : ", ") + device;
  }
  return left;
}

// Why a process is wrong in any case, or "".
std::string Ended(const ProcessResult& p) {
  if (p.signal == SIGALRM) return "did not end within " + std::to_string(kTimeoutSeconds) + " s";
  if (p.signal) return "ended by signal " + std::to_string(p.signal);
  if (p.err.find("Sanitizer") != std::string::npos || p.err.find("runtime error") != std::string::npos)
    return "sanitizer report: " + p.err.substr(0, 400);
  return "";
}

// A run that ended with 0 wrote `recording`, a machine that the simulation
// variant loads and on which it reports no hub the machine does not have;
// any other run wrote none (or left the earlier one) and said why. Nothing
// else is left beside it.
std::string Recording(const Subject& s, const Outcome& o, std::uint32_t code) {
  if (s.recording.empty()) return "";
  for (const auto& [name, text] : o.files)
    if (name != s.recording && !s.files.count(name)) return "left " + name + " behind";
  const auto it = o.files.find(s.recording);
  // An earlier recording a failed run must leave as it was is KeptFile's.
  const bool earlier = s.files.count(s.recording) != 0;
  if (code != 0 && it != o.files.end() && !earlier)
    return "failed with " + std::to_string(code) + " but wrote " + s.recording;
  if (code != 0) return o.process.err.empty() ? "failed with " + std::to_string(code) + " and said nothing" : "";
  if (it == o.files.end()) return "succeeded but wrote no " + s.recording;
  qvltest::TempDir dir;
  qvltest::WriteFile(dir / s.recording, it->second);
  const ProcessResult replay =
      qvltest::RunProcess({s.replayer, "-v"}, dir.path(), {{"QVL_MACHINE", dir / s.recording}}, kTimeoutSeconds);
  if (auto why = Ended(replay); !why.empty()) return "replaying the recording: " + why;
  if (replay.err.find("bad machine file") != std::string::npos)
    return "the simulation variant does not load the recording: " + replay.err.substr(0, 400);
  if (auto extra = Beyond(ReportedHubs(replay.out), MachineHubs(s.machine)); !extra.empty())
    return "the recording shows a hub the machine does not have: " + extra;
  return "";
}

// Why a run is wrong, or "" when it is right. `job` is the fault it ran
// with, none for the clean run.
std::string CheckInventory(const Subject& s, const Outcome& clean, const Outcome& o, std::uint32_t code);

std::string Check(const Subject& s, const Outcome& clean, const Outcome& o, const Job* job) {
  const ProcessResult& p = o.process;
  if (auto why = Ended(p); !why.empty()) return why;
  const bool native = !s.testbed.empty();
  std::uint32_t code = 0;
  if (native) {
    // A native program keeps no journal: its exit status is the code as a
    // POSIX status holds it.
    const auto known = std::find_if(s.exitCodes.begin(), s.exitCodes.end(),
                                     [&](std::uint32_t c) { return qvl::start::ExitStatus(c) == p.status; });
    if (known == s.exitCodes.end()) return "exit status " + std::to_string(p.status) + " is none the program gives";
    code = *known;
    if (job && o.requests < job->nth) return "the fault never fired: the clean run's count does not hold";
  } else {
    if (o.journal.is_discarded() || !o.journal.contains("exit_code"))
      return "no journal (status " + std::to_string(p.status) + "): " + p.err.substr(0, 200);
    code = o.journal["exit_code"].get<std::uint32_t>();
    if (!s.exitCodes.count(code)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return std::string("exit code ") + hex + " is none the program gives";
    }
    bool fired = !job;
    for (const auto& e : o.journal["events"]) fired = fired || e.value("ev", "") == "fault";
    if (!fired) return "the fault never fired: the clean run's count does not hold";
  }
  if (!s.linePrefix.empty() && !o.report.empty() && o.report.rfind(s.linePrefix, 0) != 0)
    return "printed something else than its line: " + o.report;
  // Brenmoor's warnings all start so; one text is printed, never two.
  const char warning[] = "\r\nWARNING: ";
  if (s.inventory) {
    if (auto why = CheckInventory(s, clean, o, code); !why.empty()) return why;
  } else if (!s.reportsHubs && s.linePrefix.empty() && o.report != clean.report &&
      (o.report.rfind(warning, 0) != 0 || o.report.find(warning, 1) != std::string::npos))
    return "printed neither the clean run's text nor one warning: " + o.report;
  // A failure may leave two halves unpaired, but may not make up a hub.
  if (auto extra = s.reportsHubs ? Beyond(ReportedHubs(o.report), MachineHubs(s.machine)) : ""; !extra.empty())
    return "reported a hub the machine does not have: " + extra;
  // Nor may a native program's failed read give a hub another version: one
  // that cannot be read is left out. Hubs are known by version only, as one
  // left out renumbers those after it. Not so for the simulation: with a
  // TargerFirmware.ini its clean run reports nothing, a failed call may not.
  if (auto extra = s.reportsHubs && native ? Beyond(Once(ReportedHubs(o.report)), ReportedHubs(clean.report)) : "";
      !extra.empty())
    return "reported a version the clean run did not: " + extra;
  // A report that changed because something failed says so; a hub of the
  // maker (every hub of the clean report is one) missing from it is no
  // success.
  if (s.reportsHubs && job && o.report != clean.report && p.err == clean.process.err)
    return "the report changed without a line on standard error";
  if (auto missing = s.reportsHubs && code == 0 ? Beyond(ReportedHubs(clean.report), ReportedHubs(o.report)) : "";
      !missing.empty())
    return "left out " + missing + " and ended with 0";
  if (auto kept = KeptFile(s, o, code); !kept.empty()) return kept;
  if (auto recording = Recording(s, o, code); !recording.empty()) return recording;
  // What a journal shows: the simulation variants'.
  if (native) return "";
  if (auto left = LeftDisabled(o.journal); !left.empty()) return "left disabled: " + left;
  if (auto stray = StrayRequest(o.journal, s.vendorHandles); !stray.empty()) return stray;
  if (!job && !s.vendorHandles.empty() && o.journal.dump().find("\"vendor-request\"") == std::string::npos)
    return "the clean run sent no vendor request to the selected hub";
  if (auto extra = Beyond(LeftOpen(o.journal), LeftOpen(clean.journal)); !extra.empty())
    return "left open: " + extra;
  return "";
}

// An inventory document against its clean run's: a hub or dock that is
// missing makes it incomplete, with a problem that names it (or says a
// device it could not name, or that no hub was looked for), and it lists no
// hub the machine does not have.
std::string CheckInventory(const Subject& s, const Outcome& clean, const Outcome& o, std::uint32_t code) {
  // A document that could not be written whole is said by the exit code.
  if (code != 0) return "";
  const json doc = json::parse(o.report, nullptr, false);
  const json base = json::parse(clean.report, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("hubs") || !doc.contains("docks"))
    return "printed no inventory document: " + o.report.substr(0, 200);
  if (!o.files.empty()) return "wrote " + o.files.begin()->first + " beside its document";
  std::string lines;
  for (const json& h : doc["hubs"]) lines += h["line"].get<std::string>() + "\n";
  if (auto extra = Beyond(ReportedHubs(lines), MachineHubs(s.machine)); !extra.empty())
    return "listed a hub the machine does not have: " + extra;
  auto named = [&](const std::set<std::string>& devices, const char* scope) {
    for (const json& p : doc["problems"])
      if ((p["device"].is_string() && devices.count(p["device"].get<std::string>())) ||
          (p["device"].is_null() && (p["scope"] == scope || p["scope"] == "hubs")) ||
          p["scope"] == "config")  // no hub was looked for
        return true;
    return false;
  };
  for (const json& h : base["hubs"]) {
    bool found = false;
    for (const json& g : doc["hubs"]) found = found || g["location"]["instanceIds"] == h["location"]["instanceIds"];
    if (found) continue;
    std::set<std::string> ids;
    for (const json& id : h["location"]["instanceIds"]) ids.insert(id.get<std::string>());
    if (doc["complete"] != false || !named(ids, "hub"))
      return "left out hub " + h["line"].get<std::string>() + " and no problem names it";
  }
  for (const json& d : base["docks"]) {
    bool found = false;
    for (const json& g : doc["docks"]) found = found || (g["path"] == d["path"] && g["mcu"] == d["mcu"]);
    if (!found && (doc["complete"] != false || !named({d["path"].get<std::string>()}, "dock")))
      return "left out or misread dock " + d["path"].get<std::string>() + " and no problem names it";
  }
  return "";
}

std::string Describe(const Job& j) {
  return j.subject->name + ": " + j.call + (j.subject->testbed.empty() ? " use " : " ") + std::to_string(j.nth) +
         " fails with " + j.error;
}

}  // namespace

int main(int argc, char** argv) {
  // --errnos: the errnos a native program's device requests are failed
  // with, one a line (the kernel layer compares them with the kernel's).
  if (argc == 2 && std::string(argv[1]) == "--errnos") {
    for (const char* e : kErrnos) std::printf("%s\n", e);
    return 0;
  }
  unsigned jobs = 2;
  std::string halvane = QVL_HALVANE_EXE, brenmoor = QVL_BRENMOOR_EXE, snapshot = QVL_SNAPSHOT_EXE;
  std::string machineFile = std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json";
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "-j") jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
    else if (a == "--halvane") halvane = argv[i + 1];
    else if (a == "--brenmoor") brenmoor = argv[i + 1];
    else if (a == "--snapshot") snapshot = argv[i + 1];
    else if (a == "--machine") machineFile = argv[i + 1];
    else if (a == "--only") only = argv[i + 1];
  }
  const json demo = json::parse(qvltest::ReadFile(machineFile), nullptr, false);
  if (demo.is_discarded()) {
    std::fprintf(stderr, "fault_sweep: cannot read the machine %s\n", machineFile.c_str());
    return 2;
  }
  json windows7 = demo;
  windows7["windows"] = "7";

  // Besides success, no hub and the firmware check's switch: lines that did
  // not all reach standard output, a configuration file that could not be
  // read, a hub of the maker's that could not be (on Linux: for want of
  // access).
  const std::set<std::uint32_t> report = {0,          0xE0000100, 0x70002004, 0xE0010006,
                                          0xE0010007, 0xE0010008, 0xE0010009};
  std::set<std::uint32_t> log = report;
  log.insert(0xE0010005);  // QVHubVer.log could not be created or replaced
  const std::set<std::uint32_t> suspend = {0, 0xE0000100};
  std::vector<Subject> subjects;
  for (const auto& [pcName, pc] : {std::pair<std::string, json>{"demo", demo}, {"windows 7", windows7}}) {
    subjects.push_back({"halvane -v on " + pcName, halvane, {"-v"}, pc, report, "", true, ""});
    subjects.push_back({"halvane -log on " + pcName, halvane, {"-log"}, pc, log, "QVHubVer.log", true, ""});
    subjects.push_back({"halvane -ds on " + pcName, halvane, {"-ds"}, pc, suspend, "", true, ""});
    subjects.push_back({"halvane -es on " + pcName, halvane, {"-es"}, pc, suspend, "", true, ""});
  }
  subjects.push_back({"brenmoor on demo", brenmoor, {}, demo, {0}, "", false, ""});
  // The snapshot records what it can read; a failed write of its file ends
  // with that Windows error.
  std::set<std::uint32_t> snapshotCodes(std::begin(kErrors), std::end(kErrors));
  snapshotCodes.insert({0, 112});
  // An earlier recording in the folder is replaced whole or not at all.
  Subject recording{"qvsnapshot on demo", snapshot, {}, demo, snapshotCodes, "", false, "Recorded "};
  recording.files["QvSnapshot.json"] = "{\"windows\": \"10\"}\n";
  recording.keptFile = "QvSnapshot.json";
  recording.recording = "QvSnapshot.json";
  recording.replayer = halvane;
  subjects.push_back(recording);
  // The inventory: every hub and dock, or a problem that says which is not.
  std::set<std::uint32_t> inventoryCodes(std::begin(kErrors), std::end(kErrors));
  inventoryCodes.insert({0, 112});
  Subject inventory{"qvinventory on demo", QVL_INVENTORY_EXE, {}, demo, inventoryCodes, "", false, ""};
  inventory.inventory = true;
  subjects.push_back(inventory);
  // The target firmware check: the demo PC's filter driver lists its hubs,
  // and "TargerFirmware.ini" selects Hub-2 (restarted) or Hub-3 (mask ROM).
  // The driver lists the USB 2 halves of the demo's hubs in another order
  // than the report's.
  json withDriver = demo;
  auto driverHub = [](unsigned handle, unsigned bcdDev, const char* instanceId) {
    return json{{"handle", handle}, {"vid", 0x3C4E}, {"pid", 0x0610}, {"bcdDev", bcdDev}, {"bcdUSB", 0x0210},
                {"busyPolls", 1}, {"instanceId", instanceId}};
  };
  withDriver["filterDriver"] = {{"devices",
                                 {driverHub(4, 0x0307, "USB\\VID_3C4E&PID_0610\\6&1F2E3D4C&0&4"),
                                  driverHub(3, 0x0521, "USB\\VID_3C4E&PID_0610\\5&2B8E3A9C&0&2"),
                                  driverHub(2, 0x0403, "USB\\VID_3C4E&PID_0610\\5&2B8E3A9C&0&1"),
                                  driverHub(1, 0x0112, "USB\\VID_3C4E&PID_2000\\5&2B8E3A9C&0&3")}}};
  for (const std::uint32_t version : {0x0403u, 0x0521u}) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", version);
    Subject s{std::string("halvane -v with TargerFirmware.ini ") + hex, halvane, {"-v"}, withDriver, report, "", true, ""};
    s.files["TargerFirmware.ini"] = std::string("[Dev1]\nFirmwareVersion=") + hex + "\nBillboardToMaskCode=1\n";
    s.vendorHandles = SelectedDriverHubs(withDriver, version);
    subjects.push_back(s);
    // The hub kept of the selected pair (its USB 3 half) without one of its
    // identification strings (it stalls the request): no vendor request may
    // go to it, nor to any other hub.
    for (const auto& d : withDriver["devices"]) {
      const json strings = d.contains("usb") ? d["usb"].value("strings", json::object()) : json::object();
      if (!strings.contains("0x84") || !MachineHubs(json{{"devices", {d}}}).count(hex)) continue;
      for (const char* index : {"0x84", "0x85", "0x83", "0x86", "0x8A"}) {
        if (!strings.contains(index)) continue;
        Subject partial = s;
        partial.name += std::string(", string ") + index + " of " + d["instanceId"].get<std::string>() + " stalled";
        for (auto& device : partial.machine["devices"])
          if (device["instanceId"] == d["instanceId"]) device["usb"]["strings"].erase(index);
        partial.vendorHandles = {};
        partial.cleanOnly = true;
        subjects.push_back(partial);
      }
    }
  }
  // Configuration files that are no files to read: a FIFO with no writer, a
  // device that never ends, a file past any configuration file's size. None
  // may hang a run or fill its memory; each ends with 0xE0010007 (the file
  // could not be read), and no hub is switched.
  for (const auto& [file, kind, what] :
       {std::tuple<const char*, const char*, const char*>{"TargetDevice.ini", "fifo", "a FIFO"},
        {"TargerFirmware.ini", "device", "/dev/zero"},
        {"QVHub.ini", "oversized", "of 17 MiB"}}) {
    Subject s{std::string("halvane -v with ") + file + " " + what, halvane, {"-v"}, withDriver, {0xE0010007}, "", true,
              ""};
    s.specialFiles[file] = kind;
    s.cleanOnly = true;
    subjects.push_back(s);
  }
  // The native Linux programs on the same PC as Linux shows it; the
  // snapshot's recording is replayed by the simulation variant.
  std::vector<Subject> natives = {
      {"native halvane -v on demo", QVL_NATIVE_HALVANE_EXE, {"-v"}, demo, report, "", true, ""},
      {"native halvane -log on demo", QVL_NATIVE_HALVANE_EXE, {"-log"}, demo, log, "QVHubVer.log", true, ""},
      {"native brenmoor on demo", QVL_NATIVE_BRENMOOR_EXE, {}, demo, {0}, "", false, ""},
      {"native qvsnapshot on demo", QVL_NATIVE_SNAPSHOT_EXE, {"recording.json"}, demo, snapshotCodes, "", false,
       "Recorded "},
      {"native qvinventory on demo", QVL_NATIVE_INVENTORY_EXE, {}, demo, inventoryCodes, "", false, ""}};
  natives[3].recording = "recording.json";
  natives[3].replayer = halvane;
  natives[4].inventory = true;
  for (Subject& s : natives) {
    s.testbed = QVL_MACHINE_TESTBED_EXE;
    subjects.push_back(s);
  }
  if (!only.empty()) {
    std::vector<Subject> kept;
    for (const Subject& s : subjects)
      if (s.name.find(only) != std::string::npos) kept.push_back(s);
    if (kept.empty()) {
      std::fprintf(stderr, "fault_sweep: no subject's name contains \"%s\"; the subjects are:\n", only.c_str());
      for (const Subject& s : subjects) std::fprintf(stderr, "  %s\n", s.name.c_str());
      return 2;
    }
    subjects = std::move(kept);
  }

  const auto started = std::chrono::steady_clock::now();
  int failures = 0;
  std::vector<Outcome> cleans(subjects.size());
  std::vector<Job> work;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const Subject& s = subjects[i];
    // Without umockdev there is no testbed to run the native programs on.
    if (s.exe.empty()) {
      std::printf("SKIP %s: not built\n", s.name.c_str());
      continue;
    }
    cleans[i] = Run(s);
    if (auto why = Check(s, cleans[i], cleans[i], nullptr); !why.empty()) {
      std::printf("FAIL %s, clean run: %s\n", s.name.c_str(), why.c_str());
      ++failures;
      continue;
    }
    if (s.cleanOnly) continue;
    if (!s.testbed.empty()) {
      if (cleans[i].requests == 0) {
        std::printf("FAIL %s, clean run: it made no device request\n", s.name.c_str());
        ++failures;
      }
      // Each request fails once, the errnos in turn; with fewer requests than
      // errnos they fail again until each errno was given.
      const std::uint32_t requests = cleans[i].requests;
      for (std::uint32_t n = 1; requests && n <= std::max<std::uint32_t>(requests, std::size(kErrnos)); ++n)
        work.push_back(
            {&s, &cleans[i], "device request", (n - 1) % requests + 1, kErrnos[(n - 1) % std::size(kErrnos)]});
      continue;
    }
    // Without the counts nothing of this subject would be swept: that is a
    // failure, not a pass.
    if (!cleans[i].journal.contains("calls")) {
      std::printf("FAIL %s, clean run: its journal counts no calls\n", s.name.c_str());
      ++failures;
      continue;
    }
    for (const auto& [call, uses] : cleans[i].journal["calls"].items())
      for (std::uint32_t n = 1; n <= uses.get<std::uint32_t>(); ++n)
        work.push_back({&s, &cleans[i], call, n, std::to_string(kErrors[(n - 1) % std::size(kErrors)])});
  }

  std::atomic<std::size_t> next{0};
  std::mutex printLock;
  auto worker = [&] {
    for (std::size_t k; (k = next++) < work.size();) {
      const Job& j = work[k];
      const std::string why = Check(*j.subject, *j.clean, Run(*j.subject, &j), &j);
      if (why.empty()) continue;
      std::lock_guard<std::mutex> lock(printLock);
      std::printf("FAIL %s: %s\n", Describe(j).c_str(), why.c_str());
      std::fflush(stdout);
      ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  std::printf("fault sweep: %zu faulted runs of %zu subjects, %d failed, %lld s\n", work.size(), subjects.size(),
              failures, static_cast<long long>(seconds));
  return failures ? 1 : 0;
}
