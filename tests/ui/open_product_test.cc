// The open product dialog in its five modes, driven through its real widgets by object name.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "platform/db/table.h"
#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "services/lang_file.h"
#include "services/runtime.h"
#include "storage/templates.h"
#include "tests/support/kvt_tables.h"
#include "tools/sample_db/generator.h"
#include "ui/dialogs/dlg_open_product.h"
#include "ui/widgets/modal.h"
#include "ui_fixture.h"

namespace ui {
namespace {

using services::qfDelete;
using services::qfMergeFrom;
using services::qfMergeTo;
using services::qfNew;
using services::qfOpen;
using services::TqfOpenMode;

// One KVTMain row as MakeKvt writes it: centre goes to PROCENTR, series to PUMPSERIE, keyword to
// PUMPTEXT and validFor to ACCVALIDFOR. The keyword is what LangKVTMain rows are matched on to
// find the series' name.
struct SeriesRow {
  std::string centre;
  std::string series;
  std::string keyword;
  std::string validFor;
};

// One LangKVTMain row. Only the language columns listed in texts are set, so a missing column lets
// a test check the dialog's fallback when a language has no text.
struct TextRow {
  std::string keyword;
  std::map<std::string, std::string> texts;  // language column -> text
};

// What the dialog hands back once it has closed.
struct Outcome {
  // Holds what RunModal returned. The strings below are read from the dialog after it closes
  // whatever the result, so they can be filled even when this stays Rejected.
  int result = QDialog::Rejected;
  std::string dir;
  std::string centre;
  std::string series;
  std::string validFor;
};

// Builds small KVT databases below root_ and runs the open product dialog modally, with a script
// that drives its widgets while it is shown.
class OpenProductTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Each test gets a fresh data module, so a KVT connection or open table left by one test
    // cannot reach the next.
    data_ = std::make_unique<datamodule::TfrmData>();
    // Most cases read the database itself; the update copies have a test of their own.
    Opts().SetUseUpdate(false);
  }
  void TearDown() override {
    // Released before the base fixture tears down, the reverse of the order SetUp builds them in.
    data_.reset();
    UiTest::TearDown();
  }

  // A directory below the test's folder, without a trailing separator.
  std::string NewDir(const std::string& name) {
    // root_ is joined directly, so it already ends with a separator, as root_ + "upd-source/"
    // elsewhere also relies on. The name may contain slashes, as in "db/empty".
    const std::string dir = root_ + name;
    sys::ForceDirectories(dir);
    return dir;
  }

  static void MakeTable(const std::string& dir, const std::string& name, storage::TableKind kind,
                        const std::vector<testsupport::FieldValues>& rows) {
    // The kind tells the shared helper which table layout to write for this name.
    testsupport::MakeKvtTable(dir, name, kind, rows);
  }

  // A KVT database of exactly these rows: KVTMain and its language table.
  std::string MakeKvt(const std::string& name, const std::vector<SeriesRow>& series,
                      const std::vector<TextRow>& texts) {
    const std::string dir = NewDir(name);
    std::vector<std::map<std::string, db::Value>> rows;
    // IMPORTORDER numbers the rows 1, 2, 3 … in the order they are given, so the order of the
    // series argument decides the stored order the tree tests depend on.
    int order = 0;
    for (const SeriesRow& row : series) {
      // Every row carries the same versions, 1.5 and K9. These are the values the statusDBVer and
      // statusKVTVer panels are expected to show for any database made here.
      rows.push_back({{"PROCENTR", row.centre},
                      {"PUMPSERIE", row.series},
                      {"PUMPTEXT", row.keyword},
                      {"IMPORTORDER", ++order},
                      {"ACCVALIDFOR", row.validFor},
                      {"DBVer", "1.5"},
                      {"KVTVer", "K9"}});
    }
    MakeTable(dir, "KVTMain", storage::TableKind::kKVTMain, rows);
    std::vector<std::map<std::string, db::Value>> languageRows;
    for (const TextRow& text : texts) {
      // KeyWord is always set. Each listed language column is added on top of it, so rows may
      // differ in which columns they fill.
      std::map<std::string, db::Value> row{{"KeyWord", text.keyword}};
      for (const auto& [column, value] : text.texts) row[column] = value;
      languageRows.push_back(std::move(row));
    }
    // LangKVTMain is written even when texts is empty, so every database made here has both
    // tables.
    MakeTable(dir, "LangKVTMain", storage::TableKind::kLangKVTMain, languageRows);
    return dir;
  }

  // Two centres whose rows interleave in key order, with names that sort unlike their codes.
  std::string MakeSmallKvt(const std::string& name = "small") {
    // By name, HXB's series sort as ZZ (Alpha), MM (Mid), AA (Zeta), the reverse of their code
    // order. AA's valid-for list "QZ,AB,QZ" normalises to "AB,QZ". The HXA row sits between HXB
    // rows.
    return MakeKvt(name,
                   {{"HXB", "AA", "K1", "QZ,AB,QZ"},
                    {"HXA", "BB", "K2", ""},
                    {"HXB", "MM", "K3", ""},
                    {"HXB", "ZZ", "K4", ""}},
                   {{"K1", {{"UK", "Zeta"}}},
                    {"K2", {{"UK", "Beta"}}},
                    {"K3", {{"UK", "Mid"}}},
                    {"K4", {{"UK", "Alpha"}}}});
  }

