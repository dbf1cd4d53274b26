// The 64-bit Windows product under wine64: real Windows code paths, with the
// full 32-bit exit code read inside Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/device_cases.h"
#include "support/halvane_usage.h"
#include "support/inventory_schema.h"
#include "support/process.h"

namespace qvltest {
namespace {

std::string g_exeDir;

struct WineRun {
  std::string out;          // the program's output, CR LF as Windows writes it
  std::string err;          // Wine's own messages (its traces, with WINEDEBUG)
  long long code = -99999;  // %ERRORLEVEL% as cmd shows it (signed 32 bits)
};

// Runs "prog args" under cmd, in `cwd`, and reads the exit code that cmd saw.
// `exe` is a name in the product directory or an absolute path. `prefix`:
// another Wine prefix than the tests' own.
WineRun Wine(const std::string& exe, const std::string& args, const std::string& cwd,
             const std::string& debug = "-all", const std::string& prefix = "") {
  const std::string marker = "@@EXIT=";
  // Wine maps Z: to the root. cmd sees the line unquoted: the path holds no blank.
  std::string program = "Z:" + (exe[0] == '/' ? exe : g_exeDir + "/" + exe);
  for (char& c : program)
    if (c == '/') c = '\\';
  const std::string line = program + (args.empty() ? "" : " " + args) + " & echo " +
                           marker + "%ERRORLEVEL%";
  std::map<std::string, std::string> env = {{"WINEDEBUG", debug}};
  if (!prefix.empty()) env["WINEPREFIX"] = prefix;
  ProcessResult p = RunProcess({"/usr/lib/wine/wine64", "cmd", "/c", line}, cwd, env);
  WineRun r;
  r.err = p.err;
  const auto at = p.out.rfind(marker);
  if (at == std::string::npos) {
    r.out = p.out;
    return r;
  }
  r.out = p.out.substr(0, at);
  r.code = std::atoll(p.out.c_str() + at + marker.size());
  return r;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(WineHalvane, NoArgumentPrintsUsageByteForByte) {
  TempDir dir;
  WineRun r = Wine("Halvane.exe", "", dir.path());
  EXPECT_EQ(r.out, Crlf(kHalvaneUsage));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

// Standard output stays empty; standard error names what was given, then
// shows the usage text.
TEST(WineHalvane, WrongArgumentsEndWithOneAndTellWhatWasGiven) {
  TempDir dir;
  for (const auto& [args, told] : {std::pair<std::string, std::string>{"-v -v", "More than one argument: \"-v\" \"-v\""},
                                   {"/?", "Unknown command \"/?\""}}) {
    WineRun r = Wine("Halvane.exe", args, dir.path());
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err, Crlf(told + "\n" + kHalvaneUsage)) << args;
    EXPECT_EQ(r.code, 1) << args;
  }
}

TEST(WineHalvane, VersionReportFindsNoHub) {
  TempDir dir;
  WineRun r = Wine("Halvane.exe", "-v", dir.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "No Quarvel hub found: check that the hubs are attached and powered (only the maker's hubs are "
            "reported)\r\n");
  EXPECT_EQ(r.code, static_cast<int>(0xE0000100u));
}

TEST(WineHalvane, LogLeavesAnEmptyFile) {
  TempDir dir;
  WriteFile(dir / "QVHubVer.log", "old");
  WineRun r = Wine("Halvane.exe", "-log", dir.path());
  EXPECT_EQ(r.code, static_cast<int>(0xE0000100u));
  ASSERT_TRUE(FileExists(dir / "QVHubVer.log"));
  EXPECT_EQ(ReadFile(dir / "QVHubVer.log"), "");
}

// The product reads the C runtime's Windows error of the failed open and
// Windows' own text for it (Wine words error 5 "Access denied.").
TEST(WineHalvane, ALogThatCannotBeCreatedSaysWhereAndWhy) {
  TempDir dir;
  ::mkdir((dir / "QVHubVer.log").c_str(), 0755);
  WineRun r = Wine("Halvane.exe", "-log", dir.path());
  EXPECT_EQ(r.code, static_cast<int>(0xE0010005u));
  EXPECT_EQ(r.out, "");
  std::string folder = "Z:" + dir.path();
  for (char& c : folder) c = c == '/' ? '\\' : c;
  EXPECT_EQ(r.err.rfind("Cannot create QVHubVer.log in " + folder + " (error 5: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("): run Halvane in a folder you can write to\r\n"), std::string::npos) << r.err;
}

// Wine has no HID device of the dock. Text-mode standard output turns each
// "\n" of the text into "\r\n", so its own "\r\n" arrives as "\r\r\n".
TEST(WineBrenmoor, FindsNoDockAndAsksForIt) {
  TempDir dir;
  for (const char* args : {"", "-v extra"}) {
    WineRun r = Wine("Brenmoor.exe", args, dir.path());
    EXPECT_EQ(r.out,
              "\r\r\nWARNING: Please insert the Type-C adapter and check if the device can be recognized!\r\r\n")
        << args;
    EXPECT_EQ(r.code, 0) << args;
  }
}

// What platform_checks is told when Wine runs as root (see its file cases).
std::string AsRoot() { return ::geteuid() == 0 ? "--as-root" : ""; }

TEST(WinePlatform, ProcessInvocationAndVersionTestOnTheRealShell) {
  TempDir dir;
  ASSERT_EQ(::symlink("/dev/full", (dir / "full.log").c_str()), 0);
  WineRun r = Wine("platform_checks.exe", AsRoot(), dir.path());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

// A settings file beside the program turns the log on: the settings load
// writes its first line into Log\Test_Log_0.txt there.
TEST(WineHalvane, SettingsBesideTheProgramTurnOnTheLog) {
  TempDir dir, work;
  ::mkdir((dir / "bin").c_str(), 0755);
  WriteFile(dir / "bin/Halvane.exe", ReadFile(g_exeDir + "/Halvane.exe"));
  WriteFile(dir / "bin/QVHub.ini", "; written by hand\r\n[Log]\r\nEnableLog = 1\r\n");
  WineRun r = Wine(dir / "bin/Halvane.exe", "-v", work.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, static_cast<int>(0xE0000100u));
  const std::string log = ReadFile(dir / "bin/Log/Test_Log_0.txt");
  std::string settings = "Z:" + dir.path() + "/bin/QVHub.ini";
  for (char& c : settings)
    if (c == '/') c = '\\';
  EXPECT_NE(log.find(" " + settings + " DebugLevel = 0x80010001\n"), std::string::npos) << log;
  EXPECT_FALSE(FileExists(work / "Log"));
}

// Wine here says it is Windows 7: the hub search finds no hub, so nothing is
// changed and the code says so.
TEST(WineHalvane, SelectiveSuspendOnWindows7FindsNoHub) {
  for (const char* command : {"-ds", "-es"}) {
    TempDir dir;
    WineRun r = Wine("Halvane.exe", command, dir.path());
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, std::string("No Quarvel hub found: selective suspend was not changed; attach the hubs and run "
                                 "Halvane ") + command + " again\r\n")
        << command;
    EXPECT_EQ(r.code, static_cast<int>(0xE0000100u)) << command;
  }
}

// As Windows 10 (set for this copy's name only), the power plan is changed:
// the system directory's interpreter runs the three POWERCFG commands. Wine
// has no POWERCFG; only the start of the interpreter counts.
TEST(WineHalvane, SelectiveSuspendOnWindows10RunsTheSystemsInterpreter) {
  const std::string name = "HalvaneAsWindows10.exe";
  ProcessResult reg = RunProcess({"/usr/lib/wine/wine64", "reg", "add",
                                  "HKCU\\Software\\Wine\\AppDefaults\\" + name, "/v", "Version", "/d", "win10", "/f"},
                                 "/", {{"WINEDEBUG", "-all"}});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  for (const char* command : {"-ds", "-es"}) {
    TempDir dir;
    WriteFile(dir / name, ReadFile(g_exeDir + "/Halvane.exe"));
    WineRun r = Wine(dir / name, command, dir.path(), "+process");
    // Nothing but a progress dot for each second a command takes on a busy machine.
    EXPECT_EQ(r.out.find_first_not_of('.'), std::string::npos) << command << ": " << r.out;
    EXPECT_EQ(r.code, 0) << command;
    const std::string value = std::string(command) == "-ds" ? "000" : "001";
    const std::string cmd = "cmdline L\"\\\"C:\\\\windows\\\\system32\\\\cmd.exe\\\" /c POWERCFG ";
    const std::string guids = " SCHEME_CURRENT 2a737441-1930-4402-8d77-b2bebba308a3 48e6b7a6-50f5-4782-a5d4-53bb8f07e226 ";
    for (const std::string& started : {cmd + "-SETACVALUEINDEX" + guids + value + "\"",
                                       cmd + "-SETDCVALUEINDEX" + guids + value + "\"",
                                       cmd + "-SETACTIVE SCHEME_CURRENT\""})
      EXPECT_NE(r.err.find(started), std::string::npos) << command << ": not started: " << started;
  }
}

// QvSnapshot records Wine's PC (no USB hub there, Wine's own version) into a
// file that both simulation variants load without complaint.
TEST(WineSnapshot, RecordsWinesPcIntoAFileTheSimulatedPcLoads) {
  TempDir dir;
  WineRun r = Wine("QvSnapshot.exe", "", dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Recorded ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" HID interfaces in Z:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\QvSnapshot.json\r\n"), std::string::npos) << r.out;
  const std::string file = dir / "QvSnapshot.json";
  ASSERT_TRUE(FileExists(file));
  for (const std::vector<std::string>& program :
       {std::vector<std::string>{QVL_HALVANE_EXE, "-v"}, {QVL_BRENMOOR_EXE}, {QVL_SNAPSHOT_EXE, "again.json"}}) {
    ProcessResult p = RunProcess(program, dir.path(), {{"QVL_MACHINE", file}});
    EXPECT_EQ(p.err.find("bad machine file"), std::string::npos) << program[0] << ": " << p.err;
    EXPECT_NE(p.status, 2) << program[0] << ": " << p.err;
  }
}

// QvInventory on Wine's PC, which has no hub or dock of the maker: a valid
// document, complete, with no hub and no dock, and exit 0 (nothing attached
// is no failure); --output writes the same document into a file.
TEST(WineInventory, DocumentOfAPcWithoutHubs) {
  TempDir dir;
  WineRun r = Wine("QvInventory.exe", "", dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  WriteFile(dir / "stdout.json", r.out);
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["host"]["os"], "Windows");
  EXPECT_TRUE(doc["host"]["name"].is_string());
  EXPECT_EQ(doc["hubs"], nlohmann::json::array());
  EXPECT_EQ(doc["docks"], nlohmann::json::array());
  EXPECT_TRUE(doc["complete"]) << doc["problems"].dump();
  r = Wine("QvInventory.exe", "--output inventory.json", dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(FileExists(dir / "inventory.json"));
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / "inventory.json"))["hubs"], nlohmann::json::array());
  const ProcessResult valid = ValidateInventories({dir / "stdout.json", dir / "inventory.json"}, dir.path());
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  r = Wine("QvInventory.exe", "--output", dir.path());
  EXPECT_EQ(r.code, 1);
}

// Programs unpacked into a shared or download folder: a DLL put there under
// the name of a library the programs load at run time, or of one they import,
// must not be loaded. The stand-in ends the process with 77 and leaves a
// marker file in the current directory (the folder itself) if it is loaded.
TEST(WineLibraries, NoneIsTakenFromTheProgramsFolder) {
  TempDir dir;
  for (const char* exe : {"Halvane.exe", "Brenmoor.exe", "QvSnapshot.exe", "QvInventory.exe", "platform_checks.exe"})
    WriteFile(dir / exe, ReadFile(g_exeDir + "/" + exe));
  const std::string planted = ReadFile(g_exeDir + "/planted_library.dll");
  for (const char* name : {"hid.dll", "winusb.dll", "cfgmgr32.dll", "kernel32.dll", "user32.dll", "advapi32.dll",
                           "shell32.dll", "setupapi.dll", "msvcrt.dll", "ntdll.dll"})
    WriteFile(dir / name, planted);
  const std::string marker = dir / "planted-library-loaded.txt";
  struct Case {
    const char* exe;
    const char* args;
    std::string out;
    long long code;
  };
  const long long noHub = static_cast<int>(0xE0000100u);
  std::string recorded = "Recorded 0 hubs, 0 devices and 0 HID interfaces in Z:" + dir / "QvSnapshot.json\r\n";
  for (char& ch : recorded)
    if (ch == '/') ch = '\\';
  const std::string noDock =
      "\r\r\nWARNING: Please insert the Type-C adapter and check if the device can be recognized!\r\r\n";
  for (const Case& c : {Case{"Halvane.exe", "", Crlf(kHalvaneUsage), 0}, Case{"Halvane.exe", "-v", "", noHub},
                        Case{"Halvane.exe", "-log", "", noHub}, Case{"Halvane.exe", "-ds", "", noHub},
                        Case{"Halvane.exe", "-es", "", noHub}, Case{"Brenmoor.exe", "", noDock, 0},
                        Case{"QvSnapshot.exe", "", recorded, 0}}) {
    WineRun r = Wine(dir / c.exe, c.args, dir.path());
    EXPECT_FALSE(FileExists(marker)) << c.exe << " " << c.args << " loaded " << ReadFile(marker);
    EXPECT_EQ(r.code, c.code) << c.exe << " " << c.args;
    EXPECT_EQ(r.out, c.out) << c.exe << " " << c.args;
    std::remove(marker.c_str());
  }
  WineRun inventory = Wine(dir / "QvInventory.exe", "", dir.path());
  EXPECT_FALSE(FileExists(marker)) << "QvInventory.exe loaded " << ReadFile(marker);
  EXPECT_EQ(inventory.code, 0) << inventory.out;
  std::remove(marker.c_str());
  // No command loads winusb.dll on a PC without PD devices: the platform
  // checks load it, and hid.dll, through the same loader.
  ASSERT_EQ(::symlink("/dev/full", (dir / "full.log").c_str()), 0);  // for their full-disk check
  WineRun r = Wine(dir / "platform_checks.exe", AsRoot(), dir.path());
  EXPECT_FALSE(FileExists(marker)) << "platform_checks.exe loaded " << ReadFile(marker);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("ok winusb.dll from the system directory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok hid.dll from the system directory"), std::string::npos) << r.out;
}

