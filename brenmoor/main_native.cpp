// The native Linux program: Brenmoor on this PC's hidraw devices, served by
// the Windows model as Windows serves them; the dock answers its feature
// report itself. What kept the dock from being read goes to standard error
// after Brenmoor's one text. Arguments change nothing.
#include "brenmoor/brenmoor.h"
#include "brenmoor/messages.h"
#include "native/brenmoor/backend.h"
#include "start/start.h"

int main(int argc, char** argv) {
  return qvl::start::Main(argc, argv, [](int, const wchar_t* const*, std::vector<std::string>& tell) {
    std::vector<brenmoor::hidraw::DockProblem> problems;
    brenmoor::hidraw::HidPc hid(brenmoor::hidraw::DescribeHidraw(problems, brenmoor::IsDock));
    const int code = brenmoor::Run(hid);
    for (const brenmoor::hidraw::DockProblem& p : problems) tell.push_back(brenmoor::DockProblem(p));
    return static_cast<std::uint32_t>(code);
  });
}
