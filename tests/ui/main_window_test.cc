// The main window driven as a user drives it: start-up, logon, the open dialog, the file
// commands with their "Save changes?" question, the state rules of bars, menus, actions and
// grids, and a whole session that saves a series with Ctrl+S.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "platform/db/table.h"
#include "services/messages.h"
#include "services/progress.h"
#include "tests/support/pxlib_rows.h"
#include "tools/sample_db/generator.h"
#include "ui/main/frm_main.h"
#include "ui/ports/qt_dialog_port.h"
#include "ui/widgets/db_grid.h"
#include "ui/widgets/modal.h"
#include "ui_fixture.h"

namespace ui::testing {
namespace {

namespace fs = std::filesystem;

// Formats a rectangle as "WxH+X+Y"; a 200-wide, 30-high rectangle at (0, 570) prints
// "200x30+0+570". It is only used in failure messages, so a layout failure shows where the widget
// actually sat.
std::string Str(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
         std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// Looks the button up by object name anywhere inside the dialog. A missing or disabled button
// fails the test rather than being clicked without effect. A fatal assertion here only returns
// from this helper, so the calling script goes on after recording the failure.
void Click(QDialog& dialog, const char* name) {
  auto* button = dialog.findChild<QAbstractButton*>(QString::fromLatin1(name));
  ASSERT_NE(button, nullptr) << name << " on " << dialog.objectName().toStdString();
  ASSERT_TRUE(button->isEnabled()) << name << " is disabled";
  button->click();
}

// Walks a two-level tree: top rows are centres, matched on their exact text, and their children
// are series. A series matches when its text starts with the code followed by "  -  ", so "A1"
// matches "A1  -  text" but not "A10  -  text". The first match becomes the current index.
void SelectSeries(QDialog& dialog, const QString& centre, const QString& series) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeProducts"));
  ASSERT_NE(tree, nullptr);
  QAbstractItemModel* model = tree->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex centreIndex = model->index(row, 0);
    if (model->data(centreIndex).toString() != centre) continue;
    for (int child = 0; child < model->rowCount(centreIndex); ++child) {
      const QModelIndex seriesIndex = model->index(child, 0, centreIndex);
      if (model->data(seriesIndex).toString().startsWith(series + "  -  ")) {
        tree->setCurrentIndex(seriesIndex);
        return;
      }
    }
  }
  // Only reached when no centre and series pair matched.
  FAIL() << "series " << centre.toStdString() << "/" << series.toStdString() << " not listed";
}

class MainWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Each test generates its own database under the fixture's root, so a test that damages or
    // writes files leaves the others untouched.
    database_ = root_ + "db";
    sampledb::Options options;
    options.priceable = true;
    // summary_ records what Generate wrote; its first series is the one the script picks in the
    // open dialog.
    summary_ = sampledb::Generate(database_, options);
    // The editor reads from the generated database. ShowOpen is on, so logon is followed by the
    // open dialog unless a test clears showOpen_.
    Opts().SetKVTDir(database_);
    Opts().SetShowOpen(true);
    data_ = std::make_unique<datamodule::TfrmData>();
    // The port receives the data module before it is installed as the runtime's dialog port, so
    // dialogs the editor raises can reach the data.
    port_.SetData(data_.get());
    Rt().dialogs = &port_;
    centre_ = QString::fromStdString(summary_.series.front().centre);
    series_ = QString::fromStdString(summary_.series.front().series);
  }
  void TearDown() override {
    // The window goes first, while the data module it was built on still exists. The port is then
    // unlinked, and the memory tables are closed before the module is freed.
    main_.reset();
    port_.SetData(nullptr);
    if (data_) data_->CloseKVTMem();
    data_.reset();
    UiTest::TearDown();
  }

  // Answers the dialogs as a user would: logs on, opens the fixture's first series, and answers
  // "Save changes?" with `saveAnswer`. Every dialog's name is recorded in shown_.
  ModalScript Script(const char* saveAnswer = "BtnNo") {
    // Called for each modal dialog. Dialogs are told apart by object name, and each name is
    // recorded before it is answered.
    return [this, saveAnswer](QDialog& dialog) {
      const QString name = dialog.objectName();
      shown_.push_back(name.toStdString());
      if (name == QLatin1String("DlgLogon")) {
        dialog.findChild<QLineEdit*>(QStringLiteral("DlgLogonEditUsername"))->setText("TESTER");
        // The box is only unticked when a test asks for it; otherwise it keeps the state the
        // dialog gave it.
        if (!showOpen_)
          dialog.findChild<QCheckBox*>(QStringLiteral("DlgChkShowOpen"))->setChecked(false);
        Click(dialog, logOn_ ? "BtnOK" : "BtnCancel");
      } else if (name == QLatin1String("dlgOpenProduct")) {
        SelectSeries(dialog, centre_, series_);
        Click(dialog, "btnOK");
      } else if (name == QLatin1String("DlgMsg")) {
        const auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("DlgMsgMessage"));
        // An empty string is stored when the message field is absent, so messages_ still holds one
        // entry per message dialog.
        messages_.push_back(text != nullptr ? text->toPlainText().toStdString() : "");
        // A message counts as a question when it has a BtnYes button. Questions get saveAnswer,
        // for example "BtnCancel" in the cancel test; plain messages get OK.
        const bool question =
            dialog.findChild<QAbstractButton*>(QStringLiteral("BtnYes")) != nullptr;
        Click(dialog, question ? saveAnswer : "BtnOK");
      } else {
        // Any other dialog is rejected, so an unexpected dialog cannot block the test; its name
        // still shows up in shown_.
        dialog.reject();
      }
    };
  }

  // Starts the editor and lets its set-up run (logon, and the open dialog when ShowOpen is on).
  TfrmMain& Start() {
    main_ = std::make_unique<TfrmMain>(*data_);
    main_->show();
    // Running the pending events lets the start-up run, and the script answers the logon and open
    // dialogs during it. Tests only read the window's state after this returns.
    QCoreApplication::processEvents();
    return *main_;
  }

  bool Shown(const std::string& name) const {
    return std::find(shown_.begin(), shown_.end(), name) != shown_.end();
  }

  QAction* Action(const char* name) {
    // Returns null when no action has that name; callers dereference it directly.
    return main_->findChild<QAction*>(QString::fromLatin1(name));
  }

  std::string database_;
  sampledb::Summary summary_;
  std::unique_ptr<datamodule::TfrmData> data_;
  QtDialogPort port_;
  std::unique_ptr<TfrmMain> main_;
  QString centre_;
  QString series_;
  // Read by the script when the logon dialog appears, so a test must set these before Start.
  bool logOn_ = true;
  bool showOpen_ = true;
  // Both lists grow across the whole test unless a test clears them.
  std::vector<std::string> shown_;
  std::vector<std::string> messages_;
};

