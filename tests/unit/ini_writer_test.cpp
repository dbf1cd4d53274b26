#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "settings/hub_ini_setting.h"
#include "settings/ini_writer.h"
#include "support/process.h"

namespace qvltest {
namespace {

using Edit = std::function<void(qvl::IniDocument&)>;

class IniWriterTest : public testing::Test {
 protected:
  void SetUp() override { qvl::sim::Pc::Get().Reset(); }
  void TearDown() override { qvl::sim::Pc::Get().Reset(); }
  std::wstring Path(const std::string& name) const { return qvl::sim::Pc::WindowsPath(dir / name); }
  TempDir dir;
};

TEST_F(IniWriterTest, NewFileHasAPlainLayout) {
  qvl::IniDocument doc;
  doc.GetSection("a").SetValue("x", "1");
  doc.GetSection("a").SetValue("y", "2");
  doc.GetSection("B");
  doc.GetSection("c").SetValue("k=ey ", "v");
  ASSERT_TRUE(qvl::WriteIniFile(doc, Path("new.ini")));
  EXPECT_EQ(ReadFile(dir / "new.ini"), "[a]\r\nx=1\r\ny=2\r\n[b]\r\n[c]\r\nk\\=ey=v");

  ASSERT_TRUE(qvl::WriteIniFile(qvl::IniDocument(), Path("empty.ini")));
  EXPECT_EQ(ReadFile(dir / "empty.ini"), "");
  EXPECT_FALSE(qvl::WriteNewIniFile(nullptr, doc));
}

// Each case: the file, what changes in the document read from it, and the
// file written back.
TEST_F(IniWriterTest, ExistingFileKeepsItsLayout) {
  struct Case {
    const char* what;
    std::string file;
    Edit edit;
    std::string written;
  };
  const Case cases[] = {
      {"a changed value keeps the blanks before it", "[a]\r\nk =  1\r\n",
       [](qvl::IniDocument& d) { d.GetSection("a").SetValue("k", "2"); }, "[a]\r\nk =  2\r\n"},
      {"an unchanged file comes back as it was", "; top\n\n[A]\nKey = v ; c\n\n",
       [](qvl::IniDocument&) {}, "; top\r\n\r\n[A]\r\nKey = v ; c\r\n\r\n"},
      {"a dropped key goes, its comment stays", "[a]\nx=1\n; about y\ny=2\nz=3",
       [](qvl::IniDocument& d) {
         qvl::IniDocument copy;
         copy.GetSection("a").SetValue("x", "1");
         copy.GetSection("a").SetValue("z", "3");
         d = copy;
       },
       "[a]\r\nx=1\r\n; about y\r\nz=3"},
      {"a new key follows the section's last key line", "[A]\nOld=1\n\n; tail\n[b]\nq=1",
       [](qvl::IniDocument& d) { d.GetSection("a").SetValue("NewKey", "5"); },
       "[A]\r\nOld=1\r\nnewkey=5\r\n\r\n; tail\r\n[b]\r\nq=1"},
      {"a dropped section keeps its comments, not its first empty line", "[gone]\n\n; keep me\nk=1\n\n[a]\nx=1",
       [](qvl::IniDocument& d) {
         qvl::IniDocument copy;
         copy.GetSection("a").SetValue("x", "1");
         d = copy;
       },
       "; keep me\r\n\r\n[a]\r\nx=1"},
      {"a section only looked up is written bare", "[a]\nx=1",
       [](qvl::IniDocument& d) { d.GetSection("Log"); }, "[a]\r\nx=1\r\n[log]"},
      {"other lines and keys before the first section go", "junk\nk=1\n[a]\nx=1\nnot a key",
       [](qvl::IniDocument&) {}, "[a]\r\nx=1"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "f.ini", c.file);
    qvl::IniDocument doc;
    qvl::ReadIniFile(doc, Path("f.ini"));
    c.edit(doc);
    EXPECT_TRUE(qvl::WriteIniFile(doc, Path("f.ini"))) << c.what;
    EXPECT_EQ(ReadFile(dir / "f.ini"), c.written) << c.what;
  }
}

TEST_F(IniWriterTest, PrettyPrintSpacing) {
  qvl::IniReader reader(std::string_view("[a]\nk=1\n[b]\nj = 1"), true);
  qvl::IniDocument doc = reader.Document();
  doc.GetSection("a").SetValue("k", "2");
  doc.GetSection("b").SetValue("j", "2");
  doc.GetSection("c").SetValue("n", "3");
  qvl::IniWriterOptions pretty;
  pretty.prettyPrint = true;
  EXPECT_EQ(qvl::MergeIniLines(reader.Lines(), reader.Document(), doc, pretty),
            (std::vector<std::string>{"[a]", "k= 2", "[b]", "j = 2", "", "[c]", "n = 3"}));
}

TEST_F(IniWriterTest, FailuresLeaveTheFileAlone) {
  qvl::IniDocument doc;
  doc.GetSection("a").SetValue("x", "2");
  EXPECT_FALSE(qvl::WriteIniFile(doc, L""));

  struct Case {
    const char* what;
    qvl::sim::json faults;
  };
  const Case cases[] = {
      {"the existence test fails", {{{"call", "GetFileAttributes"}, {"error", 5}}}},
      {"the file cannot be read", {{{"call", "OpenStream"}, {"error", 5}}}},
      {"the file cannot be opened for writing", {{{"call", "OpenStream"}, {"nth", 2}, {"error", 5}}}},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "f.ini", "[a]\nx=1\n");
    qvl::sim::Pc::Get().Load({{"faults", c.faults}});
    EXPECT_FALSE(qvl::WriteIniFile(doc, Path("f.ini"))) << c.what;
    EXPECT_EQ(ReadFile(dir / "f.ini"), "[a]\nx=1\n") << c.what;
  }
  qvl::sim::Pc::Get().Load({{"faults", {{{"call", "OpenStream"}, {"error", 5}}}}});
  EXPECT_FALSE(qvl::WriteIniFile(doc, Path("new.ini")));
  EXPECT_FALSE(FileExists(dir / "new.ini"));
}

TEST_F(IniWriterTest, SaveNeedsAFoundFile) {
  qvl::HubIniSetting none;
  none.Load(Path("absent*.ini"));
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.Save());
  EXPECT_FALSE(none.SaveAs(Path("copy.ini")));

  WriteFile(dir / "QVHub.ini", "[Log]\r\nEnableLog=0\r\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  qvl::HubIniSetting setting;
  setting.Load(L"./QVHub*.ini");
  setting.document->GetSection("Log").SetValue("EnableLog", "1");
  EXPECT_TRUE(setting.Save());
  EXPECT_TRUE(setting.SaveAs(Path("copy.ini")));
  ASSERT_EQ(chdir(cwd), 0);
  // The load looked up the sections it reads; they come out bare.
  EXPECT_EQ(ReadFile(dir / "QVHub.ini"), "[Log]\r\nEnableLog=1\r\n\r\n[qvhub]\r\n[uioption]");
  EXPECT_EQ(ReadFile(dir / "copy.ini"), "[log]\r\nenablelog=1\r\n[qvhub]\r\n[uioption]");
}

}  // namespace
}  // namespace qvltest
