// The 64-bit Windows product under wine64: real Windows code paths, with the
// full 32-bit exit code read inside Windows.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"

namespace qvltest {
namespace {

std::string g_exeDir;

struct WineRun {
  std::string out;          // the program's output, CR LF as Windows writes it
  long long code = -99999;  // %ERRORLEVEL% as cmd shows it (signed 32 bits)
};

// Runs "prog args" under cmd, in `cwd`, and reads the exit code that cmd saw.
WineRun Wine(const std::string& exe, const std::string& args, const std::string& cwd) {
  const std::string marker = "@@EXIT=";
  // Wine maps Z: to the root. cmd sees the line unquoted: the path holds no blank.
  std::string program = "Z:" + g_exeDir + "/" + exe;
  for (char& c : program)
    if (c == '/') c = '\\';
  const std::string line = program + (args.empty() ? "" : " " + args) + " & echo " +
                           marker + "%ERRORLEVEL%";
  ProcessResult p = RunProcess({"/usr/lib/wine/wine64", "cmd", "/c", line}, cwd, {{"WINEDEBUG", "-all"}});
  WineRun r;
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
  EXPECT_EQ(r.out, Crlf("FW Version Check Tool version: v1.0.1.0\n"
                        "----------------------------------------------------\n"
                        "Valid Command Set:\n"
                        " -ds  : To disable usb selective suspend\n"
                        " -es  : To enable usb selective suspend\n"
                        " -v   : Show firmware version\n"
                        " -log : Export firmware version to QVHubVer.log\n"
                        "\n"
                        "----------------------------------------------------\n"));
  EXPECT_EQ(r.code, 0);
}

TEST(WineHalvane, TwoArgumentsEndWithOne) {
  TempDir dir;
  WineRun r = Wine("Halvane.exe", "-v -v", dir.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 1);
}

TEST(WineHalvane, VersionReportFindsNoHub) {
  TempDir dir;
  WineRun r = Wine("Halvane.exe", "-v", dir.path());
  EXPECT_EQ(r.out, "");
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
  return RUN_ALL_TESTS();
}
