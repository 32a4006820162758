// The message and input dialogs, the logon and about boxes, the version reader and the price
// progress window, driven through their real widgets by object name. Messages the dialogs raise
// go through the scripted dialog port.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini/ini_file.h"
#include "platform/sys/version_block.h"
#include "services/language.h"
#include "services/messages.h"
#include "ui/dialogs/dlg_about.h"
#include "ui/dialogs/dlg_input.h"
#include "ui/dialogs/dlg_logon.h"
#include "ui/dialogs/dlg_msg.h"
#include "ui/dialogs/frm_price_progress.h"
#include "ui/dialogs/ver_info.h"
#include "ui/widgets/modal.h"
#include "ui_fixture.h"

namespace ui {
namespace {

using services::testing::WriteWholeFile;

// Shortens the QString to std::string conversions the checks compare against.
std::string Str(const QString& text) {
  return text.toStdString();
}

// A version block as the build embeds it, written at run time so that the test program itself
// carries no intact block.
std::string VersionBlock(const std::vector<std::pair<std::string, std::string>>& fields,
                         bool damage = false) {
  namespace vb = sys::version_block;
  // Each field is written as its name, a NUL, its value and another NUL, one after another in the
  // order given.
  std::string payload;
  for (const auto& [name, value] : fields) {
    payload += name;
    payload.push_back('\0');
    payload += value;
    payload.push_back('\0');
  }
  // The hash covers the payload only. With damage, one bit is flipped, so the stored hash no
  // longer matches and the block must be rejected.
  std::uint32_t hash =
      vb::Fnv1a(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  if (damage) hash ^= 1;
  std::string block;
  // The marker is unmasked only here at run time, so the test program's own bytes hold only the
  // masked form.
  for (const unsigned char masked : vb::kMaskedMarker) {
    block.push_back(static_cast<char>(masked ^ vb::kMask));
  }
  const auto put32 = [&block](std::uint32_t value) {
    // Little-endian, lowest byte first, four bytes per value.
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // After the marker come the payload's length, then its hash, then the payload itself.
  put32(static_cast<std::uint32_t>(payload.size()));
  put32(hash);
  // Bytes before and after the block, so a reader must look for the marker rather than read from
  // the start or up to the end.
  return "some program bytes before the block" + block + payload + "and after";
}

// Fields as a program file would carry them. The description holds markup so the about box can be
// checked to show it literally.
const std::vector<std::pair<std::string, std::string>> kSwedishFields = {
    {"FileVersion", "2.5.1"},
    {"FileDescription", "Product <b>database</b> editor"},
    {"LegalCopyright", "(c) Quillfen"},
    {"CompanyName", "Quillfen"},
    {"ProductName", "TAVROS"},
    {"Translation", "041D04E4"},
    {"Language", "Svenska"},
};

class SmallDialogsTest : public testing::UiTest {
 protected:
  std::string WriteProgramFile(const std::string& name, const std::string& bytes) {
    // root_ already ends with a separator. The full path is returned for SetFilename or
    // SetVersionFile.
    const std::string path = root_ + name;
    WriteWholeFile(path, bytes);
    return path;
  }
};

// ---------------------------------------------------------------- message dialog

struct ButtonCase {
  // codes are the buttons in order, names their expected object names in the same order, and
  // expectedWidth the dialog width the core computes for them.
  std::vector<int> codes;
  int defaultCode;
  int expectedWidth;
  std::vector<const char*> names;
};

TEST_F(SmallDialogsTest, MessageButtonsArePlacedNamedAndWidenTheDialog) {
  // Buttons sit 80 apart, starting at 5, each 75 wide, and the width is the last right edge plus
  // 13, at least 320. Four buttons give 5 + 240 + 75 + 13 = 333, five give 413, and three give
  // only 253, so 320 holds.
  const ButtonCase cases[] = {
      {{services::kBtnOK}, services::kBtnOK, 320, {"BtnOK"}},
      {{services::kBtnYes, services::kBtnNo}, services::kBtnYes, 320, {"BtnYes", "BtnNo"}},
      {{services::kBtnYes, services::kBtnNo, services::kBtnCancel},
       services::kBtnYes,
       320,
       {"BtnYes", "BtnNo", "BtnCancel"}},
      {{services::kBtnAbort, services::kBtnRetry, services::kBtnIgnore, services::kBtnAll},
       services::kBtnRetry,
       333,
       {"BtnAbort", "BtnRetry", "BtnIgnore", "BtnAll"}},
      {{42, services::kBtnNoToAll, services::kBtnYesToAll, services::kBtnOK, services::kBtnNo},
       services::kBtnOK,
       413,
       {"Btn42", "BtnNoToAll", "BtnYesToAll", "BtnOK", "BtnNo"}},
  };
  for (const ButtonCase& c : cases) {
    services::MessageRequest request = services::ComposeMessage(
        "", "", "Text", {}, services::kMsgInformation, c.codes, c.defaultCode);
    // Captions that fit the core's width in any font, so that the places are exactly the core's;
    // captions that need more room are the next test's.
    for (services::MsgButton& button : request.buttons) {
      // Captions are cut to two characters so that none needs more than the standard 75 and the
      // core's places hold exactly.
      if (!button.caption.empty()) button.caption = button.caption.substr(0, 2);
    }
    TDlgMsg dialog(request);
    EXPECT_EQ(dialog.objectName(), "DlgMsg");
    EXPECT_EQ(dialog.width(), c.expectedWidth) << c.codes.size() << " buttons";
    // The width the widget ends with matches the width the composed request carries.
    EXPECT_EQ(dialog.width(), request.width);
    EXPECT_EQ(dialog.height(), 150);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      auto* button = Find<QPushButton>(dialog, c.names[i]);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->geometry(), QRect(5 + 80 * static_cast<int>(i), 5, 75, 25)) << c.names[i];
      EXPECT_EQ(Str(button->text()), request.buttons[i].caption);
      // Exactly the button whose code is the default one is the default button.
      EXPECT_EQ(button->isDefault(), c.codes[i] == c.defaultCode) << c.names[i];
    }
  }
}

// Translated captions may be longer than the English ones the core's places are made for: a
// button grows to show its caption whole and the ones after it move on, never over each other.
TEST_F(SmallDialogsTest, MessageButtonsGrowForLongCaptionsAndNeverOverlap) {
  struct Case {
    // A button whose caption is left empty here keeps the caption the core composed for it.
    std::vector<std::string> captions;  // empty: the core's caption
  };
  const Case cases[] = {
      {{"", "", "Abbrechen und zur\u00fcck"}},
      {{"Ja, speichern und weiter", "", ""}},
      {{"Ja f\u00fcr alle Dateien", "Nein f\u00fcr alle Dateien", "Abbrechen"}},
  };
  for (const Case& c : cases) {
    services::MessageRequest request = services::ComposeMessage(
        "", "", "Text", {}, services::kMsgConfirmation,
        {services::kBtnYes, services::kBtnNo, services::kBtnCancel}, services::kBtnYes);
    for (std::size_t i = 0; i < c.captions.size(); ++i) {
      if (!c.captions[i].empty()) request.buttons[i].caption = c.captions[i];
    }
    TDlgMsg dialog(request);
    int right = 0;
    for (std::size_t i = 0; i < request.buttons.size(); ++i) {
      auto* button = Find<QPushButton>(dialog, request.buttons[i].name.c_str());
      ASSERT_NE(button, nullptr);
      const QRect place = button->geometry();
      SCOPED_TRACE(request.buttons[i].caption);
      EXPECT_EQ(Str(button->text()), request.buttons[i].caption);
      // Room the caption needs: its text with the mnemonic shown, the icon's width and 4 more.
      // Plus 8 for the frame, the button must be at least this wide.
      const int captionWidth =
          button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() +
          button->iconSize().width() + 4;
      EXPECT_GE(place.width(), captionWidth + 8) << "caption cut";
      EXPECT_GE(place.width(), 75);
      // Each button starts at least 5 past the end of the one before, so a grown button pushes its
      // neighbours on.
      EXPECT_GE(place.left(), i == 0 ? 5 : right + 5) << "over the button before";
      EXPECT_EQ(place.top(), 5);
      EXPECT_EQ(place.height(), 25);
      // right is one past the last pixel, because QRect::right is inclusive.
      right = place.right() + 1;
    }
    // The same 13 margin the core's widths use, so a grown row still does not touch the dialog's
    // edge.
    EXPECT_GE(dialog.width(), right + 13) << "last button at the edge";
  }
}

TEST_F(SmallDialogsTest, MessageAnswersWithTheCodeOfTheClickedButton) {
  const std::pair<const char*, int> cases[] = {{"BtnYes", services::kBtnYes},
                                               {"BtnNo", services::kBtnNo},
                                               {"BtnCancel", services::kBtnCancel}};
  for (const auto& [name, code] : cases) {
    TDlgMsg dialog(services::ComposeMessage(
        "", "", "Save changes?", {}, services::kMsgConfirmation,
        {services::kBtnYes, services::kBtnNo, services::kBtnCancel}, services::kBtnYes));
    // A real mouse click on the named button, so the dialog's own button handling gives the code.
    ScopedModalScript script(
        [&](QDialog& shown) { QTest::mouseClick(Find<QPushButton>(shown, name), Qt::LeftButton); });
    EXPECT_EQ(RunModal(dialog), code) << name;
    // Answer keeps the same code after the dialog has closed.
    EXPECT_EQ(dialog.Answer(), code) << name;
  }
}

TEST_F(SmallDialogsTest, CloseBoxAnswersCancelEvenWithoutACancelButton) {
  TDlgMsg dialog(services::ComposeMessage("", "", "Continue?", {}, services::kMsgConfirmation,
                                          {services::kBtnYes, services::kBtnNo}, services::kBtnNo));
  // Closed by its close box, with no button clicked. The answer is Cancel although the dialog has
  // no Cancel button.
  ScopedModalScript script([](QDialog& shown) { shown.close(); });
  EXPECT_EQ(RunModal(dialog), services::kBtnCancel);
  EXPECT_EQ(dialog.Answer(), services::kBtnCancel);
}

TEST_F(SmallDialogsTest, OnlyACancelButtonAnswersEscape) {
  {
    TDlgMsg dialog(services::ComposeMessage("", "", "Continue?", {}, services::kMsgConfirmation,
                                            {services::kBtnYes, services::kBtnNo},
                                            services::kBtnYes));
    bool stillOpen = false;
    ScopedModalScript script([&](QDialog& shown) {
      // Without a Cancel button Escape does nothing; the dialog must still be open afterwards.
      QTest::keyClick(&shown, Qt::Key_Escape);
      stillOpen = shown.isVisible();
      QTest::mouseClick(Find<QPushButton>(shown, "BtnNo"), Qt::LeftButton);
    });
    EXPECT_EQ(RunModal(dialog), services::kBtnNo);
    EXPECT_TRUE(stillOpen);
  }
  {
    TDlgMsg dialog(services::ComposeMessage(
        "", "", "Continue?", {}, services::kMsgConfirmation,
        {services::kBtnYes, services::kBtnNo, services::kBtnCancel}, services::kBtnYes));
    // With a Cancel button Escape answers Cancel.
    ScopedModalScript script([](QDialog& shown) { QTest::keyClick(&shown, Qt::Key_Escape); });
    EXPECT_EQ(RunModal(dialog), services::kBtnCancel);
    EXPECT_EQ(dialog.Answer(), services::kBtnCancel);
  }
}

TEST_F(SmallDialogsTest, EnterPressesTheDefaultButtonWhichHasTheFocus) {
  const std::pair<int, const char*> cases[] = {{services::kBtnYes, "BtnYes"},
                                               {services::kBtnNo, "BtnNo"}};
  for (const auto& [defaultCode, name] : cases) {
    TDlgMsg dialog(services::ComposeMessage("", "", "Delete?", {}, services::kMsgConfirmation,
                                            {services::kBtnYes, services::kBtnNo}, defaultCode));
    QWidget* focused = nullptr;
    ScopedModalScript script([&](QDialog& shown) {
      // The widget focused when the dialog is shown, read before Enter is pressed.
      focused = shown.focusWidget();
      // Return is sent to the dialog, not a button, so the default button answers through the
      // dialog's key handling.
      QTest::keyClick(&shown, Qt::Key_Return);
    });
    EXPECT_EQ(RunModal(dialog), defaultCode) << name;
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), name);
  }
}