TEST_F(MainWindowTest, StartsWithLogonThenOpensTheChosenSeries) {
  ScopedModalScript script(Script());
  TfrmMain& main = Start();
  // Exactly two dialogs: no message and no question appears on a clean start.
  EXPECT_EQ(shown_, (std::vector<std::string>{"DlgLogon", "dlgOpenProduct"}));
  ASSERT_TRUE(main.LoggedOn());
  ASSERT_TRUE(main.SeriesOpen());
  EXPECT_EQ(Find<QLineEdit>(main, "barEditCommonSeries")->text(), series_);
  EXPECT_EQ(Find<QLineEdit>(main, "barEditCommonSupplier")->text(), centre_);
  EXPECT_FALSE(Find<QLineEdit>(main, "barEditCommonDescription")->text().isEmpty());
  EXPECT_EQ(Find<QLineEdit>(main, "dbtxtSeriesCode")->text(), series_);
  EXPECT_TRUE(Find<QWidget>(main, "panMain")->isVisible());
  EXPECT_FALSE(Find<QWidget>(main, "panMainEmpty")->isVisible());
  // The open flag of the main database must be set once a series has been loaded.
  EXPECT_TRUE(data_->Opened().KVT);
  // The start-up phase is over: reports no longer carry their source.
  EXPECT_FALSE(services::MsgDetails());
}

TEST_F(MainWindowTest, CancellingLogonEndsTheProgramWithoutTheOpenDialog) {
  logOn_ = false;
  ScopedModalScript script(Script());
  TfrmMain& main = Start();
  // After a cancelled logon no further dialog may appear, including the open dialog.
  EXPECT_EQ(shown_, (std::vector<std::string>{"DlgLogon"}));
  EXPECT_FALSE(main.LoggedOn());
  EXPECT_FALSE(main.isVisible()) << "the main window must close, ending the program";
}

