// The German and Swedish language files shipped with the program, and the switch of the interface
// language while windows are open.

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "platform/ini/ini_file.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"
#include "services/language.h"
#include "services/message_table.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "ui/dialogs/dlg_about.h"
#include "ui/dialogs/dlg_input.h"
#include "ui/dialogs/dlg_logon.h"
#include "ui/dialogs/dlg_msg.h"
#include "ui/dialogs/dlg_open_product.h"
#include "ui/dialogs/dlg_opt_db.h"
#include "ui/dialogs/dlg_sel_dir.h"
#include "ui/dialogs/frm_price_progress.h"
#include "ui/main/frm_main.h"
#include "ui/widgets/translate.h"
#include "ui_fixture.h"

namespace ui {
namespace {

using services::testing::ReadWholeFile;
using services::testing::WriteWholeFile;

const char* const kShippedLanguages[] = {"DE", "SE"};

// Every button code the message dialog knows by name, in code order.
const std::vector<int> kEveryButton = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::string ShippedFile(const std::string& code) {
  return std::string(TAVROS_SOURCE_DIR) + "/translations/" + code + ".LANG";
}

// Every printf conversion of a text, in order: what the formatting code hands arguments to.
std::vector<std::string> Placeholders(const std::string& text) {
  static const std::regex kConversion(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?[a-zA-Z])");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kConversion);
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

// Mnemonic markers: "&&" is a literal ampersand, not a marker.
int Mnemonics(const std::string& text) {
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (i + 1 < text.size() && text[i + 1] == '&') {
      ++i;
      continue;
    }
    ++count;
  }
  return count;
}

bool SameName(const std::string& a, const std::string& b) {
  return text::UpperCase(a) == text::UpperCase(b);
}

// section -> key -> text, sections and keys as the file spells them.
using LangTexts = std::map<std::string, std::map<std::string, std::string>>;

// A text by section and key compared without regard to case, as the files are read; empty when
// missing.
std::string Lookup(const LangTexts& texts, const std::string& section, const std::string& key) {
  for (const auto& [name, keys] : texts) {
    if (!SameName(name, section)) continue;
    for (const auto& [candidate, text] : keys) {
      if (SameName(candidate, key)) return text;
    }
  }
  return {};
}

std::map<std::string, std::string> SectionOf(const LangTexts& texts, const std::string& section) {
  for (const auto& [name, keys] : texts) {
    if (SameName(name, section)) return keys;
  }
  return {};
}

LangTexts ReadTexts(const std::string& path) {
  const ini::IniFile file(path);
  LangTexts texts;
  for (const std::string& section : file.ReadSections()) {
    for (const std::string& key : file.ReadSection(section)) {
      texts[section][key] = file.ReadString(section, key, "");
    }
  }
  return texts;
}

// The captions the open dialog reads by key for its modes; the program never learns them.
struct ModeCaption {
  const char* key;
  int mnemonics;
};
constexpr ModeCaption kOpenDialogModeCaptions[] = {
    {"dlgOpenProduct", 0},
    {"dlgOpenProductNew", 0},
    {"dlgDeleteProduct", 0},
    {"dlgOpenProductMerge", 0},
    {"BtnOK", 1},
    {"BtnNew", 1},
    {"BtnDelete", 1},
    {"BtnMerge1", 1},
    {"BtnMerge2", 1},
};

bool InOtherWindow(const QObject* object, const QWidget& form) {
  for (const QObject* owner = object; owner != nullptr && owner != &form; owner = owner->parent()) {
    const auto* widget = qobject_cast<const QWidget*>(owner);
    if (widget != nullptr && widget->isWindow() && qobject_cast<const QMenu*>(widget) == nullptr) {
      return true;
    }
  }
  return false;
}

bool IsTabPage(const QObject* object) {
  const auto* page = qobject_cast<const QWidget*>(object);
  const auto* stack =
      page != nullptr ? qobject_cast<const QStackedWidget*>(page->parentWidget()) : nullptr;
  return stack != nullptr && qobject_cast<const QTabWidget*>(stack->parentWidget()) != nullptr;
}

// What the user sees of a component: the title of a menu, tool bar, group or tab, the text of an
// action, label or button, the tooltip for a ".Hint" key.
std::optional<QString> ShownText(const QObject* object, const QWidget& form, bool hint) {
  if (hint) {
    if (const auto* action = qobject_cast<const QAction*>(object)) return action->toolTip();
    if (const auto* widget = qobject_cast<const QWidget*>(object)) return widget->toolTip();
    return std::nullopt;
  }
  if (object == &form) return form.windowTitle();
  if (const auto* menu = qobject_cast<const QMenu*>(object)) return menu->title();
  if (const auto* action = qobject_cast<const QAction*>(object)) return action->text();
  if (const auto* bar = qobject_cast<const QToolBar*>(object)) return bar->windowTitle();
  if (const auto* group = qobject_cast<const QGroupBox*>(object)) return group->title();
  if (const auto* label = qobject_cast<const QLabel*>(object)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(object)) return button->text();
  if (const auto* page = qobject_cast<const QWidget*>(object)) {
    const auto* stack = qobject_cast<const QStackedWidget*>(page->parentWidget());
    const auto* tabs =
        stack != nullptr ? qobject_cast<const QTabWidget*>(stack->parentWidget()) : nullptr;
    if (tabs != nullptr) return tabs->tabText(tabs->indexOf(const_cast<QWidget*>(page)));
  }
  const QVariant caption = object->property(kCaptionProperty);
  if (caption.isValid()) return caption.toString();
  return std::nullopt;
}

// The components of a form that a key of its section addresses ("name" or "name.Hint").
std::vector<const QObject*> Addressed(const QWidget& form, const std::string& key, bool& hint) {
  std::string name = key;
  hint = name.size() > 5 && SameName(name.substr(name.size() - 5), ".Hint");
  if (hint) name.resize(name.size() - 5);
  std::vector<const QObject*> found;
  if (SameName(form.objectName().toStdString(), name)) found.push_back(&form);
  for (const QObject* object : form.findChildren<QObject*>()) {
    if (SameName(object->objectName().toStdString(), name) && !InOtherWindow(object, form)) {
      found.push_back(object);
    }
  }
  return found;
}

class LanguageFilesTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    data_ = std::make_unique<datamodule::TfrmData>();
    main_ = std::make_unique<TfrmMain>(*data_);
  }
  void TearDown() override {
    main_.reset();
    data_.reset();
    UiTest::TearDown();
  }

