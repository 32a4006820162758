/*
 * Declares TfrmMain, which holds the data module by reference and also serves as
 * services::HostPort, the window services use for progress, cursor, page marks, grid-event
 * suspension and translation. Its Build functions make the widgets once in the constructor; the
 * Set state rules and the page setup functions then work from the flags loggedOn_, seriesOpen_ and
 * the current page. Bars, action lists and page marks are found by index: BarIndex for bars_, page
 * numbers for lists_ and marks_.
 */
#pragma once

// The main window: seven pages over the open series, ten bars, four menus and the action lists.
// Its state (logged on, series open, active page) decides everything else the window shows; the
// state rules recompute bars, menus, actions, events and grid bindings from it after every
// open, close and page change, and nothing of them is stored.

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <string>

#include "services/ports.h"
#include "ui/main/action_list.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeView;
class QTableWidget;
class QPushButton;
class QGroupBox;

namespace datamodule {
class TfrmData;
}

namespace ui {

class DBGrid;
class TfrmKVTPriceProgress;

// Sizes lists_ and, plus one, marks_.
inline constexpr int kPageCount = 7;
// Sizes bars_; BarIndex values run from 0 to kBarCount - 1.
inline constexpr int kBarCount = 10;

// Bar indexes in the bar manager's order.
enum BarIndex {
  kBarMainMenu = 0,
  kBarCommon = 1,
  kBarSeries = 2,
  kBarEditSelection = 3,
  kBarSetupSelection = 4,
  kBarOverview = 5,
  kBarUpdatePrices = 6,
  kBarNavMain = 7,
  kBarMakePriceDatabase = 8,
  kBarPreview = 9,
};

// Besides being the main window it is the runtime host: the constructor registers it and the
// destructor unregisters it.
class TfrmMain : public QMainWindow, public services::HostPort {
  Q_OBJECT

 public:
  explicit TfrmMain(datamodule::TfrmData& dataModule, QWidget* parent = nullptr);
  ~TfrmMain() override;

  datamodule::TfrmData& Data() { return data_; }

  // ---- state ---------------------------------------------------------------------------------
  bool LoggedOn() const { return loggedOn_; }
  bool SeriesOpen() const { return seriesOpen_; }
  bool LastSaveResult() const { return lastSaveResult_; }
  // marks_.at throws std::out_of_range for a page outside 0..kPageCount.
  bool PageMarked(int page) const { return marks_.at(static_cast<std::size_t>(page)); }
  // Logged on, a series open and the page active.
  bool PageLive(int page) const;
  // FormSetup has run (the window was shown and logon answered).
  bool SetupDone() const { return setupDone_; }

  // ---- file commands -----------------------------------------------------------------------
  bool ChkSaveAsk();
  void actFileOpenExecute();
  void actFileNewProdSeriesExecute();
  void actFileSaveSeriesExecute();
  void actFileSavePricesExecute();
  void actFileDeleteSeriesExecute();
  void actFileMergeExecute();
  // closeEvent passes true when the window itself is closing.
  void actFileCloseExecute(bool byMainWindow = false);
  void actFileCloseChkSaveExecute();
  void actOptionsDatabaseExecute();
  void actOptionsUseUpdateExecute();
  void actHelpAboutExecute();
  void actLangSelectExecute(const QString& code);

  // ---- state rules -------------------------------------------------------------------------
  void SetToolBars();
  void SetToolBarCommon();
  void SetMenus();
  void SetActions();
  void SetEvents();
  void SetGridProperties();
  void actPagesMainChange();
  // Runs the page-change guard; false keeps the user on the page.
  bool evPagesMainChanging();
  void ActivatePage(int page);

  // ---- views ---------------------------------------------------------------------------------
  void actViewHeadersExecute(bool down);
  void actViewSelectionsExecute(bool down);
  void actViewItemsDescriptionExecute(bool down);
  void actViewItemsExecute(bool down);
  void actViewItemCodesExecute(bool down);
  void actViewItemSelectionsExecute();

