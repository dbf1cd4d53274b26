// The native Linux program: Brenmoor on this PC's hidraw devices. The PC is
// described as a machine and served by the simulated PC, which answers as
// Windows does; the dock answers its feature report itself. What kept the dock
// from being read goes to standard error after Brenmoor's one text.
// Arguments change nothing.
#include <cstdio>

#include "brenmoor/brenmoor.h"
#include "brenmoor/linux/hidraw.h"
#include "simpc/boot.h"
#include "simpc/live.h"
#include "simpc/pc.h"
#include "simpc/seams/brenmoor_hid.h"

int main() {
  std::vector<std::string> problems;
  brenmoor::hidraw::Description pc = brenmoor::hidraw::DescribeHidraw(problems);
  qvl::sim::BootLive({{"hid", std::move(pc.hid)}});
  brenmoor::hidraw::HidrawFeatures features(std::move(pc.nodes));
  qvl::sim::HidModel& hidModel = qvl::sim::Pc::Get().Hid();
  hidModel.SetFeatureSource(&features);
  qvl::sim::BrenmoorHid hid;
  const int code = brenmoor::Run(hid);
  hidModel.SetFeatureSource(nullptr);
  std::fflush(stdout);
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  return qvl::sim::ExitStatus(static_cast<std::uint32_t>(code));
}
