// The database options dialog and the directory selection dialog, driven through their real
// widgets by object name; messages and the directory chooser go through the scripted port.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/file_system.h"
#include "ui/dialogs/dlg_opt_db.h"
#include "ui/dialogs/dlg_sel_dir.h"
#include "ui/widgets/modal.h"
#include "ui_fixture.h"

namespace ui {
namespace {

using services::testing::WriteWholeFile;

// Returns the directory without its trailing path delimiter, e.g. root_ + "velanet/" becomes root_
// + "velanet"; the tests use it where the dialogs show or store a path without the slash.
std::string NoSlash(const std::string& dir) {
  return sys::ExcludeTrailingPathDelimiter(dir);
}
std::string Str(const QString& text) {
  return text.toStdString();
}

// Remembers where the dialog asked the chooser to start.
class RecordingDialogPort : public services::ScriptedDialogPort {
 public:
  // Each start path handed to SelectDirectory, in call order; the browse test compares the whole
  // sequence at once.
  std::vector<std::string> startPaths;
  // The path is recorded before delegating because it is passed by reference, so the recorded
  // value is where the dialog asked to start, not the queued answer that comes back.
  bool SelectDirectory(std::string& path, bool offerNewFolder) override {
    startPaths.push_back(path);
    return ScriptedDialogPort::SelectDirectory(path, offerNewFolder);
  }
};

class DirDialogsTest : public testing::UiTest {
 protected:
  // Returns root_ + relative with a trailing "/", e.g. MakeDir("start") gives root_ + "start/";
  // nested names such as "base/Beta/inner" are passed in one call, and a failed creation is a test
  // failure but the path is still returned.
  std::string MakeDir(const std::string& relative) {
    const std::string dir = root_ + relative + "/";
    EXPECT_TRUE(sys::ForceDirectories(dir));
    return dir;
  }

  // A VELA installation: its directory with the initialisation file naming its net directory.
  std::string MakeVela(const std::string& name, const std::string& iniFileName = "VELA.INI") {
    // Makes two sibling directories, e.g. "vela/" and "velanet/", and writes a CRLF ini whose
    // [Databases] NetDir names the net directory without its slash; the file name is a parameter
    // so a lower-case "vela.ini" can be tried too.
    const std::string velaDir = MakeDir(name);
    const std::string netDir = MakeDir(name + "net");
    WriteWholeFile(velaDir + iniFileName, "[Databases]\r\nNetDir=" + NoSlash(netDir) + "\r\n");
    return velaDir;
  }

  // Points the registry's Destination value at velaDir, which the dialog falls back on when the
  // typed VELA directory is unusable.
  void RegisterVela(const std::string& velaDir) {
    WriteMachineRegistry("[HKEY_LOCAL_MACHINE\\Software\\ORV\\VELA]\r\n\"Destination\"=\"" +
                         velaDir + "\"\r\n");
  }

  // Runs the options dialog with the script and returns whether it was closed with OK.
  bool RunOptDB(const std::function<void(QDialog&)>& script) {
    // The script runs only for the dialog named DlgOptDB; any other modal window shown meanwhile
    // is left alone, and the scope keeps the script in force until ShowDlgOptDB returns.
    ScopedModalScript scope([&](QDialog& dialog) {
      if (dialog.objectName() == QLatin1String("DlgOptDB")) script(dialog);
    });
    return ShowDlgOptDB(nullptr);
  }

  // A missing edit is skipped rather than dereferenced, so a renamed widget shows up as a failed
  // expectation instead of a crash.
  static void Type(QDialog& dialog, const char* edit, const std::string& value) {
    if (auto* line = Find<QLineEdit>(dialog, edit)) line->setText(QString::fromStdString(value));
  }
  // Gives an empty string when the edit is absent, so a missing widget fails the comparison
  // instead of crashing.
  static std::string EditText(QDialog& dialog, const char* edit) {
    auto* line = Find<QLineEdit>(dialog, edit);
    return line != nullptr ? Str(line->text()) : std::string();
  }
  static void Click(QDialog& dialog, const char* button) {
    if (auto* widget = Find<QAbstractButton>(dialog, button)) widget->click();
  }

