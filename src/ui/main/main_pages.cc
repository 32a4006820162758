// The seven pages of the main window: their panels, splitters, grids, trees and inspectors.

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <vector>

#include "ui/main/frm_main.h"
#include "ui/widgets/db_grid.h"
#include "ui/widgets/qf_scroll_box.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

// Lays out the seven tabs of pagesMain_ and the widgets inside them, using small helpers that give
// each widget its object name and the common sizes and flags. BuildPages creates the tab widget,
// calls one Build function per page in tab order, and connects the tab change to the page-change
// guard. Each Build function records its data grids in grids_ as a page index paired with a grid,
// filling slots 0 to 9. Several pages read actions and width members, so the actions and those
// widths must exist before the pages are built. SetPageWithoutGuard and ActivatePage switch pages
// from code without the guard.
constexpr int kSplitterWidth = 3;
// No panel can be dragged narrower than this, since the splitters below never collapse a child.
constexpr int kSplitterMinimum = 30;

QWidget* Panel(const char* name, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setMinimumWidth(kSplitterMinimum);
  return panel;
}

// Splitters share a three-pixel handle and keep every child at least at its minimum size.
QSplitter* Splitter(const char* name, Qt::Orientation orientation, QWidget* parent) {
  auto* splitter = new QSplitter(orientation, parent);
  splitter->setObjectName(QString::fromLatin1(name));
  splitter->setHandleWidth(kSplitterWidth);
  splitter->setChildrenCollapsible(false);
  return splitter;
}

// A vertical layout on panel with equal margins, zero unless given, and four pixels between
// widgets.
QVBoxLayout* Column(QWidget* panel, int margin = 0) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(4);
  return layout;
}

// A search or code edit box in its scroll box frame, as every page has above its grid or tree.
struct FramedEdit {
  TqfScrollBox* box;
  QLineEdit* edit;
};

// The box's height is fixed at the edit's preferred height plus two pixels, e.g. 24 for a 22-pixel
// edit.
FramedEdit Framed(const char* scrollName, const char* editName, QWidget* parent, bool readOnly) {
  auto* box = new TqfScrollBox(parent);
  box->setObjectName(QString::fromLatin1(scrollName));
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(editName));
  edit->setReadOnly(readOnly);
  // Codes and searches show data, never a caption of the program.
  KeepUntranslated(edit);
  box->setWidget(edit);
  box->setFixedHeight(edit->sizeHint().height() + 2);
  return {box, edit};
}

// Trees hide their header and indent 15 pixels per level.
QTreeView* Tree(const char* name, QWidget* parent) {
  auto* tree = new QTreeView(parent);
  tree->setObjectName(QString::fromLatin1(name));
  tree->setHeaderHidden(true);
  tree->setIndentation(15);
  return tree;
}

// The dependent-position inspector: one check row per code position.
QTableWidget* DepInspector(const char* name, QWidget* parent) {
  // Sixteen rows, labelled "01" to "16" by the %02d format; the cells can be checked but not
  // selected or edited, and all start unchecked.
  auto* inspector = new QTableWidget(16, 1, parent);
  inspector->setObjectName(QString::fromLatin1(name));
  inspector->horizontalHeader()->setVisible(false);
  inspector->horizontalHeader()->setStretchLastSection(true);
  for (int row = 0; row < 16; ++row) {
    inspector->setVerticalHeaderItem(row, new QTableWidgetItem(QString::asprintf("%02d", row + 1)));
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    inspector->setItem(row, 0, item);
  }
  // Row height is the font height plus four pixels, e.g. 17 for a 13-pixel font.
  inspector->verticalHeader()->setDefaultSectionSize(inspector->fontMetrics().height() + 4);
  return inspector;
}

// The page is created without a parent; addTab takes it into the tab widget.
QWidget* AddTab(QTabWidget* tabs, const char* name, const QString& caption) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  tabs->addTab(page, caption);
  return page;
}

