#include <gtest/gtest.h>

#include <string>

#include "fake_form.h"
#include "platform/sys/file_system.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/startup.h"
#include "services_fixture.h"

namespace services {
namespace {

using testing::FakeForm;
using testing::ReadWholeFile;
using testing::ServicesTest;

class LanguageTest : public ServicesTest {
 protected:
  void Start() { ASSERT_TRUE(InitServices()); }
  std::string LangDir() { return programDir_ + "Languages/"; }
};

TEST_F(LanguageTest, FirstStartCreatesTheEnglishFileWithEveryMessage) {
  Start();
  ini::IniFile uk(LangDir() + "UK.LANG");
  EXPECT_EQ(uk.ReadString("Header", "ID", ""), "UK");
  EXPECT_EQ(uk.ReadSection("Message").size(), 128u);
  ASSERT_NE(GlobLangFile(), nullptr);
  EXPECT_EQ(GlobLangFile()->FileName(), LangDir() + "UK.LANG");
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(LanguageTest, StartMakesTheStoredLanguageCurrent) {
  Start();
  Rt().options->SetAppLanguage("de");
  NewRuntime();
  Start();
  ASSERT_NE(GlobLangFile(), nullptr);
  EXPECT_EQ(GlobLangFile()->FileName(), LangDir() + "DE.LANG");
  EXPECT_EQ(GetCurLanguageUpper(), "DE");
}

TEST_F(LanguageTest, SetLanguageCreatesTheFileWithHeaderAndMessages) {
  Start();
  SetLanguage("DE");
  ini::IniFile de(LangDir() + "DE.LANG");
  EXPECT_EQ(de.ReadString("Header", "ID", ""), "DE");
  EXPECT_EQ(de.ReadSection("Message").size(), 128u);
  EXPECT_EQ(GlobLangFile()->FileName(), LangDir() + "DE.LANG");
  EXPECT_EQ(host_.translations, 0);
  ChangeLanguage("SE");
  EXPECT_EQ(GlobLangFile()->FileName(), LangDir() + "SE.LANG");
  EXPECT_EQ(host_.translations, 1);
}

TEST_F(LanguageTest, DamagedLanguageFileIsReportedAndKept) {
  sys::ForceDirectories(LangDir());
  const std::string damaged("[Message]\n2016=\0\0", 18);
  testing::WriteWholeFile(LangDir() + "DE.LANG", damaged);
  Start();
  Rt().options->SetAppLanguage("DE");
  dialogs_.Clear();
  InitLanguages();
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_NE(dialogs_.Messages()[0].text.find(LangDir() + "DE.LANG"), std::string::npos);
  EXPECT_EQ(dialogs_.Messages()[0].operationName, "SetLanguage");
  EXPECT_EQ(GlobLangFile(), nullptr);
  EXPECT_EQ(ReadWholeFile(LangDir() + "DE.LANG"), damaged);
  EXPECT_EQ(GetMsgTxt("2016"), "Save changes?");
}

TEST_F(LanguageTest, LangFilePathAndFieldNames) {
  EXPECT_EQ(LangFilePath(""), "");
  EXPECT_EQ(LangFilePath("UK"), programDir_ + "Languages/UK.LANG");
  Start();
  Rt().options->SetLanguageDir(root_ + "lang");
  EXPECT_EQ(LangFilePath("de"), root_ + "lang/DE.LANG");
  EXPECT_EQ(LangFieldName("SelText", "UK"), "_SelText_UK");
  EXPECT_EQ(LangFieldName("ITEM", "DE"), "_ITEM_DE");
}

TEST_F(LanguageTest, CurrentLanguageUpper) {
  EXPECT_EQ(GetCurLanguageUpper(), "UK");
  Start();
  const std::pair<const char*, const char*> cases[] = {{"se", "SE"}, {"DE", "DE"}, {"", "UK"}};
  for (auto [stored, expected] : cases) {
    Rt().options->Store().SetValue("OptionsTAVROS\\AppLanguage", std::string(stored));
    EXPECT_EQ(GetCurLanguageUpper(), expected) << stored;
  }
}

TEST_F(LanguageTest, FormsLearnEnglishThenTakeTheirTranslation) {
  Start();
  FakeForm english;
  EXPECT_TRUE(TranslateForm(english.form));
  EXPECT_EQ(ini::IniFile(LangDir() + "UK.LANG").ReadString("frmTest", "lblName", ""), "Name");

  Rt().options->SetAppLanguage("DE");
  SetLanguage("DE");
  FakeForm first;
  EXPECT_TRUE(TranslateForm(first.form));
  ini::IniFile de(LangDir() + "DE.LANG");
  EXPECT_EQ(de.ReadString("frmTest", "lblName", ""), "Name");
  EXPECT_EQ(de.ReadString("frmTest", "frmTest", ""), "Test window");

  de.WriteString("frmTest", "lblName", "Name (de)");
  FakeForm second;
  EXPECT_TRUE(TranslateForm(second.form));
  EXPECT_EQ(second.label->Caption(), "Name (de)");
  EXPECT_EQ(second.menu->Caption(), "&File");
  // The English file keeps its text, and the translation is not overwritten by later runs.
  EXPECT_EQ(ini::IniFile(LangDir() + "UK.LANG").ReadString("frmTest", "lblName", ""), "Name");
  FakeForm third;
  EXPECT_TRUE(TranslateForm(third.form));
  EXPECT_EQ(de.ReadString("frmTest", "lblName", ""), "Name (de)");
}

TEST_F(LanguageTest, NoTranslationWithoutOptions) {
  FakeForm form;
  EXPECT_FALSE(TranslateForm(form.form));
  EXPECT_FALSE(sys::FileExists(LangDir() + "UK.LANG"));
}

TEST_F(LanguageTest, DoneServicesWritesTheOptionsBack) {
  Start();
  Rt().options->SetAppLanguage("SE");
  DoneServices();
  EXPECT_EQ(OptionsStore(), nullptr);
  EXPECT_EQ(GlobLangFile(), nullptr);
  NewRuntime();
  Start();
  EXPECT_EQ(Rt().options->GetAppLanguage(), "SE");
}

}  // namespace
}  // namespace services
