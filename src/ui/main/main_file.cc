// The file commands of the main window: open, new, save, delete, merge, close, and the option
// commands that reopen the series.

#include <QApplication>
#include <QComboBox>

#include "datamodule/data_module.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "ui/dialogs/dlg_about.h"
#include "ui/dialogs/dlg_opt_db.h"
#include "ui/main/frm_main.h"
#include "ui/widgets/db_grid.h"
#include "ui/widgets/modal.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {
// Runs the file and option commands of the main window around one open series. Each command that
// replaces or drops the series first asks, through ChkSaveAsk, whether unsaved work should be
// saved. It then closes everything and reopens the data module's tables in the order system,
// backup, update, series. Closing is the common reset: it clears seriesOpen_, refreshes toolbars,
// menus, actions, events and grids, and releases the tables in reverse order. Opening sets
// seriesOpen_ only when every table opened, and failed paths close again, so a failed open ends in
// the closed state. The unit name tags each guarded call.
constexpr const char* kUnit = "Main";
}  // namespace

// Returns true when the caller may drop the series: with nothing open, on No, or on Yes when the
// save succeeded. Cancel, a failed save or a false result from the guard returns false.
bool TfrmMain::ChkSaveAsk() {
  bool ok = true;
  const bool guarded = services::Guard(kUnit, "ChkSaveAsk", [&] {
    if (!seriesOpen_ || !data_.Opened().KVT) return;
    // A cell edit still open in a grid is part of what the user means to save.
    for (const GridSlot& slot : grids_) {
      db::Dataset* table = slot.grid->DataSet();
      if (slot.grid->hasFocus() && table != nullptr && table->Active() && table->IsEditing()) {
        table->Post();
      }
    }
    const int answer =
        services::MsgYesNoCancel(services::kMsgConfirmation, services::GetMsgTxt("2016"));
    if (answer == services::kBtnYes) {
      repaint();
      actFileSaveSeriesExecute();
      // actFileSaveSeriesExecute returns nothing, so its outcome is read back from the field it
      // sets.
      ok = lastSaveResult_;
    } else {
      ok = answer == services::kBtnNo;
    }
  });
  return guarded && ok;
}

// Closes whatever is open first, then opens the four table groups in order; the && chain stops at
// the first failure, so no later group is opened after an earlier one failed.
bool TfrmMain::OpenSeries(services::TqfOpenMode mode) {
  const int remembered = pagesMain_->currentIndex();
  actFileCloseExecute();
  const bool opened =
      data_.OpenSystem() && data_.OpenBackup() && data_.OpenUpdate() && data_.OpenKVT(mode);
  if (opened) {
    seriesOpen_ = true;
    if (mode == services::qfOpen) {
      // The supplier list is refilled only when an existing series is opened, and the blocker
      // keeps clear and addItem from reaching the combo's signals. For example, "A; ;B" gives the
      // items "A" and "B", the blank entry being skipped.
      const QSignalBlocker blocker(comboSeriesSupplier_);
      comboSeriesSupplier_->clear();
      services::Options* options = services::OptionsStore();
      const std::string list = options != nullptr ? options->GetSuppliersInc() : std::string();
      for (const QString& centre : QString::fromStdString(list).split(QLatin1Char(';'))) {
        if (!centre.trimmed().isEmpty()) comboSeriesSupplier_->addItem(centre.trimmed());
      }
    }
    SetToolBars();
    SetMenus();
    SetActions();
    SetEvents();
    // For an open, a page outside 0..kPageCount-1 falls back to the first page; for a new series
    // only a negative index does, e.g. -1 when no tab was current becomes 0.
    int page = remembered;
    if (mode == services::qfOpen && (page < 0 || page >= kPageCount)) page = 0;
    if (mode == services::qfNew && page < 0) page = 0;
    ShowOpenedSeries(page);
  }
  // After a failed open seriesOpen_ is still false from the close above, so a second close
  // releases whatever tables did open.
  if (!seriesOpen_) actFileCloseExecute();
  return opened;
}

void TfrmMain::ShowOpenedSeries(int page) {
  // The remembered page comes back without the guard: nothing of it is being left.
  SetPageWithoutGuard(page);
  actPagesMainChange();
  ShowSeriesPanels(true);
}

void TfrmMain::actFileOpenExecute() {
  if (ChkSaveAsk()) OpenSeries(services::qfOpen);
}

void TfrmMain::actFileNewProdSeriesExecute() {
  if (ChkSaveAsk()) OpenSeries(services::qfNew);
}

void TfrmMain::actFileSaveSeriesExecute() {
  if (!seriesOpen_) return;
  // Nothing of the window may act on the tables while they are written.
  std::vector<ActionList*> lists = {actLstMain_};
  lists.insert(lists.end(), lists_.begin(), lists_.end());
  // Each list's own suspended state is saved and put back afterwards, so a list that was already
  // suspended stays suspended.
  std::vector<bool> suspended;
  for (ActionList* list : lists) {
    suspended.push_back(list->Suspended());
    list->SetSuspended(true);
  }
  bool result = false;
  // SaveKVTData runs only after SaveSystem succeeded; result stays false unless both report
  // success.
  services::Guard(kUnit, "actFileSaveSeriesExecute",
                  [&] { result = data_.SaveSystem() && data_.SaveKVTData(); });
  for (std::size_t i = 0; i < lists.size(); ++i) lists[i]->SetSuspended(suspended[i]);
  // lastSaveResult_ is what ChkSaveAsk reports after a Yes.
  lastSaveResult_ = result;
  SetActions();
}

