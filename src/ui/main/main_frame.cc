// The main window's frame: the action lists with captions, shortcuts and categories, the four
// menus and the ten bars.

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>

#include "datamodule/data_module.h"
#include "services/options.h"
#include "services/runtime.h"
#include "ui/main/frm_main.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

// Builds the main window's command frame. BuildActions creates every action through NewAction,
// which names and parents each one, files it in the main list or one of the seven page lists, and
// connects those that have a handler. BuildMenus and BuildBars then fetch the actions, by object
// name or through the stored member pointers, and place them in the four menus and on the
// toolbars. Both later steps depend on BuildActions having run first, since a name lookup that
// finds nothing yields a null action. Bars are stored in bars_ by index, and Keys combines a
// modifier and a key into one shortcut.
QKeySequence Keys(int modifiers, int key) {
  return QKeySequence(modifiers | key);
}

}  // namespace

// Creates the action owned by the window, with its object name for later findChild lookups and its
// category in the "category" property, which BuildBars reads to collect the navigator actions.
QAction* TfrmMain::NewAction(ActionList* list, const char* name, const QString& caption,
                             const QString& category, const QKeySequence& shortcut,
                             const QString& hint) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QString::fromLatin1(name));
  action->setProperty("category", category);
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    // Shortcuts work from every page and from the grids' editors, not only the focused widget.
    action->setShortcutContext(Qt::WindowShortcut);
  }
  if (!hint.isEmpty()) SetHint(action, hint);
  // Adding the action to the window makes its shortcut live while the window is active, even for
  // actions that sit on no menu or bar.
  addAction(action);
  // The list keeps the action as well, so a whole group can be suspended at once, as the series
  // save does.
  list->Add(action);
  return action;
}

