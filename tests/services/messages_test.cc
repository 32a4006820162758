#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "services/lang_file.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services_fixture.h"

namespace services {
namespace {

using testing::ReadWholeFile;
using testing::ServicesTest;

TEST(MessageTable, HoldsEveryNumberOnceInAscendingOrder) {
  std::span<const MessageEntry> table = MessageTable();
  ASSERT_EQ(table.size(), 128u);
  const std::pair<int, int> ranges[] = {
      {1001, 1015}, {2001, 2067}, {3001, 3020}, {4001, 4010}, {5001, 5016}};
  std::vector<int> expected;
  for (auto [first, last] : ranges) {
    for (int n = first; n <= last; ++n) expected.push_back(n);
  }
  std::vector<int> numbers;
  for (const MessageEntry& entry : table) numbers.push_back(entry.number);
  EXPECT_EQ(numbers, expected);
}

TEST(MessageTable, DefaultTextsOfNumbers) {
  struct Case {
    std::string number;
    bool found;
    std::string text;
  };
  const Case cases[] = {
      {"1001", true, "%s: Path missing!"},
      {"1014", true, "Found illegal codesign (%s) in code: \"%s\"!"},
      {"1015", true, "Unknown group number: \"%s\"!"},
      {"2002", true, "Initialization error!"},
      {"2006", true, "Unknow database name: %s"},
      {"2016", true, "Save changes?"},
      {"2050", true, "%s: Illegal codesign! "},
      {"3014", true,
       "Selections will genarate %d no of products. Please narrow your selections to less than "
       "%d!"},
      {"4010", true, "Deleting series %s: %s"},
      {"5016", true, "Info"},
      {"1024", false, "Unable to find translation for keyword: 1024"},
      {"6000", false, "Unable to find translation for keyword: 6000"},
      {"0", false, "Illegal error number: 0"},
      {"abc", false, "Illegal error number: abc"},
      {"", false, "Illegal error number: "},
  };
  for (const Case& c : cases) {
    std::string found = "unchanged", failure = "unchanged";
    EXPECT_EQ(GetDefMsgTxt(c.number, found, failure), c.found) << c.number;
    EXPECT_EQ(c.found ? found : failure, c.text) << c.number;
  }
}

struct ComposeCase {
  const char* label;
  bool details;
  std::string unit;
  std::string operation;
  std::string text;
  text::Args args;
  std::string shown;
};

class ComposeMessageTest : public ServicesTest,
                           public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(ComposeMessageTest, ReportText) {
  const ComposeCase& c = GetParam();
  SetMsgDetails(c.details);
  MsgOK(kMsgError, c.text, c.args, c.unit, c.operation);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, c.shown);
  EXPECT_EQ(dialogs_.Messages()[0].unitName, c.unit);
  EXPECT_EQ(dialogs_.Messages()[0].operationName, c.operation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeMessageTest,
    ::testing::Values(
        ComposeCase{"EmptyWithDetails",
                    true,
                    "Data",
                    "InitSession",
                    "",
                    {""},
                    "Data.InitSession: \r\n\r\nNo message found!"},
        ComposeCase{
            "EmptyWithoutDetails", false, "Data", "InitSession", "", {""}, "No message found!"},
        ComposeCase{
            "NoUnitWithDetails", true, "", "InitSession", "Save changes?", {}, "Save changes?"},
        ComposeCase{
            "NoOperationWithDetails", true, "Data", "", "Save changes?", {}, "Save changes?"},
        ComposeCase{"ArgsFilled",
                    true,
                    "Data",
                    "ChkBackupPath",
                    "%s: Path error!",
                    {"Backup"},
                    "Data.ChkBackupPath: \r\n\r\nBackup: Path error!"},
        ComposeCase{"StrayPlaceholderEmptied",
                    false,
                    "Main",
                    "Op",
                    "Could not find: %s!",
                    {""},
                    "Could not find: !"},
        ComposeCase{"MissingArgument",
                    false,
                    "",
                    "",
                    "Sum of %s and %s can't be grather than %d",
                    {"A"},
                    "Format param error: Sum of %s and %s can't be grather than %d"},
        ComposeCase{"WrongKind",
                    false,
                    "",
                    "",
                    "Unknown page index (%d)!",
                    {"x"},
                    "Format param error: Unknown page index (%d)!"},
        ComposeCase{"LonePercentWithDetails",
                    true,
                    "Data",
                    "Op",
                    "100%",
                    {""},
                    "Format param error: Data.Op: \r\n\r\n100%"},
        ComposeCase{"IntegerArgument",
                    false,
                    "",
                    "",
                    "Unknown page index (%d)!",
                    {7},
                    "Unknown page index (7)!"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

TEST_F(ServicesTest, DialogWidthFollowsTheLastButton) {
  struct Case {
    int buttons;
    int width;
    int lastLeft;
  };
  const Case cases[] = {{1, 320, 5}, {2, 320, 85}, {3, 320, 165}, {4, 333, 245}, {5, 413, 325}};
  for (const Case& c : cases) {
    std::vector<int> codes;
    for (int i = 0; i < c.buttons; ++i) codes.push_back(i + 1);
    MessageRequest request = ComposeMessage("", "", "x", {}, kMsgWarning, codes, 1);
    EXPECT_EQ(request.width, c.width) << c.buttons;
    EXPECT_EQ(request.buttons.back().left, c.lastLeft) << c.buttons;
    EXPECT_EQ(request.height, 150);
  }
}

TEST(MsgButtons, NamesCaptionsAndEscape) {
  struct Case {
    int code;
    const char* name;
    const char* caption;
    bool escape;
  };
  const Case cases[] = {{1, "BtnOK", "OK", false},
                        {2, "BtnCancel", "Cancel", true},
                        {6, "BtnYes", "&Yes", false},
                        {7, "BtnNo", "&No", false},
                        {8, "BtnAll", "OK to all", false},
                        {9, "BtnNoToAll", "No to all", false},
                        {10, "BtnYesToAll", "Yes to all", false},
                        {11, "Btn11", "", false},
                        {-3, "Btn-3", "", false}};
  for (const Case& c : cases) {
    MsgButton button = MakeMsgButton(c.code, 2);
    EXPECT_EQ(button.name, c.name);
    EXPECT_EQ(button.caption, c.caption);
    EXPECT_EQ(button.escape, c.escape);
    EXPECT_EQ(button.left, 165);
    EXPECT_EQ(button.width, 75);
  }
}

TEST_F(ServicesTest, IconOnlyForKindsZeroToFour) {
  for (int kind : {-1, 0, 1, 2, 3, 4, 5, 255}) {
    MessageRequest request = ComposeMessage("", "", "x", {}, kind, {1}, 1);
    EXPECT_EQ(request.showIcon, kind >= 0 && kind <= 4) << kind;
    EXPECT_EQ(request.kind, kind);
  }
}

TEST_F(ServicesTest, EntriesAskWithTheirButtonsAndDefaults) {
  struct Case {
    int (*entry)(int, const std::string&, const text::Args&, const std::string&,
                 const std::string&);
    std::vector<int> buttons;
    int defaultButton;
  };
  const Case cases[] = {{&MsgOK, {1}, 1},
                        {&MsgYesNo, {6, 7}, 6},
                        {&MsgNoYes, {6, 7}, 7},
                        {&MsgYesNoCancel, {6, 7, 2}, 6}};
  for (const Case& c : cases) {
    dialogs_.Clear();
    // Unanswered, the scripted dialog presses the default button.
    EXPECT_EQ(c.entry(kMsgConfirmation, "Save changes?", {}, "", ""), c.defaultButton);
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    EXPECT_EQ(dialogs_.Messages()[0].buttons, c.buttons);
    EXPECT_EQ(dialogs_.Messages()[0].defaultButton, c.defaultButton);
    EXPECT_EQ(dialogs_.Messages()[0].kind, kMsgConfirmation);
  }
}

TEST_F(ServicesTest, CloseBoxAnswersCancelNotNo) {
  dialogs_.QueueAnswer(kBtnCancel);
  EXPECT_EQ(MsgYesNo(kMsgConfirmation, "Save changes?"), kBtnCancel);
  dialogs_.QueueAnswer(kBtnNo);
  EXPECT_EQ(MsgYesNo(kMsgConfirmation, "Save changes?"), kBtnNo);
}

TEST_F(ServicesTest, DefaultIndexIsTheFirstMatchingButton) {
  MessageRequest request = ComposeMessage("", "", "x", {}, 3, {7, 6, 7}, 7);
  EXPECT_EQ(request.defaultIndex, 0);
  request = ComposeMessage("", "", "x", {}, 3, {6, 7}, 1);
  EXPECT_EQ(request.defaultIndex, -1);
}

TEST_F(ServicesTest, FailingDialogShowsPlainMessageAndAnswersCancel) {
  dialogs_.FailNextMessage("Out of window resources");
  EXPECT_EQ(MsgYesNo(kMsgConfirmation, "Save changes?"), kBtnCancel);
  ASSERT_EQ(dialogs_.PlainMessages().size(), 1u);
  EXPECT_EQ(dialogs_.PlainMessages()[0], "Out of window resources");
}

TEST_F(ServicesTest, InputTextReturnsTheEditedValueOnlyOnOK) {
  std::string value = "old";
  dialogs_.QueueInput(std::nullopt);
  EXPECT_FALSE(InputText("Enter a new subdirectory", value));
  EXPECT_EQ(value, "old");
  dialogs_.QueueInput("");
  EXPECT_TRUE(InputText("Enter a new subdirectory", value));
  EXPECT_EQ(value, "");
  EXPECT_EQ(dialogs_.Prompts().back(), "Enter a new subdirectory");
}

// The message lookup with a language directory of its own.
class MsgLookupTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Rt().options = std::make_unique<Options>(programDir_);
    langDir_ = programDir_ + "Languages/";
    Rt().options->SetLanguageDir(langDir_);
  }

  std::string Message(const std::string& code, const std::string& number) {
    return ini::IniFile(langDir_ + code + ".LANG").ReadString("Message", number, "<missing>");
  }

  std::string langDir_;
};

TEST_F(MsgLookupTest, BuiltInTextIsLearnedIntoTheCurrentFile) {
  SetCurLanguage("DE");
  EXPECT_EQ(GetMsgTxt("2016"), "Save changes?");
  EXPECT_EQ(Message("DE", "2016"), "Save changes?");
  EXPECT_EQ(ini::IniFile(langDir_ + "DE.LANG").ReadString("Header", "ID", ""), "DE");
}

TEST_F(MsgLookupTest, TranslationWinsAndNothingIsWritten) {
  TqfLangFile("DE", "", langDir_ + "DE.LANG").WriteString("Message", "2016", "Speichern?");
  std::string before = ReadWholeFile(langDir_ + "DE.LANG");
  SetCurLanguage("DE");
  EXPECT_EQ(GetMsgTxt("2016"), "Speichern?");
  EXPECT_EQ(ReadWholeFile(langDir_ + "DE.LANG"), before);
}

TEST_F(MsgLookupTest, NumberWithoutDefaultComesFromTheEnglishFile) {
  TqfLangFile("UK", "", langDir_ + "UK.LANG").WriteString("Message", "1024", "Extra text");
  SetCurLanguage("DE");
  EXPECT_EQ(GetMsgTxt("1024"), "Extra text");
  EXPECT_EQ(Message("DE", "1024"), "Extra text");
}

TEST_F(MsgLookupTest, NumberWithoutAnyTextWritesNothing) {
  SetCurLanguage("DE");
  EXPECT_EQ(GetMsgTxt("1024"), "Unable to find translation for keyword: 1024");
  EXPECT_EQ(Message("DE", "1024"), "<missing>");
  EXPECT_EQ(Message("UK", "1024"), "<missing>");
  EXPECT_EQ(GetMsgTxt("xyz"), "Illegal error number: xyz");
}

TEST_F(MsgLookupTest, EmptyTranslationFallsBackToTheBuiltInText) {
  TqfLangFile("DE", "", langDir_ + "DE.LANG").WriteString("Message", "2002", "");
  SetCurLanguage("DE");
  EXPECT_EQ(GetMsgTxt("2002"), "Initialization error!");
  EXPECT_EQ(Message("DE", "2002"), "Initialization error!");
}

TEST_F(MsgLookupTest, DamagedLanguageFileGivesBuiltInTextsAndStaysUntouched) {
  const std::string damaged = std::string("[Message]\n2016=Spe\0ichern", 23);
  testing::WriteWholeFile(langDir_ + "DE.LANG", damaged);
  SetCurLanguage("DE");
  EXPECT_EQ(GetMsgTxt("2016"), "Save changes?");
  EXPECT_EQ(GetMsgTxt("1024"),
            "GlobLangFile error:\r\n\r\nUnable to perform translation on keyword 1024");
  EXPECT_EQ(ReadWholeFile(langDir_ + "DE.LANG"), damaged);
}

TEST_F(MsgLookupTest, AddDefaultMessagesKeepsTranslations) {
  TqfLangFile file("DE", "", langDir_ + "DE.LANG");
  file.WriteString("Message", "2016", "Speichern?");
  AddDefaultMessages(file);
  std::vector<std::pair<std::string, std::string>> values = file.ReadSectionValues("Message");
  ASSERT_EQ(values.size(), 128u);
  EXPECT_EQ(Message("DE", "2016"), "Speichern?");
  EXPECT_EQ(Message("DE", "2050"), "%s: Illegal codesign! ");
  EXPECT_EQ(Message("DE", "1014"), "Found illegal codesign (%s) in code: \"%s\"!");
  // Each message once, in ascending order after the one that was there.
  EXPECT_EQ(values[1].first, "1001");
  EXPECT_EQ(values.back().first, "5016");
}

}  // namespace
}  // namespace services
