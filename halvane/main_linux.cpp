// The native Linux program: the same command line, standard output and exit
// status (its low 8 bits) as on Windows, on the hubs that sysfs and usbfs show.
#include <cstdio>

#include "halvane/halvane.h"
#include "halvane/messages.h"
#include "platform/linux/usbfs_source.h"
#include "simpc/boot.h"
#include "simpc/live.h"
#include "simpc/pc.h"

int main(int argc, char** argv) {
  const std::vector<std::wstring> args = qvl::sim::WideArgs(argc, argv);
  // Nothing of the system is read, let alone changed, for what Linux has not.
  if (argc == 2 && (args[1] == L"-ds" || args[1] == L"-es")) {
    halvane::Tell(halvane::kNoSelectiveSuspendOnLinux);
    return static_cast<int>(halvane::kExitNotSupportedHere);
  }
  qvl::lnx::Os& os = qvl::lnx::RealOs();
  std::vector<std::string> problems;
  std::map<std::string, qvl::lnx::UsbfsNode> nodes;
  const nlohmann::json devices = qvl::lnx::DescribeUsbTree(qvl::lnx::ReadUsbDevices(os, problems), nodes);
  qvl::sim::BootLive({{"devices", devices}});
  qvl::lnx::UsbfsDescriptors descriptors(os, std::move(nodes));
  qvl::sim::Pc& pc = qvl::sim::Pc::Get();
  pc.Hubs().SetDescriptorSource(&descriptors);
  for (const std::string& p : problems) halvane::Tell("halvane: " + p);
  if (std::uint32_t attributes = 0; argc == 2 && (args[1] == L"-v" || args[1] == L"-log") &&
                                    pc.GetFileAttributes(L"./TargerFirmware.ini", attributes) == 0)
    halvane::Tell(halvane::kNoFirmwareSwitchOnLinux);

  std::vector<const wchar_t*> wargv;
  for (const auto& a : args) wargv.push_back(a.c_str());
  const std::uint32_t code = halvane::Run(argc, wargv.data());
  std::fflush(stdout);
  descriptors.Tell(stderr, "halvane", false);
  pc.Hubs().SetDescriptorSource(nullptr);
  return qvl::sim::ExitStatus(code);
}
