#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/log_fixture.h"

namespace qvltest {
namespace {

using qvl::DebugPrint;

std::string Console(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST_F(LogTest, LevelsDecideConsoleAndFile) {
  struct Case {
    std::uint32_t debugLevel, level;
    bool console, file;
  };
  const Case cases[] = {
      {0x80010001, 0x80000000, false, true},  // errors are formatted, not shown
      {0x80010001, 0x00000001, true, false},  // level 1 never reaches the file
      {0x80010001, 0x80000001, true, true},   // errors also shown on the console
      {0x00010000, 0x00010001, false, true},  // not fully enabled: file only
      {0x80010005, 0x80000000, true, true},   // bit 0x4 shows every enabled message
      {0x80010001, 0x00020000, false, false}, // not enabled at all
  };
  for (const Case& c : cases) {
    Configure(c.debugLevel, true, 52428800, 0);
    std::remove(LogPath(0).c_str());
    std::string out = Console([&] { DebugPrint(c.level, "msg %d\n", 7); });
    EXPECT_EQ(out, c.console ? "msg 7\n" : "") << std::hex << c.debugLevel << " " << c.level;
    EXPECT_EQ(ReadFile(LogPath(0)), c.file ? "2026-01-04 09:00:00 msg 7\n" : "")
        << std::hex << c.debugLevel << " " << c.level;
  }
}

TEST_F(LogTest, ConsoleShowsDoublePercentAsOne) {
  EXPECT_EQ(Console([] { DebugPrint(1, "%u%%%%\t\r", 42u); }), "42%\t\r");
  EXPECT_EQ(Console([] { DebugPrint(1, "a%%%%%%%%b"); }), "a%%b");
}

TEST_F(LogTest, LinesCarryTheClockAndOptionallyTheThread) {
  qvl::sim::Pc::Get().Load({{"localTime", "2026-12-15 23:59:58"}, {"threadId", 0xBEEF}});
  Configure(0x80010009, true, 52428800, 0);
  DebugPrint(0x80000000, "first\n");
  qvl::sim::Pc::Get().Advance(2500);
  DebugPrint(0x80000000, "second\n");
  EXPECT_EQ(ReadFile(LogPath(0)),
            "2026-12-15 23:59:58 0x0000beef first\n"
            "2026-12-16 00:00:00 0x0000beef second\n");
}

TEST_F(LogTest, FullFileRotatesToTheNextIndex) {
  Configure(0x80010001, true, 30, 0x10004);
  WriteFile(LogPath(0), std::string(31, 'x'));
  DebugPrint(0x80000000, "next\n");
  EXPECT_EQ(ReadFile(LogPath(0)), std::string(31, 'x'));  // kept
  EXPECT_EQ(ReadFile(LogPath(1)), "2026-01-04 09:00:00 next\n");
  EXPECT_EQ(qvl::DebugLog().fileIndex, 1);
}

TEST_F(LogTest, RecyclingWhenFullDeletesThePreviousFile) {
  Configure(0x80010001, true, 30, 0x20002);
  qvl::DebugLog().fileIndex = 3;
  for (int i = 2; i <= 3; ++i) WriteFile(LogPath(i), std::string(40, 'x'));
  DebugPrint(0x80000000, "next\n");
  EXPECT_FALSE(FileExists(LogPath(2)));
  EXPECT_TRUE(FileExists(LogPath(3)));
  EXPECT_EQ(ReadFile(LogPath(4)), "2026-01-04 09:00:00 next\n");
}

TEST_F(LogTest, SingleFileStartsAnewOnlyWhenRecyclingMayDeleteIt) {
  Configure(0x80010001, true, 30, 0x20001);
  WriteFile(LogPath(0), std::string(40, 'x'));
  DebugPrint(0x80000000, "fresh\n");
  EXPECT_EQ(ReadFile(LogPath(0)), "2026-01-04 09:00:00 fresh\n");
  EXPECT_FALSE(FileExists(LogPath(1)));

  // Without recycling the full file is left alone and further lines dropped.
  Configure(0x80010001, true, 30, 0x1);
  WriteFile(LogPath(0), std::string(40, 'y'));
  DebugPrint(0x80000000, "dropped\n");
  EXPECT_EQ(ReadFile(LogPath(0)), std::string(40, 'y'));
  EXPECT_FALSE(FileExists(LogPath(1)));
}

TEST_F(LogTest, RecycleOptionsActInOrder) {
  auto make = [&] {
    for (int i = 0; i < 3; ++i) WriteFile(LogPath(i), "x");
    WriteFile(dir / "Other_0.txt", "keep");
  };
  make();
  Configure(0x80010001, false, 100, 0x7);  // bit 0x1 wins
  qvl::DebugLog().fileIndex = 2;
  qvl::RecycleLogFiles();
  EXPECT_TRUE(FileExists(LogPath(1)));
  EXPECT_FALSE(FileExists(LogPath(2)));

  make();
  Configure(0x80010001, false, 100, 0x6);  // then bit 0x2
  qvl::DebugLog().fileIndex = 2;
  qvl::RecycleLogFiles();
  EXPECT_FALSE(FileExists(LogPath(1)));
  EXPECT_TRUE(FileExists(LogPath(0)));

  make();
  Configure(0x80010001, false, 100, 0x4);  // every file of folder and prefix, by case-blind pattern
  WriteFile(dir / "TEST_LOG_9.TXT", "x");
  qvl::RecycleLogFiles();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(FileExists(LogPath(i)));
  EXPECT_FALSE(FileExists(dir / "TEST_LOG_9.TXT"));
  EXPECT_TRUE(FileExists(dir / "Other_0.txt"));
}

// Recycling every file deletes what the log itself would name, and nothing
// else: the prefix is taken literally, the index is a "%d" number, the end
// ".txt". A prefix with a wildcard deletes nothing; one with a folder in it
// deletes in that folder only.
TEST_F(LogTest, RecyclingDeletesOnlyTheLogsOwnFiles) {
  ::mkdir((dir / "sub").c_str(), 0755);
  const std::vector<std::string> logs = {"Test_Log_0.txt", "Test_Log_12.txt", "test_log_7.TXT"};
  const std::vector<std::string> others = {"Test_Log_.txt",     "Test_Log_01.txt", "Test_Log_notes.txt",
                                           "Test_Log_3.txt.bak", "Test_Log_-1.txt", "Test_Log_1x.txt"};
  struct Case {
    const wchar_t* prefix;
    const char* folder;  // where the log's own files are
    bool deletes;
  } cases[] = {{L"Test_Log_", "", true}, {L"*", "", false}, {L"Test_?og_", "", false}, {L"sub\\Test_Log_", "sub/", true}};
  for (const Case& c : cases) {
    for (const std::string& place : {std::string(), std::string("sub/")})
      for (const auto& names : {logs, others})
        for (const std::string& name : names) WriteFile(dir / (place + name), "x");
    Configure(0x80010001, false, 100, 0x4);
    qvl::DebugLog().prefix = c.prefix;
    qvl::RecycleLogFiles();
    for (const std::string& place : {std::string(), std::string("sub/")}) {
      for (const std::string& name : logs)
        EXPECT_EQ(FileExists(dir / (place + name)), !(c.deletes && place == c.folder)) << place << name;
      for (const std::string& name : others) EXPECT_TRUE(FileExists(dir / (place + name))) << place << name;
    }
  }
}

TEST_F(LogTest, UnusableLogFileLeavesTheConsoleAlone) {
  // The folder does not exist, and then the open itself fails.
  Configure(0x80010005, true, 100, 0);
  qvl::DebugLog().folder = qvl::sim::Pc::WindowsPath(dir / "missing/");
  EXPECT_EQ(Console([] { DebugPrint(0x80000000, "still shown\n"); }), "still shown\n");

  Configure(0x80010005, true, 100, 0);
  qvl::sim::Pc::Get().Load({{"faults", {{{"call", "CreateFile"}, {"error", 5}}, {{"call", "GetFileSize"}, {"error", 6}}}}});
  EXPECT_EQ(Console([] { DebugPrint(0x80000000, "a\n"); }), "a\n");  // open fails
  EXPECT_EQ(Console([] { DebugPrint(0x80000000, "b\n"); }), "b\n");  // size query fails: line dropped
  EXPECT_EQ(Console([] { DebugPrint(0x80000000, "c\n"); }), "c\n");
  EXPECT_EQ(ReadFile(LogPath(0)), "2026-01-04 09:00:00 c\n");
}

TEST_F(LogTest, LongMessagesAreCutNotOverrun) {
  Configure(0x80010001, true, 52428800, 0);
  const std::string big(3000, 'z');
  DebugPrint(0x80000000, "%s", big.c_str());
  const std::string line = ReadFile(LogPath(0));
  EXPECT_EQ(line.size(), 511u);
  EXPECT_EQ(line.substr(0, 20), "2026-01-04 09:00:00 ");
}

TEST_F(LogTest, DumpPrintsRowsOfSixteenAndAShortLastRow) {
  Configure(0x80010005, false, 100, 0);
  std::uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Console([&] { qvl::DebugDump(0x80000000, bytes, 20); }),
            "000: 00010203 04050607 08090a0b 0c0d0e0f\n"
            "010: 10111213 \n");
  EXPECT_EQ(Console([&] { qvl::DebugDump(0x80000000, bytes, 16); }), "000: 00010203 04050607 08090a0b 0c0d0e0f\n");
  EXPECT_EQ(Console([&] { qvl::DebugDump(0x80000000, bytes, 6); }), "000: 00010203 0405\n");
  EXPECT_EQ(Console([&] { qvl::DebugDump(0x80000000, bytes, 0); }), "");
  EXPECT_EQ(Console([&] { qvl::DebugDump(0x00020000, bytes, 20); }), "");
}

}  // namespace
}  // namespace qvltest