  // Joins every recorded message text, one per line, for use in failure output.
  std::string MessageTexts() const {
    std::string texts;
    for (const auto& message : dialogs_.Messages()) texts += message.text + "\n";
    return texts;
  }

  // Every option the dialog may write, to prove that nothing was stored.
  std::vector<std::string> Snapshot() {
    // The use-VELA flag is rendered as "1" or "0" so that all seven options fit one vector; two
    // snapshots compare equal only if every option is unchanged.
    return {Opts().GetUseVELA() ? "1" : "0",
            Opts().GetVelaDir(),
            Opts().GetVelaIniName(),
            Opts().GetVelaNetDir(),
            Opts().GetNetDir(false),
            Opts().GetSystemDir(),
            Opts().GetUpdateDir()};
  }
};

// The system directory is removed so its check fails, while the update edit is changed to an
// existing directory to show that even a valid edit is not stored when any check fails.
TEST_F(DirDialogsTest, OkWithMissingSystemDirectoryReportsFocusesAndStoresNothing) {
  const std::string systemDir = Opts().GetSystemDir();
  ASSERT_FALSE(systemDir.empty());
  sys::RemoveDirectoryTree(systemDir);
  const std::string otherUpdate = MakeDir("otherupdate");
  const std::vector<std::string> before = Snapshot();

  // Guards against the script never running, which would let every expectation inside it pass
  // vacuously.
  bool ranScript = false;
  EXPECT_FALSE(RunOptDB([&](QDialog& dialog) {
    ranScript = true;
    EXPECT_EQ(EditText(dialog, "txtPathSystem"), systemDir);
    Type(dialog, "txtPathUpdate", otherUpdate);
    Click(dialog, "BtnOK");
    EXPECT_TRUE(dialog.isVisible()) << "a failed check keeps the dialog open";
    auto* system = Find<QLineEdit>(dialog, "txtPathSystem");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(dialog.focusWidget(), system);
    // Without VELA the system group is switched off; the user must still be able to correct it.
    EXPECT_TRUE(system->isEnabled());
  }));
  ASSERT_TRUE(ranScript);
  // Exactly one message: the checks stop at the system directory and never reach the others.
  ASSERT_EQ(dialogs_.Messages().size(), 1u) << MessageTexts();
  EXPECT_EQ(dialogs_.Messages()[0].text, "Directory '" + systemDir + "' does not exist!");
  EXPECT_EQ(dialogs_.Messages()[0].kind, services::kMsgError);
  EXPECT_EQ(Snapshot(), before);
}

// Every case makes several checks fail at once; the single message set and the focused edit show
// which check runs first: VELA directory, then system, then update, then net directory.
TEST_F(DirDialogsTest, OkChecksStopAtTheFirstFailureInOrder) {
  const std::string vela = MakeVela("vela");
  const std::string noIni = MakeDir("noini");
  // Never created; the trailing slash matches how the message quotes the path.
  const std::string missing = root_ + "missing/";
  struct Case {
    const char* name;
    bool useVela;
    std::string velaDir, systemDir, updateDir, netDir;
    std::vector<std::string> messages;
    const char* focused;
  };
  const std::string sys = Opts().GetSystemDir();
  const std::string upd = Opts().GetUpdateDir();
  const std::string net = Opts().GetNetDir(false);
  // In "vela dir without Vela.ini" the missing file and then the directory are both reported; in
  // "update" the net directory is also missing but only update is reported; an empty net directory
  // yields the message with empty quotes.
  const std::vector<Case> cases = {
      {"vela dir missing",
       true,
       missing,
       missing,
       missing,
       missing,
       {"Directory '" + missing + "' does not exist!"},
       "txtPathVELA"},
      {"vela dir without Vela.ini",
       true,
       noIni,
       sys,
       upd,
       net,
       {"File '" + noIni + "Vela.ini' does not exist!",
        "Directory '" + noIni + "' does not exist!"},
       "txtPathVELA"},
      {"system before update",
       false,
       "",
       missing,
       missing,
       missing,
       {"Directory '" + missing + "' does not exist!"},
       "txtPathSystem"},
      {"update",
       true,
       vela,
       sys,
       missing,
       missing,
       {"Directory '" + missing + "' does not exist!"},
       "txtPathUpdate"},
      {"net dir", false, "", sys, upd, "", {"Directory '' does not exist!"}, "txtPathBDENetDir"},
  };
  const std::vector<std::string> before = Snapshot();
  // The messages are cleared per case so each case's list holds only its own reports.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.Clear();
    EXPECT_FALSE(RunOptDB([&](QDialog& dialog) {
      auto* check = Find<QCheckBox>(dialog, "chkUseVELA");
      ASSERT_NE(check, nullptr);
      check->setChecked(c.useVela);
      Type(dialog, "txtPathVELA", c.velaDir);
      Type(dialog, "txtPathSystem", c.systemDir);
      Type(dialog, "txtPathUpdate", c.updateDir);
      Type(dialog, "txtPathBDENetDir", c.netDir);
      Click(dialog, "BtnOK");
      EXPECT_TRUE(dialog.isVisible());
      // Focus must land on the edit of the first failing check.
      EXPECT_EQ(dialog.focusWidget(), Find<QLineEdit>(dialog, c.focused));
    }));
    std::vector<std::string> shown;
    for (const auto& message : dialogs_.Messages()) shown.push_back(message.text);
    EXPECT_EQ(shown, c.messages);
    // Compared against the state before all cases, so no failed OK in any case wrote an option.
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(DirDialogsTest, UseVelaFindsTheInstallationAndItsNetDirectory) {
  const std::string registered = MakeVela("registered");
  const std::string typed = MakeVela("typed", "vela.ini");
  RegisterVela(registered);

  EXPECT_TRUE(RunOptDB([&](QDialog& dialog) {
    // At the start the use-VELA box is off, so the VELA group is disabled.
    EXPECT_FALSE(Find<QGroupBox>(dialog, "grpPathVELA")->isEnabled());
    // Nothing usable typed: VELA's own registry entry names the installation.
    Type(dialog, "txtPathVELA", root_ + "nothing");
    Click(dialog, "chkUseVELA");
    EXPECT_EQ(EditText(dialog, "txtPathVELA"), registered);
    // The net edit takes the ini's NetDir, shown with a trailing slash although the ini holds it
    // without one.
    EXPECT_EQ(EditText(dialog, "txtPathBDENetDir"), root_ + "registerednet/");
    EXPECT_TRUE(Find<QGroupBox>(dialog, "grpPathSystem")->isEnabled());
    EXPECT_TRUE(Find<QGroupBox>(dialog, "grpPathUpdate")->isEnabled());

    // Unchecking forgets the installation and offers the program's own net directory.
    Click(dialog, "chkUseVELA");
    EXPECT_EQ(EditText(dialog, "txtPathVELA"), "");
    // With VELA off the net edit goes back to the net directory the options hold.
    EXPECT_EQ(EditText(dialog, "txtPathBDENetDir"), Opts().GetNetDir(false));
    EXPECT_FALSE(Find<QGroupBox>(dialog, "grpPathSystem")->isEnabled());

    // A typed installation holding the file wins over the registry's.
    Type(dialog, "txtPathVELA", NoSlash(typed));
    // The typed directory, entered without a slash, is accepted because it holds the ini file, and
    // is shown with the slash added.
    Click(dialog, "chkUseVELA");
    EXPECT_EQ(EditText(dialog, "txtPathVELA"), typed);
    EXPECT_EQ(EditText(dialog, "txtPathBDENetDir"), root_ + "typednet/");
    Click(dialog, "BtnOK");
  }));
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts();
  EXPECT_TRUE(Opts().GetUseVELA());
  EXPECT_EQ(Opts().GetVelaDir(), typed);
  EXPECT_EQ(Opts().GetVelaIniName(), typed + "vela.ini");
  // With VELA on, the stored net directory is the one named by the typed installation's ini.
  EXPECT_EQ(NoSlash(Opts().GetNetDir(true)), root_ + "typednet");
}

// The registry names a directory without any ini file, so neither the typed text nor the registry
// yields an installation.
TEST_F(DirDialogsTest, UseVelaWithoutAnyInstallationLeavesTheGroupsOff) {
  const std::string noIni = MakeDir("noini");
  RegisterVela(noIni);
  const std::string netDir = Opts().GetNetDir(false);
  RunOptDB([&](QDialog& dialog) {
    // The net edit is set to root_ first so the later expectation proves that checking the box
    // resets it to the options' net directory.
    Type(dialog, "txtPathBDENetDir", root_);
    Click(dialog, "chkUseVELA");
    // The box stays checked even though no installation was found; only the system and update
    // groups stay off.
    EXPECT_TRUE(Find<QCheckBox>(dialog, "chkUseVELA")->isChecked());
    EXPECT_EQ(EditText(dialog, "txtPathVELA"), "");
    EXPECT_EQ(EditText(dialog, "txtPathBDENetDir"), netDir);
    EXPECT_TRUE(Find<QGroupBox>(dialog, "grpPathVELA")->isEnabled());
    EXPECT_FALSE(Find<QGroupBox>(dialog, "grpPathUpdate")->isEnabled());
    EXPECT_FALSE(Find<QGroupBox>(dialog, "grpPathSystem")->isEnabled());
    EXPECT_TRUE(Find<QGroupBox>(dialog, "grpPathBDE")->isEnabled());
    // Typing an existing directory switches the two groups on again.
    Type(dialog, "txtPathVELA", noIni);
    // An existing directory enables the system group even without the ini file; the file itself is
    // checked only on OK, as the ordering cases show.
    EXPECT_TRUE(Find<QGroupBox>(dialog, "grpPathSystem")->isEnabled());
  });
}

// VELA is configured first so the test proves that unchecking it and pressing OK clears the stored
// VELA directory and VELA net directory.
TEST_F(DirDialogsTest, OkWithoutVelaStoresTheDirectoriesAndTheTypedNetDirectory) {
  const std::string vela = MakeVela("vela");
  Opts().SetUseVELA(true);
  Opts().SetVelaDir(vela);
  Opts().SetVelaIniName();
  Opts().InitVelaNetDir();
  // Confirms the setup: InitVelaNetDir took the net directory from the ini.
  ASSERT_EQ(NoSlash(Opts().GetNetDir(true)), root_ + "velanet");
  const std::string system = MakeDir("sys2");
  const std::string update = MakeDir("upd2");
  const std::string net = MakeDir("net2");

  EXPECT_TRUE(RunOptDB([&](QDialog& dialog) {
    EXPECT_TRUE(Find<QCheckBox>(dialog, "chkUseVELA")->isChecked());
    EXPECT_EQ(EditText(dialog, "txtPathVELA"), vela);
    EXPECT_EQ(NoSlash(EditText(dialog, "txtPathBDENetDir")), root_ + "velanet");
    Click(dialog, "chkUseVELA");
    // System and net are typed without a slash yet stored with one, while update is typed with its
    // slash; all three compare equal to the slashed paths.
    Type(dialog, "txtPathSystem", NoSlash(system));
    Type(dialog, "txtPathUpdate", update);
    Type(dialog, "txtPathBDENetDir", NoSlash(net));
    Click(dialog, "BtnOK");
  }));
  EXPECT_FALSE(Opts().GetUseVELA());
  EXPECT_EQ(Opts().GetVelaDir(), "");
  EXPECT_EQ(Opts().GetVelaNetDir(), "");
  EXPECT_EQ(Opts().GetSystemDir(), system);
  EXPECT_EQ(Opts().GetUpdateDir(), update);
  EXPECT_EQ(Opts().GetNetDir(true), net);
}

// The edits name an existing directory, so even values that would pass the checks must not be
// stored on Cancel.
TEST_F(DirDialogsTest, CancelStoresNothing) {
  const std::string elsewhere = MakeDir("elsewhere");
  const std::vector<std::string> before = Snapshot();
  EXPECT_FALSE(RunOptDB([&](QDialog& dialog) {
    for (const char* edit : {"txtPathSystem", "txtPathUpdate", "txtPathBDENetDir"}) {
      Type(dialog, edit, elsewhere);
    }
    Click(dialog, "BtnCancel");
    // Cancel closes the dialog, unlike an OK that fails its checks.
    EXPECT_FALSE(dialog.isVisible());
  }));
  EXPECT_EQ(Snapshot(), before);
}

// The first browse answers with chosen, the second with nullopt, which stands for a cancelled
// chooser.
TEST_F(DirDialogsTest, BrowseFillsTheButtonsEditAndStartsAtAnExistingDirectory) {
  RecordingDialogPort port;
  // Rt().dialogs points at a stack object here, so it is set back to dialogs_ at the end of the
  // test, before port is destroyed.
  Rt().dialogs = &port;
  const std::string chosen = MakeDir("chosen");
  port.QueueDirectory(chosen);
  port.QueueDirectory(std::nullopt);

  RunOptDB([&](QDialog& dialog) {
    // A path that does not exist, so the chooser must fall back to the program directory as its
    // start.
    Type(dialog, "txtPathBDENetDir", root_ + "gone");
    Click(dialog, "btnPathBDENetDir");
    EXPECT_EQ(EditText(dialog, "txtPathBDENetDir"), chosen);
    EXPECT_EQ(dialog.focusWidget(), Find<QLineEdit>(dialog, "txtPathBDENetDir"));
    // A cancelled choice keeps the edit.
    Click(dialog, "btnPathBDENetDir");
    EXPECT_EQ(EditText(dialog, "txtPathBDENetDir"), chosen);
  });
  Rt().dialogs = &dialogs_;
  // A text that is no directory starts the chooser at the program directory.
  EXPECT_EQ(port.startPaths, (std::vector<std::string>{Opts().GetProgramDir(), chosen}));
  // The missing start path produces no message on the port.
  EXPECT_TRUE(port.Messages().empty());
}

// The expected text shows the edit name is derived from the button's by swapping the prefix:
// btnPathNowhere leads to txtPathNowhere, which the dialog lacks.
TEST_F(DirDialogsTest, BrowseButtonWithoutItsEditIsReported) {
  RunOptDB([&](QDialog& dialog) {
    auto* stray = new QPushButton(&dialog);
    stray->setObjectName(QStringLiteral("btnPathNowhere"));
    // Called directly with the stray button, since nothing clicks it through the dialog.
    static_cast<TDlgOptDB&>(dialog).BrowseForPath(stray);
  });
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_NE(dialogs_.Messages()[0].text.find("txtPathNowhere: Can not find component!"),
            std::string::npos);
  // The report also carries its unit and operation names.
  EXPECT_EQ(dialogs_.Messages()[0].unitName, "OptDB");
  EXPECT_EQ(dialogs_.Messages()[0].operationName, "BrowseForPath");
}

// The directory selection dialog.

class SelDirTest : public DirDialogsTest {
 protected:
  // Runs SelectDirectoryDialog with the script; returns its result.
  bool RunSelDir(std::string& path, bool offerNewFolder,
                 const std::function<void(TDlgSelDir&)>& script) {
    // Every modal dialog shown during the run must be a TDlgSelDir; anything else fails the assert
    // and the script is not run.
    ScopedModalScript scope([&](QDialog& dialog) {
      auto* selDir = qobject_cast<TDlgSelDir*>(&dialog);
      ASSERT_NE(selDir, nullptr);
      script(*selDir);
    });
    // path is in and out: the tests show it changes on OK and stays as given on Cancel.
    return SelectDirectoryDialog(path, offerNewFolder, nullptr);
  }

  // Row texts in display order; empty when the list widget is missing.
  static std::vector<std::string> Rows(TDlgSelDir& dialog) {
    std::vector<std::string> rows;
    auto* list = Find<QListWidget>(dialog, "lstDirList");
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
      rows.push_back(Str(list->item(i)->text()));
    }
    return rows;
  }
  static std::string Current(TDlgSelDir& dialog) {
    // Unlike Rows, this assumes the list exists.
    QListWidgetItem* item = Find<QListWidget>(dialog, "lstDirList")->currentItem();
    return item != nullptr ? Str(item->text()) : std::string();
  }
};

// A missing start path is reported once, the list opens at the program directory, and OK still
// returns true with that directory, without its slash.
TEST_F(SelDirTest, MissingStartPathIsReportedAndTheListStartsAtTheProgramDirectory) {
  std::string path = root_ + "no/such/dir";
  EXPECT_TRUE(RunSelDir(path, false, [&](TDlgSelDir& dialog) {
    EXPECT_EQ(Str(Find<QLabel>(dialog, "lblPath")->text()), NoSlash(programDir_));
    Click(dialog, "BtnOK");
  }));
  EXPECT_EQ(path, NoSlash(programDir_));
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Directory '" + root_ + "no/such/dir' does not exist!");
}

// The expected rows put ".." first, then "alpha" before "Beta" and ".hidden" last, and leave out
// file.txt, which is no directory.
TEST_F(SelDirTest, KeyboardWalksTheTreeAndOkReturnsTheOpenedDirectory) {
  const std::string base = MakeDir("base");
  MakeDir("base/Beta/inner");
  MakeDir("base/alpha");
  MakeDir("base/.hidden");
  WriteWholeFile(base + "file.txt", "not a directory");
  std::string path = base;
  EXPECT_TRUE(RunSelDir(path, false, [&](TDlgSelDir& dialog) {
    auto* list = Find<QListWidget>(dialog, "lstDirList");
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"..", "alpha", "Beta", ".hidden"}));
    // Hidden because offerNewFolder is false.
    EXPECT_FALSE(Find<QPushButton>(dialog, "BtnNew")->isVisible());
    // Row 2 is "Beta" in the order checked above.
    list->setCurrentRow(2);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Return opens the entry, not the default button";
    EXPECT_EQ(Str(Find<QLabel>(dialog, "lblPath")->text()), base + "Beta");
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"..", "inner"}));
    // Going up lands on the directory just left.
    QTest::keyClick(list, Qt::Key_Backspace);
    // Backspace goes to the parent, shown without its slash, and the current row is the directory
    // just left.
    EXPECT_EQ(Str(Find<QLabel>(dialog, "lblPath")->text()), NoSlash(base));
    EXPECT_EQ(Current(dialog), "Beta");
    // Reopening "Beta" makes it the directory OK returns.
    dialog.OpenEntry(list->currentRow());
    Click(dialog, "BtnOK");
  }));
  EXPECT_EQ(path, base + "Beta");
}