QTabWidget* Tabs(const char* name, QWidget* parent) {
  auto* tabs = new QTabWidget(parent);
  tabs->setObjectName(QString::fromLatin1(name));
  tabs->setDocumentMode(true);
  return tabs;
}

// The button takes its text, enabled and checked state from the action through setDefaultAction,
// and clicking it triggers the action.
QToolButton* ActionButton(QAction* action, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setDefaultAction(action);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return button;
}

// The right panel of the preview and overview pages: the code string, one tab with a code tree
// per kind of code, and the page's "&Update" button for its action.
struct CodeTab {
  const char* tab;
  const char* tree;
  QString caption;
};

// Builds the code edit, one tab with a tree per entry of tabs, and a push button that triggers
// update. update must not be null, since its text is read, and the returned tab widget is kept by
// the caller.
QTabWidget* CodesPanel(QWidget* panel, const char* scrollName, const char* editName,
                       const char* tabsName, const std::vector<CodeTab>& tabs,
                       const char* buttonName, QAction* update) {
  auto* layout = Column(panel);
  layout->addWidget(Framed(scrollName, editName, panel, true).box);
  QTabWidget* pages = Tabs(tabsName, panel);
  for (const CodeTab& tab : tabs) {
    Column(AddTab(pages, tab.tab, tab.caption))->addWidget(Tree(tab.tree, pages));
  }
  // Stretch factor 1 gives the tabs all spare height, leaving the edit and the button at their own
  // size.
  layout->addWidget(pages, 1);
  auto* button = new QPushButton(update->text(), panel);
  button->setObjectName(QString::fromLatin1(buttonName));
  QObject::connect(button, &QPushButton::clicked, update, &QAction::trigger);
  layout->addWidget(button);
  return pages;
}

}  // namespace

// Puts panMainEmpty_ and panMain_ in the central layout with equal stretch and pagesMain_ inside
// panMain_. It creates the seven tabs in the order the page indexes use elsewhere, e.g. 5 for
// Update prices.
void TfrmMain::BuildPages() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("panMainClient"));
  auto* layout = Column(central);
  panMainEmpty_ = Panel("panMainEmpty", central);
  panMainEmpty_->setAutoFillBackground(true);
  panMain_ = Panel("panMain", central);
  layout->addWidget(panMainEmpty_, 1);
  layout->addWidget(panMain_, 1);
  pagesMain_ = new QTabWidget(panMain_);
  pagesMain_->setObjectName(QStringLiteral("pagesMain"));
  Column(panMain_)->addWidget(pagesMain_);
  const char* const tabNames[kPageCount] = {
      "tabMainSeries",   "tabMainEditSelectionData", "tabMainSetupSelectionData", "tabMainPreview",
      "tabMainOverview", "tabMainUpdatePrices",      "tabMainMakePriceDatabase"};
  const QString captions[kPageCount] = {
      tr("Series"),   tr("Edit selection data"), tr("Setup selection data"), tr("Preview"),
      tr("Overview"), tr("Update prices"),       tr("Make price database")};
  // Tabs are added first and filled afterwards, so each Build function receives an empty page that
  // is already in pagesMain_.
  QWidget* pages[kPageCount];
  for (int page = 0; page < kPageCount; ++page) {
    pages[page] = AddTab(pagesMain_, tabNames[page], captions[page]);
  }
  BuildPageSeries(pages[0]);
  BuildPageEditSelection(pages[1]);
  BuildPageSetupSelection(pages[2]);
  BuildPagePreview(pages[3]);
  BuildPageOverview(pages[4]);
  BuildPageUpdatePrices(pages[5]);
  BuildPageMakePriceDatabase(pages[6]);
  setCentralWidget(central);

  // A page chosen by its tab runs the page-change guard for the page being left first; a
  // refused change puts the old page back.
  connect(pagesMain_, &QTabWidget::currentChanged, this, [this](int index) {
    // SetPageWithoutGuard raises pageChangeGuard_, so its own index change ends here.
    if (pageChangeGuard_) return;
    // The tab that is already current needs no guard.
    if (index == currentPage_) return;
    const int target = index;
    {
      const QSignalBlocker blocker(pagesMain_);
      // The old page is shown again while the guard runs, so evPagesMainChanging sees the page
      // being left as current; the blocker keeps this restore from re-entering the handler.
      pagesMain_->setCurrentIndex(currentPage_);
    }
    // With no series open the change is never refused; a refusal leaves the old page current and
    // currentPage_ unchanged.
    if (SeriesOpen() && !evPagesMainChanging()) return;
    {
      const QSignalBlocker blocker(pagesMain_);
      pagesMain_->setCurrentIndex(target);
    }
    // currentPage_ follows only changes that went through, and actPagesMainChange then runs for
    // the new page.
    currentPage_ = target;
    actPagesMainChange();
  });
}