// Fills actLstMain_ with the file, view, option, help, bar and navigator commands, and lists_ with
// each page's own commands, list i belonging to page i in tab order.
void TfrmMain::BuildActions() {
  actLstMain_ = new ActionList(QStringLiteral("actLstMain"), this);
  const char* const listNames[kPageCount] = {
      "actLstTabSeries",       "actLstTabEditSelectionData", "actLstTabSetupSelectionData",
      "actLstTabPreview",      "actLstTabOverview",          "actLstTabUpdatePrices",
      "actLstTabMakePriceData"};
  for (int page = 0; page < kPageCount; ++page) {
    // listNames has exactly kPageCount entries, so page index and list index line up.
    lists_[static_cast<std::size_t>(page)] =
        new ActionList(QString::fromLatin1(listNames[page]), this);
  }
  ActionList* main = actLstMain_;
  const QString file = QStringLiteral("mnuFile");
  const QString view = QStringLiteral("mnuView");
  const QString options = QStringLiteral("mnuOptions");
  const QString help = QStringLiteral("mnuHelp");

  // Each handler captures only this; with the window as context object, the connections end when
  // the window is destroyed.
  connect(NewAction(main, "actFileNewProdSeries", tr("&Product series"), file,
                    Keys(Qt::CTRL, Qt::Key_N), tr("Create a new product series")),
          &QAction::triggered, this, [this] { actFileNewProdSeriesExecute(); });
  connect(NewAction(main, "actFileOpen", tr("&Open ..."), file, Keys(Qt::CTRL, Qt::Key_O),
                    tr("Open a product series")),
          &QAction::triggered, this, [this] { actFileOpenExecute(); });
  connect(NewAction(main, "actFileMerge", tr("&Merge"), file, Keys(Qt::CTRL, Qt::Key_M),
                    tr("Merge series from another database")),
          &QAction::triggered, this, [this] { actFileMergeExecute(); });
  connect(NewAction(main, "actFileSaveSeries", tr("Save &series"), file, Keys(Qt::CTRL, Qt::Key_S),
                    tr("Save the series into the update directory")),
          &QAction::triggered, this, [this] { actFileSaveSeriesExecute(); });
  connect(NewAction(main, "actFileDeleteSeries", tr("&Delete series"), file, {},
                    tr("Delete a product series")),
          &QAction::triggered, this, [this] { actFileDeleteSeriesExecute(); });
  connect(NewAction(main, "actFileSavePrices", tr("Save &prices"), file, Keys(Qt::CTRL, Qt::Key_P),
                    tr("Save the updated prices")),
          &QAction::triggered, this, [this] { actFileSavePricesExecute(); });
  // Two actions carry the caption "&Close": this one, with Ctrl+F4, closes without asking, while
  // actFileCloseChkSave, the one the File menu shows, asks to save first.
  connect(NewAction(main, "actFileClose", tr("&Close"), file, Keys(Qt::CTRL, Qt::Key_F4)),
          &QAction::triggered, this, [this] { actFileCloseExecute(); });
  connect(NewAction(main, "actFileCloseChkSave", tr("&Close"), file, {}, tr("Close the series")),
          &QAction::triggered, this, [this] { actFileCloseChkSaveExecute(); });
  connect(NewAction(main, "actFileExit", tr("&Exit"), file, Keys(Qt::ALT, Qt::Key_F4),
                    tr("End the program")),
          &QAction::triggered, this, [this] { close(); });

  const char* const pageActions[kPageCount] = {
      "actViewSeries",   "actViewEditSelectionData", "actViewSetupSelectionData", "actViewPreview",
      "actViewOverview", "actViewUpdatePrices",      "actViewMakePriceDatabase"};
  const QString pageCaptions[kPageCount] = {
      tr("Series"),   tr("Edit selection data"), tr("Setup selection data"), tr("Preview"),
      tr("Overview"), tr("Update prices"),       tr("Make price database")};
  // The page index is captured by value, so each view action opens its own page through
  // ActivatePage, which skips the page-change guard.
  for (int page = 0; page < kPageCount; ++page) {
    connect(NewAction(main, pageActions[page], pageCaptions[page], view), &QAction::triggered, this,
            [this, page] { ActivatePage(page); });
  }
  actViewHeaders_ =
      NewAction(main, "actViewHeaders", tr("Headers"), view, {}, tr("Show or hide the headers"));
  actViewSelections_ = NewAction(main, "actViewSelections", tr("Selections"), view, {},
                                 tr("Show or hide the selections"));
  actViewItemsDescription_ = NewAction(main, "actViewItemsDescription", tr("Descr."), view, {},
                                       tr("Show or hide the item descriptions"));
  actViewItems_ =
      NewAction(main, "actViewItems", tr("Items"), view, {}, tr("Show or hide the items"));
  actViewItemCodes_ =
      NewAction(main, "actViewItemCodes", tr("Codes"), view, {}, tr("Show or hide the item codes"));
  actViewItemSelections_ = NewAction(main, "actViewItemSelections", tr("Selection text"), view, {},
                                     tr("Show the selection text window"));
  // All six view toggles are checkable, and all start checked except the selection text action.
  for (QAction* toggle : {actViewHeaders_, actViewSelections_, actViewItemsDescription_,
                          actViewItems_, actViewItemCodes_, actViewItemSelections_}) {
    toggle->setCheckable(true);
    toggle->setChecked(toggle != actViewItemSelections_);
  }
  // The checkable toggles pass their new checked state on; the selection text action is connected
  // without it.
  connect(actViewHeaders_, &QAction::triggered, this,
          [this](bool on) { actViewHeadersExecute(on); });
  connect(actViewSelections_, &QAction::triggered, this,
          [this](bool on) { actViewSelectionsExecute(on); });
  connect(actViewItemsDescription_, &QAction::triggered, this,
          [this](bool on) { actViewItemsDescriptionExecute(on); });
  connect(actViewItems_, &QAction::triggered, this, [this](bool on) { actViewItemsExecute(on); });
  connect(actViewItemCodes_, &QAction::triggered, this,
          [this](bool on) { actViewItemCodesExecute(on); });
  connect(actViewItemSelections_, &QAction::triggered, this,
          [this] { actViewItemSelectionsExecute(); });

  // This action gets no triggered handler here; BuildMenus gives the rounding command its own menu
  // item that forwards to it.
  NewAction(main, "actBrelinRounding", tr("BRELIN rounding rules"), options, {},
            tr("Edit the rounding steps of the price update"));
  connect(NewAction(main, "actOptionsDatabase", tr("&Database"), options, {},
                    tr("Directories of the databases")),
          &QAction::triggered, this, [this] { actOptionsDatabaseExecute(); });
  NewAction(main, "actOptionsSaveGridSettings", tr("Save grid settings"), options);
  actOptionsUseUpdate_ = NewAction(main, "actOptionsUseUpdate", tr("&Use update directory"),
                                   options, {}, tr("Read tables from the update directory"));
  actOptionsUseUpdate_->setCheckable(true);
  connect(actOptionsUseUpdate_, &QAction::triggered, this,
          [this] { actOptionsUseUpdateExecute(); });
  connect(NewAction(main, "actHelpAbout", tr("About ..."), help), &QAction::triggered, this,
          [this] { actHelpAboutExecute(); });
  NewAction(main, "actLangSelect", tr("Select language"), QStringLiteral("barMain"));
  // The test action is kept in actTest_ so the hidden test button of the menu bar can forward to
  // it; it runs SetSuppliers inside a guard.
  actTest_ = NewAction(main, "actTest", tr("Test"), QStringLiteral("barMain"));
  connect(actTest_, &QAction::triggered, this,
          [this] { Guarded("actTestExecute", [this] { data_.SetSuppliers(); }); });

  // Captions drop the three-letter prefix, e.g. "actDBGridEnter" becomes "DBGridEnter".
  for (const char* internal : {"actPagesMainChange", "actProductTextUpdate", "actSetNavButtons",
                               "actDBGridEnter", "actDBGridExit"}) {
    // Internal commands never show their caption; the translators have nothing to do there.
    KeepUntranslated(NewAction(main, internal, QString::fromLatin1(internal).mid(3),
                               QStringLiteral("Internal")));
  }
  // Nav pairs a component name with its caption and hint, so the twelve navigator actions are made
  // in one loop.
  struct Nav {
    const char* name;
    QString caption;
    QString hint;
  };
  const Nav navigator[] = {
      {"actBtnFirst", tr("First"), tr("First record")},
      {"actBtnPrevious", tr("Previous"), tr("Previous record")},
      {"actBtnNext", tr("Next"), tr("Next record")},
      {"actBtnLast", tr("Last"), tr("Last record")},
      {"actBtnInsert", tr("Insert"), tr("Insert record")},
      {"actBtnAppend", tr("Append"), tr("Append record")},
      {"actBtnEdit", tr("Edit"), tr("Edit record")},
      {"actBtnSave", tr("Save"), tr("Save record")},
      {"actBtnCancel", tr("Cancel"), tr("Cancel record changes")},
      {"actBtnDelete", tr("Delete"), tr("Delete record")},
      {"actBtnDeleteAll", tr("DeleteAll"), tr("Delete all records")},
      {"actBtnRefresh", tr("Refresh"), tr("Refresh records")},
  };
  // All twelve go to the main list under the category "NavBar", which BuildBars uses to put them
  // on the navigator bar in this order.
  for (const Nav& nav : navigator) {
    NewAction(main, nav.name, nav.caption, QStringLiteral("NavBar"), {}, nav.hint);
  }

  // Page lists.
  ActionList* series = lists_[0];
  // The filter and accessory actions of the series page are only registered here; the check and
  // uncheck actions are kept as members.
  NewAction(series, "actFilterDBGridAccSpecific", tr("Filter"), QStringLiteral("tabSeries"));
  NewAction(series, "actDBChkClickIsAcc", tr("This is an accessory"), QStringLiteral("tabSeries"));
  actDBGridChkClickCheck_ =
      NewAction(series, "actDBGridChkClickCheck", tr("Check"), QStringLiteral("tabSeries"));
  actDBGridChkClickUncheck_ =
      NewAction(series, "actDBGridChkClickUncheck", tr("Uncheck"), QStringLiteral("tabSeries"));
  NewAction(series, "actDBTxtChange", tr("Number of selections"), QStringLiteral("tabSeries"));

  ActionList* edit = lists_[1];
  const QString tabEdit = QStringLiteral("tabEditSelectionData");
  NewAction(edit, "actFilterDBGridSelectionSingle", tr("Filter"), tabEdit);
  // Ctrl+Up and Ctrl+Down move a single selection; both actions are kept as members for the
  // edit-selection bar.
  actMoveSelectionSingleUp_ = NewAction(edit, "actMoveSelectionSingleUp", tr("Up"), tabEdit,
                                        Keys(Qt::CTRL, Qt::Key_Up), tr("Move the selection up"));
  actMoveSelectionSingleDown_ =
      NewAction(edit, "actMoveSelectionSingleDown", tr("Down"), tabEdit,
                Keys(Qt::CTRL, Qt::Key_Down), tr("Move the selection down"));
  NewAction(edit, "actFilterDBGridSelectionMultiple", tr("Filter"), tabEdit);
  NewAction(edit, "actChkClickMulSel", tr("Multiple selection"), tabEdit);
  actViewHeaderDescrCommon_ = NewAction(edit, "actViewHeaderDescrCommon", tr("Descriptions"),
                                        tabEdit, {}, tr("Show the position descriptions"));
  actViewHeaderDescrCommon_->setCheckable(true);
  // The header descriptions are loaded before the panel is shown and saved only after it is
  // hidden.
  connect(actViewHeaderDescrCommon_, &QAction::triggered, this, [this](bool down) {
    Guarded("actViewHeaderDescrCommonExecute", [&] {
      if (down) data_.LoadMemHeaderDescr();
      panHeaderDescrCommon_->setVisible(down);
      if (!down) data_.SaveMemHeaderDescr();
    });
  });

  ActionList* setup = lists_[2];
  NewAction(setup, "actFilterDBGridItem", tr("Filter"), QStringLiteral("tabSetupSelectionData"));
  actViewItemDependentPoses_ =
      NewAction(setup, "actViewItemDependentPoses", tr("Dependent positions"),
                QStringLiteral("tabSetupSelectionData"), {}, tr("Show the dependent positions"));
  actViewItemDependentPoses_->setCheckable(true);
  connect(actViewItemDependentPoses_, &QAction::triggered, this, [this](bool down) {
    // Only tabs 0 to 2 have a dependent-position panel; any other index, such as -1 with no
    // current tab, changes nothing.
    const int tab = pagesSetupSelectionDataCodes_->currentIndex();
    if (tab >= 0 && tab < 3) panDepCodes_[static_cast<std::size_t>(tab)]->setVisible(down);
  });

  ActionList* preview = lists_[3];
  NewAction(preview, "actPreviewSelectionChange", tr("Selection changed"),
            QStringLiteral("tabPreview"));
  // The preview and overview Update actions run LoadMemItemPreview or LoadMemItemOverview inside a
  // guard.
  connect(NewAction(preview, "actPagesPreviewBtnUpdate", tr("&Update"),
                    QStringLiteral("tabPreview"), {}, tr("Update the preview")),
          &QAction::triggered, this, [this] {
            Guarded("actPagesPreviewBtnUpdateExecute", [this] { data_.LoadMemItemPreview(); });
          });
  connect(NewAction(lists_[4], "actPagesOverviewBtnUpdate", tr("&Update"),
                    QStringLiteral("tabOverview"), {}, tr("Update the overview")),
          &QAction::triggered, this, [this] {
            Guarded("actPagesOverviewBtnUpdateExecute", [this] { data_.LoadMemItemOverview(); });
          });
  // Apply and Cancel of the price page go into lists_[5], the list of the Update prices tab.
  NewAction(lists_[5], "actViewUpdatePricesApply", tr("&Apply"), QStringLiteral("tabUpdatePrices"),
            {}, tr("Apply the changes to the chosen prices"));
  NewAction(lists_[5], "actViewUpdatePricesCancel", tr("&Cancel"),
            QStringLiteral("tabUpdatePrices"), {}, tr("Discard the proposed prices"));
  ActionList* make = lists_[6];
  const QString tabMake = QStringLiteral("tabMakePriceData");
  NewAction(make, "actPagesMakePriceDataBtnProducts", tr("Products"), tabMake, {},
            tr("Generate every valid product"));
  actPagesMakePriceDataBtnPrices_ = NewAction(make, "actPagesMakePriceDataBtnPrices", tr("Prices"),
                                              tabMake, {}, tr("Price the generated products"));
  NewAction(make, "actPagesMakePriceDataBtnSave", tr("Save"), tabMake, {},
            tr("Save the priced products"));
  actViewItemClasses_ = NewAction(make, "actViewItemClasses", tr("Classes"), tabMake, {},
                                  tr("Show the item classes"));
  actViewItemClasses_->setCheckable(true);
  // The classes toggle only shows or hides the settings panel; it loads and saves nothing.
  connect(actViewItemClasses_, &QAction::triggered, this,
          [this](bool down) { panMakePriceSettings_->setVisible(down); });
}

