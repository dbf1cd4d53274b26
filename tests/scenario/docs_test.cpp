// The documents hold what they show. Each README.md is read from the source
// tree and its fenced blocks are run in document order, in a scratch folder
// that stands for the repository root:
//   ```console        a terminal session: "$ " commands (continued by "> "
//                     lines), each followed by the output it must give;
//   ```json           a machine file the simulated PC loads;
//   ```json FILE      the same, and the source tree's FILE, as it is;
//   ```json excerpt FILE
//                     members and array elements, in order, of the JSON file
//                     FILE that the commands before it wrote.
// The debug log's rule reads the same in each reader's document, and the
// sample configuration files do what their comments say.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario/scenario.h"

#ifndef QVL_SOURCE_DIR
#define QVL_SOURCE_DIR ""
#define QVL_FAULT_SWEEP_EXE ""
#endif

namespace qvltest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kSource = QVL_SOURCE_DIR;

// ---- Reading the documents ------------------------------------------------

struct Block {
  std::string info;                // the fence's info string: "console", "json excerpt build/j.json", ...
  std::vector<std::string> lines;  // between the fences
  int line = 0;                    // of the opening fence, from 1
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<Block> FencedBlocks(const std::string& text) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    Block b;
    b.info = lines[i].substr(3);
    b.line = static_cast<int>(i) + 1;
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) b.lines.push_back(lines[i]);
    blocks.push_back(b);
  }
  return blocks;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Lines without trailing blanks or CR, and without empty lines at the end.
std::vector<std::string> Normalised(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(TrimRight(l));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The README.md at the top and in each top folder.
std::vector<std::string> Documents() {
  std::vector<std::string> docs;
  if (kSource.empty()) return docs;
  docs.push_back("README.md");
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(kSource)) {
    const std::string name = e.path().filename().string();
    if (!e.is_directory() || name[0] == '.' || name == "build" || name == "out") continue;
    if (fs::exists(e.path() / "README.md")) folders.push_back(name + "/README.md");
  }
  std::sort(folders.begin(), folders.end());
  docs.insert(docs.end(), folders.begin(), folders.end());
  return docs;
}

// ---- Console blocks --------------------------------------------------------

struct Command {
  std::string text;                   // what the shell runs
  std::vector<std::string> expected;  // the output shown
  int line = 0;
};

std::vector<Command> Commands(const Block& b) {
  std::vector<Command> out;
  bool continuing = false;
  for (std::size_t i = 0; i < b.lines.size(); ++i) {
    const std::string& l = b.lines[i];
    const int line = b.line + 1 + static_cast<int>(i);
    if (l.rfind("$ ", 0) == 0) {
      out.push_back({l.substr(2), {}, line});
      continuing = true;
    } else if (continuing && (l == ">" || l.rfind("> ", 0) == 0)) {
      out.back().text += "\n" + (l.size() > 2 ? l.substr(2) : std::string());
    } else {
      EXPECT_FALSE(out.empty()) << "line " << line << ": output before any \"$ \" command";
      if (out.empty()) continue;
      out.back().expected.push_back(l);
      continuing = false;
    }
  }
  return out;
}

// Whether `actual` is `expected`, where "..." in `expected` stands for any text.
bool LineMatches(const std::string& expected, const std::string& actual) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t dots = expected.find("...", at);
    parts.push_back(expected.substr(at, dots == std::string::npos ? std::string::npos : dots - at));
    if (dots == std::string::npos) break;
    at = dots + 3;
  }
  if (parts.size() == 1) return expected == actual;
  if (actual.compare(0, parts.front().size(), parts.front()) != 0) return false;
  std::size_t at = parts.front().size();
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    const std::size_t found = actual.find(parts[i], at);
    if (found == std::string::npos) return false;
    at = found + parts[i].size();
  }
  const std::string& last = parts.back();
  return actual.size() >= at + last.size() && actual.compare(actual.size() - last.size(), last.size(), last) == 0;
}

