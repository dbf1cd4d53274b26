// The profile functions of the files part: GetPrivateProfileStringA and
// GetPrivateProfileSectionA read the file as Windows does, so that a settings
// file is understood the same in the simulation and on a real PC.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "winmodel/files.h"
#include "winmodel/text.h"

namespace qvl::wm {

namespace {

struct ProfileKey {
  std::string name;
  std::optional<std::string> value;  // none: a line without "="
};
struct ProfileSection {
  std::string name;
  std::vector<ProfileKey> keys;
};

// Windows counts Ctrl-Z as white space in profile files.
bool ProfileSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

// Text up to its first NUL: names and values are C strings to the system.
std::string CString(const std::string& text, std::size_t from, std::size_t to) {
  std::string s = text.substr(from, to - from);
  const auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::string Utf8ToLatin1(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    unsigned cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len && i + k < bytes.size(); ++k) cp = cp << 6 | (bytes[i + k] & 0x3F);
    out += cp < 0x100 && (len == 1 ? c < 0x80 : true) ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

// The file's text in the ANSI code page: a UTF-8 byte-order mark is skipped
// and UTF-16 files (with their mark) are read as such.
std::string DecodeProfile(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToLatin1(bytes.substr(3));
  const bool le = bytes.compare(0, 2, "\xFF\xFE") == 0, be = bytes.compare(0, 2, "\xFE\xFF") == 0;
  if (!le && !be) return bytes;
  std::string out;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
    const unsigned hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]);
    const unsigned c = hi << 8 | lo;
    out += c < 0x100 ? static_cast<char>(c) : '?';
  }
  return out;
}

// Lines end at CR or LF; keys before the first header go into a nameless
// section; the name of a header is what stands between "[" and the last "]".
std::vector<ProfileSection> ParseProfile(const std::string& text) {
  std::vector<ProfileSection> sections(1);
  std::size_t next = 0;
  const std::size_t n = text.size();
  while (next < n) {
    std::size_t start = next;
    while (next < n && text[next] != '\n' && text[next] != '\r') ++next;
    std::size_t end = next;
    while (next < n && (text[next] == '\n' || text[next] == '\r')) ++next;
    while (start < end && ProfileSpace(text[start])) ++start;
    while (end > start && ProfileSpace(text[end - 1])) --end;
    if (start >= end) continue;
    if (text[start] == '[') {
      std::size_t close = end;
      while (close > start && text[close - 1] != ']') --close;
      if (close > start) {
        sections.push_back({CString(text, start + 1, close - 1), {}});
        continue;
      }
    }
    std::size_t eq = start;
    while (eq < end && text[eq] != '=') ++eq;
    ProfileKey key;
    if (eq < end) {
      std::size_t nameEnd = eq, valueStart = eq + 1;
      while (nameEnd > start && ProfileSpace(text[nameEnd - 1])) --nameEnd;
      while (valueStart < end && ProfileSpace(text[valueStart])) ++valueStart;
      key.name = CString(text, start, nameEnd);
      key.value = CString(text, valueStart, end);
    } else {
      key.name = CString(text, start, end);
    }
    sections.back().keys.push_back(std::move(key));
  }
  return sections;
}

