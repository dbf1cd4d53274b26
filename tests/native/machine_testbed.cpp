// machine_testbed: runs a program on a machine file's PC as Linux would show
// it (a umockdev testbed whose devices answer through the simulated PC).
//
//   machine_testbed [--deny-write NAME]... [--remove-node NAME]... [--count-ioctls FILE] [--fail-ioctl N:ERRNO]
//                   [--count-by-device FILE] MACHINE -- PROGRAM [ARG...]
//   machine_testbed --record MACHINE
//
// The program's standard output, standard error and exit status are its own.
// --deny-write takes write access to that device's usbfs node away (sysfs
// name, "1-3"); --remove-node takes that device's usbfs node out of /dev
// (which opens the host's own path instead: a host without /dev/bus/usb has
// none); --record prints the testbed's umockdev record. For the fault
// sweep, --count-ioctls writes into FILE how many device requests (ioctls on
// the usbfs and hidraw nodes) the program made, and --fail-ioctl makes the
// Nth of them (from 1, over all nodes in arrival order) fail with ERRNO (its
// name, "EPIPE"). --count-by-device writes the requests by device, a line
// "NAME COUNT" for each that had any: a USB device by its sysfs name ("1-2"),
// a hidraw node by its own ("hidraw0"). A machine that Linux cannot show is refused,
// with why, with status 125.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "native/linux_pc.h"
#include "native/testbed.h"

namespace {

constexpr int kRefused = 125;

int Usage() {
  std::fprintf(stderr,
               "usage: machine_testbed [--deny-write NAME]... [--remove-node NAME]... [--count-ioctls FILE] "
               "[--fail-ioctl N:ERRNO] [--count-by-device FILE] MACHINE -- PROGRAM [ARG...]\n"
               "       machine_testbed --record MACHINE\n");
  return kRefused;
}

// "N:ERRNO": N from 1, ERRNO an errno name ("EPIPE"); false when it is not.
bool ParseFailure(const char* text, unsigned& nth, int& error) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (end == text || *end != ':' || n == 0 || n > 1000000) return false;
  for (int e = 1; e < 4096; ++e)
    if (const char* name = strerrorname_np(e); name && std::strcmp(name, end + 1) == 0) {
      nth = static_cast<unsigned>(n), error = e;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> denied, removed;
  std::string countFile, byDeviceFile;
  unsigned failNth = 0;
  int failError = 0;
  bool record = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strcmp(argv[at], "--record") == 0) record = true;
    else if (std::strcmp(argv[at], "--deny-write") == 0 && at + 1 < argc) denied.push_back(argv[++at]);
    else if (std::strcmp(argv[at], "--remove-node") == 0 && at + 1 < argc) removed.push_back(argv[++at]);
    else if (std::strcmp(argv[at], "--count-ioctls") == 0 && at + 1 < argc) countFile = argv[++at];
    else if (std::strcmp(argv[at], "--count-by-device") == 0 && at + 1 < argc) byDeviceFile = argv[++at];
    else if (std::strcmp(argv[at], "--fail-ioctl") == 0 && at + 1 < argc) {
      if (!ParseFailure(argv[++at], failNth, failError)) return Usage();
    } else return Usage();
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
    std::map<std::string, std::string> names;  // node -> what --count-by-device calls it
    for (const auto& [node, u] : pc.usb) names[node] = u.name;
    for (const auto& [node, h] : pc.hid) names[node] = node.substr(node.rfind('/') + 1);
    qvltest::Testbed testbed(std::move(pc));
    if (!denied.empty()) testbed.DenyWrite(denied);
    testbed.RemoveNodes(removed);
    testbed.FailRequest(failNth, failError);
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
    if (!countFile.empty()) std::ofstream(countFile) << testbed.Requests() << "\n";
    if (!byDeviceFile.empty()) {
      std::ofstream out(byDeviceFile);
      for (const auto& [node, count] : testbed.RequestsByNode()) out << names[node] << " " << count << "\n";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "machine_testbed: %s\n", e.what());
    return kRefused;
  }
}