  static std::string LangDir() {
    return std::filesystem::path(services::LangFilePath("UK")).parent_path().string() + "/";
  }

  // Creates every form of the program once and translates it, so that the English file learns
  // every caption the program shows.
  void LearnEveryForm() {
    ASSERT_TRUE(TranslateWindow(*main_));
    std::vector<std::unique_ptr<QWidget>> forms;
    forms.push_back(std::make_unique<TDlgLogon>(main_.get()));
    forms.push_back(std::make_unique<TDlgAbout>(main_.get()));
    forms.push_back(std::make_unique<TDlgOptDB>(main_.get()));
    forms.push_back(std::make_unique<TDlgSelDir>(true, main_.get()));
    forms.push_back(std::make_unique<TDlgSelDir>(false, main_.get()));
    forms.push_back(std::make_unique<TfrmKVTPriceProgress>(main_.get()));
    for (services::TqfOpenMode mode : {services::qfOpen, services::qfNew, services::qfDelete,
                                       services::qfMergeFrom, services::qfMergeTo}) {
      auto open = std::make_unique<TdlgOpenProduct>(*data_, main_.get());
      ASSERT_TRUE(open->InitOpenProduct(mode, root_));
      forms.push_back(std::move(open));
    }
    for (const auto& form : forms) {
      EXPECT_TRUE(TranslateWindow(*form)) << form->objectName().toStdString();
    }
    // The input dialog translates itself when it is made; its caption is the program's title.
    TdlgInput input(QStringLiteral("prompt"), QString(), main_.get());
    // The message dialog's buttons are named by the core; a message with every kind of button
    // makes the current file learn each caption.
    services::ComposeMessage("", "", "text", {}, services::kMsgConfirmation, kEveryButton,
                             services::kBtnOK);
  }

