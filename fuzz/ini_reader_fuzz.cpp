// The INI reader on arbitrary bytes: parsing, number reading and merging the
// kept lines back, as the writer does.
#include <cstdint>
#include <string_view>

#include "settings/ini_writer.h"
#include "targets/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::IniReader reader(std::string_view(reinterpret_cast<const char*>(data), size), true);
  qvl::IniDocument& doc = reader.Document();
  for (const auto& [name, section] : doc.Sections()) {
    for (const auto& [key, value] : section.Entries()) {
      qvl::GetIniInt(section, key, 0);
      qvl::GetIniHex(section, key, 0);
    }
  }
  // Merge into a document that lost its first section and gained one.
  qvl::IniDocument changed;
  for (std::size_t i = 1; i < doc.Sections().size(); ++i)
    for (const auto& [key, value] : doc.Sections()[i].second.Entries())
      changed.GetSection(doc.Sections()[i].first).SetValue(key, value + "1");
  changed.GetSection("added").SetValue("k=ey", "v");
  qvl::MergeIniLines(reader.Lines(), doc, changed);
  return 0;
}