// Nothing runs when the page is already current, so actPagesMainChange is not repeated.
void TfrmMain::ActivatePage(int page) {
  // The view commands change the page directly, without the guard.
  if (pagesMain_->currentIndex() == page) return;
  SetPageWithoutGuard(page);
  actPagesMainChange();
}

// The flag wraps setCurrentIndex so the currentChanged handler returns at once; currentPage_ is
// therefore set here, since that handler does not set it.
void TfrmMain::SetPageWithoutGuard(int page) {
  pageChangeGuard_ = true;
  pagesMain_->setCurrentIndex(page);
  pageChangeGuard_ = false;
  currentPage_ = page;
}

// Builds the series page: a left column of read-only series fields, product text, selection counts
// and product type, beside the accessory grid that takes the remaining width.
void TfrmMain::BuildPageSeries(QWidget* page) {
  auto* layout = new QHBoxLayout(page);
  auto* left = Panel("panSeriesLeft", page);
  auto* leftLayout = Column(left);

  auto* grpSeries = new QGroupBox(tr("Series"), left);
  grpSeries->setObjectName(QStringLiteral("grpSeries"));
  auto* form = new QFormLayout(grpSeries);
  dbtxtSeriesCode_ = new QLineEdit(grpSeries);
  dbtxtSeriesCode_->setObjectName(QStringLiteral("dbtxtSeriesCode"));
  dbtxtSeriesCode_->setReadOnly(true);
  // The series code holds at most two characters; the name position and both selection counts
  // range from 0 to 16.
  dbtxtSeriesCode_->setMaxLength(2);
  dbtxtSeriesNamePos_ = new QSpinBox(grpSeries);
  dbtxtSeriesNamePos_->setObjectName(QStringLiteral("dbtxtSeriesNamePos"));
  dbtxtSeriesNamePos_->setRange(0, 16);
  dbtxtSeriesNamePos_->setReadOnly(true);
  comboSeriesSupplier_ = new QComboBox(grpSeries);
  comboSeriesSupplier_->setObjectName(QStringLiteral("comboSeriesSupplier"));
  KeepUntranslated(comboSeriesSupplier_);
  // Each label names its buddy, so the & letter in its caption moves focus to that field.
  auto labelFor = [grpSeries](const char* name, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, grpSeries);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(buddy);
    return label;
  };
  form->addRow(labelFor("lblSeriesCode", tr("Series &code"), dbtxtSeriesCode_), dbtxtSeriesCode_);
  form->addRow(labelFor("lblSeriesNamePos", tr("&Name position"), dbtxtSeriesNamePos_),
               dbtxtSeriesNamePos_);
  form->addRow(labelFor("lblSeriesSupplier", tr("Product &centre"), comboSeriesSupplier_),
               comboSeriesSupplier_);
  leftLayout->addWidget(grpSeries);

  grpSeriesProductText_ = new QGroupBox(tr("Product text"), left);
  grpSeriesProductText_->setObjectName(QStringLiteral("grpSeriesProductText"));
  auto* textLayout = Column(grpSeriesProductText_, 6);
  // Product text tables are single-column and read-only, with no scroll bars. Their fixed height
  // is row height times rows plus both frames: a 13-pixel font gives 21-pixel rows, so two rows
  // take 42 pixels plus twice the frame width.
  auto inspector = [this](const char* name, int rows) {
    auto* table = new QTableWidget(rows, 1, grpSeriesProductText_);
    table->setObjectName(QString::fromLatin1(name));
    table->horizontalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setFixedHeight(table->verticalHeader()->defaultSectionSize() * rows +
                          2 * table->frameWidth());
    // Every cell has an item from the start, so none is null.
    for (int row = 0; row < rows; ++row) table->setItem(row, 0, new QTableWidgetItem);
    return table;
  };
  dxDBInspectorProductText_ = inspector("dxDBInspectorProductText", 2);
  dxDBInspectorProductTextDef_ = inspector("dxDBInspectorProductTextDef", 1);
  textLayout->addWidget(dxDBInspectorProductText_);
  textLayout->addWidget(dxDBInspectorProductTextDef_);
  leftLayout->addWidget(grpSeriesProductText_);

  auto* grpNumber = new QGroupBox(tr("Number of selections"), left);
  grpNumber->setObjectName(QStringLiteral("grpSeriesNumberSelections"));
  auto* numberForm = new QFormLayout(grpNumber);
  dbtxtSeriesNumberSelectionsPart1_ = new QSpinBox(grpNumber);
  dbtxtSeriesNumberSelectionsPart1_->setObjectName(
      QStringLiteral("dbtxtSeriesNumberSelectionsPart1"));
  dbtxtSeriesNumberSelectionsPart2_ = new QSpinBox(grpNumber);
  dbtxtSeriesNumberSelectionsPart2_->setObjectName(
      QStringLiteral("dbtxtSeriesNumberSelectionsPart2"));
  for (QSpinBox* spin : {dbtxtSeriesNumberSelectionsPart1_, dbtxtSeriesNumberSelectionsPart2_}) {
    spin->setRange(0, 16);
    spin->setReadOnly(true);
  }
  auto* lblPart1 = new QLabel(tr("Part &1"), grpNumber);
  lblPart1->setObjectName(QStringLiteral("lblSeriesNumberSelectionsPart1"));
  lblPart1->setBuddy(dbtxtSeriesNumberSelectionsPart1_);
  auto* lblPart2 = new QLabel(tr("Part &2"), grpNumber);
  lblPart2->setObjectName(QStringLiteral("lblSeriesNumberSelectionsPart2"));
  lblPart2->setBuddy(dbtxtSeriesNumberSelectionsPart2_);
  numberForm->addRow(lblPart1, dbtxtSeriesNumberSelectionsPart1_);
  numberForm->addRow(lblPart2, dbtxtSeriesNumberSelectionsPart2_);
  leftLayout->addWidget(grpNumber);

  auto* grpType = new QGroupBox(tr("Product type"), left);
  grpType->setObjectName(QStringLiteral("grpSeriesProductType"));
  auto* typeLayout = Column(grpType, 6);
  dbchkSeriesIsAccessory_ = new QCheckBox(tr("This is an accessory"), grpType);
  dbchkSeriesIsAccessory_->setObjectName(QStringLiteral("dbchkSeriesIsAccessory"));
  dbchkSeriesIsExternal_ = new QCheckBox(tr("This is an external product/accessory"), grpType);
  dbchkSeriesIsExternal_->setObjectName(QStringLiteral("dbchkSeriesIsExternal"));
  // The flags are shown here; changing them belongs to the series editing.
  for (QCheckBox* check : {dbchkSeriesIsAccessory_, dbchkSeriesIsExternal_}) {
    check->setEnabled(false);
    typeLayout->addWidget(check);
  }
  leftLayout->addWidget(grpType);
  leftLayout->addStretch(1);
  // The left column may grow at most 80 pixels past its preferred width; the accessory group, with
  // stretch 1, takes the rest.
  left->setMaximumWidth(left->sizeHint().width() + 80);

  auto* grpAcc = new QGroupBox(tr("Accessory specific"), page);
  grpAcc->setObjectName(QStringLiteral("grpSeriesAccessorySpecific"));
  auto* accLayout = Column(grpAcc, 6);
  const FramedEdit search =
      Framed("scrollSeriesAccessorySpecificCommandSearch",
             "txtSeriesAccessorySpecificCommandSearchAccessorySpecific", grpAcc, true);
  txtSeriesAccessorySpecificSearch_ = search.edit;
  accLayout->addWidget(search.box);
  auto* grid = new DBGrid(QStringLiteral("dxDBGridSeriesAccessorySpecific"), grpAcc);
  accLayout->addWidget(grid, 1);
  // Slot 0 holds this grid with page index 0; ChkSaveAsk walks all slots to post a focused grid's
  // open edit.
  grids_[0] = {0, grid};

  layout->addWidget(left);
  layout->addWidget(grpAcc, 1);
}

