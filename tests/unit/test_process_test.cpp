// The tests' own process runner: a program is done when it ends, whatever it
// started that still holds its output (Wine's server and services do).
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"

namespace {

// Running, not a zombie: a container's first process may never reap it.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

TEST(TestProcess, EndsWithTheChildNotWithWhatTheChildStarted) {
  // The background sleep keeps both pipes open for 30 s; the child's own
  // last words are still read.
  const qvltest::ProcessResult r = qvltest::RunProcess(
      {"/bin/sh", "-c", "sleep 30 & echo $!; printf last >&2; printf ' words' >&2; exit 3"}, "");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "last words");
  const pid_t sleeper = static_cast<pid_t>(std::atoi(r.out.c_str()));
  ASSERT_GT(sleeper, 0) << r.out;
  // Had the runner waited for the pipes to close, the sleep would be over.
  EXPECT_TRUE(Running(sleeper)) << "the runner waited for the background process";
  kill(sleeper, SIGKILL);
}

TEST(TestProcess, TimeOutEndsTheChildWithSigalrm) {
  const qvltest::ProcessResult r = qvltest::RunProcess({"/bin/sh", "-c", "echo started; exec sleep 30"}, "", {}, 1);
  EXPECT_EQ(r.signal, SIGALRM);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "started\n");
}

}  // namespace