const char kEndOfCommand[] = "@@qvl-docs: end of command@@";

// Runs the block's commands in one shell in `root`; each command's output.
std::vector<std::string> RunCommands(const std::vector<Command>& commands, const std::string& root) {
  // After each command a marker line; the command's status is kept for the
  // next one ("echo $?").
  std::string script =
      "exec 2>&1\nunset QVL_MACHINE QVL_JOURNAL QVL_KEEP_MACHINES\nexport LC_ALL=C\n"
      "qvl_docs_end() { qvl_docs_status=$?; printf '%s\\n' '" +
      std::string(kEndOfCommand) + "'; return $qvl_docs_status; }\n";
  for (const Command& c : commands) script += c.text + "\nqvl_docs_end\n";
  const ProcessResult p = RunProcess({"/bin/sh", "-c", script}, root, {}, 300);
  std::vector<std::string> outputs;
  std::size_t at = 0;
  const std::string marker = std::string(kEndOfCommand) + "\n";
  for (std::size_t found; (found = p.out.find(marker, at)) != std::string::npos; at = found + marker.size())
    outputs.push_back(p.out.substr(at, found - at));
  EXPECT_EQ(outputs.size(), commands.size()) << "the shell stopped early: " << p.out.substr(at) << p.err;
  return outputs;
}

void ExpectConsoleBlock(const std::string& doc, const Block& b, const std::string& root) {
  const std::vector<Command> commands = Commands(b);
  const std::vector<std::string> outputs = RunCommands(commands, root);
  for (std::size_t i = 0; i < commands.size() && i < outputs.size(); ++i) {
    const Command& c = commands[i];
    const std::vector<std::string> want = Normalised(c.expected), got = Normalised(Lines(outputs[i]));
    bool same = want.size() == got.size();
    for (std::size_t k = 0; same && k < want.size(); ++k) same = LineMatches(want[k], got[k]);
    EXPECT_TRUE(same) << doc << ":" << c.line << ": $ " << c.text << "\n--- the document shows:\n"
                      << Join(want) << "--- it gave:\n"
                      << Join(got);
  }
}

// ---- JSON blocks -----------------------------------------------------------

// Runs halvane -v on `machine`: the simulated PC must load it and the program
// run to its end.
void ExpectLoads(const std::string& where, const std::string& machine) {
  TempDir dir;
  WriteFile(dir / "machine.json", machine);
  const ProcessResult r = RunProcess({QVL_HALVANE_EXE, "-v"}, dir.path(),
                                     {{"QVL_MACHINE", dir / "machine.json"}, {"QVL_JOURNAL", dir / "journal.json"}});
  EXPECT_EQ(r.err.find("bad machine file"), std::string::npos) << where << ": " << r.err;
  const json journal =
      FileExists(dir / "journal.json") ? json::parse(ReadFile(dir / "journal.json"), nullptr, false) : json();
  EXPECT_TRUE(journal.is_object() && journal.contains("exit_code"))
      << where << ": the program did not run to its end (status " << r.status << ")\n" << r.err;
}

// Whether `actual` holds `shown`: every member of an object, array elements
// in order (others between them), an empty array or object only as empty.
// `why` says where it does not.
bool Holds(const json& actual, const json& shown, std::string& why, const std::string& at) {
  auto fail = [&](const std::string& what) {
    why = at + what;
    return false;
  };
  if (shown.is_object() || shown.is_array()) {
    if (actual.type() != shown.type()) return fail(shown.is_object() ? ": not an object" : ": not an array");
    if (shown.empty() && !actual.empty()) return fail(": not empty");
  }
  if (shown.is_object()) {
    for (const auto& [key, value] : shown.items()) {
      if (!actual.contains(key)) return fail("." + key + ": missing");
      if (!Holds(actual[key], value, why, at + "." + key)) return false;
    }
    return true;
  }
  if (shown.is_array()) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < shown.size(); ++i, ++next) {
      std::string ignored;
      while (next < actual.size() && !Holds(actual[next], shown[i], ignored, at)) ++next;
      if (next == actual.size()) return fail(": no element (in this order) " + shown[i].dump());
    }
    return true;
  }
  return actual == shown || fail(": " + actual.dump() + " where the document shows " + shown.dump());
}

