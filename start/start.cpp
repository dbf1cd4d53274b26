/*
 * Widens the arguments, lends them to the caller's function as a C-style array, then prints its
 * messages and turns its result into an exit status.
 */
#include "start/start.h"

#include <cstdio>

#include "platform/printable.h"
#include "winmodel/text.h"

namespace qvl::start {

std::vector<std::wstring> WideArgs(int argc, char** argv) {
  std::vector<std::wstring> out;
  for (int i = 0; i < argc; ++i) out.push_back(wm::AnsiToWideLatin1(argv[i]));
  return out;
}

int ExitStatus(std::uint32_t code) {
  if (code <= 0xFF) return static_cast<int>(code);
  // 0x103 gives 3; 0x100 has a zero low byte, which would read as success, so it gives 255.
  return (code & 0xFF) ? static_cast<int>(code & 0xFF) : 255;
}

int Main(int argc, char** argv, const Run& run) {
  const std::vector<std::wstring> args = WideArgs(argc, argv);
  std::vector<const wchar_t*> wargv;
  // These pointers borrow from `args`, which must stay unchanged until `run` returns.
  for (const auto& a : args) wargv.push_back(a.c_str());
  // Ends the array as C's argv ends; `argc` does not count it.
  wargv.push_back(nullptr);
  std::vector<std::string> tell;
  const std::uint32_t code = run(argc, wargv.data(), tell);
  std::fflush(stdout);
  for (const std::string& line : tell) std::fprintf(stderr, "%s\n", plat::Printable(line).c_str());
  std::fflush(stderr);
  return ExitStatus(code);
}

}  // namespace qvl::start