// Row 0 is "..", so the list moves up before Cancel, yet path keeps its original text, trailing
// slash included.
TEST_F(SelDirTest, CancelLeavesThePath) {
  std::string path = MakeDir("start");
  EXPECT_FALSE(RunSelDir(path, false, [&](TDlgSelDir& dialog) {
    dialog.OpenEntry(0);
    Click(dialog, "BtnCancel");
  }));
  EXPECT_EQ(path, root_ + "start/");
}

// The start path is the doomed directory; after removal the first OK refuses it, reports once and
// moves the list to its parent, and the second OK accepts the parent.
TEST_F(SelDirTest, OkRefusesADirectoryRemovedWhileTheDialogWasOpen) {
  const std::string start = MakeDir("start");
  MakeDir("start/doomed");
  std::string path = start + "doomed";
  EXPECT_TRUE(RunSelDir(path, false, [&](TDlgSelDir& dialog) {
    sys::RemoveDirectoryTree(start + "doomed");
    Click(dialog, "BtnOK");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Str(Find<QLabel>(dialog, "lblPath")->text()), NoSlash(start));
    Click(dialog, "BtnOK");
  }));
  EXPECT_EQ(path, NoSlash(start));
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Directory '" + start + "doomed' does not exist!");
}

// The first drive entry is "/"; emitting activated stands in for a pick from the popup, and the
// list moves to the root.
TEST_F(SelDirTest, DriveListHoldsTheRootAndTakesTheListThere) {
  std::string path = MakeDir("start");
  EXPECT_TRUE(RunSelDir(path, false, [&](TDlgSelDir& dialog) {
    auto* drives = Find<QComboBox>(dialog, "cmbDriveList");
    ASSERT_GT(drives->count(), 0);
    EXPECT_EQ(Str(drives->itemText(0)), "/");
    emit drives->activated(0);
    EXPECT_EQ(Str(Find<QLabel>(dialog, "lblPath")->text()), "/");
    const std::vector<std::string> rows = Rows(dialog);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.front(), "..") << "the root has no parent entry";
    Click(dialog, "BtnOK");
  }));
  EXPECT_EQ(path, "/");
}

