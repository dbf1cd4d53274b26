// The native Linux program: the same command line, standard output and exit
// status (its low 8 bits) as on Windows, on the hubs that sysfs and usbfs show.
#include "halvane/halvane.h"
#include "halvane/messages.h"
#include "start/start.h"
#include "native/hublib/backend.h"

int main(int argc, char** argv) {
  return qvl::start::Main(argc, argv, [](int argc, const wchar_t* const* argv, std::vector<std::string>& tell) -> std::uint32_t {
    halvane::SetProgramName("halvane");
    const std::wstring option = argc == 2 ? argv[1] : L"";
    // Nothing of the system is read, let alone changed, for what Linux has not.
    if (option == L"-ds" || option == L"-es") {
      halvane::Tell(halvane::kNoSelectiveSuspendOnLinux);
      return halvane::kExitNotSupportedHere;
    }
    std::vector<qvl::native::SysfsProblem> problems;
    std::vector<qvl::native::LeftOut> leftOut;
    qvl::native::HubPc& pc = qvl::native::HubPc::Start(qvl::native::RealOs(), problems, leftOut);
    // What of the USB tree could not be read concerns the commands that
    // look at it, not the list of commands or a wrong command line.
    if (option == L"-v" || option == L"-log") {
      for (const qvl::native::SysfsProblem& p : problems) halvane::Tell(halvane::SysfsProblem(p));
      for (const qvl::native::LeftOut& gone : leftOut) halvane::Tell(halvane::LeftOut(gone));
      if (std::uint32_t attributes = 0; pc.GetFileAttributes(L"./TargerFirmware.ini", attributes) == 0)
        halvane::Tell(halvane::kNoFirmwareSwitchOnLinux);
    }
    halvane::SetToldElsewhere([&pc](const std::string& id) { return pc.Descriptors().Tells(id); });
    halvane::SetAccessDenied([&pc] { return pc.Descriptors().MakersDenied(); });
    const std::uint32_t code = halvane::Run(argc, argv);
    tell = halvane::UsbfsProblems(pc.Descriptors().Problems());
    return code;
  });
}