  // Shows the dialog, lets the script drive it, and reads back what it chose.
  Outcome Run(TqfOpenMode mode, const std::string& dir,
              const std::function<void(TdlgOpenProduct&)>& script) {
    // The dialog lives on the stack and shares the fixture's data module. This is how the tests
    // can check afterwards that closing released the KVT connection and tables.
    TdlgOpenProduct dialog(*data_);
    // EXPECT rather than ASSERT, so a failed init is reported and the dialog is still shown and
    // read back.
    EXPECT_TRUE(dialog.InitOpenProduct(mode, dir));
    // The callback gets whatever dialog RunModal shows. The cast checks that it is this dialog
    // type before the script runs; an ASSERT inside the lambda only leaves the lambda.
    ScopedModalScript scope([&](QDialog& shown) {
      auto* open = qobject_cast<TdlgOpenProduct*>(&shown);
      ASSERT_NE(open, nullptr);
      script(*open);
    });
    Outcome outcome;
    // The getters below are called after the modal loop has returned, so they report the dialog's
    // final state, for example the directory the user last entered.
    outcome.result = RunModal(dialog);
    outcome.dir = dialog.KVTDir();
    outcome.centre = dialog.KVTCenter();
    outcome.series = dialog.KVTSeries();
    outcome.validFor = dialog.KVTAccValidFor();
    return outcome;
  }

  // All these helpers look widgets up by object name. A renamed widget in the dialog makes them
  // return null, and the tests then fail.
  static QTreeWidget* Tree(QDialog& d) { return Find<QTreeWidget>(d, "treeProducts"); }
  static QPushButton* Ok(QDialog& d) { return Find<QPushButton>(d, "btnOK"); }
  static QLineEdit* Code(QDialog& d) { return Find<QLineEdit>(d, "txtProduct"); }
  static std::string Message(QDialog& d) {
    // The status bar's message label, where the dialog gives its hints and refusals such as
    // "Select a product!".
    return Find<QLabel>(d, "statusMessage")->text().toStdString();
  }
  static std::string Panel(QDialog& d, const char* name) {
    return Find<QLabel>(d, name)->text().toStdString();
  }

  // The node with this text (a centre, or a series node's whole text).
  static QTreeWidgetItem* Node(QDialog& d, const std::string& text) {
    // MatchRecursive also searches below the centres. A series is found by its full text, code, "
    // -  ", then name, e.g. "AA  -  Zeta".
    const auto found =
        Tree(d)->findItems(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchRecursive);
    // Exactly one match is expected. With none, null is returned and Select then does nothing.
    EXPECT_EQ(found.size(), 1) << text;
    return found.empty() ? nullptr : found.front();
  }
  static void Select(QDialog& d, const std::string& text) {
    // Setting the current item is the selection the dialog reacts to in these tests, for example
    // by filling txtProduct and enabling OK.
    if (QTreeWidgetItem* node = Node(d, text)) Tree(d)->setCurrentItem(node);
  }

  // The texts of the tree, centre by centre: "HXA[BB  -  Beta]".
  static std::vector<std::string> TreeTexts(QDialog& d) {
    // Series texts are joined with "|" in tree order, so the result shows the sort order. For
    // example, HXB with two series gives "HXB[ZZ  -  Alpha|MM  -  Mid]".
    std::vector<std::string> texts;
    QTreeWidget* tree = Tree(d);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* centre = tree->topLevelItem(i);
      std::string text = centre->text(0).toStdString() + "[";
      for (int k = 0; k < centre->childCount(); ++k) {
        text += (k > 0 ? "|" : "") + centre->child(k)->text(0).toStdString();
      }
      texts.push_back(text + "]");
    }
    return texts;
  }

  // Opens a directory of the list as the user does: cursor on its entry, Enter.
  static void EnterDir(QDialog& d, const std::string& name) {
    // Entries are matched exactly, so ".." and names with spaces, commas or umlauts are found as
    // listed.
    auto* list = Find<QListWidget>(d, "lstDirs");
    const auto found = list->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    list->setCurrentItem(found.front());
    // Return on the list, not a click on OK. This checks that Enter enters the directory rather
    // than confirming the dialog.
    QTest::keyClick(list, Qt::Key_Return);
  }

  // Keeps only error-kind messages and writes each as unit.operation, e.g.
  // "OpenProduct.UpdateTree", so a test can check which operation reported the error.
  std::vector<std::string> ErrorOperations() const {
    std::vector<std::string> operations;
    for (const auto& message : dialogs_.Messages()) {
      if (message.kind == services::kMsgError) {
        operations.push_back(message.unitName + "." + message.operationName);
      }
    }
    return operations;
  }

  std::unique_ptr<datamodule::TfrmData> data_;
};

// ---- the five modes --------------------------------------------------------------------------

struct ModeCase {
  // Expected state of one mode: products covers both the products panel and the tree, updateBox
  // covers the bottom panel and the ChkUseUpdate box, focus is the object name of the widget
  // holding focus, and expandable covers both root decoration and item expansion.
  TqfOpenMode mode;
  const char* caption;
  const char* ok;
  bool products;
  bool updateBox;
  bool sortGroup;
  const char* focus;
  bool expandable;
};

