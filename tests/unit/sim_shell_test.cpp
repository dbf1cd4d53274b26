// The simulated PC's shell: program lookup, the command interpreter with
// POWERCFG, and the version test.
#include <unistd.h>

#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "support/process.h"

namespace qvltest {
namespace {

using nlohmann::json;
using qvl::sim::Pc;

// Subgroup and setting that the POWERCFG cases pass, in that order. Giving kSub in both places is
// expected to fail with 1 and leave the scheme alone.
const char kSub[] = "2a737441-1930-4402-8d77-b2bebba308a3";
const char kSetting[] = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";

// Starts `file` with `parameters` and returns its exit code (the programs
// here end at once).
std::uint32_t Start(const std::wstring& file, const std::string& parameters, const std::wstring& directory = L"") {
  // Starts through ShellExecuteEx, then reads the exit code from the process handle. The two
  // marker values lie outside the codes the tests expect (0 to 9009): 0xDEAD means the start
  // failed, and 0xBEEF means that no exit code was written.
  Pc& pc = Pc::Get();
  qvl::plat::ShellExecuteInfo info;
  // Asks for the process handle to be handed back. Without it there would be nothing to read the
  // exit code from, and the handle must then be closed here.
  info.mask = qvl::plat::kSeeMaskNoCloseProcess;
  info.verb = L"open";
  info.file = file;
  // Widens byte by byte, which is right for ASCII parameters only.
  info.parameters = std::wstring(parameters.begin(), parameters.end());
  info.directory = directory;
  std::uint64_t instance = 0;
  qvl::plat::Handle process = 0;
  if (pc.ShellExecuteEx(info, instance, process) != 0) return 0xDEAD;
  std::uint32_t code = 0xBEEF;
  pc.GetExitCodeProcess(process, code);
  pc.CloseHandle(process);
  return code;
}

TEST(SimShell, PowercfgChangesTheActiveScheme) {
  // `ac` and `dc` are the scheme's values after the run. Both are 1 on a freshly loaded machine,
  // so a 0 shows which of the two the command changed.
  struct Case {
    std::string parameters;
    std::uint32_t exitCode, ac, dc;
  };
  const std::string sub = kSub, set = kSetting;
  // The first two rows succeed and show what may vary: the case of the switch, `-` or `/` before
  // the option, braces around a GUID, and zero written as 000 or 0x0. The rows after them must
  // leave both values at 1. 9009 is the interpreter's code for a command it cannot find, and the
  // last row lacks the /c that makes it run one.
  const Case cases[] = {
      {"/c POWERCFG -SETACVALUEINDEX SCHEME_CURRENT " + sub + " " + set + " 000", 0, 0, 1},
      {"/C powercfg /setdcvalueindex scheme_current {" + sub + "} " + set + " 0x0", 0, 1, 0},
      {"/c POWERCFG -SETACVALUEINDEX SCHEME_CURRENT " + sub + " " + set + " 002", 1, 1, 1},
      {"/c POWERCFG -SETACVALUEINDEX SCHEME_CURRENT " + sub + " " + sub + " 000", 1, 1, 1},
      {"/c POWERCFG -SETACVALUEINDEX SCHEME_BALANCED " + sub + " " + set + " 000", 1, 1, 1},
      {"/c POWERCFG -SETACVALUEINDEX SCHEME_CURRENT " + sub + " " + set, 1, 1, 1},
      {"/c POWERCFG -LIST", 1, 1, 1},
      {"/c NOSUCHPROGRAM", 9009, 1, 1},
      {"/c exit 7", 7, 1, 1},
      {"POWERCFG -SETACTIVE SCHEME_CURRENT", 1, 1, 1},
  };
  for (const Case& c : cases) {
    // Loading again puts both values back to 1; otherwise the 0 set by the first row would show up
    // in the later ones.
    Pc::Get().Load(json::object());
    EXPECT_EQ(Start(L"C:\\Windows\\system32\\cmd.exe", c.parameters), c.exitCode) << c.parameters;
    EXPECT_EQ(Pc::Get().PowerScheme().ac, c.ac) << c.parameters;
    EXPECT_EQ(Pc::Get().PowerScheme().dc, c.dc) << c.parameters;
  }
  Pc::Get().Load(json::object());
  // The same -SETACTIVE command that failed above without /c succeeds here with it, and the
  // upper-case path still finds the interpreter.
  EXPECT_EQ(Start(L"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", "/c POWERCFG -SETACTIVE SCHEME_CURRENT"), 0u);
  EXPECT_EQ(Pc::Get().Journal().back()["ev"], "power-activate");

  // POWERCFG that fails changes nothing, and the interpreter passes its code on.
  Pc::Get().Load({{"shell", {{"programs", {{"C:\\Windows\\system32\\powercfg.exe", {{"exitCode", 5}}}}}}}});
  EXPECT_EQ(Start(L"C:\\Windows\\system32\\cmd.exe",
                "/c POWERCFG -SETACVALUEINDEX SCHEME_CURRENT " + sub + " " + set + " 000"),
            5u);
  EXPECT_EQ(Pc::Get().PowerScheme().ac, 1u);
}

// Runs a test body in a fresh current directory.
class InDirectory {
 public:
  // `dir_` is a member, so it already exists when this body changes into it. The destructor's body
  // runs before members are destroyed, so the process has left the directory by the time `dir_`
  // goes away.
  InDirectory() {
    char buf[4096];
    // getcwd returns null when it fails, for instance on a path too long for the buffer; the root
    // then serves as the directory to go back to.
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(old_.c_str()), 0); }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string old_;
};

TEST(SimShell, BareNamesAreLookedForInTheCurrentDirectoryFirst) {
  InDirectory here;
  Pc& pc = Pc::Get();
  pc.Load(json::object());
  // The new directory is empty, so the bare name ends up at the system's interpreter. Exit code 3
  // shows that it really ran the command.
  EXPECT_EQ(Start(L"cmd", "/c exit 3"), 3u);
  EXPECT_EQ(pc.Journal().back()["image"], "C:\\Windows\\system32\\cmd.exe");

  // A file of that name in the current directory is what the shell starts.
  WriteFile(here.Dir() / "CMD.exe", "planted");
  pc.Load(json::object());
  // The result is 0 and not 3 because the planted file ran and did not interpret "exit 3". It is
  // found although the case differs, and the journal keeps the file's own spelling.
  EXPECT_EQ(Start(L"cmd.exe", "/c exit 3"), 0u);
  EXPECT_EQ(pc.Journal().back()["image"], pc.Journal().back()["directory"].get<std::string>() + "\\CMD.exe");

  // The interpreter looks for POWERCFG in its working directory first.
  WriteFile(here.Dir() / "powercfg.BAT", "planted");
  pc.Load(json::object());
  const std::string command = std::string("/c POWERCFG -SETACVALUEINDEX SCHEME_CURRENT ") + kSub + " " + kSetting + " 0";
  // The full path rules out the planted CMD.exe, so only the lookup of POWERCFG is tested. The
  // exit code is 0 either way; `ac` still being 1 tells that the real POWERCFG did not run.
  EXPECT_EQ(Start(L"C:\\Windows\\system32\\cmd.exe", command), 0u);
  EXPECT_EQ(pc.PowerScheme().ac, 1u);
  EXPECT_EQ(pc.Journal().back()["image"], pc.Journal().back()["directory"].get<std::string>() + "\\powercfg.BAT");
  // No reload comes before this, so `ac` is still 1. With system32 as the working directory the
  // planted file is out of the way, and the same command now brings `ac` to 0.
  EXPECT_EQ(Start(L"C:\\Windows\\system32\\cmd.exe", command, L"C:\\Windows\\system32"), 0u);
  EXPECT_EQ(pc.PowerScheme().ac, 0u);
  EXPECT_EQ(pc.Journal().back()["ev"], "power-set");
}

TEST(SimShell, VersionTestComparesMajorMinorAndServicePackAsOneNumber) {
  struct Case {
    json windows;
    std::uint32_t major, minor;
    std::uint16_t servicePack;
    bool pass;
  };
  // The last row is the reverse of the first: 6.1 with service pack 9 stays below 6.2, since a
  // service pack cannot make up for a lower minor number.
  const Case cases[] = {
      {"10", 6, 2, 0, true},  // 10.0 is above 6.2 though its minor is lower
      {"8", 6, 2, 0, true},
      {"7", 6, 2, 0, false},
      {"7", 6, 0, 0, true},
      {"7", 6, 1, 1, true},  // Windows 7 with service pack 1
      {"7", 6, 1, 2, false},
      {"vista", 6, 0, 0, true},
      {"xp", 6, 0, 0, false},
      {json{{"major", 6}, {"minor", 1}, {"servicePack", 9}}, 6, 2, 0, false},
  };
  for (const Case& c : cases) {
    Pc::Get().Load({{"windows", c.windows}});
    qvl::plat::VersionTest test;
    test.major = c.major;
    test.minor = c.minor;
    test.servicePackMajor = c.servicePack;
    // The mask and condition are the same for each row, so only the version numbers decide. The
    // call gives 0 when the machine is at least the version asked for and 1150 when it is older.
    test.typeMask = 0x23;
    test.condition = 3;
    EXPECT_EQ(Pc::Get().VerifyVersionInfo(test), c.pass ? 0u : 1150u) << c.windows.dump() << " " << c.minor;
  }
}

}  // namespace
}  // namespace qvltest