  // ---- services::HostPort ------------------------------------------------------------------
  int ActivePageIndex() override;
  int ActiveCodeTab() override;
  void InitProgress(const std::string& text, int maximum, int position) override;
  void HideProgress() override;
  void ShowPriceProgress(int maximum, int position, const std::string& label) override;
  void SetPriceProgressMaximum(int maximum) override;
  void SetPriceProgressPosition(int position) override;
  void SetPriceProgressLabel(const std::string& label) override;
  bool PriceProgressCancelled() override;
  void ClosePriceProgress() override;
  services::Cursor SetCursor(services::Cursor cursor) override;
  void SuspendGridEvents() override;
  void ResumeGridEvents() override;
  void MarkPageRebuild(int pageIndex) override;
  void MarkAllPagesRebuild() override;
  void RefreshNavigator() override;
  void TranslateActiveForms() override;

  // The component names of the bars in the bar manager's order.
  QWidget* Bar(int index) const { return bars_.at(static_cast<std::size_t>(index)); }
  // lists_.at throws std::out_of_range for an index outside 0..kPageCount-1.
  ActionList* List(int index) const { return lists_.at(static_cast<std::size_t>(index)); }
  ActionList* MainList() const { return actLstMain_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormSetup();
  void BuildActions();
  void BuildMenus();
  void BuildBars();
  void BuildPages();
  void BuildPageSeries(QWidget* page);
  void BuildPageEditSelection(QWidget* page);
  void BuildPageSetupSelection(QWidget* page);
  void BuildPagePreview(QWidget* page);
  void BuildPageOverview(QWidget* page);
  void BuildPageUpdatePrices(QWidget* page);
  void BuildPageMakePriceDatabase(QWidget* page);
  void BuildProgress();
  void PlaceProgressNow();

  QAction* NewAction(ActionList* list, const char* name, const QString& caption,
                     const QString& category, const QKeySequence& shortcut = {},
                     const QString& hint = {});
  // Runs a handler inside the reporting guard of the unit "Main": nothing escapes into Qt.
  void Guarded(const char* operation, const std::function<void()>& body);

  bool OpenSeries(services::TqfOpenMode mode);
  void ShowOpenedSeries(int page);
  void SetPageWithoutGuard(int page);
  void ShowSeriesPanels(bool open);

  void SetActionsMain();
  void SetActionsPages();
  void SetEventsPages();
  bool RunPageSetup(int page);
  bool SetupTabSeries();
  bool SetupTabEditSelData();
  bool SetupTabSetupSelData();
  bool SetupTabPreview();
  bool SetupTabOverview();
  bool SetupTabUpdatePrices();
  bool SetupTabMakePriceDatabase();
  void ShowSplittersEditSelectionData();
  void ShowSplittersSetupSelectionData();
  void FormResize();

  // A reference: the data module must outlive the window.
  datamodule::TfrmData& data_;

  // False until the logon dialog in FormSetup is accepted.
  bool loggedOn_ = false;
  bool seriesOpen_ = false;
  bool lastSaveResult_ = false;
  bool setupDone_ = false;
  // Set by the first showEvent so FormSetup is deferred only once.
  bool setupPosted_ = false;
  // Set when a failed logon closes the window, so closeEvent skips the save question.
  bool closing_ = false;
  // One flag per index 0..kPageCount; all true at construction and after MarkAllPagesRebuild.
  std::array<bool, kPageCount + 1> marks_{};
  // Depth of SuspendGridEvents calls not yet matched by ResumeGridEvents.
  int gridEventsSuspended_ = 0;
  int currentPage_ = 0;
  bool pageChangeGuard_ = false;

  // remembered panel widths for the program run
  int selectionWidth_ = 300;
  int itemDescriptionWidth_ = 230;
  int itemCodesWidth_ = 230;

  // ---- components ----------------------------------------------------------------------------
  ActionList* actLstMain_ = nullptr;
  std::array<ActionList*, kPageCount> lists_{};
  std::array<QWidget*, kBarCount> bars_{};
  QTabWidget* pagesMain_ = nullptr;
  QWidget* panMain_ = nullptr;
  QWidget* panMainEmpty_ = nullptr;
  QWidget* panProgress_ = nullptr;
  QLabel* lblProgress_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  // Item text is the language ID with its description, item data the ID alone.
  QComboBox* barComboMainLanguage_ = nullptr;
  QLineEdit* barEditCommonSeries_ = nullptr;
  QLineEdit* barEditCommonDescription_ = nullptr;
  QLineEdit* barEditCommonSupplier_ = nullptr;
  // Hidden by FormSetup.
  QAction* barBtnTest_ = nullptr;
  QAction* barBtnPreviewUpdate_ = nullptr;
  QAction* barBtnUpdatePricesBrelinRounding_ = nullptr;
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuFileNew_ = nullptr;
  QMenu* mnuFileSave_ = nullptr;
  QMenu* mnuView_ = nullptr;
  QMenu* mnuOptions_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  QAction* mnuFileCloseItem_ = nullptr;

  // series page
  QLineEdit* dbtxtSeriesCode_ = nullptr;
  QSpinBox* dbtxtSeriesNamePos_ = nullptr;
  QComboBox* comboSeriesSupplier_ = nullptr;
  QSpinBox* dbtxtSeriesNumberSelectionsPart1_ = nullptr;
  QSpinBox* dbtxtSeriesNumberSelectionsPart2_ = nullptr;
  QCheckBox* dbchkSeriesIsAccessory_ = nullptr;
  QCheckBox* dbchkSeriesIsExternal_ = nullptr;
  QGroupBox* grpSeriesProductText_ = nullptr;
  QTableWidget* dxDBInspectorProductText_ = nullptr;
  QTableWidget* dxDBInspectorProductTextDef_ = nullptr;
  QLineEdit* txtSeriesAccessorySpecificSearch_ = nullptr;

  // pages 1 and 2: panels and splitters
  QWidget* panEditSelHeader_ = nullptr;
  QWidget* panEditSelSelection_ = nullptr;
  QWidget* panHeaderDescrCommon_ = nullptr;
  QSplitter* splEditSel_ = nullptr;
  QSplitter* splEditSelHeader_ = nullptr;
  QTabWidget* pagesEditSelectionDataSelection_ = nullptr;
  QWidget* panSetupItemDescription_ = nullptr;
  QWidget* panSetupItems_ = nullptr;
  QWidget* panSetupItemCodes_ = nullptr;
  QSplitter* splSetupSel_ = nullptr;
  QTabWidget* pagesSetupSelectionDataCodes_ = nullptr;
  QTabWidget* pagesPreviewSelections_ = nullptr;
  QTabWidget* pagesOverviewSelections_ = nullptr;
  QWidget* panPreviewRight_ = nullptr;
  QWidget* panMakePriceSettings_ = nullptr;
  std::array<QWidget*, 3> panDepCodes_{};

  // the ten grids: page, grid
  struct GridSlot {
    int page;
    DBGrid* grid;
  };
  // Ten slots, each pairing a grid with its page number.
  std::array<GridSlot, 10> grids_{};

  // view check actions
  QAction* actViewHeaders_ = nullptr;
  QAction* actViewSelections_ = nullptr;
  QAction* actViewItemsDescription_ = nullptr;
  QAction* actViewItems_ = nullptr;
  QAction* actViewItemCodes_ = nullptr;
  QAction* actViewItemSelections_ = nullptr;
  QAction* actViewHeaderDescrCommon_ = nullptr;
  QAction* actViewItemDependentPoses_ = nullptr;
  QAction* actViewItemClasses_ = nullptr;
  QAction* actMoveSelectionSingleUp_ = nullptr;
  QAction* actMoveSelectionSingleDown_ = nullptr;
  QAction* actDBGridChkClickCheck_ = nullptr;
  QAction* actDBGridChkClickUncheck_ = nullptr;
  QAction* actPagesMakePriceDataBtnPrices_ = nullptr;
  QAction* actOptionsUseUpdate_ = nullptr;
  QAction* actTest_ = nullptr;

  // Created on first use by the price-progress calls and null again once the window is deleted.
  QPointer<TfrmKVTPriceProgress> priceProgress_;
};

}  // namespace ui