void ExpectJsonBlock(const std::string& doc, const Block& b, const std::string& root) {
  const std::string where = doc + ":" + std::to_string(b.line);
  const std::vector<std::string> words = Words(b.info);
  const std::string text = Join(b.lines);
  const json shown = json::parse(text, nullptr, false);
  ASSERT_FALSE(shown.is_discarded()) << where << ": not valid JSON";
  if (words.size() == 3 && words[1] == "excerpt") {
    const std::string file = root + "/" + words[2];
    ASSERT_TRUE(FileExists(file)) << where << ": no " << words[2] << " (the commands before it write it)";
    const json actual = json::parse(ReadFile(file), nullptr, false);
    std::string why;
    EXPECT_TRUE(Holds(actual, shown, why, words[2])) << where << ": " << why;
    return;
  }
  ASSERT_LE(words.size(), 2u) << where << ": info string \"" << b.info << "\"";
  if (words.size() == 2) {
    const std::string file = kSource + "/" + words[1];
    ASSERT_TRUE(FileExists(file)) << where << ": no " << words[1] << " in the source tree";
    EXPECT_EQ(Join(Normalised(Lines(ReadFile(file)))), Join(Normalised(b.lines)))
        << where << ": the block is not " << words[1] << " as it is";
  }
  ExpectLoads(where, text);
}

// ---- The documents' examples ----------------------------------------------

// The scratch folder: examples/ of the source tree, an empty build/, and the
// programs under test where the documents run them.
void MakeRoot(const std::string& root) {
  fs::create_directories(root + "/build");
  fs::create_symlink(kSource + "/examples", root + "/examples");
  for (const char* preset : {"linux", "linux-asan"}) {
    const std::string out = root + "/out/" + preset;
    fs::create_directories(out);
    fs::create_symlink(QVL_HALVANE_EXE, out + "/halvane");
    fs::create_symlink(QVL_BRENMOOR_EXE, out + "/brenmoor");
    fs::create_symlink(QVL_SNAPSHOT_EXE, out + "/qvsnapshot");
    fs::create_symlink(QVL_INVENTORY_EXE, out + "/qvinventory");
    fs::create_symlink(QVL_FAULT_SWEEP_EXE, out + "/fault_sweep");
  }
}

class Docs : public testing::TestWithParam<std::string> {};

