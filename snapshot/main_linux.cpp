// The native Linux program: the snapshot of this PC, as the hub library and
// Brenmoor see it through the Linux backends (sysfs and usbfs, hidraw), into
// a machine file that the simulated PC replays.
#include <cstdio>

#include "brenmoor/linux/hidraw.h"
#include "platform/linux/usbfs_source.h"
#include "simpc/boot.h"
#include "simpc/live.h"
#include "simpc/pc.h"
#include "simpc/seams/brenmoor_hid.h"
#include "snapshot/snapshot.h"

int main(int argc, char** argv) {
  qvl::lnx::Os& os = qvl::lnx::RealOs();
  std::vector<std::string> problems;
  std::map<std::string, qvl::lnx::UsbfsNode> nodes;
  const nlohmann::json devices = qvl::lnx::DescribeUsbTree(qvl::lnx::ReadUsbDevices(os, problems), nodes);
  brenmoor::hidraw::Description hid = brenmoor::hidraw::DescribeHidraw(problems);
  qvl::sim::BootLive({{"devices", devices}, {"hid", std::move(hid.hid)}});
  qvl::lnx::UsbfsDescriptors descriptors(os, std::move(nodes));
  brenmoor::hidraw::HidrawFeatures features(std::move(hid.nodes));
  qvl::sim::Pc& pc = qvl::sim::Pc::Get();
  pc.Hubs().SetDescriptorSource(&descriptors);
  pc.Hid().SetFeatureSource(&features);

  const std::vector<std::wstring> args = qvl::sim::WideArgs(argc, argv);
  std::vector<const wchar_t*> wargv;
  for (const auto& a : args) wargv.push_back(a.c_str());
  qvl::sim::BrenmoorHid brenmoorHid;
  const std::uint32_t code = snapshot::Run(argc, wargv.data(), brenmoorHid);
  pc.Hubs().SetDescriptorSource(nullptr);
  pc.Hid().SetFeatureSource(nullptr);
  std::fflush(stdout);
  for (const std::string& p : problems) std::fprintf(stderr, "qvsnapshot: %s\n", p.c_str());
  descriptors.Tell(stderr, "qvsnapshot", true);
  return qvl::sim::ExitStatus(code);
}
