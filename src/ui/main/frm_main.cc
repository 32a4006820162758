/*
 * Implements the main window's start-up, closing, bottom progress panel and its services::HostPort
 * calls. The constructor builds the widgets, applies the logged-off state and registers the window
 * as runtime host; showEvent defers FormSetup once, which reads options, fills the language combo,
 * translates and runs the logon dialog, closing the window when logon fails. Progress calls either
 * swap the status bar for the progress panel in the bottom row or drive the separate
 * price-progress window, made on first use. The cursor, a grid-event suspension counter and
 * per-page rebuild marks are the other host services.
 */
#include "ui/main/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "datamodule/data_module.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "ui/dialogs/dlg_logon.h"
#include "ui/dialogs/frm_price_progress.h"
#include "ui/widgets/application.h"
#include "ui/widgets/modal.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

constexpr const char* kUnit = "Main";

// The price progress window is made when generation first needs it.
TfrmKVTPriceProgress& PriceProgressOf(QPointer<TfrmKVTPriceProgress>& window, QWidget* parent) {
  // QPointer becomes null once the window is deleted, so a new one is made then; parented to the
  // main window, it is deleted with it.
  if (window == nullptr) window = new TfrmKVTPriceProgress(parent);
  return *window;
}

}  // namespace

TfrmMain::TfrmMain(datamodule::TfrmData& dataModule, QWidget* parent)
    : QMainWindow(parent), data_(dataModule) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(ApplicationTitle());
  // Every page starts marked for rebuild.
  marks_.fill(true);
  BuildActions();
  BuildMenus();
  BuildBars();
  BuildPages();
  BuildProgress();
  resize(1100, 720);
  // Until the set-up has run, nobody is logged on and nothing of a series shows.
  SetToolBars();
  SetMenus();
  SetActions();
  SetEvents();
  SetGridProperties();
  ShowSeriesPanels(false);
  // Services reach the window through this host pointer from here until destruction.
  services::CurrentRuntime().host = this;
}

TfrmMain::~TfrmMain() {
  // Cleared only while it still points here, so another registered host is left alone.
  if (services::CurrentRuntime().host == this) services::CurrentRuntime().host = nullptr;
}

void TfrmMain::Guarded(const char* operation, const std::function<void()>& body) {
  // Guard runs the body at once, so capturing body by reference is enough.
  services::Guard(kUnit, operation, [&] { body(); });
}

bool TfrmMain::PageLive(int page) const {
  return loggedOn_ && seriesOpen_ && pagesMain_->currentIndex() == page;
}

// ---- start-up ---------------------------------------------------------------------------------

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // showEvent fires on every show, for instance after restoring from minimised; setupPosted_ keeps
  // FormSetup to a single run.
  if (setupPosted_) return;
  setupPosted_ = true;
  // The set-up (logon, open dialog) runs once the window is visible behind its dialogs.
  Defer(this, [this] { FormSetup(); });
}