TEST_F(MainWindowTest, WithShowOpenOffTheOpenDialogIsSkipped) {
  showOpen_ = false;
  ScopedModalScript script(Script());
  TfrmMain& main = Start();
  EXPECT_EQ(shown_, (std::vector<std::string>{"DlgLogon"}));
  EXPECT_TRUE(main.LoggedOn());
  EXPECT_FALSE(main.SeriesOpen());
  EXPECT_FALSE(Opts().GetShowOpen()) << "the logon stores the choice for the next start";
  EXPECT_TRUE(Find<QWidget>(main, "panMainEmpty")->isVisible());
}

// Cancel at "Save changes?" leaves the open series open and unchanged, whatever asked.
TEST_F(MainWindowTest, CancelAtSaveChangesKeepsTheSeriesForEveryCommand) {
  // Each entry pairs a trace name with a command. The last one triggers the QAction itself, so the
  // path through the toggle's signal is exercised rather than a direct call.
  const std::vector<std::pair<const char*, std::function<void(TfrmMain&)>>> commands = {
      {"actFileOpen", [](TfrmMain& main) { main.actFileOpenExecute(); }},
      {"actFileNewProdSeries", [](TfrmMain& main) { main.actFileNewProdSeriesExecute(); }},
      {"actFileDeleteSeries", [](TfrmMain& main) { main.actFileDeleteSeriesExecute(); }},
      {"actFileMerge", [](TfrmMain& main) { main.actFileMergeExecute(); }},
      {"actFileCloseChkSave", [](TfrmMain& main) { main.actFileCloseChkSaveExecute(); }},
      {"closing the window", [](TfrmMain& main) { main.close(); }},
      {"actOptionsUseUpdate",
       [](TfrmMain& main) {
         main.findChild<QAction*>(QStringLiteral("actOptionsUseUpdate"))->trigger();
       }},
  };
  // Every question in this test is answered with Cancel.
  ScopedModalScript script(Script("BtnCancel"));
  TfrmMain& main = Start();
  ASSERT_TRUE(main.SeriesOpen());
  // Kept so each round can check that the switch was neither flipped nor stored.
  const bool useUpdate = Opts().GetUseUpdate();
  ASSERT_TRUE(Action("actOptionsUseUpdate")->isEnabled());
  ASSERT_EQ(Action("actOptionsUseUpdate")->isChecked(), useUpdate);
  // All commands run in turn on the same window. Each relies on the previous cancel having left
  // the series open, so one command that closes it makes the following rounds fail as well.
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    shown_.clear();
    messages_.clear();
    command(main);
    QCoreApplication::processEvents();
    // The question must be the only dialog: no open dialog or follow-up message after Cancel.
    EXPECT_EQ(shown_, (std::vector<std::string>{"DlgMsg"})) << "only the question may appear";
    ASSERT_EQ(messages_.size(), 1u);
    // The text shown must equal the text of message 2016 from the message table.
    EXPECT_EQ(messages_[0], services::GetMsgTxt("2016"));
    EXPECT_TRUE(main.SeriesOpen());
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(data_->Opened().KVT);
    EXPECT_EQ(data_->Selection().KVTSeries, series_.toStdString());
    EXPECT_TRUE(data_->Model.memKVTMain.Active());
    // The series stays as it was read, and the switch says how.
    EXPECT_EQ(Opts().GetUseUpdate(), useUpdate);
    EXPECT_EQ(Action("actOptionsUseUpdate")->isChecked(), useUpdate);
  }
}

TEST_F(MainWindowTest, AFailedLoadLeavesTheEmptyPanelAndEveryDatabaseClosed) {
  // The series' selection table is damaged: its header claims more than the file holds.
  const sampledb::SeriesInfo& info = summary_.series.front();
  const fs::path selections = fs::path(database_) / (info.recordedNames[0] + ".db");
  ASSERT_TRUE(fs::exists(selections)) << selections;
  // Sets the table file to 100 bytes, so reading it during the start-up open fails.
  fs::resize_file(selections, 100);
  ScopedModalScript script(Script());
  TfrmMain& main = Start();
  EXPECT_TRUE(main.LoggedOn());
  EXPECT_FALSE(main.SeriesOpen());
  EXPECT_FALSE(messages_.empty()) << "the failure must be reported";
  EXPECT_TRUE(Find<QWidget>(main, "panMainEmpty")->isVisible());
  EXPECT_FALSE(Find<QWidget>(main, "panMain")->isVisible());
  const datamodule::OpenFlags& opened = data_->Opened();
  // None of the four databases may remain marked open after the failed load.
  EXPECT_FALSE(opened.KVT || opened.System || opened.Backup || opened.Update);
  EXPECT_FALSE(data_->DatabaseKVT.Connected());
}