TEST_P(Docs, ExamplesHold) {
  const std::string doc = GetParam();
  TempDir root;
  MakeRoot(root.path());
  for (const Block& b : FencedBlocks(ReadFile(kSource + "/" + doc))) {
    const std::vector<std::string> words = Words(b.info);
    if (words.empty()) continue;
    if (words[0] == "console") ExpectConsoleBlock(doc, b, root.path());
    if (words[0] == "json") ExpectJsonBlock(doc, b, root.path());
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, Docs, testing::ValuesIn(Documents()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// ---- The debug log's rule --------------------------------------------------

// Words only: no line breaks, comment marks or backquotes.
std::string Prose(const std::string& text) {
  std::string flat;
  for (const std::string& line : Lines(text)) {
    std::string l = line;
    if (l.rfind(";", 0) == 0) l = l.substr(1);
    flat += " " + l;
  }
  flat.erase(std::remove(flat.begin(), flat.end(), '`'), flat.end());
  std::string out;
  for (const std::string& w : Words(flat)) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(DebugLogRule, ReadsTheSameForEachReader) {
  // The rule's paragraph in the sample: from its first line to the next
  // empty comment line.
  const std::vector<std::string> sample = Lines(ReadFile(kSource + "/examples/config/QVHub.ini"));
  std::string rule;
  bool in = false;
  for (const std::string& line : sample) {
    if (line.rfind("; The debug log takes its settings", 0) == 0) in = true;
    if (in && TrimRight(line) == ";") break;
    if (in) rule += line + "\n";
  }
  ASSERT_FALSE(rule.empty()) << "examples/config/QVHub.ini has no paragraph \"The debug log takes its settings\"";
  rule = Prose(rule);
  for (const char* doc : {"packaging/readme.txt", "examples/README.md"})
    EXPECT_NE(Prose(ReadFile(kSource + "/" + doc)).find(rule), std::string::npos)
        << doc << " does not say, word for word:\n" << rule;
}

// The jq line the Linux readme shows is the one inventory/README.md runs.
TEST(InventoryReadme, TheLinuxReadmesJqLineIsRun) {
  std::string line;
  for (const std::string& l : Lines(ReadFile(kSource + "/packaging/linux/readme.txt")))
    if (l.find("qvinventory | jq") != std::string::npos) line = l.substr(l.find("qvinventory"));
  ASSERT_FALSE(line.empty()) << "packaging/linux/readme.txt shows no jq line";
  EXPECT_NE(ReadFile(kSource + "/inventory/README.md").find("out/linux/" + line), std::string::npos)
      << "inventory/README.md does not run: " << line;
}

// ---- The sample configuration files ----------------------------------------

std::string Sample(const std::string& name) { return ReadFile(kSource + "/examples/config/" + name); }

// The sample QVHub.ini with the log switched on, as its comment says.
std::string LogOn() {
  std::string text = Sample("QVHub.ini");
  const std::size_t at = text.find("\nEnableLog=0\n");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) text.replace(at, 13, "\nEnableLog=1\n");
  return text;
}

json OneHub() { return json::parse(ReadFile(kSource + "/examples/machines/one-hub.json")); }

TEST(SampleConfig, QVHubIniWritesTheLogBesideTheProgramOnlyWhereTheRuleSays) {
  struct Case {
    const char* what;
    const char* program;  // the machine's "program"
    std::vector<std::pair<std::string, std::string>> files;
    const char* log;  // where the log is written, relative to the current folder; "": nowhere
  };
  const std::string on = LogOn(), asItIs = Sample("QVHub.ini");
  const Case cases[] = {
      {"beside the program, run from another folder", "bin\\Halvane.exe", {{"bin/QVHub.ini", on}},
       "bin/Log/Test_Log_0.txt"},
      {"beside the program, run from its folder", "Halvane.exe", {{"QVHub.ini", on}}, "Log/Test_Log_0.txt"},
      {"in the current folder alone", "bin\\Halvane.exe", {{"QVHub.ini", on}}, ""},
      {"a stray QVHub_old.ini in the current folder", "bin\\Halvane.exe",
       {{"bin/QVHub.ini", on}, {"QVHub_old.ini", asItIs}}, ""},
      {"the current folder's settings, any *.ini beside the program", "bin\\Halvane.exe",
       {{"QVHub.ini", on}, {"bin/other.ini", "; not a settings file\n"}}, "bin/Log/Test_Log_0.txt"},
      {"EnableLog=1 outside the [Log] section", "bin\\Halvane.exe", {{"bin/QVHub.ini", "EnableLog=1\n"}}, ""},
  };
  for (const Case& c : cases) {
    Scenario s;
    fs::create_directories(s.Dir() / "bin");
    for (const auto& [name, text] : c.files) WriteFile(s.Dir() / name, text);
    json machine = OneHub();
    machine["program"] = c.program;
    ScenarioRun r = s.Halvane(machine, {"-v"});
    EXPECT_EQ(r.out, "Hub-1 = 0x0403\n") << c.what;
    EXPECT_EQ(r.code, 0u) << c.what;
    for (const char* place : {"bin/Log", "Log"})
      EXPECT_EQ(fs::exists(s.Dir() / place), std::string(c.log).rfind(place, 0) == 0)
          << c.what << ": " << place << (fs::exists(s.Dir() / place) ? " exists" : " does not exist");
    if (*c.log) EXPECT_NE(ReadFile(s.Dir() / c.log).find(" DebugLevel = 0x80010001\n"), std::string::npos) << c.what;
  }
}

// Both readmes say that each run replaces the debug log of the run before,
// and which hub is Hub-N from the log: each hub's location line, then its
// firmware line with the version; by location, the report's order.
TEST(SampleConfig, EachRunReplacesTheDebugLogWhichTellsTheHubsApart) {
  json demo = json::parse(ReadFile(kSource + "/examples/machines/demo.json"));
  demo["program"] = "Halvane.exe";
  Scenario s;
  WriteFile(s.Dir() / "QVHub.ini", LogOn());
  ScenarioRun first = s.Halvane(demo, {"-v"});
  ASSERT_EQ(first.code, 0u);
  ScenarioRun second = s.Halvane(demo, {"-v"});
  ASSERT_EQ(second.code, 0u);
  EXPECT_FALSE(fs::exists(s.Dir() / "Log/Test_Log_1.txt"));
  const std::string log = ReadFile(s.Dir() / "Log/Test_Log_0.txt");
  std::size_t runs = 0;
  for (std::size_t at = log.find(" DebugLevel = "); at != std::string::npos; at = log.find(" DebugLevel = ", at + 1))
    ++runs;
  EXPECT_EQ(runs, 1u) << "the log holds more than the last run:\n" << log;
  for (const char* doc : {"packaging/readme.txt", "packaging/linux/readme.txt"})
    EXPECT_NE(Prose(ReadFile(kSource + "/" + doc)).find("Each run replaces the debug log of the run before"),
              std::string::npos)
        << doc;

  // Location and version of each hub read, as the log gives them; each
  // reported version is one of a hub's, in the order of the locations.
  std::vector<std::pair<std::string, std::string>> hubs;  // location, "0x0403"
  for (const std::string& line : Lines(log)) {
    const std::size_t loc = line.find("--Device location port:"), fw = line.find("Firmware:");
    if (loc != std::string::npos) hubs.push_back({line.substr(loc + 23), ""});
    if (fw != std::string::npos && !hubs.empty()) {
      const std::size_t v = line.find("_V", fw);
      ASSERT_NE(v, std::string::npos) << line;
      hubs.back().second = "0x" + line.substr(v + 2, 2) + line.substr(v + 5, 2);
    }
  }
  // The two halves of a USB 3 hub give two lines with one version; the hub
  // takes its USB 3 half's place, the higher of the two on the demo PC.
  std::sort(hubs.begin(), hubs.end());
  std::string byLocation;
  for (auto it = hubs.rbegin(); it != hubs.rend(); ++it)
    if (byLocation.find(it->second) == std::string::npos) byLocation = it->second + " " + byLocation;
  std::string reported;
  for (const std::string& line : Lines(second.out)) reported += line.substr(line.find("= ") + 2) + " ";
  EXPECT_EQ(byLocation, reported) << log;
}

// Brenmoor's version line, byte for byte as the readmes show it, and the
// Linux readme's way for a script to take the version from it.
TEST(Docs, BrenmoorVersionLineBytes) {
  json demo = json::parse(ReadFile(kSource + "/examples/machines/demo.json"));
  Scenario s;
  ScenarioRun r = s.Brenmoor(demo);
  EXPECT_EQ(r.out, "MCU version = 0x0123 \r\n");
  EXPECT_NE(ReadFile(kSource + "/packaging/linux/readme.txt").find("(0x20 0x0D 0x0A; on"), std::string::npos);
  EXPECT_NE(ReadFile(kSource + "/packaging/readme.txt").find("CR CR LF (0x20 0x0D 0x0D 0x0A)"), std::string::npos);
  std::string pipeline;
  for (const std::string& line : Lines(ReadFile(kSource + "/packaging/linux/readme.txt")))
    if (line.find("brenmoor | tr") != std::string::npos) pipeline = line.substr(line.find("brenmoor"));
  ASSERT_FALSE(pipeline.empty());
  WriteFile(s.Dir() / "brenmoor", "#!/bin/sh\nprintf 'MCU version = 0x0123 \\r\\n'\n");
  fs::permissions(s.Dir() / "brenmoor", fs::perms::owner_all);
  const std::string command = "cd '" + s.Dir().path() + "' && PATH=.:$PATH " + pipeline;
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[64] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buffer, n), "0x0123\n") << pipeline;
}

TEST(SampleConfig, QVHubIniAsItIsChangesNothing) {
  json demo = json::parse(ReadFile(kSource + "/examples/machines/demo.json"));
  demo["program"] = "bin\\Halvane.exe";
  Scenario without, with;
  fs::create_directories(without.Dir() / "bin");
  fs::create_directories(with.Dir() / "bin");
  WriteFile(with.Dir() / "bin/QVHub.ini", Sample("QVHub.ini"));
  const ScenarioRun a = without.Halvane(demo, {"-v"}), b = with.Halvane(demo, {"-v"});
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.Events("hub-request"), b.Events("hub-request"));
  EXPECT_FALSE(fs::exists(with.Dir() / "bin/Log"));
}

