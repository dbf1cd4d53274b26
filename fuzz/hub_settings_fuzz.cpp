// The hub tool settings loaded from a "QVHub.ini" in the current directory,
// then written back over a copy of the same file (the merging writer).
#include <unistd.h>

#include <cstdint>

#include "fuzz_files.h"
#include "settings/hub_ini_setting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvlfuzz::WriteInput("QVHub.ini", data, size);
  const std::string copy = qvlfuzz::WriteInput("copy.ini", data, size);
  // The settings are found relative to the current directory; the fuzzer's
  // own directory is given back before it saves anything.
  char home[4096];
  if (!getcwd(home, sizeof home) || chdir(qvlfuzz::ScratchDirectory().c_str()) != 0) return 0;
  qvl::HubIniSetting setting;
  setting.Load(L"./QVHub*.ini");
  setting.SaveAs(qvlfuzz::Wide(copy));
  if (chdir(home) != 0) __builtin_trap();
  return 0;
}