// The state rules: for each state, which bars, menus and actions show and work, and which grids
// are bound.
TEST_F(MainWindowTest, BarsMenusActionsAndGridsFollowTheState) {
  struct State {
    std::string name;
    bool loggedOn;
    bool seriesOpen;
    // Index into the tab pages for the state's live page.
    int page;  // -1: none live
  };
  // Two states without a series, followed by one state for each page with a series open.
  std::vector<State> states = {{"not logged on", false, false, -1},
                               {"logged on, no series", true, false, -1}};
  for (int page = 0; page < kPageCount; ++page) {
    states.push_back({"series open, page " + std::to_string(page), true, true, page});
  }
  // Maps each page to its own bar. Page 0 has none, marked -1, and the check below skips it.
  const int pageBar[kPageCount] = {
      -1,           kBarEditSelection, kBarSetupSelection,   kBarPreview,
      kBarOverview, kBarUpdatePrices,  kBarMakePriceDatabase};
  ScopedModalScript script(Script());
  // Built without Start, so the first state is observed before the window is shown and before
  // logon.
  main_ = std::make_unique<TfrmMain>(*data_);
  TfrmMain& main = *main_;
  // States run in order on one window. Logon and the open dialog run on the first show only,
  // guarded by SetupDone. The series opened there is closed for the "no series" state and reopened
  // for the page states.
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    if (state.loggedOn && !main.SetupDone()) {
      main.show();
      QCoreApplication::processEvents();
    }
    if (state.loggedOn && !state.seriesOpen && main.SeriesOpen()) main.actFileCloseExecute();
    if (state.seriesOpen) {
      if (!main.SeriesOpen()) main.actFileOpenExecute();
      ASSERT_TRUE(main.SeriesOpen());
      main.ActivatePage(state.page);
    }
    ASSERT_EQ(main.LoggedOn(), state.loggedOn);
    ASSERT_EQ(main.SeriesOpen(), state.seriesOpen);
    const bool open = state.loggedOn && state.seriesOpen;

    EXPECT_EQ(main.Bar(kBarMainMenu)->isVisibleTo(&main), state.loggedOn);
    EXPECT_EQ(main.Bar(kBarCommon)->isVisibleTo(&main), open);
    EXPECT_EQ(main.Bar(kBarNavMain)->isVisibleTo(&main), open);
    // The series bar is hidden in every state.
    EXPECT_FALSE(main.Bar(kBarSeries)->isVisibleTo(&main));
    for (int page = 0; page < kPageCount; ++page) {
      if (pageBar[page] < 0) continue;
      EXPECT_EQ(main.Bar(pageBar[page])->isVisibleTo(&main), open && page == state.page)
          << "bar of page " << page;
    }
    EXPECT_EQ(Find<QMenu>(main, "mnuFile")->isEnabled(), state.loggedOn);
    EXPECT_EQ(Find<QMenu>(main, "mnuView")->isEnabled(), open);
    EXPECT_EQ(Find<QMenu>(main, "mnuFileSave")->isEnabled(), open);

    EXPECT_EQ(Action("actFileOpen")->isEnabled(), state.loggedOn);
    EXPECT_EQ(Action("actFileSaveSeries")->isEnabled(), open);
    EXPECT_EQ(Action("actFileClose")->isEnabled(), open);
    // Prices can only be saved on page 5. Item selections can be viewed on page 2 and every page
    // after it.
    EXPECT_EQ(Action("actFileSavePrices")->isEnabled(), open && state.page == 5);
    EXPECT_EQ(Action("actViewHeaders")->isEnabled(), open && state.page == 1);
    EXPECT_EQ(Action("actViewItems")->isEnabled(), open && state.page == 2);
    EXPECT_EQ(Action("actViewItemSelections")->isEnabled(), open && state.page >= 2);
    EXPECT_EQ(Action("actOptionsUseUpdate")->isEnabled(), open);
    EXPECT_EQ(Action("actHelpAbout")->isEnabled(), state.loggedOn);
    EXPECT_FALSE(Action("actTest")->isEnabled());
    for (int page = 0; page < kPageCount; ++page) {
      // Only the live page's action list runs; all others stay suspended, and every list is
      // suspended when no series is open.
      EXPECT_EQ(main.List(page)->Suspended(), !(open && page == state.page))
          << "action list of page " << page;
    }
    auto* pages = Find<QTabWidget>(main, "pagesMain");
    // Each grid that has a dataset must sit inside the live page's tab. A bound grid found on any
    // tab while no page is live fails, since its page index cannot be -1.
    for (DBGrid* grid : main.findChildren<DBGrid*>()) {
      if (grid->DataSet() == nullptr) continue;
      int page = -1;
      for (int index = 0; index < pages->count(); ++index) {
        if (pages->widget(index)->isAncestorOf(grid)) page = index;
      }
      EXPECT_EQ(page, state.page) << grid->objectName().toStdString() << " bound off its page";
    }
  }
}

