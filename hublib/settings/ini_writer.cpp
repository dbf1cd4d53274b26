/*
 * Turns an IniDocument into file text, either as a fresh layout or merged into the lines of an
 * existing file. WriteIniFile chooses between the two by whether the file exists. The merge walks
 * the old lines once, keeping, rewriting or dropping each, and adds new keys at the end of their
 * section's keys and new sections at the end of the file.
 */
#include "settings/ini_writer.h"

#include "platform/files.h"
#include "platform/status.h"

namespace qvl {

namespace {

// The files are opened in binary mode, so this goes out as it is; text mode on Windows would turn
// it into "\r\r\n".
const char kLineBreak[] = "\r\n";

const char* Separator(const IniWriterOptions& o) { return o.prettyPrint ? " = " : "="; }

std::string KeyLine(const std::string& key, const std::string& value, const IniWriterOptions& o) {
  std::string escaped;
  for (char c : key) {
    // An "=" inside a key is escaped so that it is not taken for the separator: key "a=b" with
    // value 1 gives "a\=b=1".
    if (c == '=') escaped += '\\';
    escaped += c;
  }
  return TrimIni(escaped) + Separator(o) + value;
}

std::string SectionLine(const std::string& name) { return "[" + name + "]"; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first "=" that is not part of a "\=" pair.
std::size_t Separator(const std::string& line) {
  // For "a\=b=1" the "=" at index 2 is passed over because of the backslash before it, and 4 is
  // returned.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '=' && (i == 0 || line[i - 1] != '\\')) return i;
  return std::string::npos;
}

bool WriteAll(std::FILE* f, const std::string& text) {
  return text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

}  // namespace

bool WriteNewIniFile(std::FILE* stream, const IniDocument& document, const IniWriterOptions& options) {
  if (!stream) return false;
  std::string out;
  const auto& sections = document.Sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // Line breaks go before each key and between sections, never after the last line: two sections
    // give "[A]", "k=1", "[B]" with no break at the end.
    out += SectionLine(sections[i].first);
    for (const auto& [key, value] : sections[i].second.Entries()) out += kLineBreak + KeyLine(key, value, options);
    if (i + 1 < sections.size()) {
      out += kLineBreak;
      if (options.prettyPrint) out += kLineBreak;
    }
  }
  return WriteAll(stream, out);
}

std::vector<std::string> MergeIniLines(const std::vector<std::string>& fileLines, const IniDocument& fileDocument,
                                       const IniDocument& document, const IniWriterOptions& options) {
  std::vector<std::string> out;
  std::string current;
  bool inKeptSection = false, skipSection = false, dropNextEmptyLine = false;
  // Where missing keys go: just after the section's header or its last kept key, so ahead of any
  // empty lines or comments that close the section.
  std::size_t insertAt = 0;

  auto addMissingKeys = [&] {
    const IniSection* wanted = document.FindSection(current);
    const IniSection* had = fileDocument.FindSection(current);
    if (!wanted || !had) return;
    std::vector<std::string> lines;
    for (const auto& [key, value] : wanted->Entries())
      if (!had->HasKey(key)) lines.push_back(KeyLine(key, value, options));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), lines.begin(), lines.end());
  };

  std::string name, value;
  for (const std::string& line : fileLines) {
    switch (ParseIniLine(line, name, value)) {
      case IniLineKind::Section:
        if (inKeptSection) {
          // Has to run before current changes, because the lambda looks up the section that is
          // just ending. The lines it inserts make insertAt stale, which the next kept header puts
          // right.
          addMissingKeys();
          inKeptSection = false;
        }
        current = name;
        if (document.HasSection(name)) {
          out.push_back(line);
          inKeptSection = true;
          skipSection = dropNextEmptyLine = false;
          insertAt = out.size();
        } else {
          // The first empty line after a removed section goes with it, so that no double gap is
          // left. Comments inside the section are still kept.
          skipSection = dropNextEmptyLine = true;
        }
        break;
      case IniLineKind::KeyValue: {
        if (skipSection) break;
        const IniSection* section = document.FindSection(current);
        const std::string* wanted = section ? section->Find(name) : nullptr;
        if (!wanted) break;  // a key the document no longer holds
        if (*wanted == value) {
          out.push_back(line);
        } else {
          // Everything up to the old value is kept, including blanks after the "=": "a =  1" with
          // the new value 2 becomes "a =  2".
          const std::size_t eq = Separator(line);
          std::size_t keep = eq + 1;
          while (keep < line.size() && IsSpace(line[keep])) ++keep;
          std::string rewritten = line.substr(0, keep);
          if (options.prettyPrint && keep == eq + 1) rewritten += ' ';
          out.push_back(rewritten + TrimIni(*wanted));
        }
        insertAt = out.size();
        break;
      }
      case IniLineKind::None:
        if (dropNextEmptyLine) {
          dropNextEmptyLine = false;
          break;
        }
        out.push_back(line);
        break;
      case IniLineKind::Comment: out.push_back(line); break;
      case IniLineKind::Other: break;
    }
  }
  // The last section has no following header to trigger this.
  if (inKeptSection) addMissingKeys();

  for (const auto& [sectionName, section] : document.Sections()) {
    if (fileDocument.HasSection(sectionName)) continue;
    if (options.prettyPrint && !out.empty() && !out.back().empty()) out.emplace_back();
    out.push_back(SectionLine(sectionName));
    for (const auto& [key, v] : section.Entries()) out.push_back(KeyLine(key, v, options));
  }
  return out;
}

bool WriteIniFile(const IniDocument& document, const std::wstring& path) {
  if (path.empty()) return false;
  auto& fs = plat::Fs();
  std::uint32_t attributes = 0;
  const std::uint32_t err = fs.GetFileAttributes(path, attributes);
  // Anything but the file's absence leaves it unknown whether it exists:
  // report the failure instead of overwriting it blindly.
  if (err != 0 && err != win::kErrorFileNotFound && err != win::kErrorPathNotFound) return false;
  if (err != 0) {
    std::FILE* f = fs.OpenStream(path, L"wb");
    if (!f) return false;
    const bool ok = WriteNewIniFile(f, document);
    // The stream is closed first, so it is released even after a failed write, and a failure that
    // shows up only when buffered data is flushed still counts.
    return fs.CloseStream(f) == 0 && ok;
  }
  // The old lines must be read before the file is opened with "wb", which empties it.
  IniReader reader(path, true);
  if (!reader.Opened()) return false;
  const std::vector<std::string> lines = MergeIniLines(reader.Lines(), reader.Document(), document);
  std::FILE* f = fs.OpenStream(path, L"wb");
  if (!f) return false;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? kLineBreak : "") + lines[i];
  const bool ok = WriteAll(f, text);
  return fs.CloseStream(f) == 0 && ok;
}

}  // namespace qvl