// The device tree of support/device_cases.h is built in a Wine prefix of its
// own, "<the tests' prefix>-devices" (created on first use): a QvSnapshot or
// Halvane run of the other tests, or of another run of them at the same time,
// would otherwise see it. One run at a time holds the prefix (a lock beside
// it); each test builds the tree afresh (what an interrupted run left goes
// first) and removes it.
// The tests' Wine prefix: WINEPREFIX, else Wine's own default.
std::string TestsPrefix() {
  const char* base = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  return base && *base ? std::string(base) : std::string(home ? home : "") + "/.wine";
}

class DevicePrefix {
 public:
  DevicePrefix() {
    path_ = TestsPrefix() + "-devices";
    lock_ = ::open((path_ + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    if (!FileExists(path_ + "/system.reg"))
      RunProcess({"/usr/lib/wine/wine64", "cmd", "/c", "exit"}, "/", {{"WINEDEBUG", "-all"}, {"WINEPREFIX", path_}});
  }
  ~DevicePrefix() {
    if (lock_ >= 0) ::close(lock_);
  }
  DevicePrefix(const DevicePrefix&) = delete;
  DevicePrefix& operator=(const DevicePrefix&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// The device-setup and configuration-manager answers of both Win32 backends
// on the tree are the table's (Wine's own differences from Windows marked
// there); the unit tests hold the simulated PC to the same table.
TEST(WineDevices, SetupAndConfigurationManagerAnswersAreTheTables) {
  DevicePrefix prefix;
  TempDir dir;
  WineRun r = Wine("device_checks.exe", "", dir.path(), "-all", prefix.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  for (const TreeDevice& d : DeviceTree())
    if (d.created) EXPECT_NE(r.out.find(std::string("ok removed ") + d.id), std::string::npos) << r.out;
}

// Wine writes "\n" to a text-mode standard stream as "\r\n"; the simulation
// variants write it as it is.
std::string FromWine(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// QvSnapshot records Wine's PC with the tree in it; Brenmoor's and Halvane's
// searches, and QvSnapshot itself, read the recording on the simulated PC
// as they read Wine's PC. Wine gives the tree's devices no parent, address or
// location paths, and no driver answers their interfaces: no hub opens, so
// none is reported, and the HID interface, which does not open, is no dock.
TEST(WineDevices, ProgramsReadTheTreeAsTheyReadItsReplay) {
  DevicePrefix prefix;
  TempDir dir;
  WineRun built = Wine("device_checks.exe", "--build", dir.path(), "-all", prefix.path());
  ASSERT_EQ(built.code, 0) << built.out;
  WineRun snapshot = Wine("QvSnapshot.exe", "", dir.path(), "-all", prefix.path());
  WineRun brenmoor = Wine("Brenmoor.exe", "", dir.path(), "-all", prefix.path());
  WineRun halvane = Wine("Halvane.exe", "-v", dir.path(), "-all", prefix.path());
  WineRun removed = Wine("device_checks.exe", "--remove", dir.path(), "-all", prefix.path());
  EXPECT_EQ(removed.code, 0) << removed.out;

  ASSERT_EQ(snapshot.code, 0) << snapshot.out << snapshot.err;
  const std::string file = dir / "QvSnapshot.json";
  const nlohmann::json recorded = nlohmann::json::parse(ReadFile(file));
  // The tree's devices with their hub and USB device interfaces and the
  // device key's value, as Wine keeps them.
  std::vector<std::string> ids;
  for (const nlohmann::json& d : recorded["devices"]) {
    const std::string id = d["instanceId"];
    if (id.find(kTreeMark) == std::string::npos) continue;
    ids.push_back(id);
    for (const TreeDevice& t : DeviceTree()) {
      if (id != t.id) continue;
      nlohmann::json interfaces = nlohmann::json::array();
      for (const TreeInterface& i : t.interfaces) interfaces.push_back({{"class", i.cls}, {"path", i.path}});
      EXPECT_EQ(d["interfaces"], interfaces) << id;
      const nlohmann::json registry =
          t.selectiveSuspend < 0 ? nlohmann::json() : nlohmann::json{{"EnableSelectiveSuspend", t.selectiveSuspend}};
      EXPECT_EQ(d.value("registry", nlohmann::json()), registry) << id;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{kParentHub, kChildHub, kChildDevice})) << recorded.dump(1);

  TempDir replay;
  ProcessResult again = RunProcess({QVL_SNAPSHOT_EXE, "again.json"}, replay.path(), {{"QVL_MACHINE", file}});
  ProcessResult dock = RunProcess({QVL_BRENMOOR_EXE}, replay.path(), {{"QVL_MACHINE", file}});
  ProcessResult hubs = RunProcess({QVL_HALVANE_EXE, "-v"}, replay.path(),
                                  {{"QVL_MACHINE", file}, {"QVL_JOURNAL", replay / "journal.json"}});
  // What QvSnapshot counted, up to the file it names.
  auto counted = [](const std::string& out) { return out.substr(0, out.find(" in ")); };
  EXPECT_EQ(counted(FromWine(snapshot.out)), counted(again.out));
  EXPECT_EQ(counted(again.out), "Recorded 2 hubs, 3 devices and 0 HID interfaces");
  // The replay records the PC it replays, but for the hubs: a hub that did
  // not open is recorded without ports, and replays as a hub with nothing
  // attached (which Windows 7, as Wine says it is, asks no port connector of).
  nlohmann::json rerecorded = nlohmann::json::parse(ReadFile(replay / "again.json"));
  for (nlohmann::json& d : rerecorded["devices"]) {
    if (!d.contains("hub")) continue;
    EXPECT_EQ(d["hub"]["portCount"], 4) << d.dump();
    d.erase("hub");
  }
  EXPECT_EQ(rerecorded["devices"], recorded["devices"]);
  EXPECT_EQ(rerecorded.value("hid", nlohmann::json()), recorded.value("hid", nlohmann::json()));

  EXPECT_EQ(FromWine(brenmoor.out), dock.out);
  EXPECT_EQ(brenmoor.code, dock.status);
  EXPECT_EQ(FromWine(halvane.out), hubs.out);
  // The same hubs are named as not reported. Which request failed may
  // differ: Wine keeps no location paths and its call leaves a stale last
  // error (122), where the recording replays as Windows answers a missing
  // property, and the hub then fails at its parent, which Wine's stubbed
  // CM_Get_Parent did not record.
  auto hubsNamed = [](const std::string& err) {
    std::istringstream in(err);
    std::string out;
    for (std::string line; std::getline(in, line);) {
      const auto cut = line.find(" is not reported: ");
      out += (line.rfind("Hub ", 0) == 0 && cut != std::string::npos ? line.substr(0, cut) : line) + "\n";
    }
    return out;
  };
  EXPECT_EQ(hubsNamed(FromWine(halvane.err)), hubsNamed(hubs.err));
  EXPECT_NE(hubsNamed(hubs.err).find(std::string("Hub ") + kParentHub), std::string::npos) << hubs.err;
  const nlohmann::json journal = nlohmann::json::parse(ReadFile(replay / "journal.json"));
  EXPECT_EQ(static_cast<std::uint32_t>(halvane.code), journal["exit_code"].get<std::uint32_t>());
}

}  // namespace
}  // namespace qvltest

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--exe-dir") qvltest::g_exeDir = argv[i + 1];
  if (qvltest::g_exeDir.empty()) {
    std::fprintf(stderr, "usage: wine_tests --exe-dir DIR (the 64-bit Windows build)\n");
    return 2;
  }
  // Wine keeps its servers' folders in TMPDIR and leaves them there: the run
  // gives it a folder of its own, removed once both prefixes' servers are gone.
  qvltest::TempDir wineTemp;
  ::setenv("TMPDIR", wineTemp.path().c_str(), 1);
  // Wine creates a missing prefix on first use and says so on standard
  // error: create it before any test reads a program's standard error.
  qvltest::RunProcess({"/usr/lib/wine/wine64", "cmd", "/c", "exit"}, "/", {{"WINEDEBUG", "-all"}});
  const int failed = RUN_ALL_TESTS();
  for (const std::string& prefix : {qvltest::TestsPrefix(), qvltest::TestsPrefix() + "-devices"})
    qvltest::RunProcess({"/usr/lib/wine/wineserver", "-w"}, "/", {{"WINEPREFIX", prefix}});
  return failed;
}