// Builds the edit selection page: a splitter with the header side on the left and the selection
// tabs on the right.
void TfrmMain::BuildPageEditSelection(QWidget* page) {
  auto* layout = Column(page);
  splEditSel_ = Splitter("splMainEditSelectionData", Qt::Horizontal, page);
  layout->addWidget(splEditSel_);

  panEditSelHeader_ = Panel("panMainEditSelectionDataHeader", splEditSel_);
  auto* headerLayout = Column(panEditSelHeader_);
  splEditSelHeader_ = Splitter("splMainEditSelectionDataHeader", Qt::Horizontal, panEditSelHeader_);
  headerLayout->addWidget(splEditSelHeader_);
  panHeaderDescrCommon_ = Panel("panEditSelectionDataHeaderDescrCommon", splEditSelHeader_);
  auto* descrLayout = Column(panHeaderDescrCommon_);
  auto* descrInspector = new QTableWidget(0, 1, panHeaderDescrCommon_);
  descrInspector->setObjectName(QStringLiteral("inspEditSelectionDataHeaderDescr"));
  descrInspector->horizontalHeader()->setStretchLastSection(true);
  descrLayout->addWidget(descrInspector);
  // The description panel starts hidden; actViewHeaderDescrCommon_ shows it, loading the
  // descriptions first.
  panHeaderDescrCommon_->setVisible(false);
  auto* headerGridPanel = Panel("panMainEditSelectionDataHeaderGrid", splEditSelHeader_);
  auto* gridLayout = Column(headerGridPanel);
  auto* commands = new QHBoxLayout;
  const FramedEdit search =
      Framed("scrollMainEditSelectionDataCommandSearchHeader",
             "txtMainEditSelectionDataCommandSearchHeader", headerGridPanel, false);
  search.edit->setPlaceholderText(tr("Search"));
  SetHint(search.edit, tr("Search"));
  commands->addWidget(search.box, 1);
  commands->addWidget(ActionButton(actViewHeaderDescrCommon_,
                                   "btnMainEditSelectionDataCommandHeaderDescrCommon",
                                   headerGridPanel));
  gridLayout->addLayout(commands);
  auto* headerGrid =
      new DBGrid(QStringLiteral("dxDBGridMainEditSelectionDataHeader"), headerGridPanel);
  gridLayout->addWidget(headerGrid, 1);
  // Initial sizes give the description panel 150 and the header grid 400 pixels, before the
  // splitter scales them to its width.
  splEditSelHeader_->setSizes({150, 400});

  panEditSelSelection_ = Panel("panMainEditSelectionDataSelection", splEditSel_);
  auto* selLayout = Column(panEditSelSelection_);
  pagesEditSelectionDataSelection_ = Tabs("pagesEditSelectionDataSelection", panEditSelSelection_);
  QWidget* single = AddTab(pagesEditSelectionDataSelection_, "tabEditSelectionDataSelectionSingle",
                           tr("Single selection"));
  QWidget* multiple = AddTab(pagesEditSelectionDataSelection_,
                             "tabEditSelectionDataSelectionMultiple", tr("Multiple selection"));
  auto* singleGrid =
      new DBGrid(QStringLiteral("dxDBGridMainEditSelectionDataSelectionSingle"), single);
  Column(single)->addWidget(singleGrid);
  auto* multipleGrid =
      new DBGrid(QStringLiteral("dxDBGridMainEditSelectionDataSelectionMultiple"), multiple);
  Column(multiple)->addWidget(multipleGrid);
  selLayout->addWidget(pagesEditSelectionDataSelection_);
  // When the page widens, only the header side grows; the selection tabs start at selectionWidth_,
  // which must be set before BuildPages runs.
  splEditSel_->setStretchFactor(0, 1);
  splEditSel_->setStretchFactor(1, 0);
  splEditSel_->setSizes({600, selectionWidth_});
  // The three grids of this page share page index 1 in slots 1 to 3.
  grids_[1] = {1, headerGrid};
  grids_[2] = {1, singleGrid};
  grids_[3] = {1, multipleGrid};
}