// Every mode is run on the same small database. The script checks the look the dialog shows once
// it is visible.
TEST_F(OpenProductTest, EachModeShowsItsCaptionsPanelsFocusAndTree) {
  const std::string dir = MakeSmallKvt();
  // Only qfNew makes the code edit writable, puts the focus there and gives a flat tree. Only
  // qfMergeTo hides the products panel and starts on the directory list. Only qfOpen shows the
  // update box.
  const ModeCase cases[] = {
      {qfOpen, "Open product/accessory", "&Open", true, true, true, "treeProducts", true},
      {qfNew, "New product/accessory", "&Add", true, false, false, "txtProduct", false},
      {qfDelete, "Delete product/accessory", "&Delete", true, false, true, "treeProducts", true},
      {qfMergeFrom, "Merge products/accessories", "&From", true, false, true, "treeProducts", true},
      {qfMergeTo, "Merge products/accessories", "&To", false, false, true, "lstDirs", true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.caption + std::string(" ") + c.ok);
    // Set inside the script, so a dialog that never became modal, and so never ran the checks,
    // fails the test.
    bool ran = false;
    Run(c.mode, dir, [&](TdlgOpenProduct& d) {
      ran = true;
      EXPECT_EQ(d.objectName(), "dlgOpenProduct");
      EXPECT_EQ(d.qfOpenMode(), c.mode);
      EXPECT_EQ(d.windowTitle().toStdString(), c.caption);
      EXPECT_EQ(Ok(d)->text().toStdString(), c.ok);
      // Visibility is checked while the dialog is shown modally, so isVisible reflects its real
      // state rather than an unshown widget's.
      EXPECT_EQ(Find<QWidget>(d, "panProducts")->isVisible(), c.products);
      EXPECT_EQ(Tree(d)->isVisible(), c.products);
      EXPECT_EQ(Find<QWidget>(d, "panProductsBottom")->isVisible(), c.updateBox);
      EXPECT_EQ(Find<QCheckBox>(d, "ChkUseUpdate")->isVisible(), c.updateBox);
      EXPECT_EQ(Find<QGroupBox>(d, "grpSortBy")->isVisible(), c.sortGroup);
      ASSERT_NE(d.focusWidget(), nullptr);
      EXPECT_EQ(d.focusWidget()->objectName().toStdString(), c.focus);
      EXPECT_EQ(Tree(d)->rootIsDecorated(), c.expandable);
      EXPECT_EQ(Tree(d)->itemsExpandable(), c.expandable);
      EXPECT_EQ(Code(d)->isReadOnly(), c.mode != qfNew);
      // Every control and the six status panels carry their component names.
      for (const char* name : {"lblSelDir", "cmbDrives", "btnCancel", "rdbtnSortByName",
                               "rdbtnSortByCode", "statusDBVerCaption", "statusDBVer",
                               "statusKVTVerCaption", "statusKVTVer", "statusInfo"}) {
        EXPECT_NE(d.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
      }
      EXPECT_NE(d.findChild<QStatusBar*>(QStringLiteral("status")), nullptr);
      // Sorting by name is the starting choice in every mode.
      EXPECT_TRUE(Find<QRadioButton>(d, "rdbtnSortByName")->isChecked());
    });
    EXPECT_TRUE(ran);
  }
}

TEST_F(OpenProductTest, ModeCaptionsComeFromTheLanguageFile) {
  const std::string dir = MakeSmallKvt();
  services::TqfLangFile* file = services::GlobLangFile();
  ASSERT_NE(file, nullptr);
  // Both texts are written to the language file before Run, under the dialog's section, so the
  // dialog reads them when it sets up the qfNew mode.
  file->WriteString("dlgOpenProduct", "dlgOpenProductNew", "Neues Produkt");
  file->WriteString("dlgOpenProduct", "BtnNew", "&Neu");
  Run(qfNew, dir, [&](TdlgOpenProduct& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Neues Produkt");
    EXPECT_EQ(Ok(d)->text().toStdString(), "&Neu");
  });
  // Another mode keeps its own defaults.
  Run(qfDelete, dir, [&](TdlgOpenProduct& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), "Delete product/accessory");
    EXPECT_EQ(Ok(d)->text().toStdString(), "&Delete");
  });
}

// A translation longer than the English caption is shown whole: the products side grows.
TEST_F(OpenProductTest, LongTranslatedUpdateCaptionIsNotCutOff) {
  const std::string dir = MakeSmallKvt();
  services::TqfLangFile* file = services::GlobLangFile();
  ASSERT_NE(file, nullptr);
  // A German caption much longer than the English one, written before the dialog is built.
  file->WriteString("dlgOpenProduct", "ChkUseUpdate",
                    "Dateien im &Aktualisierungsverzeichnis verwenden, wo vorhanden");
  Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
    auto* check = d.findChild<QCheckBox*>(QStringLiteral("ChkUseUpdate"));
    ASSERT_NE(check, nullptr);
    ASSERT_EQ(check->text().toStdString(),
              "Dateien im &Aktualisierungsverzeichnis verwenden, wo vorhanden");
    // Lets pending layout events run, so the width and position measured below are the ones the
    // user would see.
    QCoreApplication::processEvents();
    EXPECT_GE(check->width(), check->sizeHint().width()) << "caption cut off";
    // The box's rectangle in dialog coordinates. It must lie wholly inside the dialog, so growing
    // the box must not push it past the edge.
    const QRect place(check->mapTo(&d, QPoint(0, 0)), check->size());
    EXPECT_TRUE(d.rect().contains(place));
  });
}

