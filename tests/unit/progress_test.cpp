/*
 * Checks how progress and debug messages look on the console and what an installed callback
 * receives in their place. The tests drive CallbackProgress and CallbackDebug directly and compare
 * the captured output exactly, tabs and carriage returns included. An object remembers its last
 * percentage and stays silent when it repeats, so the order of calls on one object matters.
 */
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "diag/callback_debug.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

std::string Console(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

using ProgressTest = LogTest;

TEST_F(ProgressTest, SinglePhasePrintsEachNewPercentOnce) {
  qvl::CallbackProgress p(0);
  // Percentages are cut to whole numbers, 200 / 3 to 66. The repeated call is silent, and the line
  // feed comes only with 100.
  EXPECT_EQ(Console([&] {
              p.Progress(1, 3, "flash", 0);
              p.Progress(1, 3, "flash", 0);
              p.Progress(2, 3, "flash", 0);
              p.Progress(3, 3, "flash", 0);
            }),
            "flash----1/3(33%).\t\t\t\rflash----2/3(66%).\t\t\t\rflash----3/3(100%).\t\t\t\r\n");
}

TEST_F(ProgressTest, PhaseTableFromDisplayPhase) {
  struct Case {
    std::uint32_t bits;
    int phase;
    std::uint32_t done;
    const char* shown;
  };
  const Case cases[] = {
      {0xF, 2, 50, "37%\t\t\t\r"},   // 25 + 25 * 50 / 100
      {0xF, 4, 100, "100%\t\t\t\r\n"},
      {0xF, 5, 50, ""},              // share 0: not reported
      {0x7, 3, 100, "100%\t\t\t\r\n"},  // shares 33, 33, 34
      {0x7, 2, 0, "33%\t\t\t\r"},
      {0x5, 3, 50, "75%\t\t\t\r"},   // phases 1 and 3: starts 0 and 50
  };
  for (const Case& c : cases) {
    // A new object for each case, so that no percentage remembered from the last one can silence
    // the output.
    qvl::CallbackProgress p(c.bits);
    EXPECT_EQ(Console([&] { p.Progress(c.done, 100, "x", c.phase); }), c.shown) << c.bits << " " << c.phase;
  }
}

TEST_F(ProgressTest, PhaseTableSharesMayNotExceedTheTotal) {
  qvl::CallbackProgress p(0);
  qvl::PhaseTable t;
  t.multiPhase = 1;
  t.total = 100;
  t.share[1] = 60;
  t.share[2] = 41;
  // 60 + 41 is 101, so the table is refused and the single-phase display stays. With 40 the table
  // is taken, and half of phase 2 shows 60 + 40 * 1 / 2 = 80.
  EXPECT_FALSE(p.SetPhaseTable(t));
  EXPECT_EQ(Console([&] { p.Progress(1, 2, "n", 1); }), "n----1/2(50%).\t\t\t\r");  // unchanged
  t.share[2] = 40;
  t.start[2] = 60;
  EXPECT_TRUE(p.SetPhaseTable(t));
  EXPECT_EQ(Console([&] { p.Progress(1, 2, "n", 2); }), "80%\t\t\t\r");
}

TEST_F(ProgressTest, DoneTimesHundredWrapsIn32Bits) {
  qvl::CallbackProgress p(0);
  // 42949673 * 100 wraps to 4 (mod 2^32): 4 / 100000000 = 0, equal to last: silent.
  EXPECT_EQ(Console([&] { p.Progress(42949673, 100000000, "w", 0); }), "");
}

std::vector<std::pair<std::uint32_t, std::string>> g_calls;
// Kind 5 delivers a pointer to a 32-bit percentage, the other kinds used here a C string, so data
// must be read according to kind.
void Record(std::uint32_t context, std::uint32_t kind, const void* data) {
  EXPECT_EQ(context, 77u);
  g_calls.emplace_back(kind, kind == 5 ? std::to_string(*static_cast<const std::uint32_t*>(data))
                                       : std::string(static_cast<const char*>(data)));
}

TEST_F(ProgressTest, InstalledCallbackTakesPercentagesAndMessages) {
  g_calls.clear();
  qvl::CallbackDebug d(0);
  qvl::ProgressCallback cb;
  cb.context = 77;
  cb.function = &Record;
  d.SetCallback(&cb);
  EXPECT_EQ(Console([&] {
              d.Progress(1, 4, "x", 0);
              d.Print(0x80000000, "%s failed", "step");
              d.Print(0x40000000, "skip");
              d.Print(0x20000, "detail");
              d.Print(0x10000, "trace");
            }),
            "");
  const std::vector<std::pair<std::uint32_t, std::string>> want = {
      {5, "25"}, {3, "step failed"}, {1, "skip"}, {2, "detail"}, {0, "trace"}};
  EXPECT_EQ(g_calls, want);

  // A record without a context is not installed.
  cb.context = 0;
  // This call also ends the earlier callback: progress goes to the console again and g_calls stays
  // empty.
  d.SetCallback(&cb);
  g_calls.clear();
  EXPECT_EQ(Console([&] { d.Progress(2, 4, "x", 0); }), "x----2/4(50%).\t\t\t\r");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ProgressTest, DebugSinkAddsALineFeed) {
  Configure(0x80010005, false, 100, 0);
  qvl::CallbackDebug d(0);
  EXPECT_EQ(Console([&] { d.Print(0x80000000, "%s AcquireDevice:%u", "m", 3u); }), "m AcquireDevice:3\n");
  const std::string big(400, 'q');
  // The text is cut to 255 characters, and the line feed is added after the cut.
  EXPECT_EQ(Console([&] { d.Print(0x80000000, "%s", big.c_str()); }), std::string(255, 'q') + "\n");
}

}  // namespace
}  // namespace qvltest