void TfrmMain::actFileSavePricesExecute() {
  // Index 5 is the Update prices page, the only page on which this command saves.
  if (!seriesOpen_ || pagesMain_->currentIndex() != 5) return;
  // The rows the price grid shows; it shows every price row of the series.
  data_.SavePrices({});
}

void TfrmMain::actFileDeleteSeriesExecute() {
  if (!ChkSaveAsk()) return;
  // The series is closed before deleting, and the delete opens only the system and series tables.
  actFileCloseExecute();
  if (data_.OpenSystem() && data_.OpenKVTDelete(services::qfDelete)) data_.DeleteSerieKVT();
  if (!seriesOpen_) actFileCloseExecute();
}

void TfrmMain::actFileMergeExecute() {
  if (!ChkSaveAsk()) return;
  actFileCloseExecute();
  // Merging runs with the tables closed; on success the window state is refreshed, though no
  // series is opened.
  if (data_.MergeKVTData()) {
    SetActions();
    SetEvents();
    SetToolBars();
    SetMenus();
    SetGridProperties();
  }
  if (!seriesOpen_) actFileCloseExecute();
}

void TfrmMain::actFileCloseExecute(bool byMainWindow) {
  // loggedOn_ becomes the opposite of byMainWindow and is passed on to the data module.
  loggedOn_ = byMainWindow ? false : true;
  data_.SetLoggedOn(loggedOn_);
  seriesOpen_ = false;
  marks_.fill(true);
  // The window state is refreshed once with seriesOpen_ cleared, before the tables close, and
  // again after the series panels are hidden.
  SetToolBars();
  SetMenus();
  SetActions();
  SetEvents();
  SetGridProperties();
  // Tables close in the reverse of the order OpenSeries opens them, the in-memory series tables
  // first.
  data_.CloseKVTMem();
  data_.CloseKVT();
  data_.CloseUpdate();
  data_.CloseBackup();
  data_.CloseSystem();
  ShowSeriesPanels(false);
  SetToolBars();
  SetMenus();
  SetActions();
  SetEvents();
  SetGridProperties();
}

void TfrmMain::actFileCloseChkSaveExecute() {
  if (ChkSaveAsk()) actFileCloseExecute();
}

// ---- option commands --------------------------------------------------------------------------

void TfrmMain::actOptionsDatabaseExecute() {
  // A series is reopened only when the dialog was accepted while one was open; the reopen goes
  // through actFileOpenExecute and so asks to save first.
  services::Guard(kUnit, "actOptionsDatabaseExecute", [&] {
    TDlgOptDB dialog(this);
    if (RunModal(dialog) == QDialog::Accepted && seriesOpen_) actFileOpenExecute();
  });
}

void TfrmMain::actOptionsUseUpdateExecute() {
  services::Guard(kUnit, "actOptionsUseUpdateExecute", [&] {
    services::Options* options = services::OptionsStore();
    // Without an options store the command fails with error 2002.
    if (options == nullptr) throw services::KvtError("2002");
    const bool before = options->GetUseUpdate();
    // The new setting is stored before the save question, so a Yes saves with it already in force.
    options->SetUseUpdate(actOptionsUseUpdate_->isChecked());
    if (!ChkSaveAsk()) {
      // The open series stays as it was read, so the switch must say how it was read.
      options->SetUseUpdate(before);
      SetActions();
      return;
    }
    // The same series is read again, now from (or no longer from) the update directory.
    const datamodule::SeriesSelection selection = data_.Selection();
    const int page = pagesMain_->currentIndex();
    actFileCloseExecute();
    data_.Selection() = selection;
    bool reopened =
        data_.OpenSystem() && data_.OpenBackup() && data_.OpenUpdate() && data_.ChkKVTPath();
    if (reopened) {
      // An empty series path counts as a failed reopen, as does a failed database init or read.
      const std::string path = data_.GetKVTPath(true);
      reopened = !path.empty() && data_.InitDataBase(&data_.DatabaseKVT, path) &&
                 data_.OpenKVTData(services::qfOpen);
    }
    if (!reopened) {
      actFileCloseExecute();
      return;
    }
    seriesOpen_ = true;
    ShowOpenedSeries(page);
  });
}

void TfrmMain::actHelpAboutExecute() {
  services::Guard(kUnit, "actHelpAboutExecute", [&] {
    TDlgAbout about(this);
    RunModal(about);
  });
}

void TfrmMain::actLangSelectExecute(const QString& code) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  services::Guard(kUnit, "actLangSelectExecute", [&] {
    // An empty language code fails with error 2012.
    if (code.isEmpty()) throw services::KvtError("2012");
    repaint();
    // Header descriptions of the open series are saved before the language changes and every page
    // is marked for rebuilding.
    if (seriesOpen_) data_.SaveMemHeaderDescr();
    MarkAllPagesRebuild();
    const std::string language = code.toUpper().toStdString();
    {
      // The blocker keeps the index change made from code from reaching the combo's signals; a
      // code not in the list leaves the combo as it was.
      const QSignalBlocker blocker(barComboMainLanguage_);
      const int index = barComboMainLanguage_->findData(code.toUpper());
      if (index >= 0) barComboMainLanguage_->setCurrentIndex(index);
    }
    services::SetCurLanguage(language);
    if (services::Options* options = services::OptionsStore()) options->SetAppLanguage(language);
    services::ChangeLanguage(language);
    if (seriesOpen_) data_.SetKVTMainLanguage();
    // Only the current page is set up again here; the others carry the mark set by
    // MarkAllPagesRebuild above.
    if (loggedOn_ && seriesOpen_) RunPageSetup(pagesMain_->currentIndex());
    SetToolBarCommon();
    repaint();
  });
  // The wait cursor is restored after the guard returns, whatever the guard's result.
  QApplication::restoreOverrideCursor();
}

}  // namespace ui
