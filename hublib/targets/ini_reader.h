// The one INI reader of the library: every configuration file is read into an
// IniDocument with the same syntax, and names are looked up without regard to
// letter case.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl {

// Keys and values of one section, in the order of their first appearance.
// Keys are stored trimmed and in lower case; values trimmed, case kept.
class IniSection {
 public:
  bool HasKey(const std::string& key) const;
  // The value of `key`, or null: a look-up without GetValue's side effect.
  const std::string* Find(const std::string& key) const;
  // The value of `key`; an absent key is created (empty) at the end.
  std::string& GetValue(const std::string& key);
  // Sets `key`; a key that exists keeps its position.
  void SetValue(const std::string& key, const std::string& value);
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return m_entries; }

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;
  std::map<std::string, std::size_t> m_index;
};

// Sections in the order of their first appearance; names trimmed and lower
// case.
class IniDocument {
 public:
  bool HasSection(const std::string& name) const;
  // The section `name`, or null: a look-up without GetSection's side effect.
  const IniSection* FindSection(const std::string& name) const;
  // The section `name`; an absent section is created (empty) at the end.
  IniSection& GetSection(const std::string& name);
  const std::vector<std::pair<std::string, IniSection>>& Sections() const { return m_sections; }
  void Clear();

 private:
  std::vector<std::pair<std::string, IniSection>> m_sections;
  std::map<std::string, std::size_t> m_index;
};

enum class IniLineKind : std::uint8_t { None = 0, Comment = 1, Section = 2, KeyValue = 3, Other = 4 };

// Classifies one line. For a section line `name` is the section name; for a
// key/value line `name` is the key ("\=" turned into "=") and `value` the
// value, both trimmed.
IniLineKind ParseIniLine(const std::string& line, std::string& name, std::string& value);

// Reads a whole file into a document, optionally keeping the raw lines that a
// writer needs to preserve the file's layout.
class IniReader {
 public:
  IniReader(const std::wstring& path, bool keepLines);
  // The same reading step on bytes already in memory.
  IniReader(std::string_view bytes, bool keepLines);

  // False when the file could not be opened (or the path was empty).
  bool Opened() const { return m_opened; }
  // 0 when the file was read or is not there (or the path was empty); else
  // why a file that is there could not be read (config_files.h).
  std::uint32_t Error() const { return m_error; }
  IniDocument& Document() { return m_document; }
  // Comment, empty, section and key/value lines (those behind the first
  // section header), as split, in file order.
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  void Parse(std::string_view bytes);

  bool m_keepLines;
  bool m_opened = false;
  std::uint32_t m_error = 0;
  IniDocument m_document;
  std::vector<std::string> m_lines;
};

// Empties `document` and reads `path` into it; a file that cannot be opened
// leaves it empty. Gives IniReader's Error(): a file that is there but could
// not be read is recorded (NoteUnreadableConfig) for the command to tell.
std::uint32_t ReadIniFile(IniDocument& document, const std::wstring& path);

// `key` read as a signed integer with the base taken from its prefix; the
// default when the key is absent or the value has no leading number.
std::int32_t GetIniInt(const IniSection& section, const std::string& key, std::int32_t def);
// `key` read as an unsigned 32-bit hexadecimal number, 0x prefix optional.
std::uint32_t GetIniHex(const IniSection& section, const std::string& key, std::uint32_t def);

// The C runtime's strtol (base 0) and strtoul on 32-bit longs: leading white
// space, a sign, the longest number prefix; out-of-range values give the
// nearest limit (strtoul: 0xFFFFFFFF); a minus negates strtoul's value modulo
// 2^32. False when no character was taken.
bool StrToLong(const char* text, std::int32_t& value);
bool StrToULong(const char* text, int base, std::uint32_t& value, const char** end = nullptr);

// Trimmed of the six white-space characters, and in ASCII lower case.
std::string TrimIni(const std::string& text);
std::string LowerIni(std::string text);

}  // namespace qvl
