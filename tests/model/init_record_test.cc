/*
 * Exercises the model's record-initialising functions on its in-memory tables, using a fixture
 * that opens tables with their database columns and collects error reports. Each test fills one
 * table kind and checks the defaults, keywords and texts written, along with the dataset state
 * left behind. Failures take two forms: most init functions return false and add a report tagged
 * "|Data." plus the function name, while the selection init throws services::KvtError and adds no
 * report. Later tests cover the preview copy of item rows and the checks that add or refresh the
 * required header and selection rows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codes/series_code_state.h"
#include "model/edit_model.h"
#include "model/record_id.h"
#include "model_fixture.h"
#include "services/kvt_error.h"
#include "storage/templates.h"

namespace model {
namespace {

using storage::TableKind;

// Adds only a field-reading helper to test::ModelTest, which supplies model_, host_,
// OpenWithColumns and Reports.
class InitRecordTest : public test::ModelTest {
 protected:
  // Reads a field of the current record as text, so string checks stay one line.
  std::string Str(db::MemTable& memory, const char* field) {
    return memory.FieldByName(field).AsString();
  }
};

// Every init called on a table that was never opened must return false and leave exactly one
// report naming that init. The one-entry expectation in each iteration holds only if Reports()
// yields just the reports raised since its previous call.
TEST_F(InitRecordTest, ClosedTablesFailWithInitializationError) {
  struct Case {
    const char* operation;
    std::function<bool()> run;
  } cases[] = {
      {"InitMemKVTMainRecord", [&] { return model_.InitMemKVTMainRecord(model_.memKVTMain); }},
      {"InitMemKVTSeriesRecord",
       [&] {
         // Empty ID and both flags false; the table is closed, so these values are never used.
         return model_.InitMemKVTSeriesRecord(model_.memKVTSeries, "", false, false, "QZ", "HXA");
       }},
      {"InitMemKVTHeaderRecord",
       [&] { return model_.InitMemKVTHeaderRecord(model_.memKVTHeader, "HXA", 1, "QZ"); }},
      {"InitMemKVTProdInfoRecord",
       [&] { return model_.InitMemKVTProdInfoRecord(model_.memKVTProdInfo, "HXA", 1, 3, "QZ"); }},
      {"InitMemKVTItemRecord",
       [&] { return model_.InitMemKVTItemRecord(model_.memKVTPart, "HXA", 1, 1, "QZ"); }},
  };
  for (const Case& c : cases) {
    // The operation name is streamed into the failure message so a failing case can be told apart.
    EXPECT_FALSE(c.run()) << c.operation;
    EXPECT_EQ(Reports(),
              std::vector<std::string>{std::string("Initialization error!|Data.") + c.operation});
  }
}

// The main record is added only when none exists: a second call keeps one row and reports nothing.
TEST_F(InitRecordTest, NewSeriesRowOnlyWhenMissing) {
  OpenWithColumns(model_.memKVTMain, TableKind::kKVTMain);
  // The fourth element is the accessory flag, the same slot HeaderDefaultsByPosition sets from its
  // isAcc case.
  model_.SetSelection({"HXA", "QZ", "", true});
  ASSERT_TRUE(model_.InitMemKVTMainRecord(model_.memKVTMain));
  db::MemTable& m = model_.memKVTMain;
  EXPECT_EQ(m.RecordCount(), 1);
  // A new row gets a generated ID of exactly kRecordIDLength characters.
  EXPECT_EQ(Str(m, "ID").size(), static_cast<std::size_t>(kRecordIDLength));
  EXPECT_EQ(Str(m, "PROCENTR"), "HXA");
  EXPECT_EQ(Str(m, "PUMPSERIE"), "QZ");
  // PUMPTEXT joins centre and series: "HXA" followed by "QZ" gives "HXAQZ".
  EXPECT_EQ(Str(m, "PUMPTEXT"), "HXAQZ");
  EXPECT_EQ(Str(m, "PUMPTEXT_LANG"), "");
  EXPECT_EQ(m.FieldByName("PUMPNAMEPOS").AsInteger(), 3);
  EXPECT_EQ(m.FieldByName("SELECTION1").AsInteger(), 0);
  EXPECT_FALSE(m.FieldByName("ISACC").AsBoolean());
  // This value is fixed by the init and is checked as given.
  EXPECT_EQ(m.FieldByName("IMPORTORDER").AsInteger(), 20001);
  EXPECT_EQ(Str(m, "DBSEL"), "");
  // The second call finds the existing row, so the count must stay at 1.
  ASSERT_TRUE(model_.InitMemKVTMainRecord(m));
  EXPECT_EQ(m.RecordCount(), 1);
  EXPECT_TRUE(Reports().empty());
}

// Header defaults depend on the position. Positions 1 and 2 get group 1 and kind "Z". Position 3
// gets group 0 and kind "S". Zero and negative positions fall back to code position 0 and get no
// ID. The keyword is the upper-cased series, then the two-digit position, then the two-digit
// group, so position 3 with group 0 gives "QZ0300". The English text for position 2 changes with
// the accessory flag.
TEST_F(InitRecordTest, HeaderDefaultsByPosition) {
  OpenWithColumns(model_.memKVTHeader, TableKind::kKVTHeader);
  db::MemTable& h = model_.memKVTHeader;
  struct Case {
    int position;
    bool isAcc;
    int codePos;
    int group;
    const char* kind;
    const char* keyword;
    const char* english;
    bool hasID;
  } cases[] = {
      {1, false, 1, 1, "Z", "QZ0101", "PRODUCT CENTRE", true},
      {2, false, 2, 1, "Z", "QZ0201", "PUMP SERIES", true},
      {2, true, 2, 1, "Z", "QZ0201", "ACCESSORY", true},
      {3, false, 3, 0, "S", "QZ0300", "", true},
      {0, false, 0, 0, "S", "QZ0000", "", false},
      {-4, false, 0, 0, "S", "QZ0000", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    model_.SetSelection({"HXA", "QZ", "", c.isAcc});
    // The series is passed in lower case to show it is upper-cased in the keyword.
    ASSERT_TRUE(model_.InitMemKVTHeaderRecord(h, "HXA", c.position, "qz"));
    EXPECT_EQ(h.FieldByName("CODEPOS").AsInteger(), c.codePos);
    EXPECT_EQ(h.FieldByName("SELGROUP").AsInteger(), c.group);
    EXPECT_EQ(Str(h, "SINGLESEL"), c.kind);
    EXPECT_EQ(Str(h, "SECTHEADER"), c.keyword);
    EXPECT_EQ(Str(h, "_SectHeader_UK"), c.english);
    EXPECT_EQ(Str(h, "ID").empty(), !c.hasID);
    EXPECT_TRUE(h.FieldByName("_IsValid").AsBoolean());
    EXPECT_EQ(Str(h, "PROCENTR"), "HXA");
    // When the table was not already inserting, the init posts its own row and leaves the table in
    // browse state.
    EXPECT_EQ(h.State(), db::DatasetState::kBrowse);
    // The row is removed after each case so every case is checked on its own fresh row.
    h.Delete();
  }
}

// If the caller has already started an insert, the init fills that record but leaves posting to
// the caller. The table therefore stays in insert state until Post.
TEST_F(InitRecordTest, RecordBeingInsertedIsFilledNotPosted) {
  OpenWithColumns(model_.memKVTHeader, TableKind::kKVTHeader);
  db::MemTable& h = model_.memKVTHeader;
  h.Append();
  ASSERT_TRUE(model_.InitMemKVTHeaderRecord(h, "HXA", 5, "QZ"));
  EXPECT_EQ(h.State(), db::DatasetState::kInsert);
  EXPECT_EQ(h.FieldByName("CODEPOS").AsInteger(), 5);
  h.Post();
  EXPECT_EQ(h.RecordCount(), 1);
}

TEST_F(InitRecordTest, FailedFillLeavesNoHalfRecord) {
  // Without the database columns the fill fails on the first missing field.
  model_.memKVTHeader.Open();
  // Open without OpenWithColumns leaves the table without the expected fields.
  EXPECT_FALSE(model_.InitMemKVTHeaderRecord(model_.memKVTHeader, "HXA", 1, "QZ"));
  // The partly filled insert is cancelled, so the table is back in browse state with no rows.
  EXPECT_EQ(model_.memKVTHeader.State(), db::DatasetState::kBrowse);
  EXPECT_EQ(model_.memKVTHeader.RecordCount(), 0);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("|Data.InitMemKVTHeaderRecord"), std::string::npos);
}

// The ProdInfo keyword is the upper-cased centre and series, then the two-digit category, then the
// two-digit number, with a negative value written as 00. So number -1 and category 2 give
// "HXAQZ0200", and number 4 and category -6 give "HXAQZ0004". CATEGORY and PNO themselves stay 0.
TEST_F(InitRecordTest, ProdInfoKeywordTakesNegativeNumbersAsZero) {
  OpenWithColumns(model_.memKVTProdInfo, TableKind::kKVTProdInfo);
  db::MemTable& p = model_.memKVTProdInfo;
  struct Case {
    int number;
    int category;
    const char* keyword;
  } cases[] = {{7, 3, "HXAQZ0307"}, {-1, 2, "HXAQZ0200"}, {4, -6, "HXAQZ0004"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(model_.InitMemKVTProdInfoRecord(p, "hxa", c.number, c.category, "qz"));
    EXPECT_EQ(Str(p, "PNONAME"), c.keyword);
    EXPECT_EQ(p.FieldByName("CATEGORY").AsInteger(), 0);
    EXPECT_EQ(p.FieldByName("PNO").AsInteger(), 0);
    EXPECT_EQ(Str(p, "ID").size(), static_cast<std::size_t>(kRecordIDLength));
  }
}

// Category 0 and category 7 are both refused as missing, and number 0 is refused as a missing item
// number. The arguments are number before category. Each refusal reports its own text and appends
// no row.
TEST_F(InitRecordTest, ItemRefusesMissingCategoryOrNumber) {
  OpenWithColumns(model_.memKVTPart, TableKind::kKVTPart);
  struct Case {
    int category;
    int number;
    const char* text;
  } cases[] = {
      {0, 1, "Category missing!"}, {7, 1, "Category missing!"}, {1, 0, "Item number missing!"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(model_.InitMemKVTItemRecord(model_.memKVTPart, "HXA", c.number, c.category, "QZ"));
    EXPECT_EQ(Reports(),
              std::vector<std::string>{std::string(c.text) + "|Data.InitMemKVTItemRecord"});
    EXPECT_EQ(model_.memKVTPart.RecordCount(), 0);
  }
}

// A new price row takes CURRENCY from the ProdInfo row whose CATEGORY and PNO match the category
// and number. A currency already typed into the record is kept. With number 5 and category 3, the
// expected values are _CombCatNo 35, _Category 3 and PARTTYPE 5.
TEST_F(InitRecordTest, PriceCurrencyFromProdInfoUnlessSet) {
  OpenWithColumns(model_.memKVTProdInfo, TableKind::kKVTProdInfo);
  db::MemTable& info = model_.memKVTProdInfo;
  info.Append();
  info.FieldByName("CATEGORY").SetAsInteger(3);
  info.FieldByName("PNO").SetAsInteger(5);
  info.FieldByName("CURRENCY").SetAsString("EUR");
  info.Post();
  OpenWithColumns(model_.memKVTPrice, TableKind::kKVTPrice);
  db::MemTable& price = model_.memKVTPrice;
  ASSERT_TRUE(model_.InitMemKVTItemRecord(price, "HXA", 5, 3, "QZ"));
  EXPECT_EQ(Str(price, "CURRENCY"), "EUR");
  EXPECT_EQ(price.FieldByName("_CombCatNo").AsInteger(), 35);
  EXPECT_EQ(price.FieldByName("_Category").AsInteger(), 3);
  EXPECT_EQ(price.FieldByName("PARTTYPE").AsInteger(), 5);

  // A caller-set currency on a pending insert must survive the init.
  price.Append();
  price.FieldByName("CURRENCY").SetAsString("USD");
  ASSERT_TRUE(model_.InitMemKVTItemRecord(price, "HXA", 5, 3, "QZ"));
  EXPECT_EQ(Str(price, "CURRENCY"), "USD");
  price.Post();

  // No ProdInfo row has PNO 6, so the currency stays empty.
  ASSERT_TRUE(model_.InitMemKVTItemRecord(price, "HXA", 6, 3, "QZ"));
  EXPECT_EQ(Str(price, "CURRENCY"), "");
}

// Each item table has its own keyword field. Without an English text the init clears the keyword
// to null, even when it held "OLD". With _Item_UK set, the keyword is the upper-cased centre and
// series plus "00" and the two-digit number, so number 2 gives "HXAQZ0002" whatever the category.
TEST_F(InitRecordTest, ItemKeywordFollowsEnglishText) {
  struct Case {
    TableKind kind;
    db::MemTable* memory;
    int category;
    const char* keywordField;
  } cases[] = {
      {TableKind::kKVTPart, &model_.memKVTPart, 1, "SPECIAL"},
      {TableKind::kKVTDoc, &model_.memKVTDocument, 2, "DESCR"},
      {TableKind::kKVTPrice, &model_.memKVTPrice, 3, "DESCRIPTION"},
      {TableKind::kKVTComment, &model_.memKVTComment, 4, "NAME"},
      {TableKind::kKVTNote, &model_.memKVTNote, 5, "NAME"},
      {TableKind::kKVTInfo, &model_.memKVTInfo, 6, "NAME"},
  };
  for (const Case& c : cases) {
    // Each case is labelled with its keyword field and category so a failure names its table.
    SCOPED_TRACE(c.keywordField + std::to_string(c.category));
    db::MemTable& t = *c.memory;
    OpenWithColumns(t, c.kind);
    // Without any text the keyword is cleared.
    t.Append();
    t.FieldByName(c.keywordField).SetAsString("OLD");
    ASSERT_TRUE(model_.InitMemKVTItemRecord(t, "HXA", 2, c.category, "QZ"));
    EXPECT_TRUE(t.FieldByName(c.keywordField).IsNull());
    // The first row in an empty table gets sort order "1".
    EXPECT_EQ(Str(t, "SORTORDER"), "1");
    t.Post();
    // With an English text the keyword is built from the row number.
    t.Append();
    t.FieldByName("_Item_UK").SetAsString("Seal");
    ASSERT_TRUE(model_.InitMemKVTItemRecord(t, "hxa", 2, c.category, "qz"));
    EXPECT_EQ(Str(t, c.keywordField), "HXAQZ0002");
    t.Post();
    // Both pending inserts were posted by the test, so each table ends with two rows.
    EXPECT_EQ(t.RecordCount(), 2);
  }
}

// The selection lists the series "QZ;QY", and the main table holds a row only for QZ. QZ gets its
// texts, selection table and validity from that row. QY gets "Series not found", is marked invalid
// and not in main, and has _SelPoses 0.
TEST_F(InitRecordTest, SeriesRowsKnownAndUnknown) {
  OpenWithColumns(model_.memKVTMain, TableKind::kKVTMain);
  db::MemTable& main = model_.memKVTMain;
  main.Append();
  main.FieldByName("PROCENTR").SetAsString("HXA");
  main.FieldByName("PUMPSERIE").SetAsString("qz");
  main.FieldByName("PUMPTEXT").SetAsString("HXAQZ");
  main.FieldByName("_PumpText_UK").SetAsString("Quiet pumps");
  main.FieldByName("DBSEL").SetAsString("KVTSel_HXA_QZ");
  main.FieldByName("SELECTION1").SetAsInteger(4);
  main.FieldByName("SELECTION2").SetAsInteger(3);
  main.Post();
  model_.SetSelection({"HXA", "AC", "QZ;QY", true});
  db::MemTable& s = model_.memKVTSeries;
  s.Open();
  // The main row stores "qz" in lower case and is still matched, while the series row stores "QZ".
  ASSERT_TRUE(model_.InitMemKVTSeriesRecord(s, "ID-1", false, false, "qz", "hxa"));
  EXPECT_EQ(s.RecordCount(), 1);
  EXPECT_EQ(Str(s, "ID"), "ID-1");
  EXPECT_EQ(Str(s, "PumpCenter"), "HXA");
  EXPECT_EQ(Str(s, "PumpSerie"), "QZ");
  // This order value is fixed by the init and is checked as given.
  EXPECT_EQ(s.FieldByName("_Order").AsInteger(), 8100090);
  EXPECT_TRUE(s.FieldByName("ProdInMain").AsBoolean());
  EXPECT_TRUE(s.FieldByName("ValidProd").AsBoolean());
  EXPECT_FALSE(s.FieldByName("DepCodeLoaded").AsBoolean());
  EXPECT_EQ(Str(s, "PumpText"), "Quiet pumps");
  EXPECT_EQ(Str(s, "_SelTable"), "KVTSel_HXA_QZ");
  // Expected with SELECTION1 set to 4 and SELECTION2 set to 3 in the main row.
  EXPECT_EQ(s.FieldByName("_SelPoses").AsInteger(), 7);

  // The same ID refreshes the row instead of adding one.
  ASSERT_TRUE(model_.InitMemKVTSeriesRecord(s, "ID-1", false, false, "qz", "hxa"));
  EXPECT_EQ(s.RecordCount(), 1);

  // An empty ID makes the init generate one, which is checked below against kRecordIDLength.
  ASSERT_TRUE(model_.InitMemKVTSeriesRecord(s, "", true, false, "qy", "hxa"));
  EXPECT_EQ(s.RecordCount(), 2);
  // Adding the QY row must not move the cursor off the row it was on.
  EXPECT_EQ(Str(s, "ID"), "ID-1");  // position kept
  ASSERT_TRUE(s.Locate("PumpSerie", db::Value("QY")));
  EXPECT_EQ(Str(s, "PumpText"), "Series not found");
  EXPECT_FALSE(s.FieldByName("ValidProd").AsBoolean());
  EXPECT_FALSE(s.FieldByName("ProdInMain").AsBoolean());
  EXPECT_EQ(s.FieldByName("_SelPoses").AsInteger(), 0);
  EXPECT_EQ(Str(s, "ID").size(), static_cast<std::size_t>(kRecordIDLength));
  // An unknown series is shown in the row text rather than reported.
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace model

namespace model {
namespace {

// Opens the header, selection and main tables, and adds one main row for centre HXB and series QZ.
// It also gives state_ two header rows, for positions 3 and 4 of group 1. The tests below expect
// position 3 to hand out multiple-flag codes and position 4 to get an empty code.
class SelectionRecordTest : public InitRecordTest {
 protected:
  void SetUp() override {
    InitRecordTest::SetUp();
    OpenWithColumns(model_.memKVTHeader, TableKind::kKVTHeader);
    OpenWithColumns(model_.memKVTSelection, TableKind::kKVTSelection);
    OpenWithColumns(model_.memKVTMain, TableKind::kKVTMain);
    model_.memKVTMain.Append();
    model_.memKVTMain.FieldByName("PROCENTR").SetAsString("HXB");
    model_.memKVTMain.FieldByName("PUMPSERIE").SetAsString("QZ");
    model_.memKVTMain.FieldByName("_PumpText_UK").SetAsString("Quiet pumps");
    model_.memKVTMain.Post();
    headers_.rows = {{3, 1, "M"}, {4, 1, "S"}};
    // state_ keeps a pointer to headers_. Because headers_ is declared first, it is destroyed
    // after state_.
    state_.SetHeaderSource(&headers_);
  }

  // The return value is ignored: these tests see refusals only as thrown KvtError.
  void Init(int group, int position, const std::string& centre = "HXB") {
    model_.InitMemKVTSelectionRecord(model_.memKVTSelection, centre, group, position, "QZ", state_);
  }

  codes::HeaderRows headers_;
  codes::SeriesCodeState state_;
};

// Positions 1 and 2 take the first and second letters of the series as their code. SELTEXT is the
// series, the two-digit position and group, and the code, giving "QZ0101Q". The English text is
// the centre for position 1 and the main row's text for position 2. When no main row matches, the
// centre code is used instead.
TEST_F(SelectionRecordTest, FirstPositionsTakeTheSeriesLetters) {
  db::MemTable& s = model_.memKVTSelection;
  Init(1, 1);
  EXPECT_EQ(Str(s, "CODE"), "Q");
  EXPECT_EQ(Str(s, "SELTEXT"), "QZ0101Q");
  EXPECT_EQ(Str(s, "_SelText_UK"), "HXB");
  EXPECT_TRUE(s.FieldByName("_MulVal1").IsNull());
  Init(1, 2);
  EXPECT_EQ(Str(s, "CODE"), "Z");
  EXPECT_EQ(Str(s, "_SelText_UK"), "Quiet pumps");
  Init(1, 2, "HXC");  // no such series row: the centre code stands in
  EXPECT_EQ(Str(s, "_SelText_UK"), "HXC");
  // Each call appends a row and posts it.
  EXPECT_EQ(s.RecordCount(), 3);
  EXPECT_EQ(s.State(), db::DatasetState::kBrowse);
}

// Known centres map to fixed names, and the accessory flag changes only HXB's name. Lower-case
// input is accepted. HXD maps to itself and an unknown centre gives an empty name.
TEST_F(SelectionRecordTest, CentreNames) {
  struct Case {
    const char* centre;
    bool isAcc;
    const char* name;
  } cases[] = {{"HXA", false, "ORV PUMP CENTER GmbH"},
               {"HXA", true, "ORV PUMP CENTER GmbH"},
               {"hxb", true, "HXB-ACCESSORIES"},
               {"HXD", false, "HXD"},
               {"XYZ", false, ""}};
  for (const Case& c : cases) EXPECT_EQ(CentreDisplayName(c.centre, c.isAcc), c.name) << c.centre;
}

// Each init at position 3 takes the next flag not yet used, in the order 1, 2, 4, 8, G. The chosen
// flag's _MulVal field is left null and every other flag's field is false.
TEST_F(SelectionRecordTest, MultiplePositionTakesNextFreeFlag) {
  db::MemTable& s = model_.memKVTSelection;
  const char* expected[] = {"1", "2", "4", "8", "G"};
  for (const char* flag : expected) {
    Init(1, 3);
    EXPECT_EQ(Str(s, "CODE"), flag);
    for (char f : std::string_view("1248G")) {
      const db::Field& mul = s.FieldByName(std::string("_MulVal") + f);
      if (f == flag[0]) {
        EXPECT_TRUE(mul.IsNull()) << f;
      } else {
        EXPECT_FALSE(mul.IsNull()) << f;
        EXPECT_FALSE(mul.AsBoolean()) << f;
      }
    }
  }
  // Every flag used: there is no sign left.
  EXPECT_THROW(Init(1, 3), services::KvtError);
  EXPECT_EQ(s.RecordCount(), 5);
  // Position 4 is not a multiple position, so its code is empty and no flag is set.
  Init(1, 4);
  EXPECT_EQ(Str(s, "CODE"), "");
  EXPECT_TRUE(s.FieldByName("_MulVal1").IsNull());
}

// Each bad group or position is refused with its own error number. A closed header table is
// refused too. No refusal adds a row or a report.
TEST_F(SelectionRecordTest, RefusalsAreThrown) {
  struct Case {
    int group;
    int position;
    const char* number;
  } cases[] = {{1, 0, "2024"}, {0, 3, "2025"}, {1, 17, "2002"}};
  for (const Case& c : cases) {
    try {
      Init(c.group, c.position);
      // Reached only if Init did not throw.
      ADD_FAILURE() << "accepted " << c.position;
    } catch (const services::KvtError& e) {
      EXPECT_EQ(e.Number(), c.number);
    }
  }
  model_.memKVTHeader.Close();
  EXPECT_THROW(Init(1, 1), services::KvtError);
  EXPECT_EQ(model_.memKVTSelection.RecordCount(), 0);
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace model

namespace model {
namespace {

// InitMemKVTItemRecordInfo appends one preview row per item row, so each check reads the last row.
// _ItemNo is PARTTYPE as text, and _CombCatNo is category times 100 plus PARTTYPE: category 3
// gives 312. _XX copies the English text. Name, description and class are filled only for parts,
// and the name also for documents, so the note's NAME stays empty. Currency and price are filled
// only for prices.
TEST_F(InitRecordTest, PreviewRowsByKind) {
  struct Case {
    TableKind kind;
    db::MemTable* item;
    int category;
    std::vector<std::pair<const char*, const char*>> values;  // item field, value
    const char* name;
    const char* descr;
    const char* cls;
    const char* currency;
    const char* price;  // null: Null
  } cases[] = {
      {TableKind::kKVTPart,
       &model_.memKVTPart,
       1,
       {{"NAME", "Seal"}, {"DESCRIPTION", "Shaft seal"}, {"CLASS", "A"}},
       "Seal",
       "Shaft seal",
       "A",
       "",
       nullptr},
      {TableKind::kKVTDoc,
       &model_.memKVTDocument,
       2,
       {{"NAME", "Manual"}},
       "Manual",
       "",
       "",
       "",
       nullptr},
      {TableKind::kKVTPrice,
       &model_.memKVTPrice,
       3,
       {{"CURRENCY", "EUR"}, {"AMOUNT", "12.50"}},
       "",
       "",
       "",
       "EUR",
       "12.50"},
      {TableKind::kKVTNote,
       &model_.memKVTNote,
       5,
       {{"NAME", "HXAQZ0001"}},
       "",
       "",
       "",
       "",
       nullptr},
  };
  db::MemTable& target = model_.memKVTItemPreview;
  // Open is enough here; the preview table does not use OpenWithColumns.
  target.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    OpenWithColumns(*c.item, c.kind);
    c.item->Append();
    c.item->FieldByName("_Category").SetAsInteger(c.category);
    c.item->FieldByName("PARTTYPE").SetAsInteger(12);
    c.item->FieldByName("_X900").SetAsBoolean(true);
    c.item->FieldByName("CODES").SetAsString("1-2");
    c.item->FieldByName("SORTORDER").SetAsString("000100001");
    c.item->FieldByName("_Item_UK").SetAsString("English text");
    for (const auto& [field, value] : c.values) c.item->FieldByName(field).SetAsString(value);
    c.item->Post();
    ASSERT_TRUE(model_.InitMemKVTItemRecordInfo(c.category, *c.item, target));
    target.Last();
    EXPECT_EQ(Str(target, "_ItemNo"), "12");
    EXPECT_EQ(target.FieldByName("_CombCatNo").AsInteger(), c.category * 100 + 12);
    EXPECT_TRUE(target.FieldByName("_X900").AsBoolean());
    EXPECT_EQ(Str(target, "_Code"), "1-2");
    EXPECT_TRUE(target.FieldByName("_ProdCode").IsNull());
    EXPECT_EQ(Str(target, "_XX"), "English text");
    EXPECT_EQ(Str(target, "_Name"), c.name);
    EXPECT_EQ(Str(target, "_Descr"), c.descr);
    EXPECT_EQ(Str(target, "_Class"), c.cls);
    EXPECT_EQ(Str(target, "_Currency"), c.currency);
    if (c.price == nullptr) {
      EXPECT_TRUE(target.FieldByName("_Price").IsNull());
    } else {
      EXPECT_EQ(Str(target, "_Price"), c.price);
    }
  }
  // One preview row was appended for each of the four cases.
  EXPECT_EQ(target.RecordCount(), 4);
  model_.memKVTItemOverview.Close();
  // A closed overview table makes the part preview fail with an initialisation report.
  EXPECT_FALSE(model_.InitMemKVTItemRecordInfoPart(model_.memKVTPart, model_.memKVTItemOverview));
  EXPECT_EQ(Reports().back(), "Initialization error!|Data.InitMemKVTItemRecordInfoPart");
}

// After a position-2 header is added, the check adds the missing position-1 row and writes to the
// host log. A filter that hides every row must not cause duplicates: hidden rows still count, and
// the filter is still on afterwards.
TEST_F(InitRecordTest, RequiredHeaderNodesAreAdded) {
  OpenWithColumns(model_.memKVTHeader, TableKind::kKVTHeader);
  ASSERT_TRUE(model_.InitMemKVTHeaderRecord(model_.memKVTHeader, "HXA", 2, "QZ"));
  // The log size is taken now so that only entries added by the check are counted.
  host_.rebuildMarks.clear();
  const int marksBefore = static_cast<int>(host_.log.size());
  ASSERT_TRUE(model_.ChkRequiredNodesMemKVTHeader());
  EXPECT_EQ(model_.memKVTHeader.RecordCount(), 2);
  EXPECT_TRUE(model_.memKVTHeader.Locate("CODEPOS", db::Value(1)));
  EXPECT_GT(static_cast<int>(host_.log.size()), marksBefore);
  // Rows hidden by a filter count as present.
  model_.memKVTHeader.OnFilterRecord = [](db::Dataset&, bool& accept) { accept = false; };
  model_.memKVTHeader.SetFiltered(true);
  ASSERT_TRUE(model_.ChkRequiredNodesMemKVTHeader());
  EXPECT_TRUE(model_.memKVTHeader.Filtered());
  model_.memKVTHeader.SetFiltered(false);
  EXPECT_EQ(model_.memKVTHeader.RecordCount(), 2);
}

// The existing position-1 selection has its English text refreshed to the centre, and the missing
// position-2 row is added with code "Z" and the main row's text. Neither change fires AfterPost,
// and the handler is back in place afterwards. The filter that hides all rows is also still set.
TEST_F(InitRecordTest, RequiredSelectionNodesAreAddedOrRefreshed) {
  OpenWithColumns(model_.memKVTHeader, TableKind::kKVTHeader);
  OpenWithColumns(model_.memKVTSelection, TableKind::kKVTSelection);
  OpenWithColumns(model_.memKVTMain, TableKind::kKVTMain);
  db::MemTable& main = model_.memKVTMain;
  main.Append();
  main.FieldByName("PROCENTR").SetAsString("HXA");
  main.FieldByName("PUMPSERIE").SetAsString("QZ");
  main.FieldByName("_PumpText_UK").SetAsString("Quiet pumps");
  main.Post();
  codes::SeriesCodeState state;
  db::MemTable& sel = model_.memKVTSelection;
  // An existing first selection with stale texts and a filter that hides everything.
  sel.Append();
  sel.FieldByName("CODEPOS").SetAsInteger(1);
  sel.FieldByName("_SelText_UK").SetAsString("old");
  sel.Post();
  int posts = 0;
  sel.AfterPost = [&](db::Dataset&) { ++posts; };
  sel.OnFilterRecord = [](db::Dataset&, bool& accept) { accept = false; };
  sel.SetFiltered(true);

  ASSERT_TRUE(model_.ChkRequiredNodesMemKVTSelection(state));
  EXPECT_EQ(posts, 0);
  EXPECT_TRUE(sel.Filtered());
  // The filter still hides everything, so no rows are visible until it is switched off.
  EXPECT_EQ(sel.RecordCount(), 0);
  sel.SetFiltered(false);
  ASSERT_EQ(sel.RecordCount(), 2);
  ASSERT_TRUE(sel.Locate("CODEPOS", db::Value(1)));
  EXPECT_EQ(Str(sel, "_SelText_UK"), "HXA");
  ASSERT_TRUE(sel.Locate("CODEPOS", db::Value(2)));
  EXPECT_EQ(Str(sel, "CODE"), "Z");
  EXPECT_EQ(Str(sel, "_SelText_UK"), "Quiet pumps");
  EXPECT_TRUE(static_cast<bool>(sel.AfterPost));
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace model
