#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "support/process.h"
#include "targets/config_files.h"
#include "targets/ini_reader.h"

namespace qvltest {
namespace {

using namespace std::string_literals;

using qvl::IniLineKind;

TEST(IniReader, ClassifiesLines) {
  struct Case {
    const char* line;
    IniLineKind kind;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"", IniLineKind::None, "", ""},
      {" \t\f\v ", IniLineKind::None, "", ""},
      {"; note = 1", IniLineKind::Comment, "", ""},
      {"key = 1 ; note", IniLineKind::KeyValue, "key", "1 ; note"},
      {"[Sec;tion]", IniLineKind::Other, "", ""},  // cut at ";", no "]" left
      {"[Dev1] behind", IniLineKind::Section, "Dev1", ""},
      {"[ Dev1 ]", IniLineKind::Section, "Dev1", ""},
      {"[a]b]", IniLineKind::Section, "a]b", ""},
      {"[x = 1", IniLineKind::KeyValue, "[x", "1"},
      {"a\\=b = c\\=d", IniLineKind::KeyValue, "a=b", "c\\=d"},
      {"=v", IniLineKind::KeyValue, "", "v"},
      {"k=", IniLineKind::KeyValue, "k", ""},
      {"no separator", IniLineKind::Other, "", ""},
  };
  for (const Case& c : cases) {
    std::string name, value;
    EXPECT_EQ(qvl::ParseIniLine(c.line, name, value), c.kind) << c.line;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(IniReader, BuildsTheDocument) {
  qvl::IniReader reader(std::string_view("early=1\r\n"
                                         "[DEV1]\r\n"
                                         "GroupId=1\r\n"
                                         "Name = first \r\n"
                                         "GROUPID = 2\n"
                                         "[other]\n"
                                         "x=1\n"
                                         "[dev1]\n"
                                         "Extra=yes"),
                        false);
  qvl::IniDocument& doc = reader.Document();
  ASSERT_EQ(doc.Sections().size(), 2u);
  EXPECT_EQ(doc.Sections()[0].first, "dev1");
  const auto& keys = doc.Sections()[0].second.Entries();
  ASSERT_EQ(keys.size(), 3u);  // the repeated key keeps its first place, the last value counts
  EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"groupid", "2"}));
  EXPECT_EQ(keys[1], (std::pair<std::string, std::string>{"name", "first"}));
  EXPECT_EQ(keys[2], (std::pair<std::string, std::string>{"extra", "yes"}));
  EXPECT_TRUE(doc.HasSection(" Dev1 "));
  EXPECT_FALSE(doc.HasSection(""));  // the key before any section went nowhere
  EXPECT_TRUE(doc.GetSection("DEV1").HasKey("Name"));

  // Look-ups with GetSection/GetValue create what they do not find.
  EXPECT_EQ(doc.GetSection("Missing").GetValue("Key"), "");
  EXPECT_TRUE(doc.HasSection("missing"));
  EXPECT_TRUE(doc.GetSection("missing").HasKey("key"));
}

TEST(IniReader, OddBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> sections;
  };
  const Case cases[] = {
      {"a byte-order mark hides the first header", "\xEF\xBB\xBF[a]\nk=1\n[b]\n", {"b"}},
      {"CR and NUL bytes are dropped", "[a\0b]\r\r\n[c\rd]"s, {"ab", "cd"}},
      {"a lone CR does not end a line", "[a]\r[b]", {"a][b"}},
      {"an empty file", "", {}},
      {"binary garbage", "\xFF\x00\x01\n[\x80]\n\x1A=\x1B"s, {"\x80"}},
  };
  for (const Case& c : cases) {
    qvl::IniReader reader(std::string_view(c.bytes), false);
    std::vector<std::string> got;
    for (const auto& s : reader.Document().Sections()) got.push_back(s.first);
    EXPECT_EQ(got, c.sections) << c.what;
  }
}

TEST(IniReader, KeepsTheLinesAWriterNeeds) {
  qvl::IniReader reader(std::string_view("top=1\n; head\n\nother line\n[a]\n k = v \n;c\n"), true);
  EXPECT_EQ(reader.Lines(), (std::vector<std::string>{"; head", "", "[a]", " k = v ", ";c", ""}));
}