  // A language whose every text is its key and "!", built from everything the English file
  // learned, so that any text shown without going through the files stands out. Made current.
  LangTexts SwitchToFakeLanguage() {
    LearnEveryForm();
    const LangTexts uk = ReadTexts(services::LangFilePath("UK"));
    std::string fake = "[Header]\r\nID=XX\r\n";
    LangTexts expected;
    for (const auto& [section, texts] : uk) {
      if (SameName(section, "Header")) continue;
      fake += "[" + section + "]\r\n";
      for (const auto& [key, english] : texts) {
        fake += key + "=" + key + "!\r\n";
        expected[section][key] = key + "!";
      }
    }
    InstallLanguage("XX", fake);
    main_->actLangSelectExecute(QStringLiteral("XX"));
    return expected;
  }

  // Installs a language file under its code in the program's language directory.
  static void InstallLanguage(const std::string& code, const std::string& bytes) {
    WriteWholeFile(LangDir() + code + ".LANG", bytes);
  }

  // Every learned key of a form's section that one of its components shows, checked against the
  // texts of a file: the number of keys checked, so that a vacuous pass shows.
  static int ExpectShows(const QWidget& form, const std::map<std::string, std::string>& learned,
                         const LangTexts& expected, const std::string& what) {
    const std::string section = form.objectName().toStdString();
    int checked = 0;
    for (const auto& [key, english] : learned) {
      bool hint = false;
      const std::vector<const QObject*> components = Addressed(form, key, hint);
      EXPECT_FALSE(components.empty()) << what << ": nothing in " << section << " is " << key;
      std::string want = Lookup(expected, section, key);
      if (want.empty()) want = english;
      for (const QObject* component : components) {
        const std::optional<QString> shown = ShownText(component, form, hint);
        if (!shown.has_value()) {
          ADD_FAILURE() << what << ": " << section << "/" << key << " shows no text";
          continue;
        }
        EXPECT_EQ(shown->toStdString(), want) << what << ": " << section << "/" << key;
        ++checked;
      }
    }
    return checked;
  }

  std::unique_ptr<datamodule::TfrmData> data_;
  std::unique_ptr<TfrmMain> main_;
};

class ShippedLanguageTest : public LanguageFilesTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ShippedLanguageTest, FileIsUtf8WithCrLfAndNamesItsLanguage) {
  const std::string path = ShippedFile(GetParam());
  const std::string bytes = ReadWholeFile(path);
  ASSERT_FALSE(bytes.empty()) << path;
  EXPECT_TRUE(text::IsValidUtf8(bytes)) << path;
  EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF")) << path << " starts with a byte order mark";
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << path << ": bare LF at byte " << at;
  }
  const ini::IniFile file(path);
  EXPECT_EQ(file.ReadString("Header", "ID", ""), GetParam()) << path;
  EXPECT_FALSE(file.ReadString("Header", "Language", "").empty()) << path;
}

TEST_P(ShippedLanguageTest, TranslatesEveryLearnedTextAndEveryMessage) {
  LearnEveryForm();
  const std::string path = ShippedFile(GetParam());
  const LangTexts uk = ReadTexts(services::LangFilePath("UK"));
  const ini::IniFile translated(path);

  int keys = 0;
  for (const auto& [section, texts] : uk) {
    if (SameName(section, "Header")) continue;
    for (const auto& [key, english] : texts) {
      ++keys;
      const std::string text = translated.ReadString(section, key, "");
      if (text.empty()) {
        ADD_FAILURE() << path << " [" << section << "] " << key << ": no text for \"" << english
                      << "\"";
        continue;
      }
      EXPECT_EQ(Placeholders(text), Placeholders(english))
          << path << " [" << section << "] " << key << ": \"" << text << "\" for \"" << english
          << "\"";
      EXPECT_EQ(Mnemonics(text), Mnemonics(english))
          << path << " [" << section << "] " << key << ": \"" << text << "\" for \"" << english
          << "\"";
    }
  }
  EXPECT_GT(keys, 200) << "the English file learned too little to judge";

  for (const services::MessageEntry& entry : services::MessageTable()) {
    const std::string number = std::to_string(entry.number);
    const std::string text = translated.ReadString("Message", number, "");
    EXPECT_FALSE(text.empty()) << path << " [Message] " << number;
    EXPECT_EQ(Placeholders(text), Placeholders(entry.text)) << path << " [Message] " << number;
  }

  for (const ModeCaption& caption : kOpenDialogModeCaptions) {
    const std::string text = translated.ReadString("dlgOpenProduct", caption.key, "");
    EXPECT_FALSE(text.empty()) << path << " [dlgOpenProduct] " << caption.key;
    EXPECT_EQ(Mnemonics(text), caption.mnemonics) << path << " [dlgOpenProduct] " << caption.key;
  }
}

