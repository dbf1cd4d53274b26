#include "targets/ini_reader.h"

#include <algorithm>
#include <cstdio>

#include "platform/files.h"
#include "targets/config_files.h"

namespace qvl {

namespace {

bool IsIniSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The digits of `p` in `base`, saturating: false on overflow past 32 bits.
const char* ReadDigits(const char* p, int base, std::uint32_t& value, bool& overflow) {
  std::uint64_t v = 0;
  overflow = false;
  for (; DigitValue(*p) < base; ++p) {
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(*p));
    if (v > 0xFFFFFFFFull) {
      overflow = true;
      v = 0xFFFFFFFFull;  // keep consuming digits: the whole number counts as read
    }
  }
  value = static_cast<std::uint32_t>(v);
  return p;
}

}  // namespace

std::string TrimIni(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsIniSpace(text[b])) ++b;
  while (e > b && IsIniSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string LowerIni(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool StrToULong(const char* text, int base, std::uint32_t& value, const char** end) {
  const char* p = text;
  while (IsIniSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
  bool overflow;
  const char* stop = ReadDigits(p, base, value, overflow);
  if (stop == p) {
    value = 0;
    if (end) *end = text;
    return false;
  }
  if (end) *end = stop;
  if (!overflow && negative) value = 0u - value;
  return true;
}

bool StrToLong(const char* text, std::int32_t& value) {
  const char* p = text;
  while (IsIniSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0') {
    base = 8;
    if ((p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    }
  }
  std::uint32_t magnitude;
  bool overflow;
  const char* stop = ReadDigits(p, base, magnitude, overflow);
  if (stop == p) {
    value = 0;
    return false;
  }
  if (negative)
    value = (overflow || magnitude > 0x80000000u) ? INT32_MIN : static_cast<std::int32_t>(0u - magnitude);
  else
    value = (overflow || magnitude > 0x7FFFFFFFu) ? INT32_MAX : static_cast<std::int32_t>(magnitude);
  return true;
}

// ---- IniSection / IniDocument ---------------------------------------------

bool IniSection::HasKey(const std::string& key) const { return Find(key) != nullptr; }

const std::string* IniSection::Find(const std::string& key) const {
  auto it = m_index.find(LowerIni(TrimIni(key)));
  return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

std::string& IniSection::GetValue(const std::string& key) {
  const std::string k = LowerIni(TrimIni(key));
  auto it = m_index.find(k);
  if (it != m_index.end()) return m_entries[it->second].second;
  m_index.emplace(k, m_entries.size());
  m_entries.emplace_back(k, std::string());
  return m_entries.back().second;
}

void IniSection::SetValue(const std::string& key, const std::string& value) { GetValue(key) = value; }

bool IniDocument::HasSection(const std::string& name) const { return FindSection(name) != nullptr; }

const IniSection* IniDocument::FindSection(const std::string& name) const {
  auto it = m_index.find(LowerIni(TrimIni(name)));
  return it == m_index.end() ? nullptr : &m_sections[it->second].second;
}

IniSection& IniDocument::GetSection(const std::string& name) {
  const std::string n = LowerIni(TrimIni(name));
  auto it = m_index.find(n);
  if (it != m_index.end()) return m_sections[it->second].second;
  m_index.emplace(n, m_sections.size());
  m_sections.emplace_back(n, IniSection());
  return m_sections.back().second;
}

void IniDocument::Clear() {
  m_sections.clear();
  m_index.clear();
}

// ---- lines ----------------------------------------------------------------

IniLineKind ParseIniLine(const std::string& line, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  std::string text = TrimIni(line);
  if (text.empty()) return IniLineKind::None;
  if (text[0] == ';') return IniLineKind::Comment;
  if (text[0] == '[') {
    const auto semicolon = text.find(';');
    if (semicolon != std::string::npos) text.resize(semicolon);
    const auto close = text.rfind(']');
    if (close != std::string::npos) {
      name = TrimIni(text.substr(1, close - 1));
      return IniLineKind::Section;
    }
  }
  std::size_t eq = 0;
  for (; eq < text.size(); ++eq)
    if (text[eq] == '=' && (eq == 0 || text[eq - 1] != '\\')) break;
  if (eq == text.size()) return IniLineKind::Other;
  const std::string key = TrimIni(text.substr(0, eq));
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '\\' && i + 1 < key.size() && key[i + 1] == '=') ++i;
    name += key[i];
  }
  value = TrimIni(text.substr(eq + 1));
  return IniLineKind::KeyValue;
}

// ---- reading --------------------------------------------------------------

IniReader::IniReader(const std::wstring& path, bool keepLines) : m_keepLines(keepLines) {
  if (path.empty()) return;
  std::uint64_t size = 0;
  if (const std::uint32_t err = CheckConfigFile(path, size)) {
    if (!ConfigMissing(err)) m_error = err;
    return;
  }
  std::FILE* f = plat::Fs().OpenStream(path, L"rb");
  if (!f) {
    if (const std::uint32_t err = plat::Fs().OpenStreamError(); !ConfigMissing(err)) m_error = err;
    return;
  }
  // Read no more than a configuration file can hold, whatever the size said
  // (a file that grows, or a device whose size is 0).
  std::string bytes;
  char chunk[65536];
  std::size_t n;
  while (bytes.size() <= kMaxConfigFileSize && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (bytes.size() > kMaxConfigFileSize) m_error = kConfigTooLarge;
  if (failed) m_error = 30;  // ERROR_READ_FAULT
  if (m_error) return;
  m_opened = true;
  Parse(bytes);
}

IniReader::IniReader(std::string_view bytes, bool keepLines) : m_keepLines(keepLines), m_opened(true) {
  Parse(bytes);
}

void IniReader::Parse(std::string_view bytes) {
  if (bytes.empty()) return;
  bool inSection = false;
  std::string current, line, name, value;
  auto take = [&] {
    const IniLineKind kind = ParseIniLine(line, name, value);
    if (kind == IniLineKind::Section) {
      m_document.GetSection(name);
      current = name;
      inSection = true;
    } else if (kind == IniLineKind::KeyValue && inSection) {
      m_document.GetSection(current).SetValue(name, value);
    }
    // Key lines before the first section are not the layout of any section.
    const bool keep = kind != IniLineKind::Other && (kind != IniLineKind::KeyValue || inSection);
    if (m_keepLines && keep) m_lines.push_back(line);
    line.clear();
  };
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    for (char c : bytes.substr(start, end - start))
      if (c != '\r' && c != '\0') line += c;
    take();  // the last one is the text behind the last line feed
    if (end == bytes.size()) break;
    start = end + 1;
  }
}

std::uint32_t ReadIniFile(IniDocument& document, const std::wstring& path) {
  IniReader reader(path, false);
  document = std::move(reader.Document());
  if (reader.Error()) NoteUnreadableConfig(path, reader.Error());
  return reader.Error();
}

std::int32_t GetIniInt(const IniSection& section, const std::string& key, std::int32_t def) {
  const std::string* text = section.Find(key);
  std::int32_t v;
  return text && StrToLong(text->c_str(), v) ? v : def;
}

std::uint32_t GetIniHex(const IniSection& section, const std::string& key, std::uint32_t def) {
  const std::string* text = section.Find(key);
  std::uint32_t v;
  return text && StrToULong(text->c_str(), 16, v) ? v : def;
}

}  // namespace qvl
