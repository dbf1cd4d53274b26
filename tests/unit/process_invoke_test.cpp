// Starting a program and waiting for it, on the simulated PC's virtual clock.
#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "power/process_invoke.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

using nlohmann::json;
using qvl::sim::Pc;

class ProcessInvokeTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    Configure(0x80010005, false, 52428800, 0x10004);  // errors and trace on the console too
  }
};

// Builds a machine whose shell knows one program. The path must equal the one the tests put into
// info.file; a machine without it answers error 2.
json Slow(json behaviour) { return {{"shell", {{"programs", {{"C:\\tools\\slow.exe", behaviour}}}}}}; }

TEST_F(ProcessInvokeTest, StatusesResultsAndMessages) {
  struct Case {
    const char* what;
    json machine;
    std::int32_t timeout;
    std::uint32_t status, result;
    const char* out;
    std::uint64_t clock;  // where the virtual clock ends
  };
  // Preset into info.result before each run; rows that expect it back prove that result was not
  // written, which happens even with status 0 when no process was started or its exit code could
  // not be read.
  const std::uint32_t kUntouched = 0xABCD;
  // Each full second waited prints one dot: a run of 2500 ms gives two dots and ends inside the
  // third wait. With timeout 0 or below the exit code is read at once and is 259, which is
  // STILL_ACTIVE. Windows errors are printed in decimal but the instance value and the unexpected
  // wait result in hex, so 31 appears as 1F.
  const Case cases[] = {
      {"ends within the timeout", Slow({{"runMs", 2500}, {"exitCode", 7}}), 5, 0, 7, "..", 2500},
      {"the full 32-bit exit code", Slow({{"exitCode", "0xE0000100"}}), 5, 0, 0xE0000100, "", 0},
      {"timeout 0 reads the exit code at once", Slow({{"runMs", 1000}, {"exitCode", 7}}), 0, 0, 259, "", 0},
      {"a negative timeout does not wait either", Slow({{"runMs", 1000}}), -3, 0, 259, "", 0},
      {"outlives its timeout", Slow({{"runMs", 60000}}), 2, 0xE0000012, kUntouched, "..Wait process timeout!\n",
       2000},
      {"no such program", json::object(), 5, 0xE0010100, 2, "ShellExecuteEx ERROR!2\n", 0},
      {"the shell refuses", {{"faults", {{{"call", "ShellExecuteEx"}, {"error", 5}}}}}, 5, 0xE0010100, 5,
       "ShellExecuteEx ERROR!5\n", 0},
      {"an instance value of 32 or less", Slow({{"instance", 31}}), 5, 0xE0010101, 31,
       "ShellExecuteEx create ERROR!1F\n", 0},
      {"no new process", Slow({{"process", false}}), 5, 0, kUntouched,
       "ShellExecuteEx no new process is launched.\n", 0},
      {"the wait fails", {{"shell", Slow(json::object())["shell"]}, {"faults", {{{"call", "MsgWaitForMultipleObjects"}, {"error", 6}}}}},
       5, 0xE000000F, 6, "Wait process failed!6\n", 0},
      {"the wait returns something else", Slow({{"runMs", 1500}, {"waitResult", 0x80}}), 5, 0xE0010104, 0x80,
       ".Wait process error!80\n", 1500},
      {"the exit code cannot be read", {{"shell", Slow({{"exitCode", 7}})["shell"]},
                                        {"faults", {{{"call", "GetExitCodeProcess"}, {"error", 6}}}}},
       5, 0, kUntouched, "", 0},
  };
  for (const Case& c : cases) {
    Pc::Get().Load(c.machine);
    qvl::ProcessInvokeInfo info;
    info.file = L"C:\\tools\\slow.exe";
    info.parameters = L"a b";
    info.result = kUntouched;
    info.timeout = c.timeout;
    testing::internal::CaptureStdout();
    const std::uint32_t status = qvl::ProcessInvoke().Execute(info);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(info.result, c.result) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(Pc::Get().NowMs(), c.clock) << c.what;
    EXPECT_EQ(Pc::Get().OpenHandles(), 0u) << c.what << ": the process handle is closed on every road";
  }
}

