/*
 * Supports the editor's entry point: it parses the command line, reports the version, merges
 * shipped translation files into the user's language folder, and runs either the main window or a
 * scripted screenshot tour. The tour installs a modal script that answers each known dialog by
 * object name and saves it. It then saves every page, the progress windows and the open dialog in
 * each mode, and repeats the whole round after switching the language. Click and SelectFirstSeries
 * let that script act on dialogs without input.
 */
#include "app/editor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTreeView>
#include <filesystem>
#include <optional>

#include "platform/ini/ini_file.h"
#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "platform/sys/version_info.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/progress.h"
#include "services/runtime.h"
#include "ui/main/frm_main.h"
#include "ui/widgets/modal.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Clicks the named button only when it exists, is enabled and is visible. Otherwise it rejects the
// dialog, so a missing button still ends the modal loop.
void Click(QDialog& dialog, const char* buttonName) {
  auto* button = dialog.findChild<QAbstractButton*>(QString::fromLatin1(buttonName));
  if (button != nullptr && button->isEnabled() && button->isVisible()) {
    button->click();
  } else {
    dialog.reject();
  }
}

// Selects the first series of the open dialog's tree, whatever view class shows it.
void SelectFirstSeries(QDialog& dialog) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeProducts"));
  if (tree == nullptr || tree->model() == nullptr) return;
  QAbstractItemModel* model = tree->model();
  // Picks the first series under the first centre that has any. For example, with centre 0 empty
  // and centre 1 holding two series, it selects index(0, 0, centre 1).
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex centre = model->index(row, 0);
    if (model->rowCount(centre) > 0) {
      tree->setCurrentIndex(model->index(0, 0, centre));
      return;
    }
  }
}

// The names become part of the screenshot file names; an unlisted value falls back to "open".
const char* ModeName(services::TqfOpenMode mode) {
  switch (mode) {
    case services::qfOpen:
      return "open";
    case services::qfNew:
      return "new";
    case services::qfDelete:
      return "delete";
    case services::qfMergeFrom:
      return "merge-from";
    case services::qfMergeTo:
      return "merge-to";
  }
  return "open";
}

}  // namespace

// Stops at the first error and leaves the message in error. Value options consume the next
// argument and refuse a missing or empty one, so a trailing "--database" fails with "needs a
// value".
bool ParseEditorArguments(int argc, char** argv, EditorArguments& arguments, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto operand = [&](std::string& target) {
      if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
        error = option + " needs a value";
        return false;
      }
      target = argv[++i];
      return true;
    };
    if (option == "--help" || option == "-h") {
      arguments.help = true;
    } else if (option == "--version") {
      arguments.version = true;
    } else if (option == "--screenshots") {
      if (!operand(arguments.screenshotDir)) return false;
    } else if (option == "--database") {
      if (!operand(arguments.database)) return false;
    } else if (option == "--language") {
      if (!operand(arguments.language)) return false;
      // The language must be exactly two characters, e.g. "de".
      if (arguments.language.size() != 2) {
        error = "--language takes a two-letter language code";
        return false;
      }
    } else if (option.rfind("-", 0) == 0 && option.size() > 1) {
      // Qt's own options (-platform, -style, ...) are the application's to read.
      if (option.rfind("-platform", 0) == 0 || option.rfind("-style", 0) == 0 ||
          option.rfind("-geometry", 0) == 0) {
        ++i;
        continue;
      }
      error = "unknown option " + option;
      return false;
    } else {
      error = "unexpected operand " + option;
      return false;
    }
  }
  // The paths are made absolute after parsing, so they are resolved against the current directory
  // at start-up.
  for (std::string* path : {&arguments.screenshotDir, &arguments.database}) {
    if (!path->empty()) *path = fs::absolute(*path).lexically_normal().string();
  }
  return true;
}