// Places the actions into the File, View, Options and Help menus and puts the language selector
// and the hidden test button in the menu bar's corner.
void TfrmMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("barMainMenu"));
  // Finds an action among the window's direct children by object name; this relies on NewAction
  // having parented and named it, and an unknown name yields null.
  auto action = [this](const char* name) {
    return findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  };
  // Creates a named submenu inside parent and returns it.
  auto menu = [](QMenu* parent, const char* name, const QString& title) {
    QMenu* sub = parent->addMenu(title);
    sub->setObjectName(QString::fromLatin1(name));
    return sub;
  };
  mnuFile_ = bar->addMenu(tr("&File"));
  mnuFile_->setObjectName(QStringLiteral("mnuFile"));
  mnuFileNew_ = menu(mnuFile_, "mnuFileNew", tr("New"));
  mnuFileNew_->addAction(action("actFileNewProdSeries"));
  mnuFile_->addAction(action("actFileOpen"));
  mnuFile_->addAction(action("actFileMerge"));
  mnuFile_->addAction(action("actFileDeleteSeries"));
  mnuFileSave_ = menu(mnuFile_, "mnuFileSave", tr("Save"));
  mnuFileSave_->addAction(action("actFileSaveSeries"));
  mnuFileSave_->addAction(action("actFileSavePrices"));
  // The File menu shows the asking Close; its pointer is kept in mnuFileCloseItem_.
  mnuFileCloseItem_ = action("actFileCloseChkSave");
  mnuFile_->addAction(mnuFileCloseItem_);
  mnuFile_->addSeparator();
  mnuFile_->addAction(action("actFileExit"));

  mnuView_ = bar->addMenu(tr("&View"));
  mnuView_->setObjectName(QStringLiteral("mnuView"));
  // The seven page actions appear in the same order as the tabs.
  for (const char* name :
       {"actViewSeries", "actViewEditSelectionData", "actViewSetupSelectionData", "actViewPreview",
        "actViewOverview", "actViewUpdatePrices", "actViewMakePriceDatabase"}) {
    mnuView_->addAction(action(name));
  }
  mnuView_->addSeparator();
  mnuView_->addAction(actViewHeaders_);
  mnuView_->addAction(actViewSelections_);
  mnuView_->addSeparator();
  mnuView_->addAction(actViewItemsDescription_);
  mnuView_->addAction(actViewItems_);
  mnuView_->addAction(actViewItemCodes_);
  mnuView_->addSeparator();
  mnuView_->addAction(actViewItemSelections_);

  mnuOptions_ = bar->addMenu(tr("&Options"));
  mnuOptions_->setObjectName(QStringLiteral("mnuOptions"));
  // The menu's rounding item has its own enabled state (series open, prices page active),
  // while the action itself stays usable.
  barBtnUpdatePricesBrelinRounding_ = mnuOptions_->addAction(action("actBrelinRounding")->text());
  barBtnUpdatePricesBrelinRounding_->setObjectName(
      QStringLiteral("barBtnUpdatePricesBrelinRounding"));
  // Forwarding the trigger keeps a single handler for the menu item and the rounding action.
  connect(barBtnUpdatePricesBrelinRounding_, &QAction::triggered, action("actBrelinRounding"),
          &QAction::trigger);
  mnuOptions_->addSeparator();
  mnuOptions_->addAction(action("actOptionsDatabase"));
  mnuOptions_->addSeparator();
  mnuOptions_->addAction(action("actOptionsSaveGridSettings"));
  mnuOptions_->addSeparator();
  mnuOptions_->addAction(actOptionsUseUpdate_);

  mnuHelp_ = bar->addMenu(tr("&Help"));
  mnuHelp_->setObjectName(QStringLiteral("mnuHelp"));
  mnuHelp_->addAction(action("actHelpAbout"));

  // The language selector and the test button sit on the main menu bar.
  auto* corner = new QWidget(bar);
  // The corner widget holds a label and the language combo side by side, with four-pixel side
  // margins.
  corner->setObjectName(QStringLiteral("panMainMenuLanguage"));
  auto* layout = new QHBoxLayout(corner);
  layout->setContentsMargins(4, 0, 4, 0);
  auto* label = new QLabel(tr("Languge"), corner);
  label->setObjectName(QStringLiteral("barLblMainLanguage"));
  barComboMainLanguage_ = new QComboBox(corner);
  barComboMainLanguage_->setObjectName(QStringLiteral("barComboMainLanguage"));
  barComboMainLanguage_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The combo's item texts are left untranslated; the activated handler passes the chosen item's
  // data on as the language code.
  KeepUntranslated(barComboMainLanguage_);
  SetHint(barComboMainLanguage_, tr("Language of the program and of the texts shown"));
  label->setBuddy(barComboMainLanguage_);
  layout->addWidget(label);
  layout->addWidget(barComboMainLanguage_);
  bar->setCornerWidget(corner, Qt::TopRightCorner);
  // activated fires only on a user's choice, not when actLangSelectExecute sets the index itself.
  connect(barComboMainLanguage_, &QComboBox::activated, this, [this](int index) {
    actLangSelectExecute(barComboMainLanguage_->itemData(index).toString());
  });
  // The test button forwards to actTest_ and starts hidden.
  barBtnTest_ = new QAction(tr("Test"), bar);
  barBtnTest_->setObjectName(QStringLiteral("barBtnTest"));
  connect(barBtnTest_, &QAction::triggered, actTest_, &QAction::trigger);
  bar->addAction(barBtnTest_);
  barBtnTest_->setVisible(false);
}