std::string TrimProfile(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && ProfileSpace(s[b])) ++b;
  while (e > b && ProfileSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// lstrcpyn: at most size - 1 characters, always terminated.
std::uint32_t CopyN(char* buffer, std::uint32_t size, const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::uint32_t FileSystem::ReadProfileFile(const std::string& path, std::string& text) const {
  std::string windowsPath = path;
  if (path.find_first_of("\\/") == std::string::npos) {
    const std::string system = WideToAnsiLatin1(windows_.SystemDirectory());
    windowsPath = system.substr(0, system.find_last_of('\\') + 1) + path;
  }
  std::string bytes;
  if (const std::uint32_t err = ReadRegularFile(HostPath(AnsiToWideLatin1(windowsPath)), bytes)) return err;
  text = DecodeProfile(bytes);
  return 0;
}

std::uint32_t FileSystem::GetPrivateProfileString(const std::string& section, const std::string& key,
                                                  const std::string& def, char* buffer, std::uint32_t size,
                                                  const std::string& path, std::uint32_t& error) {
  error = 0;
  if (!buffer || size == 0) return 0;
  std::string fallback = def;
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  std::string text;
  if (monitor_.Fails("GetPrivateProfileString", error) || (error = ReadProfileFile(path, text)) != 0)
    return CopyN(buffer, size, fallback);

  const std::string wantedSection = TrimProfile(section), wantedKey = TrimProfile(key);
  const std::vector<ProfileSection> sections = ParseProfile(text);
  const std::string* value = nullptr;
  for (const auto& s : sections) {
    if (!SameName(s.name, wantedSection)) continue;
    // Only the first section of the name counts, and its first such key.
    for (const auto& k : s.keys)
      if (SameName(k.name, wantedKey)) {
        if (k.value) value = &*k.value;
        break;
      }
    break;
  }
  // Windows says ERROR_FILE_NOT_FOUND when the section or key is missing.
  error = value ? 0 : win::kErrorFileNotFound;
  std::string entry = value ? *value : fallback;
  // A value in matching quotes loses them; cut, it loses its closing quote
  // only where the cut left it.
  char quote = '\0';
  if ((entry[0] == '\'' || entry[0] == '"') && entry.size() > 1 && entry.back() == entry[0]) {
    quote = entry[0];
    entry.erase(0, 1);
  }
  CopyN(buffer, size, entry);
  if (quote && size >= entry.size() && buffer[0]) buffer[std::strlen(buffer) - 1] = '\0';
  return static_cast<std::uint32_t>(std::strlen(buffer));
}

std::uint32_t FileSystem::GetPrivateProfileSection(const std::string& section, char* buffer, std::uint32_t size,
                                                   const std::string& path) {
  if (!buffer || size == 0) return 0;
  std::uint32_t err;
  std::string text;
  const bool readable = !monitor_.Fails("GetPrivateProfileSection", err) && ReadProfileFile(path, text) == 0;

  // The system fills a wide buffer of twice the size, then converts it.
  const std::size_t wideSize = std::size_t{size} * 2;
  std::string wide;
  std::size_t wideCount = 0;
  const std::vector<ProfileSection> sections = readable ? ParseProfile(text) : std::vector<ProfileSection>();
  auto it = std::find_if(sections.begin(), sections.end(),
                         [&](const ProfileSection& s) { return SameName(s.name, section); });
  if (it != sections.end()) {
    std::size_t len = wideSize;
    for (const auto& k : it->keys) {
      if (len <= 2) break;
      if (k.name.empty() && !k.value) continue;
      if (k.name[0] == ';') continue;  // comments
      std::string part = k.name.substr(0, len - 2);
      wide += part + '\0';
      len -= part.size() + 1;
      if (len < 2) break;
      if (k.value) {
        wide.back() = '=';
        part = k.value->substr(0, len - 2);
        wide += part + '\0';
        len -= part.size() + 1;
      }
    }
    if (len <= 1) {
      wide.back() = '\0';
      wideCount = wideSize - 2;
    } else {
      wideCount = wideSize - len;
    }
  }
  if (wideCount == 0) {
    buffer[0] = '\0';
    if (size > 1) buffer[1] = '\0';
    return 0;
  }
  if (wideCount == wideSize - 2) ++wideCount;
  wide.resize(wideCount + 1, '\0');
  // The narrow copy holds the terminating NUL too; when it does not fit, the
  // last two characters become NULs.
  if (wide.size() >= size) {
    std::memcpy(buffer, wide.data(), size);
    if (size >= 2) buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size >= 2 ? size - 2 : 0;
  }
  std::memcpy(buffer, wide.data(), wide.size());
  return static_cast<std::uint32_t>(wideCount);
}

}  // namespace qvl::wm