TEST(SampleConfig, TargerFirmwareIniChangesHubsFromTheCurrentFolderOnly) {
  // The one-hub PC with the sample's firmware version, and the maker's
  // driver listing that hub by its instance id.
  const std::string sample = Sample("TargerFirmware.ini");
  const std::size_t at = sample.find("\nFirmwareVersion=");
  ASSERT_NE(at, std::string::npos);
  const std::string version = TrimRight(sample.substr(at + 17, sample.find('\n', at + 1) - at - 17));
  json pc = OneHub();
  json& hub = pc["devices"][1];
  hub["usb"]["descriptor"]["bcdDevice"] = version;
  // Its identification, without which no hub is switched.
  for (const auto& [index, text] : {std::pair{"0x81", "36150A01130005"}, {"0x82", "R110020000"},
                                    {"0x83", "QVF1300V06.58.00.0020250612A001"}, {"0x86", "V0000000000000000000"}})
    hub["usb"]["strings"][index] = text;
  json withDriver = pc;
  withDriver["filterDriver"] = {{"devices",
                                 {{{"handle", 1}, {"vid", "0x3C4E"}, {"pid", "0x0610"}, {"bcdDev", version},
                                   {"instanceId", hub["instanceId"]}}}}};
  char report[32];
  std::snprintf(report, sizeof report, "Hub-1 = 0x%04lX\n", std::stoul(version, nullptr, 16));

  struct Case {
    const char* what;
    const char* where;  // where the sample is put
    const json* machine;
    bool changes;
  };
  const Case cases[] = {
      {"in the current folder", "TargerFirmware.ini", &withDriver, true},
      {"beside the program", "bin/TargerFirmware.ini", &withDriver, false},
      {"on a PC without the maker's driver", "TargerFirmware.ini", &pc, false},
  };
  for (const Case& c : cases) {
    Scenario s;
    fs::create_directories(s.Dir() / "bin");
    WriteFile(s.Dir() / c.where, sample);
    ScenarioRun r = s.Halvane(*c.machine, {"-v"});
    std::vector<std::string> effects;
    for (const json& e : r.Events("vendor-request"))
      if (e.contains("effect")) effects.push_back(e["effect"]);
    if (c.changes) {
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.code, 0x70002004u) << c.what;
      EXPECT_EQ(effects, (std::vector<std::string>{"enter-isp", "restart"})) << c.what;
    } else {
      EXPECT_EQ(r.out, report) << c.what;
      EXPECT_EQ(r.code, 0u) << c.what;
      EXPECT_TRUE(r.Events("vendor-request").empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace qvltest