// ---- the tree ----------------------------------------------------------------------------------

TEST_F(OpenProductTest, TreeOfAGeneratedDatabaseListsEverySeriesUnderItsCentre) {
  const std::string dir = NewDir("sample");
  // The generator reports which centre and series it wrote; the tree is compared against that
  // summary rather than against fixed names.
  const sampledb::Summary summary = sampledb::Generate(dir);
  Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
    std::set<std::pair<std::string, std::string>> shown;
    QTreeWidget* tree = Tree(d);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* centre = tree->topLevelItem(i);
      for (int k = 0; k < centre->childCount(); ++k) {
        const std::string text = centre->child(k)->text(0).toStdString();
        // A series text is a two-character code, then "  -  ", then the name. The set gathers
        // (centre, code) pairs so that order does not matter here.
        ASSERT_GE(text.size(), 5u);
        EXPECT_EQ(text.substr(2, 5), "  -  ") << text;
        shown.emplace(centre->text(0).toStdString(), text.substr(0, 2));
      }
    }
    std::set<std::pair<std::string, std::string>> expected;
    for (const sampledb::SeriesInfo& s : summary.series) expected.emplace(s.centre, s.series);
    EXPECT_EQ(shown, expected);
    std::set<std::string> centres;
    for (const sampledb::SeriesInfo& s : summary.series) centres.insert(s.centre);
    // One top-level node per distinct centre, even where a centre has many rows.
    EXPECT_EQ(tree->topLevelItemCount(), static_cast<int>(centres.size()));
    // The first centre is selected: no series, so no OK.
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_FALSE(Ok(d)->isEnabled());
    // The panels show the versions stored in the generated database.
    EXPECT_EQ(Panel(d, "statusDBVer"), "7.0");
    EXPECT_EQ(Panel(d, "statusKVTVer"), "2024-1");
  });
  // No message of any kind was raised while reading a well-formed database.
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(OpenProductTest, SortsSeriesByNameOrCodeAndCentresAlwaysByCode) {
  const std::string dir = MakeSmallKvt();
  // HXA comes before HXB although an HXB row is stored first. The HXB rows on both sides of the
  // HXA row still make up a single node.
  Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
    // Rows of HXB are split by a row of HXA in key order; HXB still has one node.
    EXPECT_EQ(TreeTexts(d), (std::vector<std::string>{"HXA[BB  -  Beta]",
                                                      "HXB[ZZ  -  Alpha|MM  -  Mid|AA  -  Zeta]"}));
    // Clicking the code radio reorders HXB's series to AA, MM, ZZ. The centres keep their code
    // order in both sortings.
    Find<QRadioButton>(d, "rdbtnSortByCode")->click();
    EXPECT_EQ(TreeTexts(d), (std::vector<std::string>{"HXA[BB  -  Beta]",
                                                      "HXB[AA  -  Zeta|MM  -  Mid|ZZ  -  Alpha]"}));
    Find<QRadioButton>(d, "rdbtnSortByName")->click();
    EXPECT_EQ(TreeTexts(d)[1], "HXB[ZZ  -  Alpha|MM  -  Mid|AA  -  Zeta]");
  });
}

TEST_F(OpenProductTest, SeriesNamesFallBackToEnglishThenToTheKeyword) {
  // With DE as the application language, K1 uses its DE text "Pumpe", K2 has only UK and shows
  // "Motor", and K3 has no text row at all, so its keyword "K3" is shown.
  Opts().SetAppLanguage("DE");
  const std::string dir =
      MakeKvt("names", {{"HXA", "AA", "K1", ""}, {"HXA", "BB", "K2", ""}, {"HXA", "CC", "K3", ""}},
              {{"K1", {{"UK", "Pump"}, {"DE", "Pumpe"}}}, {"K2", {{"UK", "Motor"}}}});
  Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
    // Sorting by code fixes the order whatever names the fallback produces.
    Find<QRadioButton>(d, "rdbtnSortByCode")->click();
    EXPECT_EQ(TreeTexts(d), (std::vector<std::string>{"HXA[AA  -  Pumpe|BB  -  Motor|CC  -  K3]"}));
  });
}

// ---- choosing in each mode ---------------------------------------------------------------------