// The shipped file is made current while the main window and two dialogs are open; every caption
// changes to the file's text, and back to English without a restart.
TEST_P(ShippedLanguageTest, SwitchRetranslatesOpenWindowsAndBack) {
  const std::string code = GetParam();
  InstallLanguage(code, ReadWholeFile(ShippedFile(code)));
  LearnEveryForm();
  TDlgAbout about(main_.get());
  about.show();
  main_->ShowPriceProgress(10, 1, "running");
  auto* progress = main_->findChild<TfrmKVTPriceProgress*>(QStringLiteral("frmKVTPriceProgress"));
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(progress->isVisible());

  const LangTexts english = ReadTexts(services::LangFilePath("UK"));
  const LangTexts shipped = ReadTexts(ShippedFile(code));
  const std::vector<const QWidget*> windows = {main_.get(), &about, progress};

  main_->actLangSelectExecute(QString::fromStdString(code));
  EXPECT_EQ(services::CurLanguage(), code);
  int changed = 0;
  for (const QWidget* window : windows) {
    const std::string section = window->objectName().toStdString();
    ExpectShows(*window, SectionOf(english, section), shipped, code);
    // A switch that changes nothing would pass the comparison above when the file is English.
    if (window->windowTitle().toStdString() != Lookup(english, section, section)) {
      ++changed;
    }
  }
  EXPECT_EQ(progress->findChild<QPushButton*>(QStringLiteral("btnCancel"))->text().toStdString(),
            Lookup(shipped, "frmKVTPriceProgress", "btnCancel"));
  EXPECT_GE(changed, 2) << "window titles did not change to " << code;

  main_->actLangSelectExecute(QStringLiteral("UK"));
  EXPECT_EQ(services::CurLanguage(), "UK");
  for (const QWidget* window : windows) {
    const std::string section = window->objectName().toStdString();
    EXPECT_GT(ExpectShows(*window, SectionOf(english, section), english, "back to UK"), 0)
        << section;
  }
  main_->ClosePriceProgress();

  // The round trip must not teach the English file the other language's captions.
  const LangTexts after = ReadTexts(services::LangFilePath("UK"));
  for (const auto& [section, texts] : after) {
    for (const auto& [key, text] : texts) {
      const std::string before = Lookup(english, section, key);
      if (before.empty()) {
        EXPECT_NE(text, Lookup(shipped, section, key))
            << "UK.LANG [" << section << "] " << key << " learned the " << code << " text";
      } else {
        EXPECT_EQ(text, before) << "UK.LANG [" << section << "] " << key
                                << " changed by the switch to " << code;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedLanguageTest, ::testing::ValuesIn(kShippedLanguages));

// A language whose every text is its key, so that a control left untranslated cannot hide behind
// a translation that happens to equal its English caption.
TEST_F(LanguageFilesTest, FakeLanguageReachesEveryNamedControlOfTheMainWindow) {
  const LangTexts expected = SwitchToFakeLanguage();
  const std::map<std::string, std::string> learned = SectionOf(expected, "frmMain");
  ASSERT_FALSE(learned.empty());
  const int checked = ExpectShows(*main_, learned, expected, "XX");
  EXPECT_GE(checked, static_cast<int>(learned.size()));

  // Every named control of a translatable kind is reached, not only those the file happens to
  // name: a control outside the learned keys would stay English in every language.
  for (QObject* object : main_->findChildren<QObject*>()) {
    const std::string name = object->objectName().toStdString();
    if (name.empty() || name.starts_with("qt_") || InOtherWindow(object, *main_)) continue;
    if (const auto* edit = qobject_cast<QLineEdit*>(object)) {
      // An edit shows data, but what it tells the user to type is its hint.
      if (!edit->placeholderText().isEmpty()) {
        EXPECT_EQ(edit->placeholderText().toStdString(), name + ".Hint!") << name;
      }
      continue;
    }
    if (object->property("tavrosNoTranslate").toBool()) continue;
    const bool kind = qobject_cast<QAction*>(object) != nullptr ||
                      qobject_cast<QMenu*>(object) != nullptr ||
                      qobject_cast<QLabel*>(object) != nullptr ||
                      qobject_cast<QAbstractButton*>(object) != nullptr ||
                      qobject_cast<QGroupBox*>(object) != nullptr ||
                      qobject_cast<QToolBar*>(object) != nullptr || IsTabPage(object);
    if (!kind) continue;
    const std::optional<QString> shown = ShownText(object, *main_, false);
    if (!shown.has_value() || shown->isEmpty()) continue;
    if (const auto* action = qobject_cast<QAction*>(object); action && action->isSeparator()) {
      continue;
    }
    EXPECT_EQ(shown->toStdString(), name + "!")
        << object->metaObject()->className() << " " << name << " keeps \"" << shown->toStdString()
        << "\" in the fake language";
  }
}

// Texts shown by windows other than the main window, several of them composed in code: the
// message dialog's buttons, the input dialog, the price progress window made after the switch
// with its question, and the directory dialog's prompt and failure. In the fake language none of
// them may show its English text.
TEST_F(LanguageFilesTest, FakeLanguageReachesEveryTextOfTheDialogs) {
  SwitchToFakeLanguage();
  int checked = 0;
  const auto expectFake = [&checked](const QString& shown, const std::string& key,
                                     const std::string& where) {
    EXPECT_EQ(shown.toStdString(), key + "!") << where << " shows an untranslated text";
    ++checked;
  };
  // Every caption a window shows on its buttons, labels and groups, and its title when it is
  // its own.
  const auto expectWindowFake = [&](const QWidget& window, bool ownTitle) {
    const std::string name = window.objectName().toStdString();
    if (ownTitle) expectFake(window.windowTitle(), name, name + " title");
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(&window) || widget->property("tavrosNoTranslate").toBool()) {
        continue;
      }
      std::optional<QString> shown;
      if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) shown = button->text();
      if (const auto* label = qobject_cast<const QLabel*>(widget)) shown = label->text();
      if (const auto* group = qobject_cast<const QGroupBox*>(widget)) shown = group->title();
      if (!shown.has_value() || shown->isEmpty() || widget->objectName().startsWith("qt_")) {
        continue;
      }
      expectFake(*shown, widget->objectName().toStdString(),
                 name + "/" + widget->objectName().toStdString());
    }
  };

  const services::MessageRequest request = services::ComposeMessage(
      "", "", "text", {}, services::kMsgConfirmation, kEveryButton, services::kBtnOK);
  TDlgMsg message(request, main_.get());
  for (int code : kEveryButton) {
    const services::MsgButton& button = request.buttons[static_cast<std::size_t>(code - 1)];
    auto* shown = message.findChild<QPushButton*>(QString::fromStdString(button.name));
    ASSERT_NE(shown, nullptr) << button.name;
    expectFake(shown->text(), button.name, "DlgMsg/" + button.name);
  }

  TdlgInput input(QStringLiteral("prompt"), QString(), main_.get());
  expectWindowFake(input, false);

  // Made only now, in a session that already speaks the language.
  main_->ShowPriceProgress(10, 1, "running");
  auto* progress = main_->findChild<TfrmKVTPriceProgress*>(QStringLiteral("frmKVTPriceProgress"));
  ASSERT_NE(progress, nullptr);
  expectWindowFake(*progress, true);
  dialogs_.QueueAnswer(services::kBtnNo);
  progress->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  expectFake(QString::fromStdString(dialogs_.Messages()[0].text), "txtStopGenerating",
             "the cancel question");
  main_->ClosePriceProgress();

  TDlgSelDir selDir(true, main_.get());
  selDir.show();
  expectWindowFake(selDir, true);
  dialogs_.QueueInput("not/plain");
  selDir.findChild<QPushButton*>(QStringLiteral("BtnNew"))->click();
  ASSERT_EQ(dialogs_.Prompts().size(), 1u);
  expectFake(QString::fromStdString(dialogs_.Prompts()[0]), "txtNewFolderPrompt",
             "the new folder prompt");
  ASSERT_EQ(dialogs_.PlainMessages().size(), 1u);
  expectFake(QString::fromStdString(dialogs_.PlainMessages()[0]), "txtNewFolderFailed",
             "the new folder failure");
  selDir.reject();
  EXPECT_GE(checked, 20) << "too few texts seen to judge";
}

}  // namespace
}  // namespace ui