// Builds the setup page: three panes side by side for item descriptions, items, and item codes
// with three code tabs.
void TfrmMain::BuildPageSetupSelection(QWidget* page) {
  auto* layout = Column(page);
  splSetupSel_ = Splitter("splMainSetupSelectionData", Qt::Horizontal, page);
  layout->addWidget(splSetupSel_);
  panSetupItemDescription_ = Panel("panMainSetupSelectionDataItemDescription", splSetupSel_);
  auto* descrGrid = new DBGrid(QStringLiteral("dxDBGridMainSetupSelectionDataItemDescription"),
                               panSetupItemDescription_);
  Column(panSetupItemDescription_)->addWidget(descrGrid);
  panSetupItems_ = Panel("panMainSetupSelectionDataItems", splSetupSel_);
  auto* itemGrid = new DBGrid(QStringLiteral("dxDBGridMainSetupSelectionDataItem"), panSetupItems_);
  Column(panSetupItems_)->addWidget(itemGrid);
  panSetupItemCodes_ = Panel("panMainSetupSelectionDataItemCodes", splSetupSel_);
  auto* codesLayout = Column(panSetupItemCodes_);
  auto* top = new QHBoxLayout;
  top->addWidget(Framed("scrollSetupSelectionDataCodesTop", "txtSetupSelectionDataCodesTop",
                        panSetupItemCodes_, true)
                     .box,
                 1);
  top->addWidget(ActionButton(actViewItemDependentPoses_,
                              "btnMainSetupSelectionDataItemCodeTopDependentPoses",
                              panSetupItemCodes_));
  codesLayout->addLayout(top);
  pagesSetupSelectionDataCodes_ = Tabs("pagesSetupSelectionDataCodes", panSetupItemCodes_);
  const char* const tabNames[3] = {"tabSetupSelectionDataCodes", "tabSetupSelectionDataCodesProd",
                                   "tabSetupSelectionDataCodesAcc"};
  const QString tabCaptions[3] = {tr("Product"), tr("Products"), tr("Accessories")};
  const char* const treeNames[3] = {"treeSetupSelectionDataCodes",
                                    "treeSetupSelectionDataCodesProd",
                                    "treeSetupSelectionDataCodesAcc"};
  const char* const panNames[3] = {"panSetupSelectionDataDepCodes",
                                   "panSetupSelectionDataDepCodesProd",
                                   "panSetupSelectionDataDepCodesAcc"};
  const char* const inspNames[3] = {"inspSetupSelectionDataDepCodes",
                                    "inspSetupSelectionDataDepCodesProd",
                                    "inspSetupSelectionDataDepCodesAcc"};
  // Each code tab pairs a tree with its own hidden dependent-position panel; panDepCodes_[tab]
  // uses the tab's own index, which the dependent-positions toggle relies on.
  for (int tab = 0; tab < 3; ++tab) {
    QWidget* sheet = AddTab(pagesSetupSelectionDataCodes_, tabNames[tab], tabCaptions[tab]);
    auto* sheetLayout = new QHBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(Tree(treeNames[tab], sheet), 1);
    QWidget* dep = Panel(panNames[tab], sheet);
    Column(dep)->addWidget(DepInspector(inspNames[tab], dep));
    // The panel is as wide as twelve average characters plus 20 pixels, e.g. 92 at 6 pixels per
    // character.
    dep->setFixedWidth(dep->fontMetrics().averageCharWidth() * 12 + 20);
    dep->setVisible(false);
    panDepCodes_[static_cast<std::size_t>(tab)] = dep;
    sheetLayout->addWidget(dep);
  }
  codesLayout->addWidget(pagesSetupSelectionDataCodes_, 1);
  // Only the middle items pane grows; the outer panes start at itemDescriptionWidth_ and
  // itemCodesWidth_, and the items pane at 500.
  splSetupSel_->setStretchFactor(1, 1);
  splSetupSel_->setSizes({itemDescriptionWidth_, 500, itemCodesWidth_});
  // handle(1) lies between the description and item panes and handle(2) between the item and code
  // panes; a null handle is skipped.
  if (QSplitterHandle* handle = splSetupSel_->handle(1)) {
    handle->setObjectName(QStringLiteral("splMainSetupSelectionData1"));
  }
  if (QSplitterHandle* handle = splSetupSel_->handle(2)) {
    handle->setObjectName(QStringLiteral("splMainSetupSelectionData2"));
  }
  grids_[4] = {2, descrGrid};
  grids_[5] = {2, itemGrid};
}