std::string EditorVersion() {
  // The executable's own file version is preferred when it has one; otherwise the compile-time
  // TAVROS_VERSION is used.
  if (const std::optional<sys::VersionInfo> info = sys::ReadOwnVersionInfo()) {
    if (!info->fileVersion.empty()) return info->fileVersion;
  }
  return TAVROS_VERSION;
}

// Returns the number of texts added to the user's language files. It returns 0 when there is no
// options store, no language directory is set, or no translations folder is shipped next to the
// program.
int InstallShippedLanguages() {
  services::Options* options = services::OptionsStore();
  if (options == nullptr) return 0;
  const std::string target = options->GetLanguageDir();
  const fs::path shipped = fs::path(sys::GetAppDir(true)) / "translations";
  std::error_code ec;
  if (target.empty() || !fs::is_directory(shipped, ec)) return 0;
  fs::create_directories(target, ec);
  int added = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(shipped, ec)) {
    // Only files whose extension is exactly ".LANG" are merged.
    if (entry.path().extension() != ".LANG") continue;
    const ini::IniFile from(entry.path().string());
    const std::string code = entry.path().stem().string();
    // The language files' own rule: a text is added where it is missing, never replaced, so
    // what a translator changed in the user's copy stays.
    ini::IniFile to((fs::path(target) / entry.path().filename()).string());
    for (const std::string& section : from.ReadSections()) {
      std::vector<std::pair<std::string, std::string>> missing;
      for (const auto& [key, value] : from.ReadSectionValues(section)) {
        // A shipped text counts as missing when the user's copy has no value or an empty one for
        // that key; empty shipped values are never copied.
        if (!value.empty() && to.ReadString(section, key, "").empty())
          missing.emplace_back(key, value);
      }
      if (!missing.empty()) {
        to.WriteStrings(section, missing);
        added += static_cast<int>(missing.size());
      }
    }
  }
  // The current language file was opened before the shipped texts arrived.
  if (added > 0) services::SetLanguage(services::GetCurLanguageUpper());
  return added;
}

// Writes the text of every non-empty label, every plain text edit and, for a message box, its main
// text.
void EchoDialogText(const QDialog& dialog, std::ostream& out) {
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) out << label->text().toStdString() << '\n';
  }
  for (const QPlainTextEdit* memo : dialog.findChildren<QPlainTextEdit*>()) {
    out << memo->toPlainText().toStdString() << '\n';
  }
  if (const auto* box = qobject_cast<const QMessageBox*>(&dialog)) {
    out << box->text().toStdString() << '\n';
  }
}

void UseDatabase(const std::string& directory) {
  if (services::Options* options = services::OptionsStore()) options->SetKVTDir(directory);
}

int RunEditor(ui::TfrmMain& main) {
  main.show();
  return QApplication::exec();
}