// The queued input answers the prompt; the new folder is made and selected, yet OK returns the
// current directory "start", not the new one.
TEST_F(SelDirTest, NewFolderIsCreatedInTheCurrentDirectoryAndSelected) {
  std::string path = MakeDir("start");
  dialogs_.QueueInput("fresh");
  EXPECT_TRUE(RunSelDir(path, true, [&](TDlgSelDir& dialog) {
    EXPECT_TRUE(Find<QPushButton>(dialog, "BtnNew")->isVisible());
    Click(dialog, "BtnNew");
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"..", "fresh"}));
    EXPECT_EQ(Current(dialog), "fresh");
    Click(dialog, "BtnOK");
  }));
  EXPECT_TRUE(sys::DirectoryExists(root_ + "start/fresh"));
  EXPECT_EQ(path, root_ + "start");
  // One prompt and no plain message, so creation succeeded without a failure notice.
  EXPECT_EQ(dialogs_.Prompts(), std::vector<std::string>{"Enter a new subdirectory"});
  EXPECT_TRUE(dialogs_.PlainMessages().empty());
}

// Names with separators, "..", ".", an empty name, "x..y" and an existing name all get the same
// refusal, and the list still holds only ".." and "taken".
TEST_F(SelDirTest, NewFolderRefusesPathsAndExistingNames) {
  const std::string start = MakeDir("start");
  MakeDir("start/taken");
  const std::vector<std::string> names = {"../escape", "a/b", "..", ".", "", "x..y", "taken"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    dialogs_.Clear();
    dialogs_.QueueInput(name);
    std::string path = start;
    RunSelDir(path, true, [&](TDlgSelDir& dialog) {
      Click(dialog, "BtnNew");
      EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"..", "taken"}));
    });
    EXPECT_EQ(dialogs_.PlainMessages(), std::vector<std::string>{"Could not create directory!"});
    // Neither the escaping name nor "a/b" created a directory outside or inside start.
    EXPECT_FALSE(sys::DirectoryExists(root_ + "escape"));
    EXPECT_FALSE(sys::DirectoryExists(start + "a"));
  }
  // A cancelled prompt creates nothing and says nothing.
  dialogs_.Clear();
  dialogs_.QueueInput(std::nullopt);
  std::string path = start;
  RunSelDir(path, true, [&](TDlgSelDir& dialog) { Click(dialog, "BtnNew"); });
  EXPECT_TRUE(dialogs_.PlainMessages().empty());
  // Only "taken" remains, so neither the refused names nor the cancelled prompt created anything.
  EXPECT_EQ(sys::ListDirectory(start), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace ui
