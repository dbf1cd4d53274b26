// The simulation variant's entry point: the inventory of the simulated PC
// named by QVL_MACHINE, its journal written where QVL_JOURNAL says.
#include "inventory/inventory.h"
#include "simpc/boot.h"
#include "simpc/seams/brenmoor_hid.h"

int main(int argc, char** argv) {
  qvl::sim::Boot();
  const std::vector<std::wstring> args = qvl::sim::WideArgs(argc, argv);
  std::vector<const wchar_t*> wargv;
  for (const auto& a : args) wargv.push_back(a.c_str());
  qvl::sim::BrenmoorHid hid;
  return qvl::sim::ExitStatus(inventory::Run(argc, wargv.data(), hid, inventory::Platform{}));
}
