// The state rules of the main window: which bars, menus and actions are shown and usable, which
// grids are bound and which events attached, all recomputed from logged on, series open and the
// active page. Also the page change with its guard, the page set-ups and the view commands.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>

#include "datamodule/data_module.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/progress.h"
#include "services/runtime.h"
#include "ui/main/frm_main.h"
#include "ui/widgets/db_grid.h"

namespace ui {
namespace {

// Recomputes the main window's visible and usable state from three inputs: loggedOn_, seriesOpen_
// and the current tab of pagesMain_. actPagesMainChange drives one full pass: grid binding,
// actions and events first, then the page set-up, then bars, menus, actions and events again.
// evPagesMainChanging runs before a tab is left; it posts pending edits and unbinds grids. The
// page set-ups share marks_, one flag per page. Set-ups for pages 1 to 4 do their work only while
// their flag is set; each set-up clears its flag when it succeeds. The view commands show and hide
// splitter panels and remember panel widths in selectionWidth_, itemDescriptionWidth_ and
// itemCodesWidth_ for the next time a panel is shown.
constexpr const char* kUnit = "Main";

// The page bar of each page; -1 for the series page, which has none.
constexpr int kPageBar[kPageCount] = {
    -1,           kBarEditSelection, kBarSetupSelection,   kBarPreview,
    kBarOverview, kBarUpdatePrices,  kBarMakePriceDatabase};

// A missing field gives an empty string rather than failing, so callers can fall back to another
// field.
std::string FieldText(db::Dataset& table, const char* field) {
  db::Field* found = table.FindField(field);
  return found != nullptr ? found->AsString() : std::string();
}

// Whether the current position of the edit cursor is a multiple-selection position.
bool CurrentPositionMultiple(model::EditModel& model) {
  const int position = model.Cursor.position;
  // Positions outside 1..16 never count as multiple, so the single-selection grid and tab are used
  // for them.
  if (position < 1 || position > 16) return false;
  return model.CodeState.GetPositionKind(position) == "M";
}

}  // namespace

// ---- bars and menus ---------------------------------------------------------------------------

void TfrmMain::SetToolBars() {
  services::Guard(kUnit, "SetToolBars", [&] {
    // The main menu bar follows only the logon; every other bar also needs an open series.
    Bar(kBarMainMenu)->setVisible(loggedOn_);
    const int active = pagesMain_->currentIndex();
    if (loggedOn_ && seriesOpen_) {
      // Changes a bar only when its visibility differs. The preview-update button is set from
      // IsAcc only at the moment the preview bar flips, not on every call.
      auto show = [this](int bar, bool visible) {
        if (Bar(bar)->isVisible() != visible) {
          if (bar == kBarPreview) barBtnPreviewUpdate_->setVisible(data_.Selection().IsAcc);
          Bar(bar)->setVisible(visible);
        }
      };
      show(kBarCommon, true);
      show(kBarNavMain, true);
      show(kBarSeries, false);
      // Only the bar of the active page is shown. With no current tab (index -1) every page bar is
      // hidden.
      for (int page = 0; page < kPageCount; ++page) {
        if (kPageBar[page] >= 0) show(kPageBar[page], page == active);
      }
    } else {
      // Starts at 1 and hides every bar in that range, after the main menu bar above has already
      // been set.
      for (int bar = 1; bar < kBarCount; ++bar) Bar(bar)->setVisible(false);
    }
    SetToolBarCommon();
    // The bars are already set when the out-of-range page is reported.
    if (active > 6) throw services::KvtError("2019", {active});
  });
  // Runs after the guarded block, so the test button is hidden on every call.
  barBtnTest_->setVisible(false);
}

void TfrmMain::SetToolBarCommon() {
  if (!seriesOpen_) {
    barEditCommonSeries_->clear();
    barEditCommonSupplier_->clear();
    barEditCommonDescription_->clear();
    return;
  }
  const auto& selection = data_.Selection();
  const QString centre = QString::fromStdString(selection.KVTCenter);
  // MatchFixedString compares case-insensitively. When no entry matches, the combo keeps its
  // current item, but the edit still shows the centre.
  const int index = comboSeriesSupplier_->findText(centre, Qt::MatchFixedString);
  if (index >= 0) comboSeriesSupplier_->setCurrentIndex(index);
  barEditCommonSupplier_->setText(centre);
  barEditCommonSeries_->setText(QString::fromStdString(selection.KVTSeries));
  db::MemTable& main = data_.Model.memKVTMain;
  std::string description;
  if (main.Active() && !main.IsEmpty()) {
    // Uses the product text in the program's language, for example the field LangFieldName gives
    // for "PUMPTEXT". When that field is absent or empty it falls back to _PUMPTEXT_UK.
    description =
        FieldText(main, services::LangFieldName("PUMPTEXT", services::CurLanguage()).c_str());
    if (description.empty()) description = FieldText(main, "_PUMPTEXT_UK");
  }
  barEditCommonDescription_->setText(QString::fromStdString(description));
  // Puts the cursor at the start so that the beginning of a long description stays in view.
  barEditCommonDescription_->setCursorPosition(0);
}

void TfrmMain::SetMenus() {
  mnuFile_->setEnabled(loggedOn_);
  mnuOptions_->setEnabled(loggedOn_);
  mnuHelp_->setEnabled(loggedOn_);
  const bool open = loggedOn_ && seriesOpen_;
  mnuFileSave_->setEnabled(open);
  mnuView_->setEnabled(open);
  // Both the menu and its menu action are set. File, Options and Help follow the logon alone; View
  // and Save also need an open series.
  mnuFile_->menuAction()->setEnabled(loggedOn_);
  mnuOptions_->menuAction()->setEnabled(loggedOn_);
  mnuHelp_->menuAction()->setEnabled(loggedOn_);
  mnuView_->menuAction()->setEnabled(open);
  mnuFileSave_->menuAction()->setEnabled(open);
}

// ---- actions ----------------------------------------------------------------------------------

void TfrmMain::SetActions() {
  SetActionsMain();
  SetActionsPages();
}

void TfrmMain::SetActionsMain() {
  ActionList* list = actLstMain_;
  if (!loggedOn_) {
    // While logged off the list is suspended, and the only wish still recorded is the test
    // action's.
    list->SetSuspended(true);
    list->SetWanted(actTest_, barBtnTest_->isVisible());
    barBtnUpdatePricesBrelinRounding_->setEnabled(false);
    return;
  }
  const bool open = seriesOpen_;
  const int active = pagesMain_->currentIndex();
  static const QStringList kSeriesOpen = {
      QStringLiteral("actFileSaveSeries"),    QStringLiteral("actFileCloseChkSave"),
      QStringLiteral("actFileClose"),         QStringLiteral("actOptionsSaveGridSettings"),
      QStringLiteral("actOptionsUseUpdate"),  QStringLiteral("actPagesMainChange"),
      QStringLiteral("actProductTextUpdate"), QStringLiteral("actSetNavButtons"),
      QStringLiteral("actDBGridEnter"),       QStringLiteral("actDBGridExit")};
  static const QStringList kPages = {QStringLiteral("actViewSeries"),
                                     QStringLiteral("actViewEditSelectionData"),
                                     QStringLiteral("actViewSetupSelectionData"),
                                     QStringLiteral("actViewPreview"),
                                     QStringLiteral("actViewOverview"),
                                     QStringLiteral("actViewUpdatePrices"),
                                     QStringLiteral("actViewMakePriceDatabase")};
  for (QAction* action : list->Actions()) {
    const QString name = action->objectName();
    // Any action that matches no rule below is enabled once logged on. The first matching branch
    // decides.
    bool enabled = true;
    if (kSeriesOpen.contains(name)) {
      enabled = open;
    } else if (name == QLatin1String("actFileSavePrices")) {
      enabled = open && active == 5;
    } else if (kPages.contains(name)) {
      // The position of the name in kPages is the tab index. For example, actViewPreview is entry
      // 3, so it is enabled only while tab 3 is visible.
      enabled = open && pagesMain_->isTabVisible(static_cast<int>(kPages.indexOf(name)));
    } else if (action == actViewHeaders_ || action == actViewSelections_) {
      enabled = open && active == 1;
    } else if (action == actViewItemsDescription_ || action == actViewItems_ ||
               action == actViewItemCodes_) {
      enabled = open && active == 2;
    } else if (action == actViewItemSelections_) {
      // Pages 2 to 6 have item selections; pages 0 and 1 do not.
      enabled = open && active >= 2 && active <= 6;
    } else if (action == actTest_) {
      enabled = barBtnTest_->isVisible();
    } else if (name.startsWith(QLatin1String("actBtn"))) {
      // The record commands follow the focused grid (RefreshNavigator).
      enabled = false;
    }
    list->SetWanted(action, enabled);
  }
  // The list is resumed only after every action has its wish recorded.
  list->SetSuspended(false);
  services::Options* options = services::OptionsStore();
  const bool useUpdate = options != nullptr && options->GetUseUpdate();
  {
    // The blocker keeps the checked-state change from triggering the action's handler. The box is
    // ticked only when the action is enabled and the stored option is on.
    const QSignalBlocker blocker(actOptionsUseUpdate_);
    actOptionsUseUpdate_->setChecked(actOptionsUseUpdate_->isEnabled() && useUpdate);
  }
  // Page 5 is the update-prices page, as the same index 5 gates actFileSavePrices above.
  barBtnUpdatePricesBrelinRounding_->setEnabled(open && active == 5);
}

void TfrmMain::SetActionsPages() {
  for (int page = 0; page < kPageCount; ++page) {
    ActionList* list = List(page);
    // Actions of pages that are not live are suspended as a whole, without touching their
    // individual wishes.
    if (!PageLive(page)) {
      list->SetSuspended(true);
      continue;
    }
    for (QAction* action : list->Actions()) {
      bool enabled = true;
      if (action == actDBGridChkClickCheck_ || action == actDBGridChkClickUncheck_) {
        // The check and uncheck commands depend on the accessory check box, which SetupTabSeries
        // sets.
        enabled = dbchkSeriesIsAccessory_->isChecked();
      } else if (action == actMoveSelectionSingleUp_ || action == actMoveSelectionSingleDown_) {
        // Moving single selections only makes sense while the selection panel is shown, so
        // actViewSelectionsExecute calls SetActions after changing it.
        enabled = panEditSelSelection_->isVisible();
      } else if (action == actPagesMakePriceDataBtnPrices_) {
        db::MemTable& products = data_.Model.memKVTProducts;
        // Prices can only be built when the products table is open and has rows.
        enabled = products.Active() && !products.IsEmpty();
      }
      list->SetWanted(action, enabled);
    }
    list->SetSuspended(false);
  }
}

// ---- events and grid binding -----------------------------------------------------------------

void TfrmMain::SetEvents() {
  SetEventsPages();
}

void TfrmMain::SetEventsPages() {
  // The grid and tree handlers of the pages check PageLive themselves; what is attached here is
  // the window's own: the product-centre combo answers only while the series page is live.
  comboSeriesSupplier_->setEnabled(PageLive(0));
}

void TfrmMain::SetGridProperties() {
  // Every grid is rebound. A grid on a page that is not live, or one whose name matches no rule,
  // is bound to nullptr.
  for (const GridSlot& slot : grids_) {
    if (slot.grid == nullptr) continue;
    db::Dataset* target = nullptr;
    if (PageLive(slot.page)) {
      const std::string name = slot.grid->objectName().toStdString();
      model::EditModel& model = data_.Model;
      if (name == "dxDBGridSeriesAccessorySpecific") target = &model.memKVTSeries;
      if (name == "dxDBGridMainEditSelectionDataHeader") target = &model.memKVTHeader;
      if (name == "dxDBGridMainEditSelectionDataSelectionSingle" ||
          name == "dxDBGridMainEditSelectionDataSelectionMultiple") {
        // The single or the multiple grid, by the kind of the current position.
        const bool multiple = CurrentPositionMultiple(model);
        const bool wantMultiple = name == "dxDBGridMainEditSelectionDataSelectionMultiple";
        // Only one of the pair gets the selection table. For example, when position 3 has kind
        // "M", the multiple grid is bound and the single grid is unbound.
        if (multiple == wantMultiple) target = &model.memKVTSelection;
      }
      if (name == "dxDBGridMainSetupSelectionDataItemDescription") target = &model.memKVTProdInfo;
      if (name == "dxDBGridMainSetupSelectionDataItem") {
        // The item table comes from the cursor's category, so the grid follows the category
        // currently in use; GetItemMemTbl may give nullptr.
        target = data_.GetItemMemTbl(model.Cursor.category);
      }
      if (name == "gridMainKVTSelectionPreview") target = &model.memKVTItemPreview;
      if (name == "gridMainKVTSelectionOverview") target = &model.memKVTItemOverview;
      if (name == "dxDBGridMainUpdatePrices") target = &model.memKVTPrice;
      if (name == "dxDBGridMainMakePriceDatabase") target = &model.memKVTProducts;
    }
    slot.grid->Bind(target);
  }
}

// ---- page change ------------------------------------------------------------------------------

bool TfrmMain::evPagesMainChanging() {
  return services::Guard(kUnit, "evPagesMainChanging", false, [&] {
    // The index read here is still the page being left, so its tables are the ones posted.
    const int page = pagesMain_->currentIndex();
    model::EditModel& model = data_.Model;
    std::vector<db::Dataset*> tables;
    switch (page) {
      case 0:
        tables = {&model.memKVTMain, &model.memKVTSeries};
        break;
      case 1:
        tables = {&model.memKVTHeader, &model.memKVTSelection};
        break;
      case 2:
        tables = {&model.memKVTProdInfo};
        for (int category = 1; category <= 6; ++category) {
          // Categories with no item table are skipped.
          if (db::MemTable* items = data_.GetItemMemTbl(category)) tables.push_back(items);
        }
        break;
      case 3:
        tables = {&model.memKVTItemPreview};
        break;
      case 4:
        tables = {&model.memKVTItemOverview};
        break;
      case 5:
        tables = {&model.memKVTPrice};
        break;
      case 6:
        tables = {&model.memKVTProducts};
        break;
      default:
        throw services::KvtError("2021", {page});
    }
    for (db::Dataset* table : tables) {
      // Pending edits are posted before the grids are unbound, so a grid being unbound does not
      // leave an edit half-finished.
      if (table->Active() && table->IsEditing()) table->Post();
    }
    for (const GridSlot& slot : grids_) {
      if (slot.grid->BoundToOpenTable()) slot.grid->Bind(nullptr);
    }
    // Returning true allows the tab change.
    return true;
  });
}

void TfrmMain::actPagesMainChange() {
  const services::WaitCursor wait;
  // Binding, actions and events are refreshed for the new page before its set-up runs, so the
  // set-up finds that page's grids bound.
  SetGridProperties();
  SetActions();
  SetEvents();
  const int page = pagesMain_->currentIndex();
  if (page < 0 || page >= kPageCount) {
    services::Guard(kUnit, "actPagesMainChangeExecute",
                    [&] { throw services::KvtError("2021", {page}); });
  } else if (seriesOpen_) {
    // Set-ups run only with an open series; without one, only the bars, menus and actions change.
    RunPageSetup(page);
  }
  SetToolBars();
  SetMenus();
  // Actions and events are computed again because the set-up changes state they read, such as the
  // accessory check box used by SetActionsPages.
  SetActions();
  SetEvents();
  actViewItemSelectionsExecute();
}

bool TfrmMain::RunPageSetup(int page) {
  const services::WaitCursor wait;
  switch (page) {
    case 0:
      return SetupTabSeries();
    case 1:
      return SetupTabEditSelData();
    case 2:
      return SetupTabSetupSelData();
    case 3:
      return SetupTabPreview();
    case 4:
      return SetupTabOverview();
    case 5:
      return SetupTabUpdatePrices();
    case 6:
      return SetupTabMakePriceDatabase();
    // An unknown page runs no set-up and reports failure.
    default:
      return false;
  }
}

// ---- page set-ups -----------------------------------------------------------------------------

bool TfrmMain::SetupTabSeries() {
  const bool ok = services::Guard(kUnit, "SetupTabSeries", [&] {
    db::MemTable& main = data_.Model.memKVTMain;
    if (!main.Active()) return;
    const auto& selection = data_.Selection();
    // Finds the row of the selected centre and series without regard to case. When no row matches,
    // the page widgets keep their earlier contents.
    if (!main.Locate("PROCENTR;PUMPSERIE",
                     {db::Value(selection.KVTCenter), db::Value(selection.KVTSeries)},
                     db::LocateOptions{.caseInsensitive = true})) {
      return;
    }
    dbchkSeriesIsAccessory_->setChecked(selection.IsAcc);
    txtSeriesAccessorySpecificSearch_->setText(
        selection.IsAcc ? QString::fromStdString(selection.KVTAccValidFor) : QString());
    dbtxtSeriesCode_->setText(QString::fromStdString(FieldText(main, "PUMPSERIE")));
    // QString::toInt gives 0 for empty or non-numeric text, so a missing field shows 0.
    dbtxtSeriesNamePos_->setValue(QString::fromStdString(FieldText(main, "PUMPNAMEPOS")).toInt());
    dbtxtSeriesNumberSelectionsPart1_->setValue(
        QString::fromStdString(FieldText(main, "SELECTION1")).toInt());
    dbtxtSeriesNumberSelectionsPart2_->setValue(
        QString::fromStdString(FieldText(main, "SELECTION2")).toInt());
    // Product texts: English, and the program's language beside it when that is another one.
    services::Options* options = services::OptionsStore();
    const std::string language =
        QString::fromStdString(options != nullptr ? options->GetAppLanguage() : "UK")
            .toUpper()
            .toStdString();
    const QString english = QString::fromStdString(FieldText(main, "_PUMPTEXT_UK"));
    // For example, language "DE" shows the two-row inspector with rows UK and DE; "UK" shows the
    // one-row inspector. The inspector that is hidden is blanked.
    const bool two = !language.empty() && language != "UK";
    dxDBInspectorProductText_->setVisible(two);
    dxDBInspectorProductTextDef_->setVisible(!two);
    if (two) {
      dxDBInspectorProductText_->setVerticalHeaderItem(0,
                                                       new QTableWidgetItem(QStringLiteral("UK")));
      dxDBInspectorProductText_->setVerticalHeaderItem(
          1, new QTableWidgetItem(QString::fromStdString(language)));
      dxDBInspectorProductText_->item(0, 0)->setText(english);
      dxDBInspectorProductText_->item(1, 0)->setText(QString::fromStdString(
          FieldText(main, services::LangFieldName("PUMPTEXT", language).c_str())));
      dxDBInspectorProductTextDef_->item(0, 0)->setText(QString());
    } else {
      dxDBInspectorProductTextDef_->setVerticalHeaderItem(
          0, new QTableWidgetItem(QStringLiteral("UK")));
      dxDBInspectorProductTextDef_->item(0, 0)->setText(english);
      dxDBInspectorProductText_->item(0, 0)->setText(QString());
      dxDBInspectorProductText_->item(1, 0)->setText(QString());
    }
  });
  // Unlike the other set-ups this one has no mark check, so it reloads on every call. The mark is
  // cleared only when the guarded block succeeds, so a failed set-up is tried again next time.
  if (ok) marks_[0] = false;
  return ok;
}

bool TfrmMain::SetupTabEditSelData() {
  const bool ok = services::Guard(kUnit, "SetupTabEditSelData", [&] {
    // Runs only once after marks_[1] is set; later visits to the page keep their state.
    if (!marks_[1]) return;
    {
      // The blockers keep the check changes from running the view handlers, which would show or
      // hide panels again.
      const QSignalBlocker headers(actViewHeaders_);
      actViewHeaders_->setChecked(panEditSelHeader_->isVisible());
    }
    {
      const QSignalBlocker selections(actViewSelections_);
      actViewSelections_->setChecked(panEditSelSelection_->isVisible());
    }
    // Only the tab of the current position's kind is shown.
    model::EditModel& model = data_.Model;
    const bool multiple = CurrentPositionMultiple(model);
    // Tab 0 holds the single grid and tab 1 the multiple grid, matching the grid chosen in
    // SetGridProperties.
    pagesEditSelectionDataSelection_->setTabVisible(0, !multiple);
    pagesEditSelectionDataSelection_->setTabVisible(1, multiple);
    pagesEditSelectionDataSelection_->setCurrentIndex(multiple ? 1 : 0);
  });
  if (ok) marks_[1] = false;
  return ok;
}

bool TfrmMain::SetupTabSetupSelData() {
  const bool ok = services::Guard(kUnit, "SetupTabSetupSelData", [&] {
    if (!marks_[2]) return;
    for (auto [action, panel] : {std::pair{actViewItemsDescription_, panSetupItemDescription_},
                                 std::pair{actViewItems_, panSetupItems_},
                                 std::pair{actViewItemCodes_, panSetupItemCodes_}}) {
      const QSignalBlocker blocker(action);
      action->setChecked(panel->isVisible());
    }
    const bool acc = data_.Selection().IsAcc;
    // Tabs 1 and 2 exist only for accessories; tab 0 is always left visible.
    pagesSetupSelectionDataCodes_->setTabVisible(1, acc);
    pagesSetupSelectionDataCodes_->setTabVisible(2, acc);
    // When the current tab has just been hidden, falls back to tab 0.
    if (!pagesSetupSelectionDataCodes_->isTabVisible(
            pagesSetupSelectionDataCodes_->currentIndex())) {
      pagesSetupSelectionDataCodes_->setCurrentIndex(0);
    }
  });
  if (ok) marks_[2] = false;
  return ok;
}

bool TfrmMain::SetupTabPreview() {
  const bool ok = services::Guard(kUnit, "SetupTabPreview", [&] {
    if (!marks_[3]) return;
    const auto& selection = data_.Selection();
    // The right panel is shown only for an accessory with at least one dependency kind. Tab 0 is
    // for pump-dependent and tab 1 for accessory-dependent.
    panPreviewRight_->setVisible(selection.IsAcc &&
                                 (selection.IsPumpDependent || selection.IsAccDependent));
    pagesPreviewSelections_->setTabVisible(0, selection.IsAcc && selection.IsPumpDependent);
    pagesPreviewSelections_->setTabVisible(1, selection.IsAcc && selection.IsAccDependent);
    // A tab is selected only when none is current.
    if (pagesPreviewSelections_->currentIndex() < 0) pagesPreviewSelections_->setCurrentIndex(0);
  });
  if (ok) marks_[3] = false;
  return ok;
}

bool TfrmMain::SetupTabOverview() {
  const bool ok = services::Guard(kUnit, "SetupTabOverview", [&] {
    if (!marks_[4]) return;
    const auto& selection = data_.Selection();
    // Tab 0 is never hidden here, so the overview always has a tab to show.
    pagesOverviewSelections_->setTabVisible(1, selection.IsAcc && selection.IsPumpDependent);
    pagesOverviewSelections_->setTabVisible(2, selection.IsAcc && selection.IsAccDependent);
    if (pagesOverviewSelections_->currentIndex() < 0) pagesOverviewSelections_->setCurrentIndex(0);
  });
  if (ok) marks_[4] = false;
  return ok;
}

bool TfrmMain::SetupTabUpdatePrices() {
  // These pages need no preparation; clearing the mark and reporting success is all.
  marks_[5] = false;
  return true;
}

bool TfrmMain::SetupTabMakePriceDatabase() {
  marks_[6] = false;
  return true;
}

// ---- views ------------------------------------------------------------------------------------

void TfrmMain::ShowSplittersEditSelectionData() {
  // The handle between the two panels is shown only when both are visible. isVisibleTo checks
  // against the splitter, so this also works while the page itself is hidden.
  if (QSplitterHandle* handle = splEditSel_->handle(1)) {
    handle->setVisible(panEditSelHeader_->isVisibleTo(splEditSel_) &&
                       panEditSelSelection_->isVisibleTo(splEditSel_));
  }
}

void TfrmMain::actViewHeadersExecute(bool down) {
  // Ignored unless page 1 is current.
  if (pagesMain_->currentIndex() != 1) return;
  if (down) {
    panEditSelHeader_->setVisible(true);
    // The selection panel gets its remembered width and the header gets the rest, never below 30.
    // For example, width 800 and selectionWidth_ 300 give {500, 300}; selectionWidth_ 790 gives
    // {30, 790}.
    splEditSel_->setSizes({std::max(30, splEditSel_->width() - selectionWidth_), selectionWidth_});
  } else {
    // The selection width is saved before hiding, so it can be restored when the header returns.
    selectionWidth_ = panEditSelSelection_->width();
    panEditSelHeader_->setVisible(false);
  }
  ShowSplittersEditSelectionData();
  SetActions();
}

void TfrmMain::actViewSelectionsExecute(bool down) {
  if (pagesMain_->currentIndex() != 1) return;
  panEditSelSelection_->setVisible(down);
  if (down) {
    // Showing the selection panel restores the width saved while the header was hidden. Hiding it
    // saves nothing.
    splEditSel_->setSizes({std::max(30, splEditSel_->width() - selectionWidth_), selectionWidth_});
  }
  ShowSplittersEditSelectionData();
  SetActions();
}

void TfrmMain::ShowSplittersSetupSelectionData() {
  const bool descr = panSetupItemDescription_->isVisibleTo(splSetupSel_);
  const bool items = panSetupItems_->isVisibleTo(splSetupSel_);
  const bool codes = panSetupItemCodes_->isVisibleTo(splSetupSel_);
  if (QSplitterHandle* handle = splSetupSel_->handle(1)) handle->setVisible(descr && items);
  if (QSplitterHandle* handle = splSetupSel_->handle(2)) {
    // Handle 2 sits before the codes panel and is needed when codes and either other panel are
    // shown.
    handle->setVisible((items && codes) || (descr && codes));
  }
}

void TfrmMain::actViewItemsDescriptionExecute(bool down) {
  if (pagesMain_->currentIndex() != 2) return;
  // Hiding the description saves the codes width for actViewItemsExecute.
  if (!down) itemCodesWidth_ = panSetupItemCodes_->width();
  panSetupItemDescription_->setVisible(down);
  ShowSplittersSetupSelectionData();
  SetActions();
}

void TfrmMain::actViewItemsExecute(bool down) {
  if (pagesMain_->currentIndex() != 2) return;
  if (down) {
    panSetupItems_->setVisible(true);
    // The description and codes panels get their saved widths and the items panel gets the rest,
    // at least 30. For example, 1000 - 250 - 200 gives {250, 550, 200}.
    const int rest = std::max(30, splSetupSel_->width() - itemDescriptionWidth_ - itemCodesWidth_);
    splSetupSel_->setSizes({itemDescriptionWidth_, rest, itemCodesWidth_});
  } else {
    // Both outer widths are saved before the items panel is hidden.
    itemDescriptionWidth_ = panSetupItemDescription_->width();
    itemCodesWidth_ = panSetupItemCodes_->width();
    panSetupItems_->setVisible(false);
  }
  ShowSplittersSetupSelectionData();
  SetActions();
}

void TfrmMain::actViewItemCodesExecute(bool down) {
  if (pagesMain_->currentIndex() != 2) return;
  panSetupItemCodes_->setVisible(down);
  ShowSplittersSetupSelectionData();
  SetActions();
}

void TfrmMain::actViewItemSelectionsExecute() {
  // The selection-text window arrives with the pages that fill it; until then the button only
  // keeps its state.
}

void TfrmMain::FormResize() {
  services::Guard(kUnit, "FormResize", [&] {
    // Acts only on page 1, and does nothing when pagesMain_ is null.
    if (pagesMain_ == nullptr || pagesMain_->currentIndex() != 1) return;
    QWidget* page = pagesMain_->currentWidget();
    const int needed = panEditSelHeader_->minimumWidth() + splEditSel_->handleWidth() +
                       panEditSelSelection_->width();
    // When the page is narrower than the header's minimum plus the handle plus the selection
    // panel, the selection panel shrinks so the header keeps 30. For example, a width of 600, a
    // handle of 5, a selection of 700 and a minimum of 100 need 805, so selectionWidth_ becomes
    // 565 and the sizes become {30, 565}.
    if (page->contentsRect().width() < needed && panEditSelSelection_->isVisible()) {
      selectionWidth_ = page->contentsRect().width() - splEditSel_->handleWidth() - 30;
      splEditSel_->setSizes({30, std::max(30, selectionWidth_)});
    }
  });
}

void TfrmMain::ShowSeriesPanels(bool open) {
  // The main panel and the empty placeholder always have opposite visibility.
  panMain_->setVisible(open);
  panMainEmpty_->setVisible(!open);
}

}  // namespace ui