void TfrmMain::FormSetup() {
  services::Guard(kUnit, "FormSetup", [&] {
    services::Options* options = services::OptionsStore();
    // Thrown inside Guard before logon, so loggedOn_ stays false and the window closes below.
    if (options == nullptr) throw services::KvtError("2002");
    data_.Model.CodeState.zeroMultiple = options->GetZeroMultiple();
    data_.Model.CodeState.zeroMultipleSeries = options->GetZeroMultipleSeries();
    options->SetPackTables(true);
    barBtnTest_->setVisible(false);
    loggedOn_ = false;
    // Without the language tables the guard body ends here, loggedOn_ stays false and the window
    // closes.
    if (!data_.OpenLanguage()) return;
    pagesMain_->setCurrentIndex(0);
    currentPage_ = 0;
    for (QTabWidget* tabs :
         {pagesSetupSelectionDataCodes_, pagesPreviewSelections_, pagesOverviewSelections_}) {
      tabs->setCurrentIndex(0);
    }
    std::string language = services::GetCurLanguageUpper();
    if (language.empty()) language = "UK";
    services::SetCurLanguage(language);
    {
      // Blocks the combo's signals while it is refilled and set, so filling it is not taken as a
      // language choice by the user.
      const QSignalBlocker blocker(barComboMainLanguage_);
      barComboMainLanguage_->clear();
      db::MemTable& list = data_.memLangMain;
      if (list.Active()) {
        for (list.First(); !list.Eof(); list.Next()) {
          const QString id = QString::fromStdString(list.FieldByName("LanguageID").AsString());
          const QString name = QString::fromStdString(list.FieldByName("LanguageDescr").AsString());
          // Item text is "ID - Description", or the ID alone when there is no description; the
          // item data is always the ID.
          barComboMainLanguage_->addItem(name.isEmpty() ? id : id + " - " + name, id);
        }
      }
      // Example: current language "DE" missing from the table gets its own entry with "DE" as text
      // and data, and that last row is selected.
      int index = barComboMainLanguage_->findData(QString::fromStdString(language));
      if (index < 0) {
        barComboMainLanguage_->addItem(QString::fromStdString(language),
                                       QString::fromStdString(language));
        index = barComboMainLanguage_->count() - 1;
      }
      barComboMainLanguage_->setCurrentIndex(index);
    }
    TranslateWindow(*this);
    // Paints the translated window before the modal logon dialog opens over it.
    repaint();
    TDlgLogon logon(this);
    loggedOn_ = RunModal(logon) == QDialog::Accepted;
  });
  // Set even when the guard body failed or returned early.
  setupDone_ = true;
  services::SetMsgDetails(false);
  if (!loggedOn_) {
    // closing_ makes closeEvent skip the save question, which would make no sense without a logon.
    closing_ = true;
    close();
    return;
  }
  SetToolBars();
  SetMenus();
  SetActions();
  SetEvents();
  services::Options* options = services::OptionsStore();
  // With the ShowOpen option set, the open-series dialog follows the logon directly.
  if (options != nullptr && options->GetShowOpen()) actFileOpenExecute();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Asks about unsaved changes unless closing was forced; a refusal keeps the window open.
  if (!closing_ && !ChkSaveAsk()) {
    event->ignore();
    return;
  }
  // Closes the series, then the language tables, then the price-progress window if it exists.
  actFileCloseExecute(true);
  data_.CloseLanguage();
  if (priceProgress_ != nullptr) priceProgress_->close();
  event->accept();
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

// ---- progress -------------------------------------------------------------------------------

void TfrmMain::BuildProgress() {
  // The window's bottom row, below the navigator bar: it holds the status bar and, while work
  // runs, the progress panel in the status bar's place.
  auto* bottomRow = new QStatusBar(this);
  bottomRow->setSizeGripEnabled(false);
  bottomRow->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
  setStatusBar(bottomRow);
  // statusBar_ is a separate status bar inside the outer row; statusBar() returns the outer row,
  // which PlaceProgressNow lays out.
  statusBar_ = new QStatusBar(bottomRow);
  statusBar_->setObjectName(QStringLiteral("FormMainStatusBar"));
  bottomRow->addWidget(statusBar_, 1);
  panProgress_ = new QWidget(bottomRow);
  panProgress_->setObjectName(QStringLiteral("FormMainPanelProgress"));
  auto* layout = new QHBoxLayout(panProgress_);
  layout->setContentsMargins(6, 2, 6, 2);
  lblProgress_ = new QLabel(panProgress_);
  lblProgress_->setObjectName(QStringLiteral("FormMainLblProgress"));
  KeepUntranslated(lblProgress_);
  progressBar_ = new QProgressBar(panProgress_);
  progressBar_->setObjectName(QStringLiteral("FormMainProgressBar"));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setVisible(false);
  layout->addWidget(lblProgress_, 1);
  layout->addWidget(progressBar_, 2);
  // The row keeps its height whether the bar shows or not.
  panProgress_->setMinimumHeight(progressBar_->sizeHint().height() + 4);
  // Status bar and panel share the row with equal stretch, but only one of them is visible at a
  // time.
  bottomRow->addWidget(panProgress_, 1);
  panProgress_->setVisible(false);
}

void TfrmMain::PlaceProgressNow() {
  // The work that shows progress keeps this thread busy, so the pending layout requests would
  // only run after it: the panel must get its place before it is painted.
  for (QWidget* widget :
       {static_cast<QWidget*>(this), static_cast<QWidget*>(statusBar()), panProgress_}) {
    // activate applies each layout now instead of waiting for the event loop.
    if (QLayout* layout = widget->layout()) layout->activate();
  }
}

void TfrmMain::InitProgress(const std::string& text, int maximum, int position) {
  lblProgress_->setText(QString::fromStdString(text));
  // A maximum of 0 or less shows only the label. Example: maximum 200, position 250 shows 200.
  if (maximum > 0) {
    progressBar_->setRange(0, maximum);
    progressBar_->setValue(std::min(position, maximum));
    progressBar_->setVisible(true);
  } else {
    progressBar_->setVisible(false);
  }
  panProgress_->setVisible(true);
  statusBar_->setVisible(false);
  PlaceProgressNow();
  // Long work runs on this thread: the label must be painted now, not when the work is done.
  panProgress_->repaint();
}

void TfrmMain::HideProgress() {
  lblProgress_->clear();
  // Reset so the next InitProgress starts from an empty bar.
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setVisible(false);
  panProgress_->setVisible(false);
  statusBar_->setVisible(true);
  PlaceProgressNow();
}

void TfrmMain::ShowPriceProgress(int maximum, int position, const std::string& label) {
  PriceProgressOf(priceProgress_, this).Start(maximum, position, QString::fromStdString(label));
}
void TfrmMain::SetPriceProgressMaximum(int maximum) {
  PriceProgressOf(priceProgress_, this).SetMaximum(maximum);
}
void TfrmMain::SetPriceProgressPosition(int position) {
  PriceProgressOf(priceProgress_, this).SetPosition(position);
}
void TfrmMain::SetPriceProgressLabel(const std::string& label) {
  PriceProgressOf(priceProgress_, this).SetLabel(QString::fromStdString(label));
}
bool TfrmMain::PriceProgressCancelled() {
  return PriceProgressOf(priceProgress_, this).Cancelled();
}
void TfrmMain::ClosePriceProgress() {
  // Does not create the window: with none there is nothing to finish.
  if (priceProgress_ != nullptr) priceProgress_->Finish();
}

services::Cursor TfrmMain::SetCursor(services::Cursor cursor) {
  // The previous cursor is judged by whether any override cursor is active, and returned so
  // callers can set it back.
  const services::Cursor before = QApplication::overrideCursor() != nullptr
                                      ? services::Cursor::kHourglass
                                      : services::Cursor::kDefault;
  // Asking for the cursor already shown does nothing, so repeated hourglass requests do not stack
  // override cursors.
  if (cursor == before) return before;
  if (cursor == services::Cursor::kHourglass) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
  return before;
}

void TfrmMain::SuspendGridEvents() {
  // A nesting counter: each suspend needs its own resume.
  ++gridEventsSuspended_;
}
void TfrmMain::ResumeGridEvents() {
  // A resume without a matching suspend is ignored, so the counter never goes below zero.
  if (gridEventsSuspended_ > 0) --gridEventsSuspended_;
}

void TfrmMain::MarkPageRebuild(int pageIndex) {
  // Indexes outside the marks array are ignored.
  if (pageIndex >= 0 && pageIndex < static_cast<int>(marks_.size())) {
    marks_[static_cast<std::size_t>(pageIndex)] = true;
  }
}
void TfrmMain::MarkAllPagesRebuild() {
  marks_.fill(true);
}

void TfrmMain::RefreshNavigator() {
  // The record commands work on the focused grid; without a grid model there is none to move.
  for (QAction* action : actLstMain_->Actions()) {
    // Only main-list actions whose names start with "actBtn" are set unwanted; they stay disabled
    // even after the list is resumed.
    if (action->objectName().startsWith(QLatin1String("actBtn"))) {
      actLstMain_->SetWanted(action, false);
    }
  }
}

int TfrmMain::ActivePageIndex() {
  return pagesMain_->currentIndex();
}

int TfrmMain::ActiveCodeTab() {
  return pagesSetupSelectionDataCodes_->currentIndex();
}

void TfrmMain::TranslateActiveForms() {
  services::Guard("Languages", "TranslateActiveForms", [&] {
    // Forms only: menus and tooltips are top-level widgets too, but belong to their form.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      const bool form = qobject_cast<QMainWindow*>(window) != nullptr ||
                        qobject_cast<QDialog*>(window) != nullptr;
      // Unnamed windows are skipped.
      if (form && !window->objectName().isEmpty()) TranslateWindow(*window);
    }
  });
}

}  // namespace ui
