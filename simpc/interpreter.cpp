// The command interpreter of the shell part: "/c COMMAND" runs one command. It
// knows "exit N" and starts programs as the real one does, looking in its
// working directory before the system directory; POWERCFG acts on the active
// power scheme's USB selective-suspend setting.
#include <cctype>
#include <cstdlib>

#include "simpc/programs.h"
#include "winmodel/text.h"

namespace qvl::sim {

namespace {

const char kUsbSubgroup[] = "2A737441-1930-4402-8D77-B2BEBBA308A3";
const char kUsbSelectiveSuspend[] = "48E6B7A6-50F5-4782-A5D4-53BB8F07E226";
constexpr std::uint32_t kNotRecognized = 9009;  // no such command or program
constexpr std::uint32_t kInvalidParameters = 1;

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// "-name" or "/name" in upper case; empty for anything else.
std::string Option(const std::string& word) {
  if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return "";
  return UpperLatin1(word.substr(1));
}

std::string GuidText(std::string word) {
  if (word.size() == 38 && word.front() == '{' && word.back() == '}') word = word.substr(1, 36);
  return UpperLatin1(word);
}

bool ParseIndex(const std::string& word, std::uint32_t& value) {
  if (word.empty()) return false;
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  char* end = nullptr;
  const unsigned long long v = std::strtoull(word.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(word[hex ? 2 : 0])) || v > 0xFFFFFFFFull)
    return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

std::uint32_t Programs::Interpret(const std::string& parameters, const std::wstring& workingDirectory,
                            std::uint64_t& runMs) {
  std::vector<std::string> words = Words(parameters);
  if (words.empty() || (UpperLatin1(words[0]) != "/C" && UpperLatin1(words[0]) != "/K")) return 1;
  words.erase(words.begin());
  if (words.empty()) return 0;
  const std::string& name = words[0];
  if (UpperLatin1(name) == "EXIT") {
    std::uint32_t code = 0;
    if (words.size() > 1 && !ParseIndex(words[1], code)) code = 0;
    return code;
  }
  std::vector<std::string> names = {name};
  if (!HasFileExtension(name)) names = {name + ".COM", name + ".EXE", name + ".BAT", name + ".CMD"};
  const std::string wd = WideToAnsiLatin1(workingDirectory);
  std::vector<std::string> candidates;
  if (name.find_first_of("\\/:") != std::string::npos) {
    const bool absolute = name[0] == '\\' || name[0] == '/' || (name.size() >= 2 && name[1] == ':');
    for (const auto& n : names) candidates.push_back(absolute ? n : wd + "\\" + n);
  } else {
    for (const auto& dir : {wd, WideToAnsiLatin1(windows_.SystemDirectory())})
      for (const auto& n : names) candidates.push_back(dir + "\\" + n);
  }
  for (const auto& candidate : candidates) {
    auto found = FindProgramFile(candidate);
    if (!found) continue;
    const std::string& image = found->first;
    const Program& program = found->second;
    journal_.Record([&] {
      return json{{"ev", "process-start"}, {"image", image}, {"commandLine", Join(words)}, {"directory", wd}};
    });
    runMs += program.runMs;
    if (program.exitCode) return *program.exitCode;
    if (UpperLatin1(image) == UpperLatin1(WideToAnsiLatin1(windows_.SystemDirectory()) + "\\powercfg.exe"))
      return Powercfg(std::vector<std::string>(words.begin() + 1, words.end()));
    return 0;
  }
  return kNotRecognized;
}

std::uint32_t Programs::Powercfg(const std::vector<std::string>& args) {
  if (args.empty()) return kInvalidParameters;
  const std::string option = Option(args[0]);
  if (option == "SETACVALUEINDEX" || option == "SETDCVALUEINDEX") {
    std::uint32_t value = 0;
    if (args.size() != 5 || UpperLatin1(args[1]) != "SCHEME_CURRENT" || GuidText(args[2]) != kUsbSubgroup ||
        GuidText(args[3]) != kUsbSelectiveSuspend || !ParseIndex(args[4], value) || value > 1)
      return kInvalidParameters;
    const bool ac = option == "SETACVALUEINDEX";
    (ac ? power_.ac : power_.dc) = value;
    journal_.Record([&] { return json{{"ev", "power-set"}, {"supply", ac ? "ac" : "dc"}, {"value", value}}; });
    return 0;
  }
  if (option == "SETACTIVE") {
    if (args.size() != 2 || UpperLatin1(args[1]) != "SCHEME_CURRENT") return kInvalidParameters;
    journal_.Record([] { return json{{"ev", "power-activate"}}; });
    return 0;
  }
  return kInvalidParameters;
}

}  // namespace qvl::sim
