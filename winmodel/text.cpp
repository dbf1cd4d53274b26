#include "winmodel/text.h"

#include <algorithm>
#include <cctype>

namespace qvl::wm {

std::string WideToAnsiLatin1(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<unsigned long>(c) <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

std::wstring AnsiToWideLatin1(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string UpperLatin1(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  auto eq = [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || eq(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasFileExtension(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  const auto dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string HostPath(const std::wstring& windowsPath) {
  std::string p = WideToAnsiLatin1(windowsPath);
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p = p.substr(2);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::wstring WindowsPath(const std::string& hostPath) {
  std::string p = hostPath;
  std::replace(p.begin(), p.end(), '/', '\\');
  return AnsiToWideLatin1(p);
}

}  // namespace qvl::wm