TEST_F(OpenProductTest, OpenAcceptsOnlyASeriesNode) {
  const std::string dir = MakeSmallKvt();
  const Outcome outcome = Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
    // A centre is not a product in open mode: the code edit stays empty, the hint asks for a
    // product and OK is off.
    Select(d, "HXB");
    EXPECT_EQ(Code(d)->text().toStdString(), "");
    EXPECT_EQ(Message(d), "Select a product!");
    EXPECT_FALSE(Ok(d)->isEnabled());
    Select(d, "AA  -  Zeta");
    EXPECT_EQ(Code(d)->text().toStdString(), "AA  -  Zeta");
    EXPECT_EQ(Message(d), "");
    ASSERT_TRUE(Ok(d)->isEnabled());
    // Back on a centre: the edit empties again and OK goes.
    Select(d, "HXA");
    EXPECT_EQ(Code(d)->text().toStdString(), "");
    EXPECT_FALSE(Ok(d)->isEnabled());
    Select(d, "AA  -  Zeta");
    Ok(d)->click();
  });
  EXPECT_EQ(outcome.result, QDialog::Accepted);
  EXPECT_EQ(outcome.dir, dir);
  EXPECT_EQ(outcome.centre, "HXB");
  EXPECT_EQ(outcome.series, "AA");
  // The stored list "QZ,AB,QZ" comes back sorted and without duplicates.
  EXPECT_EQ(outcome.validFor, "AB,QZ");
  // Closing gives the KVT tables and connection back.
  EXPECT_FALSE(data_->DatabaseKVT.Connected());
  EXPECT_FALSE(data_->tblKVTMain.Active());
  EXPECT_FALSE(data_->tblLangKVTMain.Active());
}