// Creates the toolbars, each stored at its index in bars_, with the menu bar filling the
// kBarMainMenu slot.
void TfrmMain::BuildBars() {
  // The bars may not be shown or hidden by hand: the state rules own their visibility.
  setContextMenuPolicy(Qt::PreventContextMenu);
  bars_[kBarMainMenu] = menuBar();
  // Each new bar is text-only with 16-pixel icons and is stored at its index before being
  // returned.
  auto newBar = [this](int index, const char* name, const QString& caption) {
    auto* bar = new QToolBar(caption, this);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setIconSize(QSize(16, 16));
    // The record navigator sits below the pages, where the grids it moves through are; the
    // common bar and the page bars share the row above them.
    addToolBar(index == kBarNavMain ? Qt::BottomToolBarArea : Qt::TopToolBarArea, bar);
    bars_[static_cast<std::size_t>(index)] = bar;
    return bar;
  };
  auto action = [this](const char* name) {
    return findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  };
  // Adds an optional caption label and a read-only, unfocusable edit to a bar; an empty caption
  // adds no label.
  auto labelled = [](QToolBar* bar, const char* labelName, const QString& caption,
                     const char* editName, int width) {
    if (!caption.isEmpty()) {
      auto* label = new QLabel(caption, bar);
      label->setObjectName(QString::fromLatin1(labelName));
      label->setContentsMargins(6, 0, 3, 0);
      bar->addWidget(label);
    }
    auto* edit = new QLineEdit(bar);
    edit->setObjectName(QString::fromLatin1(editName));
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    // Widths in characters, so the edits keep their proportions at any DPI.
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * width / 6 + 12);
    // The maximum is twice the minimum; e.g. with a 6-pixel average character and width 30 the
    // edit gets 6*30/6+12 = 42 pixels minimum and 84 maximum.
    edit->setMaximumWidth(edit->minimumWidth() * 2);
    bar->addWidget(edit);
    return edit;
  };

  QToolBar* common = newBar(kBarCommon, "barCommon", tr("Common"));
  barEditCommonSeries_ =
      labelled(common, "barLblCommonSeries", tr("Series"), "barEditCommonSeries", 30);
  // The description edit has no label; its minimum is then widened to 24 average characters while
  // its maximum stays twice the earlier minimum, e.g. 144 and 264 pixels at 6 pixels per
  // character.
  barEditCommonDescription_ = labelled(common, "", QString(), "barEditCommonDescription", 120);
  barEditCommonDescription_->setMinimumWidth(
      barEditCommonDescription_->fontMetrics().averageCharWidth() * 24);
  barEditCommonSupplier_ =
      labelled(common, "barLblCommonSupplier", tr("Supplier"), "barEditCommonSupplier", 50);

  QToolBar* series = newBar(kBarSeries, "barSeries", tr("Series"));
  // The series bar holds only a caption label.
  auto* seriesLabel = new QLabel(tr("Series"), series);
  seriesLabel->setObjectName(QStringLiteral("barLblSeries"));
  series->addWidget(seriesLabel);

  QToolBar* editSel = newBar(kBarEditSelection, "barEditSelection", tr("Edit Selection"));
  editSel->addAction(actMoveSelectionSingleUp_);
  editSel->addAction(actMoveSelectionSingleDown_);
  editSel->addSeparator();
  editSel->addAction(actViewHeaders_);
  editSel->addAction(actViewSelections_);

  QToolBar* setupSel = newBar(kBarSetupSelection, "barSetupSelection", tr("Setup Selection"));
  setupSel->addAction(actViewItemsDescription_);
  setupSel->addAction(actViewItems_);
  setupSel->addAction(actViewItemCodes_);
  setupSel->addSeparator();
  setupSel->addAction(actViewItemSelections_);

  QToolBar* overview = newBar(kBarOverview, "barOverview", tr("Overview"));
  overview->addAction(action("actPagesOverviewBtnUpdate"));
  overview->addSeparator();
  // actViewItemSelections_ is placed on five bars; being one action, it keeps a single checked
  // state across all of them.
  overview->addAction(actViewItemSelections_);

  QToolBar* prices = newBar(kBarUpdatePrices, "barUpdatePrices", tr("Update Prices"));
  prices->addAction(action("actViewUpdatePricesApply"));
  // The price bar reuses actFileSavePrices from the main list, whose handler saves only while page
  // 5 is current.
  prices->addAction(action("actFileSavePrices"));
  prices->addAction(action("actViewUpdatePricesCancel"));
  prices->addSeparator();
  prices->addAction(actViewItemSelections_);

  QToolBar* nav = newBar(kBarNavMain, "barNavMain", tr("Nav Main"));
  // The navigator bar takes every main-list action in category "NavBar", in the order BuildActions
  // created them.
  for (QAction* navAction : actLstMain_->Actions()) {
    if (navAction->property("category").toString() == QLatin1String("NavBar")) {
      nav->addAction(navAction);
    }
  }

  QToolBar* make = newBar(kBarMakePriceDatabase, "barMakePriceDatabase", tr("Make price database"));
  make->addAction(actViewItemSelections_);

  QToolBar* preview = newBar(kBarPreview, "barPreview", tr("Preview"));
  // The preview bar's button is its own action, taking the caption of actPagesPreviewBtnUpdate and
  // forwarding its trigger to it.
  barBtnPreviewUpdate_ = new QAction(action("actPagesPreviewBtnUpdate")->text(), preview);
  barBtnPreviewUpdate_->setObjectName(QStringLiteral("barBtnPreviewUpdate"));
  connect(barBtnPreviewUpdate_, &QAction::triggered, action("actPagesPreviewBtnUpdate"),
          &QAction::trigger);
  preview->addAction(barBtnPreviewUpdate_);
  preview->addSeparator();
  preview->addAction(actViewItemSelections_);

  // Every bar past index 0 starts hidden.
  for (int index = 1; index < kBarCount; ++index) Bar(index)->setVisible(false);
}

}  // namespace ui