TEST_F(SmallDialogsTest, MessageIconOnlyForTheFiveKinds) {
  // Warning, error and logo show the icon panel. 5, 255 and -1 are no known kind and must not show
  // an icon.
  const std::pair<int, bool> cases[] = {{services::kMsgWarning, true},
                                        {services::kMsgError, true},
                                        {services::kMsgLogo, true},
                                        {5, false},
                                        {255, false},
                                        {-1, false}};
  for (const auto& [kind, shown] : cases) {
    TDlgMsg dialog(
        services::ComposeMessage("", "", "Text", {}, kind, {services::kBtnOK}, services::kBtnOK));
    // Shown so that isVisible of the icon panel reflects its real state.
    dialog.show();
    auto* panIcon = Find<QWidget>(dialog, "panIcon");
    auto* image = Find<QLabel>(dialog, "imgIcon");
    ASSERT_NE(panIcon, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(panIcon->isVisible(), shown) << kind;
    if (shown) {
      EXPECT_FALSE(image->pixmap().isNull()) << kind;
    } else {
      // Without the icon the memo takes the whole width of the message panel.
      auto* memo = Find<QPlainTextEdit>(dialog, "DlgMsgMessage");
      // With no icon panel the memo starts at the left margin of the message panel.
      EXPECT_LE(memo->x(), 5) << kind;
    }
    dialog.close();
  }
}

TEST_F(SmallDialogsTest, MessageMemoShowsTheReportWithItsLineBreaksReadOnly) {
  // Details switched on, so the report begins with the unit and operation names.
  services::SetMsgDetails(true);
  TDlgMsg dialog(services::ComposeMessage("Data", "InitSession", "", {}, services::kMsgError,
                                          {services::kBtnOK}, services::kBtnOK));
  auto* memo = Find<QPlainTextEdit>(dialog, "DlgMsgMessage");
  ASSERT_NE(memo, nullptr);
  // An empty message text is shown as the report's own text after an empty line, and the memo
  // keeps the line breaks.
  EXPECT_EQ(Str(memo->toPlainText()), "Data.InitSession: \n\nNo message found!");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_NE(Find<QFrame>(dialog, "DlgMsgDivider"), nullptr);
  EXPECT_NE(Find<QWidget>(dialog, "panButtons"), nullptr);
}

TEST_F(SmallDialogsTest, MessageCaptionIsTheActiveWindowsOrEmpty) {
  {
    TDlgMsg dialog(services::ComposeMessage("", "", "Text", {}, services::kMsgError,
                                            {services::kBtnOK}, services::kBtnOK));
    QString caption = QStringLiteral("unset");
    // The title read while the dialog is shown. Started non-empty, so an empty caption proves it
    // was set.
    ScopedModalScript script([&](QDialog& shown) { caption = shown.windowTitle(); });
    RunModal(dialog);
    EXPECT_TRUE(caption.isEmpty()) << Str(caption);
  }
  QWidget main;
  main.setWindowTitle(QStringLiteral("ORV - TAVROS - HXA QZ"));
  main.show();
  QApplication::setActiveWindow(&main);
  // Some platforms do not activate a window on request; then there is no caption to inherit, and
  // the second half is skipped.
  if (QApplication::activeWindow() != &main) GTEST_SKIP() << "the platform activates no window";
  TDlgMsg dialog(services::ComposeMessage("", "", "Text", {}, services::kMsgError,
                                          {services::kBtnOK}, services::kBtnOK),
                 &main);
  QString caption;
  ScopedModalScript script([&](QDialog& shown) { caption = shown.windowTitle(); });
  RunModal(dialog);
  EXPECT_EQ(Str(caption), "ORV - TAVROS - HXA QZ");
}

// ---------------------------------------------------------------- input dialog

class InputDialogTest : public SmallDialogsTest {
 protected:
  void SetUp() override {
    SmallDialogsTest::SetUp();
    // The input dialog takes the application display name as its title. The old value is saved
    // here and restored in TearDown, so other tests keep their own.
    savedName_ = QApplication::applicationDisplayName();
    QApplication::setApplicationDisplayName(QStringLiteral("ORV - TAVROS"));
  }
  void TearDown() override {
    QApplication::setApplicationDisplayName(savedName_);
    SmallDialogsTest::TearDown();
  }
  QString savedName_;
};

TEST_F(InputDialogTest, OpensWithPromptValueAndFocusAndTakesTheEditedText) {
  TdlgInput dialog(QStringLiteral("Name of the new directory:"), QStringLiteral("Old"));
  EXPECT_EQ(dialog.objectName(), "dlgInput");
  QWidget* focused = nullptr;
  QString prompt;
  ScopedModalScript script([&](QDialog& shown) {
    focused = shown.focusWidget();
    // The prompt is read from a plain text edit named "Prompt".
    prompt = Find<QPlainTextEdit>(shown, "Prompt")->toPlainText();
    EXPECT_EQ(Str(shown.windowTitle()), "ORV - TAVROS");
    auto* input = Find<QLineEdit>(shown, "Input");
    // The starting value is given in the edit and then replaced by typing, as a user would.
    EXPECT_EQ(Str(input->text()), "Old");
    input->clear();
    QTest::keyClicks(input, "New folder");
    QTest::mouseClick(Find<QPushButton>(shown, "BtnOK"), Qt::LeftButton);
  });
  EXPECT_EQ(RunModal(dialog), services::kBtnOK);
  EXPECT_EQ(Str(dialog.Value()), "New folder");
  EXPECT_EQ(Str(prompt), "Name of the new directory:");
  ASSERT_NE(focused, nullptr);
  // The focus starts in the edit, so typing goes there at once.
  EXPECT_EQ(focused->objectName(), "Input");
}

TEST_F(InputDialogTest, EnterInTheEditIsOkAndAnEmptyValueCounts) {
  TdlgInput dialog(QStringLiteral("Description"), QStringLiteral("something"));
  ScopedModalScript script([](QDialog& shown) {
    auto* input = Find<QLineEdit>(shown, "Input");
    input->clear();
    // Return in the edit counts as OK, even with the edit empty.
    QTest::keyClick(input, Qt::Key_Return);
  });
  EXPECT_EQ(RunModal(dialog), services::kBtnOK);
  // An empty value is returned as it is and does not cancel.
  EXPECT_TRUE(dialog.Value().isEmpty());
}

TEST_F(InputDialogTest, CancelEscapeAndTheCloseBoxAnswerCancel) {
  // Three ways out: the Cancel button, Escape in the edit and the close box.
  const std::vector<std::function<void(QDialog&)>> ways = {
      [](QDialog& shown) {
        QTest::mouseClick(Find<QPushButton>(shown, "BtnCancel"), Qt::LeftButton);
      },
      [](QDialog& shown) { QTest::keyClick(Find<QLineEdit>(shown, "Input"), Qt::Key_Escape); },
      [](QDialog& shown) { shown.close(); },
  };
  for (std::size_t i = 0; i < ways.size(); ++i) {
    TdlgInput dialog(QStringLiteral("Prompt"), QStringLiteral("kept"));
    ScopedModalScript script(ways[i]);
    // The index in the message names the way that failed.
    EXPECT_EQ(RunModal(dialog), services::kBtnCancel) << i;
  }
}

// ---------------------------------------------------------------- version information

TEST_F(SmallDialogsTest, VersionInfoReadsTheBlockOfTheNamedFile) {
  const std::string path = WriteProgramFile("prog.bin", VersionBlock(kSwedishFields));
  TqfVerInfo info;
  // Before a filename is set every value is empty.
  EXPECT_TRUE(info.Version().isEmpty());
  info.SetFilename(QString::fromStdString(path));
  EXPECT_EQ(Str(info.Filename()), path);
  EXPECT_EQ(Str(info.Version()), "2.5.1");
  EXPECT_EQ(Str(info.Description()), "Product <b>database</b> editor");
  EXPECT_EQ(Str(info.Copyright()), "(c) Quillfen");
  EXPECT_EQ(Str(info.Company()), "Quillfen");
  EXPECT_EQ(Str(info.Product()), "TAVROS");
  EXPECT_EQ(Str(info.LanguageId()), "041D04E4");
  EXPECT_EQ(Str(info.Language()), "Svenska");
}

TEST_F(SmallDialogsTest, VersionInfoOfAFileWithoutIntactBlockIsEmpty) {
  const std::string good = WriteProgramFile("good.bin", VersionBlock(kSwedishFields));
  const std::string cases[] = {
      WriteProgramFile("plain.bin", "no version here"),
      WriteProgramFile("damaged.bin", VersionBlock(kSwedishFields, true)),
      root_ + "missing.bin",
      "",
  };
  for (const std::string& path : cases) {
    TqfVerInfo info;
    // A good file is read first, so values left over from it would show if a bad file did not
    // clear them.
    info.SetFilename(QString::fromStdString(good));
    ASSERT_FALSE(info.Version().isEmpty());
    // The values of the previous file must not pass for this one's.
    info.SetFilename(QString::fromStdString(path));
    // The filename is taken as given even when nothing can be read from it.
    EXPECT_EQ(Str(info.Filename()), path);
    // Every one of the seven values must be empty after the bad file.
    for (const QString* value :
         {&info.Version(), &info.Description(), &info.Copyright(), &info.Company(), &info.Product(),
          &info.LanguageId(), &info.Language()}) {
      EXPECT_TRUE(value->isEmpty()) << path << ": " << Str(*value);
    }
  }
}

// ---------------------------------------------------------------- logon

class LogonTest : public SmallDialogsTest {
 protected:
  // Runs the logon with the script; the message dialog's answers come from the scripted port.
  int RunLogon(TDlgLogon& dialog, const std::function<void(QDialog&)>& script) {
    ScopedModalScript scope([&](QDialog& shown) {
      // The name check keeps the script to the logon dialog, so any other modal dialog shown while
      // it is open is left alone.
      if (shown.objectName() == QLatin1String("DlgLogon")) script(shown);
    });
    return RunModal(dialog);
  }
  static void Click(QDialog& dialog, const char* name) {
    QTest::mouseClick(Find<QPushButton>(dialog, name), Qt::LeftButton);
  }
};

TEST_F(LogonTest, OkWithoutNameIsRefusedWithMessageThenANameLogsOn) {
  TDlgLogon dialog;
  bool openAfterEmptyOk = false;
  QWidget* focusAfterRefusal = nullptr;
  const int result = RunLogon(dialog, [&](QDialog& shown) {
    // OK with an empty name: the dialog refuses, raises one error message and stays open.
    Click(shown, "BtnOK");
    openAfterEmptyOk = shown.isVisible();
    // The focus goes back to the username edit after the refusal.
    focusAfterRefusal = shown.focusWidget();
    QTest::keyClicks(Find<QLineEdit>(shown, "DlgLogonEditUsername"), "Anna");
    Click(shown, "BtnOK");
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_TRUE(openAfterEmptyOk);
  ASSERT_NE(focusAfterRefusal, nullptr);
  EXPECT_EQ(focusAfterRefusal->objectName(), "DlgLogonEditUsername");
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  const auto& message = dialogs_.Messages()[0];
  EXPECT_EQ(message.text, "Enter your username!");
  EXPECT_EQ(message.kind, services::kMsgError);
  EXPECT_EQ(message.buttons, std::vector<int>{services::kBtnOK});
  EXPECT_EQ(message.unitName, "Logon");
  EXPECT_EQ(message.operationName, "FormCloseQuery");
  // The typed name comes back upper-cased.
  EXPECT_EQ(Str(dialog.UserName()), "ANNA");
}

TEST_F(LogonTest, BlanksAreNoName) {
  TDlgLogon dialog;
  bool open = false;
  RunLogon(dialog, [&](QDialog& shown) {
    // Three blanks are no name: OK is refused just as with an empty edit.
    QTest::keyClicks(Find<QLineEdit>(shown, "DlgLogonEditUsername"), "   ");
    Click(shown, "BtnOK");
    open = shown.isVisible();
  });
  EXPECT_TRUE(open);
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
}

TEST_F(LogonTest, TypedLettersBecomeUpperCase) {
  TDlgLogon dialog;
  QString typed;
  RunLogon(dialog, [&](QDialog& shown) {
    auto* edit = Find<QLineEdit>(shown, "DlgLogonEditUsername");
    // Letters become upper case; the dot, hyphen and digit stay as typed.
    QTest::keyClicks(edit, "jo.smith-2");
    typed = edit->text();
    // Return in the edit confirms like OK.
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_EQ(Str(typed), "JO.SMITH-2");
  EXPECT_EQ(Str(dialog.UserName()), "JO.SMITH-2");
}

TEST_F(LogonTest, EveryCloseStoresTheShowOpenChoice) {
  struct Case {
    // The ShowOpen option before the dialog. Each case clicks the box once, so the stored value
    // must be the opposite afterwards.
    bool initial;
    const char* how;  // "ok", "cancel", "close", "refused"
    int expectedResult;
  };
  const Case cases[] = {
      {true, "ok", QDialog::Accepted},      {false, "ok", QDialog::Accepted},
      {true, "cancel", QDialog::Rejected},  {false, "close", QDialog::Rejected},
      {true, "refused", QDialog::Rejected},
  };
  for (const Case& c : cases) {
    Opts().SetShowOpen(c.initial);
    dialogs_.Clear();
    TDlgLogon dialog;
    // Started at the opposite of what is expected, so a script that never ran fails the check.
    bool shownChecked = !c.initial;
    bool storedWhileOpen = c.initial;
    const int result = RunLogon(dialog, [&](QDialog& shown) {
      auto* check = Find<QCheckBox>(shown, "DlgChkShowOpen");
      shownChecked = check->isChecked();
      QTest::mouseClick(check, Qt::LeftButton);
      const std::string how = c.how;
      if (how == "ok") {
        QTest::keyClicks(Find<QLineEdit>(shown, "DlgLogonEditUsername"), "x");
        Click(shown, "BtnOK");
      } else if (how == "cancel") {
        Click(shown, "BtnCancel");
      } else if (how == "close") {
        shown.close();
      } else {
        // OK with an empty name is refused. The option is read while the dialog is still open, to
        // check it was stored already at this close attempt.
        Click(shown, "BtnOK");
        storedWhileOpen = Opts().GetShowOpen();
      }
    });
    EXPECT_EQ(shownChecked, c.initial) << c.how;
    EXPECT_EQ(result, c.expectedResult) << c.how;
    // Every way of closing, accepted or not, stores the toggled value.
    EXPECT_EQ(Opts().GetShowOpen(), !c.initial) << c.how << " from " << c.initial;
    if (std::string(c.how) == "refused") {
      EXPECT_EQ(storedWhileOpen, !c.initial);
    } else {
      EXPECT_TRUE(dialogs_.Messages().empty()) << c.how;
    }
  }
}

TEST_F(LogonTest, ControlsCaptionsAndVersionPanel) {
  TDlgLogon dialog;
  // A version file with an intact block, so the version panel has a value to show.
  dialog.SetVersionFile(
      QString::fromStdString(WriteProgramFile("prog.bin", VersionBlock(kSwedishFields))));
  RunLogon(dialog, [](QDialog& shown) {
    EXPECT_EQ(Str(shown.windowTitle()), "Logon to TAVROS");
    EXPECT_EQ(Str(Find<QGroupBox>(shown, "DlgLogonGrpLogonInfo")->title()),
              "Enter logon information");
    EXPECT_EQ(Str(Find<QLabel>(shown, "DlgLogonLblUsername")->text()), "Username");
    EXPECT_EQ(Str(Find<QCheckBox>(shown, "DlgChkShowOpen")->text()), "&Show open dialog");
    // The password edit and its label are hidden.
    EXPECT_FALSE(Find<QLineEdit>(shown, "DlgLogonEditPassword")->isVisible());
    EXPECT_FALSE(Find<QLabel>(shown, "DlgLogonLblPassword")->isVisible());
    EXPECT_EQ(Str(Find<QLabel>(shown, "panVersion")->text()), "2.5.1");
    EXPECT_EQ(Str(shown.focusWidget()->objectName()), "DlgLogonEditUsername");
  });
}

TEST_F(LogonTest, TranslatesItselfWhenShown) {
  // A translation is written to the UK language file before the dialog exists, so the dialog picks
  // it up when shown.
  ini::IniFile english(services::LangFilePath("UK"));
  english.WriteString("DlgLogon", "DlgLogonLblUsername", "User (translated)");
  TDlgLogon dialog;
  QString label;
  RunLogon(dialog,
           [&](QDialog& shown) { label = Find<QLabel>(shown, "DlgLogonLblUsername")->text(); });
  EXPECT_EQ(Str(label), "User (translated)");
  // Texts the file lacked are learned; the version shows data and is not.
  ini::IniFile reread(services::LangFilePath("UK"));
  // Texts the file lacked are written into it with the English default.
  EXPECT_EQ(reread.ReadString("DlgLogon", "DlgChkShowOpen", ""), "&Show open dialog");
  // panVersion is left out of the file, and the default "none" comes back.
  EXPECT_EQ(reread.ReadString("DlgLogon", "panVersion", "none"), "none");
}

// ---------------------------------------------------------------- about box

TEST_F(SmallDialogsTest, AboutShowsDescriptionAndVersionOnceEachTime) {
  TDlgAbout dialog;
  EXPECT_EQ(dialog.objectName(), "DlgAbout");
  dialog.SetVersionFile(
      QString::fromStdString(WriteProgramFile("prog.bin", VersionBlock(kSwedishFields))));
  // Shown twice. The second run must show "Version 2.5.1" again, not with the prefix added a
  // second time.
  for (int run = 0; run < 2; ++run) {
    QString description;
    QString version;
    QString caption;
    ScopedModalScript script([&](QDialog& shown) {
      caption = shown.windowTitle();
      auto* panel = Find<QLabel>(shown, "DlgAboutPanTAVROS");
      description = panel->text();
      // A description from the program file is shown literally, not as markup.
      EXPECT_EQ(panel->textFormat(), Qt::PlainText);
      version = Find<QLabel>(shown, "DlgAboutPanVersion")->text();
      QTest::mouseClick(Find<QPushButton>(shown, "BtnOK"), Qt::LeftButton);
    });
    EXPECT_EQ(RunModal(dialog), QDialog::Accepted);
    EXPECT_EQ(Str(caption), "Help - About");
    EXPECT_EQ(Str(description), "Product <b>database</b> editor");
    EXPECT_EQ(Str(version), "Version 2.5.1") << "run " << run;
  }
}

TEST_F(SmallDialogsTest, AboutWithoutVersionBlockShowsTheBareCaption) {
  TDlgAbout dialog;
  // A file without any version block.
  dialog.SetVersionFile(QString::fromStdString(WriteProgramFile("plain.bin", "nothing")));
  QString version;
  ScopedModalScript script(
      [&](QDialog& shown) { version = Find<QLabel>(shown, "DlgAboutPanVersion")->text(); });
  RunModal(dialog);
  // With no version the panel keeps only the prefix and its trailing blank.
  EXPECT_EQ(Str(version), "Version ");
}

// ---------------------------------------------------------------- price progress

class PriceProgressTest : public SmallDialogsTest {
 protected:
  // A click the window sees only once pending events run, as during a generation.
  static void PostCancelClick(TfrmKVTPriceProgress& window) {
    auto* button = Find<QPushButton>(window, "btnCancel");
    // Queued rather than called directly, so the click arrives through the event loop the way a
    // user's click does during a long run.
    QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
  }
};

TEST_F(PriceProgressTest, StartShowsLabelAndBar) {
  QWidget owner;
  owner.show();
  // Owned by a shown window, so window modality has a parent to block.
  TfrmKVTPriceProgress window(&owner);
  EXPECT_EQ(window.objectName(), "frmKVTPriceProgress");
  EXPECT_EQ(Str(window.windowTitle()), "Progress");
  // The maximum is 40 and the starting position 10, shown at once.
  window.Start(40, 10, QStringLiteral("Opening products!"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowModality(), Qt::WindowModal);
  auto* bar = Find<QProgressBar>(window, "ProgressBar");
  EXPECT_EQ(bar->maximum(), 40);
  EXPECT_EQ(bar->value(), 10);
  window.SetPosition(30);
  window.SetLabel(QStringLiteral("Getting 40 products!"));
  EXPECT_EQ(bar->value(), 30);
  // The percentage is position over maximum: 30 of 40 is 75%.
  EXPECT_EQ(Str(bar->text()), "75%");
  EXPECT_EQ(Str(Find<QLabel>(window, "lblProgress")->text()), "Getting 40 products!");
  EXPECT_FALSE(window.Cancelled());
  window.Finish();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(PriceProgressTest, CancelIsSeenOnlyAfterTheUserConfirms) {
  TfrmKVTPriceProgress window;
  window.Start(100, 0, QStringLiteral("Opening products!"));

  // No is queued before the click, so the question raised by Cancel is answered No.
  dialogs_.QueueAnswer(services::kBtnNo);
  PostCancelClick(window);
  EXPECT_FALSE(window.Cancelled());
  EXPECT_TRUE(window.isVisible());
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Stop generating prices?");
  EXPECT_EQ(dialogs_.Messages()[0].kind, services::kMsgConfirmation);
  // The question offers only Yes and No.
  EXPECT_EQ(dialogs_.Messages()[0].buttons,
            (std::vector<int>{services::kBtnYes, services::kBtnNo}));

  // Closing the question with its close box is no consent either.
  dialogs_.QueueAnswer(services::kBtnCancel);
  PostCancelClick(window);
  EXPECT_FALSE(window.Cancelled());

  dialogs_.QueueAnswer(services::kBtnYes);
  PostCancelClick(window);
  // Only Yes stops the run: the window hides and Cancelled turns true.
  EXPECT_TRUE(window.Cancelled());
  EXPECT_FALSE(window.isVisible());
  // Read a second time, Cancelled stays true and is not reset by being read.
  EXPECT_TRUE(window.Cancelled());

  // A new run starts without the old cancel.
  window.Start(5, 0, QStringLiteral("again"));
  EXPECT_FALSE(window.Cancelled());
  window.Finish();
}

TEST_F(PriceProgressTest, CloseBoxAndEscapeAskLikeCancel) {
  TfrmKVTPriceProgress window;
  window.Start(10, 0, QStringLiteral("Opening products!"));
  // The close box asks the same question as the Cancel button; No keeps the window open.
  dialogs_.QueueAnswer(services::kBtnNo);
  window.close();
  EXPECT_TRUE(window.isVisible());
  dialogs_.QueueAnswer(services::kBtnNo);
  // Escape also asks. With No again the window stays and the run is not cancelled.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(dialogs_.Messages().size(), 2u);
  EXPECT_FALSE(window.Cancelled());
  dialogs_.QueueAnswer(services::kBtnYes);
  // Yes after a close stops the run and hides the window.
  window.close();
  EXPECT_TRUE(window.Cancelled());
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace ui