TEST(IniReader, ReadsFilesThroughTheSeam) {
  qvl::sim::Pc::Get().Reset();
  TempDir dir;
  const std::wstring path = qvl::sim::Pc::WindowsPath(dir / "a.ini");
  qvl::IniDocument doc;
  doc.GetSection("stale");
  qvl::ReadIniFile(doc, path);  // missing: emptied
  EXPECT_TRUE(doc.Sections().empty());
  qvl::ReadIniFile(doc, L"");
  EXPECT_TRUE(doc.Sections().empty());

  // A 10 MB file with a 100 kB line and a long value.
  std::string big = "[s]\nlong=" + std::string(100000, 'v') + "\n";
  while (big.size() < 10u * 1024 * 1024) big += "k" + std::to_string(big.size() % 1000) + "=x\n";
  big += "[end]\nlast=1";
  WriteFile(dir / "a.ini", big);
  qvl::ReadIniFile(doc, path);
  EXPECT_EQ(doc.GetSection("s").GetValue("long").size(), 100000u);
  EXPECT_EQ(qvl::GetIniInt(doc.GetSection("end"), "last", 0), 1);

  qvl::sim::Pc::Get().Load({{"faults", {{{"call", "OpenStream"}, {"error", 5}}}}});
  EXPECT_EQ(qvl::ReadIniFile(doc, path), 5u);
  EXPECT_TRUE(doc.Sections().empty());
  qvl::sim::Pc::Get().Reset();
  EXPECT_EQ(qvl::UnreadableConfigs().size(), 1u);
  qvl::ClearUnreadableConfigs();
}

// What is there but no file to read is refused before it is read: a FIFO
// (whose open would wait for a writer), a device that never ends, a file
// beyond what any configuration file holds. A missing file is no problem.
TEST(IniReader, RefusesWhatNoConfigurationFileIs) {
  qvl::sim::Pc::Get().Reset();
  qvl::ClearUnreadableConfigs();
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.ini").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", (dir / "random.ini").c_str()), 0);
  {
    std::ofstream big(dir / "big.ini");
    big << "[s]\n";
    big.seekp(static_cast<std::streamoff>(qvl::kMaxConfigFileSize));
    big << "k=1\n";  // a sparse file: its size is what counts
  }
  WriteFile(dir / "fits.ini", "[s]\nk=1\n");
  const struct {
    const char* name;
    std::uint32_t error;
  } cases[] = {{"fifo.ini", qvl::kConfigNotAFile},  {"zero.ini", qvl::kConfigNotAFile},
               {"random.ini", qvl::kConfigNotAFile}, {"big.ini", qvl::kConfigTooLarge},
               {"none.ini", 0},                      {"fits.ini", 0}};
  for (const auto& c : cases) {
    qvl::IniDocument doc;
    EXPECT_EQ(qvl::ReadIniFile(doc, qvl::sim::Pc::WindowsPath(dir / c.name)), c.error) << c.name;
  }
  ASSERT_EQ(qvl::UnreadableConfigs().size(), 4u);
  EXPECT_EQ(qvl::UnreadableConfigs()[0].path, qvl::sim::Pc::WindowsPath(dir / "fifo.ini"));
  qvl::ClearUnreadableConfigs();
}

TEST(IniReader, Numbers) {
  struct Case {
    const char* value;  // nullptr: the key is absent
    std::int32_t asInt;
    std::uint32_t asHex;
  };
  // Defaults: 77 and 0x77.
  const Case cases[] = {
      {nullptr, 77, 0x77},
      {"", 77, 0x77},
      {"abc", 77, 0xABC},
      {"zz", 77, 0x77},
      {"10", 10, 0x10},
      {" +12", 12, 0x12},
      {"1 ; note", 1, 1},
      {"0x1F", 31, 0x1F},
      {"0X1f", 31, 0x1F},
      {"010", 8, 0x10},
      {"09", 0, 9},  // octal stops at the 9
      {"0x", 0, 0},
      {"80000003", 80000003, 0x80000003},
      {"0x80000003", INT32_MAX, 0x80000003},
      {"-5", -5, 0xFFFFFFFB},
      {"2147483648", INT32_MAX, 0xFFFFFFFF},
      {"-2147483648", INT32_MIN, 0xFFFFFFFF},
      {"-99999999999", INT32_MIN, 0xFFFFFFFF},
      {"1FFFFFFFF", 1, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    qvl::IniSection section;
    if (c.value) section.SetValue("Key", c.value);
    EXPECT_EQ(qvl::GetIniInt(section, "KEY", 77), c.asInt) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(qvl::GetIniHex(section, " key ", 0x77), c.asHex) << (c.value ? c.value : "(absent)");
  }
}

}  // namespace
}  // namespace qvltest
