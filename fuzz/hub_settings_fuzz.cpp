// The hub tool settings loaded from a "QVHub.ini" in the current directory,
// then written back over a copy of the same file (the merging writer).
#include <unistd.h>

#include <cstdint>

#include "fuzz_files.h"
#include "settings/hub_ini_setting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool inScratch = chdir(qvlfuzz::ScratchDirectory().c_str()) == 0;
  if (!inScratch) return 0;
  qvlfuzz::WriteInput("QVHub.ini", data, size);
  const std::string copy = qvlfuzz::WriteInput("copy.ini", data, size);
  qvl::HubIniSetting setting;
  setting.Load(L"./QVHub*.ini");
  setting.SaveAs(qvlfuzz::Wide(copy));
  return 0;
}