// Builds the preview page: selection boxes above the grid in a vertical splitter on the left, and
// the code panel on the right.
void TfrmMain::BuildPagePreview(QWidget* page) {
  auto* layout = Column(page);
  auto* split = Splitter("splMainPreview", Qt::Horizontal, page);
  layout->addWidget(split);
  auto* left = Panel("panPreviewLeft", split);
  auto* leftLayout = Column(left);
  auto* selections = new TqfScrollBox(left);
  selections->setObjectName(QStringLiteral("scrollPreviewSelections"));
  selections->setWidget(Panel("panPreviewSelections", selections));
  auto* vertical = Splitter("splMainPreviewGrid", Qt::Vertical, left);
  vertical->addWidget(selections);
  auto* grid = new DBGrid(QStringLiteral("gridMainKVTSelectionPreview"), vertical);
  vertical->addWidget(grid);
  leftLayout->addWidget(vertical);
  panPreviewRight_ = Panel("panPreviewRight", split);
  // findChild searches all descendants for the action, which must already exist, since CodesPanel
  // reads its text.
  pagesPreviewSelections_ = CodesPanel(
      panPreviewRight_, "scrollPreviewCodesTop", "txtPreviewCodesTop", "pagesPreviewSelections",
      {{"tabPreviewCodesProd", "treePreviewCodesProd", tr("Products")},
       {"tabPreviewCodesAcc", "treePreviewCodesAcc", tr("Accessories")}},
      "btnPreviewUpdate", findChild<QAction*>(QStringLiteral("actPagesPreviewBtnUpdate")));
  // The right panel starts hidden, and the left side takes any extra width.
  panPreviewRight_->setVisible(false);
  split->setStretchFactor(0, 1);
  grids_[6] = {3, grid};
}

