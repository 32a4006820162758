#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_form.h"
#include "platform/sys/file_system.h"
#include "services/lang_file.h"
#include "services/language.h"
#include "services/options.h"
#include "services_fixture.h"

namespace services {
namespace {

using testing::FakeComponent;
using testing::FakeForm;
using testing::ReadWholeFile;
using testing::ServicesTest;

class LangFileTest : public ServicesTest {
 protected:
  std::string Path(const std::string& name) { return root_ + "lang/" + name; }
};

TEST_F(LangFileTest, ConstructorWithoutPathUsesTheProgramsLanguagesFolder) {
  { TqfLangFile file("UK", "", ""); }
  const std::string path = programDir_ + "Languages/UK.LANG";
  ASSERT_TRUE(sys::FileExists(path));
  ini::IniFile file(path);
  EXPECT_EQ(file.ReadString("Header", "ID", ""), "UK");
  EXPECT_FALSE(file.ValueExists("Header", "Language"));
}

TEST_F(LangFileTest, ConstructorCreatesTheDirectoryAndKeepsAnExistingHeader) {
  const std::string path = Path("sub/DE.LANG");
  TqfLangFile("DE", "Deutsch", path);
  TqfLangFile("XX", "Other", path);
  ini::IniFile file(path);
  EXPECT_EQ(file.ReadString("Header", "ID", ""), "DE");
  EXPECT_EQ(file.ReadString("Header", "Language", ""), "Deutsch");
}

TEST_F(LangFileTest, WriteKeyModes) {
  struct Case {
    const char* label;
    const char* before;  // nullptr: key missing
    std::string value;
    bool replace, add, allowEmpty;
    bool result;
    const char* after;  // nullptr: key missing
  };
  const Case cases[] = {
      {"add fills missing", nullptr, "new", false, true, false, true, "new"},
      {"add fills empty", "", "new", false, true, false, true, "new"},
      {"add keeps text", "old", "new", false, true, false, true, "old"},
      {"replace keeps missing", nullptr, "new", true, false, false, true, nullptr},
      {"replace keeps empty", "", "new", true, false, false, true, ""},
      {"replace changes text", "old", "new", true, false, false, true, "new"},
      {"both always write", "old", "new", true, true, false, true, "new"},
      {"both write missing", nullptr, "new", true, true, false, true, "new"},
      {"neither writes nothing", nullptr, "new", false, false, false, true, nullptr},
      {"empty value refused", "old", "", true, true, false, false, "old"},
      {"empty value allowed", "old", "", true, true, true, true, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    TqfLangFile file("UK", "", Path("modes" + std::to_string(i++) + ".LANG"));
    if (c.before != nullptr) file.WriteString("S", "K", c.before);
    EXPECT_EQ(file.WriteKey("S", "K", c.value, c.replace, c.add, c.allowEmpty), c.result)
        << c.label;
    if (c.after == nullptr) {
      EXPECT_FALSE(file.ValueExists("S", "K")) << c.label;
    } else {
      EXPECT_EQ(file.ReadString("S", "K", "<missing>"), c.after) << c.label;
    }
  }
  TqfLangFile file("UK", "", Path("names.LANG"));
  EXPECT_FALSE(file.WriteKey("", "K", "v", true, true, true));
  EXPECT_FALSE(file.WriteKey("S", "", "v", true, true, true));
  EXPECT_FALSE(file.SectionExists("S"));
}

TEST_F(LangFileTest, TranslatingFromAFileWithoutTheSectionLearnsEveryText) {
  FakeForm f;
  TqfLangFile file("UK", "", Path("UK.LANG"));
  EXPECT_TRUE(file.TranslateForm(f.form));
  EXPECT_EQ(f.form.Caption(), "Test window");
  EXPECT_EQ(f.label->Caption(), "Name");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"frmTest", "Test window"},
      {"panTop", "Top panel"},
      {"lblName", "Name"},
      {"cmbSort", "\"By code\",\"By name, then code\",\"Quote \"\"x\"\"\""},
      {"mnuFile", "&File"},
      {"colCode", "Code"},
      {"barSave", "Save"},
  };
  EXPECT_EQ(file.ReadSectionValues("frmTest"), expected);
}

TEST_F(LangFileTest, TranslationAppliesByKindAndLearnsOnlyWhatIsMissing) {
  FakeForm f;
  TqfLangFile file("DE", "", Path("DE.LANG"));
  file.WriteString("frmTest", "frmTest", "Testfenster");
  file.WriteString("frmTest", "lblName", "Name (de)");
  file.WriteString("frmTest", "cmbSort", "Nach Code, \"Nach Name, dann Code\" ,Drei");
  file.WriteString("frmTest", "mnuFile", "&Datei");
  file.WriteString("frmTest", "colHidden", "Versteckt");
  file.WriteString("frmTest", "barSave", "");
  file.WriteString("frmTest", "imgLogo", "Bild");
  EXPECT_TRUE(file.TranslateForm(f.form));
  EXPECT_EQ(f.form.Caption(), "Testfenster");
  EXPECT_EQ(f.label->Caption(), "Name (de)");
  EXPECT_EQ(f.combo->items_,
            (std::vector<std::string>{"Nach Code", "Nach Name, dann Code", "Drei"}));
  EXPECT_EQ(f.menu->Caption(), "&Datei");
  EXPECT_EQ(f.hidden->Caption(), "Versteckt");  // applied although hidden
  EXPECT_EQ(f.bar->Caption(), "Save");          // an empty text is learned, not applied
  EXPECT_EQ(f.other->Caption(), "logo");
  EXPECT_EQ(file.ReadString("frmTest", "barSave", ""), "Save");
  EXPECT_EQ(file.ReadString("frmTest", "panTop", ""), "Top panel");
  EXPECT_FALSE(file.ValueExists("frmTest", "mnuSep"));
  EXPECT_FALSE(file.ValueExists("frmTest", "cmbEmpty"));
  EXPECT_FALSE(file.ValueExists("frmTest", "lblEmpty"));
}

TEST_F(LangFileTest, LearnComponentRules) {
  FakeForm f;
  TqfLangFile file("UK", "", Path("learn.LANG"));
  struct Case {
    FakeComponent* component;
    const char* learned;  // nullptr: nothing written
  };
  const Case cases[] = {{f.menu, "&File"},   {f.separator, nullptr}, {f.column, "Code"},
                        {f.hidden, nullptr}, {f.bar, "Save"},        {f.other, nullptr},
                        {f.noText, nullptr}, {f.emptyCombo, nullptr}};
  for (const Case& c : cases) {
    EXPECT_TRUE(file.LearnComponent("S", *c.component));
    if (c.learned == nullptr) {
      EXPECT_FALSE(file.ValueExists("S", c.component->ObjectName())) << c.component->ObjectName();
    } else {
      EXPECT_EQ(file.ReadString("S", c.component->ObjectName(), ""), c.learned);
    }
  }
}

TEST(CommaText, RoundTripsAndReadsHandWrittenLists) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"a"}, {"a", "b c"}, {"", "x"}, {"with,comma", "\"quoted\"", "end "}};
  for (const auto& list : lists) {
    std::string text = ItemsToCommaText(list);
    EXPECT_EQ(CommaTextToItems(text), list) << text;
  }
  EXPECT_EQ(ItemsToCommaText({"a", "b c"}), "a,\"b c\"");
  EXPECT_EQ(CommaTextToItems(" Ascending , Descending by name,"),
            (std::vector<std::string>{"Ascending", "Descending by name", ""}));
  EXPECT_EQ(CommaTextToItems("\"unterminated"), (std::vector<std::string>{"unterminated"}));
}

TEST_F(LangFileTest, DamagedFileIsRefusedWithItsNameAndKept) {
  const std::string path = Path("DE.LANG");
  sys::ForceDirectories(root_ + "lang");
  const std::string damaged("[Header]\nID=DE\n\0\0\0", 18);
  testing::WriteWholeFile(path, damaged);
  try {
    TqfLangFile file("DE", "", path);
    FAIL() << "no exception";
  } catch (const ini::IniError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadWholeFile(path), damaged);
}

}  // namespace
}  // namespace services