TEST_F(MainWindowTest, ViewCommandsChangeThePageAndLeavingAPageRunsTheGuard) {
  ScopedModalScript script(Script());
  TfrmMain& main = Start();
  ASSERT_TRUE(main.SeriesOpen());
  auto* pages = Find<QTabWidget>(main, "pagesMain");
  Action("actViewOverview")->trigger();
  // Overview is tab 4, and its bar shows with it.
  EXPECT_EQ(pages->currentIndex(), 4);
  EXPECT_TRUE(main.Bar(kBarOverview)->isVisibleTo(&main));
  // The tab bar: the page changes and the page's set-up runs.
  pages->setCurrentIndex(1);
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_FALSE(main.PageMarked(1)) << "the set-up of the new page ran and cleared its mark";
  EXPECT_TRUE(main.Bar(kBarEditSelection)->isVisibleTo(&main));
  // Closing the series while page 4 is active hides its bar as well.
  Action("actViewOverview")->trigger();
  // Page 4 is made active again first, so the close must also hide the bar of the live page.
  main.actFileCloseExecute();
  EXPECT_FALSE(main.Bar(kBarOverview)->isVisibleTo(&main));
}

TEST_F(MainWindowTest, ProgressDisplayReplacesTheStatusBarWhileWorkRuns) {
  ScopedModalScript script(Script());
  TfrmMain& main = Start();
  auto* panel = Find<QWidget>(main, "FormMainPanelProgress");
  auto* label = Find<QLabel>(main, "FormMainLblProgress");
  auto* bar = Find<QProgressBar>(main, "FormMainProgressBar");
  auto* status = Find<QWidget>(main, "FormMainStatusBar");
  struct Case {
    int step, maximum, position;
    bool shown, barShown;
  };
  // With step 10, position 30 is a multiple of the step and shows the panel, while 35 shows
  // nothing. With step 0 every position shows. Maximum 0 gives a label without a bar.
  const std::vector<Case> cases = {{0, 0, 0, true, false},        // a label alone
                                   {0, 200, 50, true, true},      // label and bar
                                   {10, 200, 30, true, true},     // a multiple of the step
                                   {10, 200, 35, false, false}};  // between steps: nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // Each case starts hidden, so the last case checks that nothing appears rather than seeing the
    // panel left over from the case before.
    services::HideProgress();
    services::InitProgress(services::GetMsgTxt("4002"), {"KVTMain"}, c.step, c.maximum, c.position);
    EXPECT_EQ(panel->isVisible(), c.shown);
    EXPECT_EQ(status->isVisible(), !c.shown);
    EXPECT_EQ(bar->isVisible(), c.barShown);
    if (c.shown) {
      // The label joins the message text and the table name.
      EXPECT_EQ(label->text().toStdString(), "Saving: KVTMain");
      // Placed before any event runs: the work that shows progress keeps the event loop waiting.
      const QRect place(panel->mapTo(&main, QPoint(0, 0)), panel->size());
      const QRect window = main.rect();
      // The y coordinate of the menu bar's lower edge, in window coordinates.
      const int menuBottom = main.menuBar()->mapTo(&main, QPoint(0, main.menuBar()->height())).y();
      EXPECT_TRUE(window.contains(place)) << "panel at " << Str(place) << " in " << Str(window);
      EXPECT_GT(place.top(), menuBottom) << Str(place);
      // The panel must span at least 90% of the window; an 800-wide window needs 720 pixels.
      EXPECT_GE(place.width(), window.width() * 9 / 10) << Str(place);
      // bottom() is top + height - 1, so this is the gap in pixels below the panel, and at most 4
      // is allowed.
      EXPECT_LE(window.height() - 1 - place.bottom(), 4) << "not at the bottom: " << Str(place);
      for (const QToolBar* toolBar : main.findChildren<QToolBar*>()) {
        // Hidden toolbars are skipped; only visible ones may not cover the panel.
        if (!toolBar->isVisible()) continue;
        const QRect barArea(toolBar->mapTo(&main, QPoint(0, 0)), toolBar->size());
        EXPECT_FALSE(barArea.intersects(place))
            << toolBar->objectName().toStdString() << " at " << Str(barArea) << " over the panel";
      }
      const QRect text(label->mapTo(&main, QPoint(0, 0)), label->size());
      EXPECT_TRUE(place.contains(text)) << Str(text);
      // A label narrower than its size hint would truncate the text.
      EXPECT_GE(text.width(), label->sizeHint().width()) << "label cut: " << Str(text);
      EXPECT_GE(text.height(), label->fontMetrics().height()) << Str(text);
      if (c.barShown) {
        const QRect barPlace(bar->mapTo(&main, QPoint(0, 0)), bar->size());
        EXPECT_TRUE(place.contains(barPlace)) << Str(barPlace);
        EXPECT_FALSE(barPlace.intersects(text)) << Str(barPlace) << " over " << Str(text);
        EXPECT_GE(barPlace.height(), bar->minimumSizeHint().height()) << Str(barPlace);
        // The bar must be at least 100 pixels wide.
        EXPECT_GE(barPlace.width(), 100) << Str(barPlace);
      }
    }
    if (c.barShown) {
      EXPECT_EQ(bar->maximum(), c.maximum);
      EXPECT_EQ(bar->value(), c.position);
    }
  }
  // After hiding, the panel, label and bar are reset: the status bar returns, and the bar goes
  // back to maximum 100 and value 0.
  services::HideProgress();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(status->isVisible());
  EXPECT_TRUE(label->text().isEmpty());
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
}