// Builds the overview page: the grid beside a code panel with three code tabs, 700 and 260 pixels
// wide at first, with the grid taking any extra width.
void TfrmMain::BuildPageOverview(QWidget* page) {
  auto* layout = Column(page);
  auto* split = Splitter("splMainOverview", Qt::Horizontal, page);
  layout->addWidget(split);
  auto* grid = new DBGrid(QStringLiteral("gridMainKVTSelectionOverview"), split);
  pagesOverviewSelections_ = CodesPanel(
      Panel("panOverviewRight", split), "scrollOverviewCodesTop", "txtOverviewCodesTop",
      "pagesOverviewSelections",
      {{"tabOverviewCodes", "treeOverviewCodes", tr("Product")},
       {"tabOverviewCodesProd", "treeOverviewCodesProd", tr("Products")},
       {"tabOverviewCodesAcc", "treeOverviewCodesAcc", tr("Accessories")}},
      "btnOverviewUpdate", findChild<QAction*>(QStringLiteral("actPagesOverviewBtnUpdate")));
  split->setStretchFactor(0, 1);
  split->setSizes({700, 260});
  grids_[7] = {4, grid};
}

// Builds the Update prices page: one grid, slot 8 with page index 5.
void TfrmMain::BuildPageUpdatePrices(QWidget* page) {
  auto* grid = new DBGrid(QStringLiteral("dxDBGridMainUpdatePrices"), page);
  Column(page)->addWidget(grid);
  grids_[8] = {5, grid};
}