// Each capture is saved as <dir>/<prefix>-<name>.png, with prefix "uk" in the first round and the
// lower-cased language in the second. Each failed save is counted, and 1 is returned if any failed
// or if a series is still open after the window closes.
int RunScreenshots(ui::TfrmMain& main, const EditorArguments& arguments, std::ostream& out) {
  const QString dir = QString::fromStdString(arguments.screenshotDir);
  QDir().mkpath(dir);
  QString prefix = QStringLiteral("uk");
  int failures = 0;
  auto save = [&](QWidget& widget, const QString& name) {
    const QString path = dir + QLatin1Char('/') + prefix + QLatin1Char('-') + name + ".png";
    if (widget.grab().save(path)) {
      out << path.toStdString() << '\n';
    } else {
      out << "could not write " << path.toStdString() << '\n';
      ++failures;
    }
  };
  bool acceptOpen = true;
  QString openName = QStringLiteral("open");
  // The script answers dialogs by object name and saves every one, including unknown ones, which
  // are then rejected.
  const ui::ScopedModalScript script([&](QDialog& dialog) {
    const QString name = dialog.objectName();
    if (name == QLatin1String("DlgLogon")) {
      save(dialog, QStringLiteral("dialog-logon"));
      if (auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("DlgLogonEditUsername"))) {
        // A user name is filled in so that OK on the logon dialog can go through.
        user->setText(QStringLiteral("SCREENSHOT"));
      }
      Click(dialog, "BtnOK");
    } else if (name == QLatin1String("dlgOpenProduct")) {
      // While acceptOpen is false, the open dialog in its other modes is only captured and then
      // cancelled.
      if (acceptOpen) SelectFirstSeries(dialog);
      save(dialog, QStringLiteral("dialog-open-") + openName);
      if (acceptOpen) {
        Click(dialog, "btnOK");
      } else {
        dialog.reject();
      }
    } else if (name == QLatin1String("DlgSelDir")) {
      save(dialog, QStringLiteral("dialog-DlgSelDir"));
      // The new-folder prompt as the user meets it; the input dialog is answered with Cancel.
      auto* newFolder = dialog.findChild<QAbstractButton*>(QStringLiteral("BtnNew"));
      if (newFolder != nullptr && newFolder->isVisible()) newFolder->click();
      dialog.reject();
    } else if (name == QLatin1String("DlgMsg")) {
      save(dialog, QStringLiteral("dialog-message"));
      // The message dialog is answered with No.
      Click(dialog, "BtnNo");
    } else {
      save(dialog, QStringLiteral("dialog-") + name);
      dialog.reject();
    }
  });

  main.resize(1200, 760);
  main.show();
  QCoreApplication::processEvents();
  // If no series is open once the window has been shown and its events processed, the tour stops
  // with 1.
  if (!main.SeriesOpen()) {
    out << "the first series of the database could not be opened\n";
    return 1;
  }
  auto round = [&] {
    for (int page = 0; page < ui::kPageCount; ++page) {
      main.ActivatePage(page);
      QCoreApplication::processEvents();
      save(main, QStringLiteral("page-%1").arg(page));
    }
    main.ActivatePage(0);
    QCoreApplication::processEvents();
    // The progress window is shown with fixed values only to be captured, then hidden.
    services::InitProgress(services::GetMsgTxt("4001"), {"KVTMain"}, 0, 100, 40);
    save(main, QStringLiteral("progress"));
    services::HideProgress();
    main.actHelpAboutExecute();
    main.actOptionsDatabaseExecute();
    std::string path = arguments.database;
    services::Dialogs().SelectDirectory(path, true);
    services::MsgYesNoCancel(services::kMsgConfirmation, services::GetMsgTxt("2016"));
    main.ShowPriceProgress(100, 40, "HXA CF");
    QCoreApplication::processEvents();
    // The price progress window is found among the top-level widgets by its object name and
    // captured only if it is visible.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName() == QLatin1String("frmKVTPriceProgress") && window->isVisible()) {
        save(*window, QStringLiteral("dialog-frmKVTPriceProgress"));
      }
    }
    main.ClosePriceProgress();
    // The open dialog in its other modes works on the database of the series; the series is
    // closed for it as the file commands do, and opened again afterwards.
    main.actFileCloseExecute();
    acceptOpen = false;
    for (services::TqfOpenMode mode :
         {services::qfNew, services::qfDelete, services::qfMergeFrom, services::qfMergeTo}) {
      openName = QString::fromLatin1(ModeName(mode));
      services::OpenProductResult result;
      services::Dialogs().OpenProduct(mode, arguments.database, result);
    }
    acceptOpen = true;
    openName = QStringLiteral("open");
    main.actFileOpenExecute();
  };
  round();
  // The second round uses the lower-cased language as file prefix and switches the editor to the
  // upper-cased code.
  prefix = QString::fromStdString(arguments.language).toLower();
  main.actLangSelectExecute(QString::fromStdString(arguments.language).toUpper());
  round();
  main.close();
  // 0 only when every save succeeded and no series is open after the window closed.
  return failures == 0 && main.SeriesOpen() == false ? 0 : 1;
}

}  // namespace app