// A whole session: start, log on, open a series, save it with Ctrl+S into the update directory,
// close the window. What was written reads back through the engine and through pxlib.
TEST_F(MainWindowTest, SavesTheOpenSeriesWithCtrlSIntoTheUpdateDirectory) {
  const std::string update = root_ + "update/";
  fs::create_directories(update);
  // Saves go to this fresh directory, so every table found below was written by this session.
  Opts().SetUpdateDir(update);
  ScopedModalScript script(Script());
  TfrmMain& main = Start();
  ASSERT_TRUE(main.SeriesOpen());
  main.activateWindow();
  // The window must be active for the key press to reach its shortcut.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  // The key goes to the focused widget when there is one, as a user's key press would.
  QTest::keyClick(main.focusWidget() != nullptr ? main.focusWidget() : &main, Qt::Key_S,
                  Qt::ControlModifier);
  QCoreApplication::processEvents();
  // On failure, the messages the session showed are printed.
  EXPECT_TRUE(main.LastSaveResult()) << ::testing::PrintToString(messages_);
  // Closing ends the session; a "Save changes?" question, if one appears, is answered with No.
  main.close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(main.isVisible());
  EXPECT_FALSE(main.SeriesOpen());

  const fs::path kvtMain = fs::path(update) / "KVTMain.db";
  ASSERT_TRUE(fs::exists(kvtMain));
  int tables = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(update)) {
    // Only the table files are checked; each is read by pxlib and compared with the engine's
    // reading.
    if (entry.path().extension() != ".db") continue;
    ++tables;
    SCOPED_TRACE(entry.path().filename().string());
    testsupport::ExpectPxlibReadsLikeTheEngine(entry.path());
  }
  // Saving a series writes more than the catalogue alone.
  EXPECT_GT(tables, 3);
  // The series row is in the update directory's catalogue.
  const paradox::TableFile catalogue = paradox::TableFile::Read(kvtMain);
  bool found = false;
  for (const auto& row : testsupport::EngineRows(catalogue)) {
    // The first field, printed as a quoted string, must equal the series code, for example "'A1'".
    if (testsupport::Show(row[0]) == "'" + series_.toStdString() + "'") found = true;
  }
  EXPECT_TRUE(found) << "series " << series_.toStdString() << " not in the saved catalogue";
}

}  // namespace
}  // namespace ui::testing