// Builds the make price database page: the grid beside a panel holding the code edit, the hidden
// class settings and a code tree.
void TfrmMain::BuildPageMakePriceDatabase(QWidget* page) {
  auto* layout = Column(page);
  auto* split = Splitter("splMainMakePriceDatabase", Qt::Horizontal, page);
  layout->addWidget(split);
  auto* grid = new DBGrid(QStringLiteral("dxDBGridMainMakePriceDatabase"), split);
  auto* right = Panel("panMakePriceDataSelections", split);
  auto* rightLayout = Column(right);
  auto* top = new QHBoxLayout;
  top->addWidget(Framed("scrollMakePriceDataCodesTop", "txtMakePriceDataCodesTop", right, true).box,
                 1);
  top->addWidget(ActionButton(actViewItemClasses_, "btnMakePriceDataSelectionsTopClasses", right));
  rightLayout->addLayout(top);
  panMakePriceSettings_ = Panel("panMakePriceDataSelectionsSettings", right);
  auto* classes = new QTableWidget(5, 1, panMakePriceSettings_);
  classes->setObjectName(QStringLiteral("inspMakePriceDataSelectionsSettingsClasses"));
  classes->horizontalHeader()->setVisible(false);
  classes->horizontalHeader()->setStretchLastSection(true);
  // Five class rows are labelled A to E by adding the row to 'A'; each starts checked and can be
  // checked but not edited.
  for (int row = 0; row < 5; ++row) {
    classes->setVerticalHeaderItem(row, new QTableWidgetItem(QString(QChar('A' + row))));
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    classes->setItem(row, 0, item);
  }
  // The fixed height fits five rows of font height plus 8, plus 4 pixels, e.g. (13 + 8) * 5 + 4 =
  // 109.
  classes->setFixedHeight((classes->fontMetrics().height() + 8) * 5 + 4);
  Column(panMakePriceSettings_)->addWidget(classes);
  // The settings stay hidden until actViewItemClasses_ shows them.
  panMakePriceSettings_->setVisible(false);
  rightLayout->addWidget(panMakePriceSettings_);
  rightLayout->addWidget(Tree("treeMakePriceDataCodes", right), 1);
  split->setStretchFactor(0, 1);
  split->setSizes({700, 260});
  // Slot 9, the last filled, holds this page's grid with page index 6.
  grids_[9] = {6, grid};
}

}  // namespace ui