TEST_F(ProcessInvokeTest, WakeMaskIsTheOneThisWindowsKnows) {
  struct Case {
    const char* windows;
    std::uint32_t mask;
  };
  // 0x1CFF is 0x04FF plus the two bits 0x1800, and 0x04FF is 0x00FF plus 0x0400, so each older
  // group gets a mask with fewer bits.
  const Case cases[] = {{"10", 0x1CFF}, {"8", 0x1CFF}, {"7", 0x04FF}, {"vista", 0x04FF}, {"xp", 0x04FF}, {"2000", 0x00FF}};
  for (const Case& c : cases) {
    // The program runs 1500 ms so that Execute has to wait and the journal holds msg-wait events
    // to compare.
    json machine = Slow({{"runMs", 1500}, {"exitCode", 3}});
    machine["windows"] = c.windows;
    Pc::Get().Load(machine);
    qvl::ProcessInvokeInfo info;
    info.file = L"C:\\tools\\slow.exe";
    info.timeout = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvl::ProcessInvoke().Execute(info), 0u) << c.windows;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.result, 3u) << c.windows;
    for (const auto& e : Pc::Get().Journal()) {
      if (e["ev"] == "msg-wait") {
        EXPECT_EQ(e["mask"], c.mask) << c.windows;
      }
    }
  }
  // Windows 7 refuses the touch and pointer bits it does not know.
  Pc::Get().Load({{"windows", "7"}});
  qvl::plat::Handle none = 0;
  std::uint32_t error = 0;
  // Calls the simulated API directly: 0xFFFFFFFF is WAIT_FAILED and 87 is ERROR_INVALID_PARAMETER.
  EXPECT_EQ(Pc::Get().MsgWaitForMultipleObjects(1, &none, false, 1000, 0x1CFF, error), 0xFFFFFFFFu);
  EXPECT_EQ(error, 87u);
}

TEST_F(ProcessInvokeTest, StartsHiddenWithTheRecordsTexts) {
  Pc::Get().Load(Slow(json::object()));
  qvl::ProcessInvokeInfo info;
  info.file = L"C:\\tools\\slow.exe";
  info.parameters = L"/x \"two words\"";
  info.directory = L"C:\\work";
  info.timeout = 1;
  EXPECT_EQ(qvl::ProcessInvoke().Execute(info), 0u);
  // The whole event is compared, so an extra or missing field fails too. The command line is the
  // quoted image followed by the parameters unchanged, inner quotes included, and show 0 is
  // SW_HIDE.
  EXPECT_EQ(Pc::Get().Journal()[0], (json{{"t", 0},
                                          {"ev", "process-start"},
                                          {"image", "C:\\tools\\slow.exe"},
                                          {"commandLine", "\"C:\\tools\\slow.exe\" /x \"two words\""},
                                          {"directory", "C:\\work"},
                                          {"show", 0}}));
}

TEST_F(ProcessInvokeTest, WaitsEndedByAMessageAreNotCounted) {
  // Messages at 0.5 s and 0.7 s end two waits early, another at 2.5 s a third;
  // only the three full seconds without a message count.
  json machine = Slow({{"runMs", 60000}});
  // Times are absolute on the virtual clock, in milliseconds, not distances between messages.
  machine["shell"]["messages"] = {500, 700, 2500};
  Pc::Get().Load(machine);
  qvl::ProcessInvokeInfo info;
  info.file = L"C:\\tools\\slow.exe";
  info.timeout = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvl::ProcessInvoke().Execute(info), 0xE0000012u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "...Wait process timeout!\n");
  std::vector<std::pair<std::uint64_t, std::uint32_t>> waits;  // (waited, result)
  int dispatched = 0;
  for (const auto& e : Pc::Get().Journal()) {
    if (e["ev"] == "msg-wait") waits.emplace_back(e["waited"], e["result"]);
    if (e["ev"] == "message-dispatch") ++dispatched;
  }
  // The waits run 0 to 500, 500 to 700, 700 to 1700, 1700 to 2500, 2500 to 3500 and 3500 to 4500.
  // Result 1 is the index after the single handle and means a message; 0x102 is WAIT_TIMEOUT, the
  // outcome that counts towards the timeout. After a message a full second is waited again, not
  // the rest of the interrupted one.
  EXPECT_EQ(waits, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                       {500, 1}, {200, 1}, {1000, 0x102}, {800, 1}, {1000, 0x102}, {1000, 0x102}}));
  EXPECT_EQ(dispatched, 3);
  // Three counted seconds plus 1500 ms of interrupted waits, so the whole wait can last longer
  // than the timeout.
  EXPECT_EQ(Pc::Get().NowMs(), 4500u);
}

}  // namespace
}  // namespace qvltest