TEST_F(OpenProductTest, DoubleClickOnASeriesIsOk) {
  const std::string dir = MakeSmallKvt();
  const Outcome outcome = Run(qfDelete, dir, [&](TdlgOpenProduct& d) {
    QTreeWidget* tree = Tree(d);
    QTreeWidgetItem* centre = Node(d, "HXA");
    // The centre is expanded first, so the series row is laid out and visualItemRect gives a point
    // on it.
    tree->expandItem(centre);
    QTreeWidgetItem* series = Node(d, "BB  -  Beta");
    tree->setCurrentItem(series);
    const QPoint at = tree->visualItemRect(series).center();
    // A real double click: the first click, then the second press arriving as a double click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  });
  EXPECT_EQ(outcome.result, QDialog::Accepted);
  EXPECT_EQ(outcome.centre, "HXA");
  EXPECT_EQ(outcome.series, "BB");
  // BB has an empty ACCVALIDFOR, which stays empty.
  EXPECT_EQ(outcome.validFor, "");

  // A double click on a centre opens it; it does not confirm, even where OK would take a centre.
  Run(qfMergeFrom, dir, [&](TdlgOpenProduct& d) {
    QTreeWidget* tree = Tree(d);
    QTreeWidgetItem* centre = Node(d, "HXA");
    tree->setCurrentItem(centre);
    // In merge-from mode OK accepts a centre. This shows that the double click below is refused
    // for a reason other than the choice being invalid.
    ASSERT_TRUE(Ok(d)->isEnabled());
    const QPoint at = tree->visualItemRect(centre).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(d.isVisible());
    // The dialog is still open and the centre is expanded, so the double click opened the centre
    // without confirming.
    EXPECT_TRUE(centre->isExpanded());
  });
}

TEST_F(OpenProductTest, NewChecksTheCodeAgainstEveryCentre) {
  const std::string dir = MakeSmallKvt();
  // Colour of a refused code. Compared with the edit's text colour in its palette, not the status
  // text.
  const QColor red(Qt::red);
  const Outcome outcome = Run(qfNew, dir, [&](TdlgOpenProduct& d) {
    QLineEdit* code = Code(d);
    // HXA is chosen as the centre, yet the code is checked against the series of every centre.
    Select(d, "HXA");
    EXPECT_EQ(Message(d), "Write unik product code!");
    // AA belongs to HXB; typed in lower case it is still taken.
    QTest::keyClicks(code, "aa");
    EXPECT_EQ(code->text().toStdString(), "AA");
    EXPECT_EQ(Message(d), "Product AA already exists!");
    EXPECT_EQ(code->palette().color(QPalette::Text), red);
    EXPECT_FALSE(Ok(d)->isEnabled());
    code->clear();
    QTest::keyClicks(code, "q");
    EXPECT_EQ(Message(d), "Product code must contain exaktly 2 characters!");
    EXPECT_EQ(code->palette().color(QPalette::Text), red);
    EXPECT_FALSE(Ok(d)->isEnabled());
    // Blanks are no code signs.
    QTest::keyClicks(code, " ");
    EXPECT_EQ(code->text().toStdString(), "Q");
    // "QX" is two characters and used by no centre, so the message clears, the text leaves red and
    // OK is enabled.
    QTest::keyClicks(code, "x");
    EXPECT_EQ(Message(d), "");
    EXPECT_NE(code->palette().color(QPalette::Text), red);
    ASSERT_TRUE(Ok(d)->isEnabled());
    // Three characters are too many again.
    QTest::keyClicks(code, "y");
    EXPECT_EQ(Message(d), "Product code must contain exaktly 2 characters!");
    EXPECT_FALSE(Ok(d)->isEnabled());
    // Backspace takes the text back to "QX", the code that is then confirmed.
    QTest::keyClick(code, Qt::Key_Backspace);
    Ok(d)->click();
  });
  EXPECT_EQ(outcome.result, QDialog::Accepted);
  EXPECT_EQ(outcome.centre, "HXA");
  EXPECT_EQ(outcome.series, "QX");
}

TEST_F(OpenProductTest, MergeFromTakesAWholeCentreOrOneSeries) {
  const std::string dir = MakeSmallKvt();
  Outcome outcome = Run(qfMergeFrom, dir, [&](TdlgOpenProduct& d) {
    // Choosing a centre means merging all of it. The code edit shows the centre and the dialog's
    // series stays empty.
    Select(d, "HXB");
    EXPECT_EQ(Message(d), "Merge all HXB products!");
    EXPECT_EQ(Code(d)->text().toStdString(), "HXB");
    EXPECT_EQ(d.KVTSeries(), "");
    Select(d, "MM  -  Mid");
    EXPECT_EQ(Message(d), "Merge only product series MM  -  Mid!");
    // Back on the centre before OK, so the result is the whole centre with an empty series.
    Select(d, "HXB");
    ASSERT_TRUE(Ok(d)->isEnabled());
    Ok(d)->click();
  });
  EXPECT_EQ(outcome.result, QDialog::Accepted);
  EXPECT_EQ(outcome.centre, "HXB");
  EXPECT_EQ(outcome.series, "");
  EXPECT_EQ(outcome.validFor, "");
}

TEST_F(OpenProductTest, MergeToRefusesTheMergeSourceInAnySpelling) {
  const std::string dir = MakeSmallKvt();
  const std::string upper = text::UpperCase(dir);
  // The same directory as given, with a trailing separator, upper-cased, and both. Every spelling
  // must be seen as the merge source itself.
  const std::string spellings[] = {dir, dir + "/", upper, upper + "/"};
  for (const std::string& source : spellings) {
    SCOPED_TRACE(source);
    // The merge source is read from the stored options, which here name the target directory in
    // one of its spellings.
    Opts().Store().SetValue("Directories\\MergeSourceDir", source);
    Run(qfMergeTo, dir, [&](TdlgOpenProduct& d) {
      EXPECT_EQ(Message(d), "Cannot merge files into themselves!");
      EXPECT_FALSE(Ok(d)->isEnabled());
    });
  }
  // A different database as the source, so merging into dir is allowed.
  const std::string other = MakeSmallKvt("other");
  Opts().Store().SetValue("Directories\\MergeSourceDir", other);
  const Outcome outcome = Run(qfMergeTo, dir, [&](TdlgOpenProduct& d) {
    EXPECT_EQ(Message(d), "");
    ASSERT_TRUE(Ok(d)->isEnabled());
    Ok(d)->click();
  });
  EXPECT_EQ(outcome.result, QDialog::Accepted);
  EXPECT_EQ(outcome.dir, dir);
  EXPECT_EQ(outcome.series, "");
}

TEST_F(OpenProductTest, MergeToAsksBeforeCancellingWithoutADatabase) {
  // A directory without any KVT tables, so there is no database under the cursor.
  const std::string empty = NewDir("nothing");
  bool stayed = false;
  const Outcome outcome = Run(qfMergeTo, empty, [&](TdlgOpenProduct& d) {
    // The answer is queued before the click, so the question raised by Cancel is answered No from
    // the queue.
    dialogs_.QueueAnswer(services::kBtnNo);
    Find<QPushButton>(d, "btnCancel")->click();
    stayed = d.isVisible();
    // Exactly one question so far, the one Cancel raised.
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    EXPECT_EQ(dialogs_.Messages()[0].text, "End current operation?");
    // This time Yes is queued, so the second Cancel ends the dialog.
    dialogs_.QueueAnswer(services::kBtnYes);
    Find<QPushButton>(d, "btnCancel")->click();
    EXPECT_FALSE(d.isVisible());
  });
  EXPECT_TRUE(stayed);
  EXPECT_EQ(outcome.result, QDialog::Rejected);
  // Each of the two Cancel clicks asked once.
  EXPECT_EQ(dialogs_.Messages().size(), 2u);

  // With a database under the cursor Cancel asks nothing.
  dialogs_.Clear();
  const std::string dir = MakeSmallKvt();
  Run(qfMergeTo, dir, [&](TdlgOpenProduct& d) { Find<QPushButton>(d, "btnCancel")->click(); });
  EXPECT_TRUE(dialogs_.Messages().empty());
}

// ---- directories -------------------------------------------------------------------------------

TEST_F(OpenProductTest, EmptyDirectoryUnderTheCursorOffersNothing) {
  const std::string dir = MakeSmallKvt("db");
  // A subdirectory inside the database directory, empty of tables.
  NewDir("db/empty");
  const Outcome outcome = Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
    Select(d, "AA  -  Zeta");
    // OK is enabled at this point, so entering the directory with Return could have confirmed
    // instead.
    ASSERT_TRUE(Ok(d)->isEnabled());
    // Enter opens the directory; it does not press OK.
    EnterDir(d, "empty");
    ASSERT_TRUE(d.isVisible());
    EXPECT_EQ(d.KVTDir(), dir + "/empty");
    EXPECT_EQ(Find<QLabel>(d, "lblSelDir")->text().toStdString(), dir + "/empty");
    EXPECT_EQ(Tree(d)->topLevelItemCount(), 0);
    EXPECT_FALSE(Ok(d)->isEnabled());
    EXPECT_EQ(Message(d), "Select an existing KVT directory!");
    // With no database the version panels show "?" and no centre is chosen.
    EXPECT_EQ(Panel(d, "statusDBVer"), "?");
    EXPECT_EQ(Panel(d, "statusKVTVer"), "?");
    EXPECT_EQ(d.KVTCenter(), "");
    // Back up: the database is listed again.
    EnterDir(d, "..");
    // ".." goes back to the database directory, and the tree and the version panels are filled
    // again.
    EXPECT_EQ(d.KVTDir(), dir);
    EXPECT_EQ(Tree(d)->topLevelItemCount(), 2);
    EXPECT_EQ(Panel(d, "statusDBVer"), "1.5");
    EXPECT_EQ(Panel(d, "statusKVTVer"), "K9");
  });
  // OK was never pressed, so the dialog ends Rejected.
  EXPECT_EQ(outcome.result, QDialog::Rejected);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(OpenProductTest, DirectoryListFollowsTheDiskAndOddNames) {
  const std::string base = NewDir("base");
  // A database in a subdirectory whose name has an umlaut, a space and a comma.
  const std::string odd = MakeSmallKvt("base/Prodükte, alt");
  NewDir("base/gone");
  Run(qfOpen, base, [&](TdlgOpenProduct& d) {
    auto* list = Find<QListWidget>(d, "lstDirs");
    // The list holds "..", "Prodükte, alt" and "gone".
    EXPECT_EQ(list->count(), 3);  // "..", both subdirectories
    // Removed behind the dialog's back: entering it shows what is there now.
    sys::RemoveDirectoryTree(base + "/gone");
    EnterDir(d, "gone");
    ASSERT_TRUE(d.isVisible());
    // Entering the vanished directory leaves the dialog where it was and refreshes the list, which
    // now has one entry fewer.
    EXPECT_EQ(d.KVTDir(), base);
    EXPECT_EQ(list->count(), 2);
    EnterDir(d, "Prodükte, alt");
    EXPECT_EQ(d.KVTDir(), odd);
    Select(d, "MM  -  Mid");
    ASSERT_TRUE(Ok(d)->isEnabled());
    Ok(d)->click();
  });
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(OpenProductTest, MissingInitialDirectoryStartsAtItsNearestParent) {
  const std::string dir = MakeSmallKvt("db");
  // Two missing levels below the database. The dialog starts at the nearest parent that exists.
  Run(qfOpen, dir + "/gone/deeper", [&](TdlgOpenProduct& d) {
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.KVTDir(), dir);
    EXPECT_EQ(Tree(d)->topLevelItemCount(), 2);
  });
}

TEST_F(OpenProductTest, DamagedKVTMainIsReportedOnceAndLeavesTheDialogUsable) {
  const std::string good = MakeSmallKvt("good");
  struct Damage {
    const char* name;
    // Each damage derives the bad file from the good file's bytes.
    std::function<std::string(const std::string&)> bytes;  // from the good file's bytes
  };
  const Damage damages[] = {
      {"garbage", [](const std::string& b) { return std::string(b.size(), '\x5a'); }},
      {"truncated", [](const std::string& b) { return b.substr(0, b.size() / 3); }},
      {"empty", [](const std::string&) { return std::string(); }},
  };
  // Read once from a good database, so every damage starts from the same bytes.
  const std::string goodBytes = services::testing::ReadWholeFile(good + "/KVTMain.db");
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Cleared for each damage, so the counts below belong to one case only.
    dialogs_.Clear();
    const std::string dir = MakeSmallKvt(std::string("bad-") + damage.name);
    // Only KVTMain.db is overwritten; the language table and the rest of the directory stay good.
    services::testing::WriteWholeFile(dir + "/KVTMain.db", damage.bytes(goodBytes));
    Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
      ASSERT_TRUE(d.isVisible());
      EXPECT_EQ(Tree(d)->topLevelItemCount(), 0);
      EXPECT_FALSE(Ok(d)->isEnabled());
      EXPECT_EQ(Message(d), "Select an existing KVT directory!");
      EXPECT_EQ(Panel(d, "statusDBVer"), "?");
      // Exactly one error, raised by the tree update, and the dialog stays usable.
      EXPECT_EQ(ErrorOperations(), std::vector<std::string>{"OpenProduct.UpdateTree"});
      // The user can still go elsewhere.
      EnterDir(d, "..");
      // Through ".." to the good database beside it, which lists normally.
      EnterDir(d, "good");
      EXPECT_EQ(Tree(d)->topLevelItemCount(), 2);
      Select(d, "BB  -  Beta");
      EXPECT_TRUE(Ok(d)->isEnabled());
    });
    // Still one message after leaving the damaged directory and listing the good one, so the error
    // is not raised again.
    EXPECT_EQ(dialogs_.Messages().size(), 1u);
    // The damaged file is left exactly as it was found.
    EXPECT_EQ(services::testing::ReadWholeFile(dir + "/KVTMain.db"), damage.bytes(goodBytes));
  }
}

