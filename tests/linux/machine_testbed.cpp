// machine_testbed: runs a program on a machine file's PC as Linux would show
// it (a umockdev testbed whose devices answer through the simulated PC).
//
//   machine_testbed [--deny-write NAME]... MACHINE -- PROGRAM [ARG...]
//   machine_testbed --record MACHINE
//
// The program's standard output, standard error and exit status are its own.
// --deny-write takes write access to that device's usbfs node away (sysfs
// name, "1-3"); --record prints the testbed's umockdev record. A machine that
// Linux cannot show is refused, with why, with status 125.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "linux/linux_pc.h"
#include "linux/testbed.h"

namespace {

constexpr int kRefused = 125;

int Usage() {
  std::fprintf(stderr,
               "usage: machine_testbed [--deny-write NAME]... MACHINE -- PROGRAM [ARG...]\n"
               "       machine_testbed --record MACHINE\n");
  return kRefused;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> denied;
  bool record = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strcmp(argv[at], "--record") == 0) record = true;
    else if (std::strcmp(argv[at], "--deny-write") == 0 && at + 1 < argc) denied.push_back(argv[++at]);
    else return Usage();
  }
  if (at >= argc) return Usage();
  const std::string machineFile = argv[at++];
  const bool hasProgram = at + 1 < argc && std::strcmp(argv[at], "--") == 0;
  if (record == hasProgram) return Usage();

  std::ifstream in(machineFile);
  std::stringstream text;
  text << in.rdbuf();
  qvltest::json machine;
  try {
    machine = qvltest::json::parse(text.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "machine_testbed: %s: %s\n", machineFile.c_str(), in ? e.what() : "cannot be read");
    return kRefused;
  }
  qvltest::LinuxPc pc;
  std::string why;
  if (!qvltest::DescribeAsLinux(machine, pc, why)) {
    std::fprintf(stderr, "machine_testbed: %s: Linux cannot show it: %s\n", machineFile.c_str(), why.c_str());
    return kRefused;
  }
  if (record) {
    std::fputs(pc.record.c_str(), stdout);
    return 0;
  }
  try {
    qvltest::Testbed testbed(std::move(pc));
    if (!denied.empty()) testbed.DenyWrite(denied);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // umockdev set UMOCKDEV_DIR; its preload library makes the program see it.
      setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
      execvp(argv[at + 1], argv + at + 1);
      std::fprintf(stderr, "machine_testbed: %s: %s\n", argv[at + 1], std::strerror(errno));
      _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "machine_testbed: %s\n", e.what());
    return kRefused;
  }
}
