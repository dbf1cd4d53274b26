// The simulation variant's entry point: the same program on the simulated PC
// named by QVL_MACHINE, its journal written where QVL_JOURNAL says.
#include "halvane/halvane.h"
#include "simpc/boot.h"

int main(int argc, char** argv) {
  qvl::sim::Boot();
  const std::vector<std::wstring> args = qvl::sim::WideArgs(argc, argv);
  std::vector<const wchar_t*> wargv;
  for (const auto& a : args) wargv.push_back(a.c_str());
  return qvl::sim::ExitStatus(halvane::Run(argc, wargv.data()));
}