TEST_F(OpenProductTest, UpdateCopyIsListedWhileTheOptionIsOn) {
  const std::string dir = MakeSmallKvt("db");
  // The update directory comes from the options and must be set for this case to mean anything.
  const std::string update = Opts().GetUpdateDir();
  ASSERT_FALSE(update.empty());
  // A separate one-series database whose table files are copied into the update directory.
  MakeKvt("upd-source", {{"HXC", "UP", "K9", ""}}, {{"K9", {{"UK", "Updated"}}}});
  for (const char* table : {"KVTMain", "LangKVTMain"}) {
    // Both the .db and .px files of each table are copied, so the update copy is complete.
    for (const char* ext : {".db", ".px"}) {
      std::filesystem::copy_file(root_ + "upd-source/" + table + ext, update + "/" + table + ext);
    }
  }
  // The option is turned on just before the dialog is built, so the dialog starts with the box
  // checked.
  Opts().SetUseUpdate(true);
  Run(qfOpen, dir, [&](TdlgOpenProduct& d) {
    auto* box = Find<QCheckBox>(d, "ChkUseUpdate");
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(TreeTexts(d), std::vector<std::string>{"HXC[UP  -  Updated]"});
    box->click();
    // The option follows the box at once, and the tree is rebuilt from the database itself.
    EXPECT_FALSE(Opts().GetUseUpdate());
    EXPECT_EQ(TreeTexts(d).size(), 2u);
    EXPECT_EQ(TreeTexts(d)[0], "HXA[BB  -  Beta]");
    box->click();
    EXPECT_TRUE(Opts().GetUseUpdate());
    EXPECT_EQ(TreeTexts(d), std::vector<std::string>{"HXC[UP  -  Updated]"});
    // A third click leaves the box unchecked before the dialog closes.
    box->click();
  });
  // Closing stores the box's state.
  EXPECT_FALSE(Opts().GetUseUpdate());
  // The KVT connection is released after the update copy was read as well.
  EXPECT_FALSE(data_->DatabaseKVT.Connected());

  // A merge source is the database itself, whatever the update directory holds.
  Opts().SetUseUpdate(true);
  // Even with the option on, merge-from lists the database's own two centres.
  Run(qfMergeFrom, dir, [&](TdlgOpenProduct& d) { EXPECT_EQ(TreeTexts(d).size(), 2u); });
  EXPECT_FALSE(data_->tblKVTMain.Active());
  EXPECT_TRUE(dialogs_.Messages().empty());
}

