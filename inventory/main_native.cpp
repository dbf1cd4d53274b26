// The native Linux program: the inventory of this PC, as the hub library and
// Brenmoor see it through the native backends (sysfs and usbfs, hidraw).
#include <sys/utsname.h>

#include "brenmoor/brenmoor.h"
#include "brenmoor/messages.h"
#include "inventory/inventory.h"
#include "inventory/messages.h"
#include "native/brenmoor/backend.h"
#include "native/hublib/backend.h"
#include "start/start.h"
#include "winmodel/errno_map.h"

int main(int argc, char** argv) {
  return qvl::start::Main(argc, argv, [](int argc, const wchar_t* const* argv, std::vector<std::string>&) {
    std::vector<qvl::native::SysfsProblem> sysfs;
    std::vector<qvl::native::LeftOut> leftOut;
    qvl::native::HubPc& pc = qvl::native::HubPc::Start(qvl::native::RealOs(), sysfs, leftOut);
    std::vector<brenmoor::hidraw::DockProblem> dockProblems;
    brenmoor::hidraw::Description docks = brenmoor::hidraw::DescribeHidraw(dockProblems, brenmoor::IsDock);
    const std::map<std::string, std::string> usbDevices = docks.usbDevices;
    brenmoor::hidraw::HidPc hid(std::move(docks));
    inventory::Platform platform;
    platform.os = "Linux";
    if (utsname u{}; ::uname(&u) == 0) platform.osVersion = u.release;
    platform.sysfsName = [&pc](const std::string& id) { return pc.Descriptors().NameOf(id); };
    platform.dockLocation = [&usbDevices](const std::string& path) {
      const auto it = usbDevices.find(path);
      return it == usbDevices.end() ? std::string() : it->second;
    };
    platform.problems = [&] {
      using inventory::Problem;
      std::vector<Problem> out;
      for (const qvl::native::SysfsProblem& p : sysfs)
        out.push_back({p.error ? std::optional<std::uint32_t>(qvl::wm::WindowsErrorOf(p.error)) : std::nullopt, "usb",
                       p.path, inventory::SysfsProblem(p)});
      for (const qvl::native::LeftOut& d : leftOut) out.push_back({std::nullopt, "hub", d.name, inventory::LeftOut(d)});
      for (const brenmoor::hidraw::DockProblem& p : dockProblems)
        out.push_back({std::nullopt, "dock", "", brenmoor::DockProblem(p)});
      const qvl::native::UsbfsProblems usbfs = pc.Descriptors().Problems();
      for (const qvl::native::UsbfsProblem& p : usbfs.makers)
        out.push_back({p.error ? std::optional<std::uint32_t>(qvl::wm::WindowsErrorOf(p.error)) : std::nullopt, "hub",
                       p.device.name, inventory::UsbfsProblem(p)});
      if (usbfs.MakersDenied())
        out.push_back({qvl::win::kErrorAccessDenied, "access", "", inventory::MakersDenied(usbfs.access)});
      if (usbfs.missingNodes) out.push_back({std::nullopt, "usb", "", inventory::MissingNodes(usbfs.missingNodes)});
      return out;
    };
    return inventory::Run(argc, argv, hid, platform);
  });
}
