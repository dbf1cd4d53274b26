// The native Linux program: the snapshot of this PC, as the hub library and
// Brenmoor see it through the native backends (sysfs and usbfs, hidraw), into
// a machine file that the simulated PC replays.
#include "brenmoor/brenmoor.h"
#include "native/brenmoor/backend.h"
#include "start/start.h"
#include "native/hublib/backend.h"
#include "snapshot/messages.h"
#include "snapshot/snapshot.h"

int main(int argc, char** argv) {
  return qvl::start::Main(argc, argv, [](int argc, const wchar_t* const* argv, std::vector<std::string>& tell) {
    std::vector<qvl::native::SysfsProblem> problems;
    std::vector<qvl::native::LeftOut> leftOut;
    qvl::native::HubPc& pc = qvl::native::HubPc::Start(qvl::native::RealOs(), problems, leftOut);
    std::vector<brenmoor::hidraw::DockProblem> dockProblems;
    brenmoor::hidraw::HidPc hid(brenmoor::hidraw::DescribeHidraw(dockProblems, brenmoor::IsDock));
    const std::uint32_t code = snapshot::Run(argc, argv, hid);
    for (const qvl::native::SysfsProblem& p : problems) tell.push_back(snapshot::SysfsProblem(p));
    for (const brenmoor::hidraw::DockProblem& p : dockProblems) tell.push_back(snapshot::DockProblem(p));
    for (const qvl::native::LeftOut& gone : leftOut) tell.push_back(snapshot::LeftOut(gone));
    for (const std::string& line : snapshot::UsbfsProblems(pc.Descriptors().Problems())) tell.push_back(line);
    return code;
  });
}