// ---- the port's entry and the pure rules -----------------------------------------------------

TEST_F(OpenProductTest, OpenProductDialogFillsTheResultOnlyOnOk) {
  const std::string dir = MakeSmallKvt();
  {
    // The script selects a series and clicks OK, so OpenProductDialog returns true and copies the
    // four values into the result.
    ScopedModalScript script([&](QDialog& d) {
      Select(d, "ZZ  -  Alpha");
      Ok(d)->click();
    });
    services::OpenProductResult result;
    ASSERT_TRUE(OpenProductDialog(*data_, qfOpen, dir, result, nullptr));
    EXPECT_EQ(result.KVTDir, dir);
    EXPECT_EQ(result.KVTCenter, "HXB");
    EXPECT_EQ(result.KVTSeries, "ZZ");
    EXPECT_EQ(result.KVTAccValidFor, "");
  }
  {
    // No OK: the function returns false and leaves the result's fields empty.
    ScopedModalScript script([&](QDialog& d) { Select(d, "ZZ  -  Alpha"); });
    services::OpenProductResult result;
    EXPECT_FALSE(OpenProductDialog(*data_, qfOpen, dir, result, nullptr));
    EXPECT_EQ(result.KVTCenter, "");
  }
}

TEST(OpenProductRules, ValidForListsAreSortedWithoutDuplicates) {
  const std::pair<const char*, const char*> cases[] = {
      {"QZ,AB,QZ", "AB,QZ"}, {"", ""}, {" QZ , AB,,QZ ", "AB,QZ"}, {"AB", "AB"}};
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(TdlgOpenProduct::NormalizeValidFor(given), expected) << given;
  }
}

TEST(OpenProductRules, ChkDirectoriesRefusesTheSameDirectoryInAnySpelling) {
  std::string base = sys::CreateTempDirectory("tavros-open-");
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = base + "/db";
  sys::ForceDirectories(dir);
  sys::ForceDirectories(base + "/other");
  // A symbolic link to db. Through it the same directory has another path.
  std::filesystem::create_directory_symlink(dir, base + "/link");
  struct Case {
    std::string first;
    std::string second;
    bool differ;
  };
  // differ is true where the two paths name different directories. An empty first path counts as
  // different; a trailing separator, upper case, the link and a path through ".." all name db
  // itself.
  const Case cases[] = {
      {"", dir, true},
      {dir, dir, false},
      {dir + "/", dir, false},
      {text::UpperCase(dir), dir, false},
      {base + "/link", dir, false},
      {base + "/other/../db", dir, false},
      {base + "/other", dir, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TdlgOpenProduct::ChkDirectories(c.first, c.second), c.differ) << c.first;
  }
  // The temporary tree is removed, including the link and both directories.
  sys::RemoveDirectoryTree(base);
}

}  // namespace
}  // namespace ui
