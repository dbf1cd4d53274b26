// The flash table loaded from a flash file (or, with the first byte odd, a
// settings file's fallback sections), and single entries parsed directly.
#include <cstdint>
#include <string>

#include "access/isp.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qvl::CISP* isp = new qvl::CISP;
  const std::string path = qvlfuzz::WriteInput("QVFlash.fl", data, size);
  isp->m_strFlashPath = qvlfuzz::Wide(path);
  isp->m_bFlashFileFound = size > 0 && (data[0] & 1) ? 0 : 1;
  isp->LoadFlashTable();
  std::uint8_t record[qvl::kFlashRecordSize];
  qvl::ParseFlashEntry(std::string(reinterpret_cast<const char*>(data), size), record);
  return 0;
}
