/*
 * Tests ItemFilters, which judges item rows and code strings against the product selection, using
 * a one-table in-memory fixture. Each test sets fields of the shared ProductSelectionState, and
 * sometimes the SeriesCodeState or the host's active page. It then loads rows through Only or
 * Append and checks either a returned bool or the accept flag a filter writes. The fixture's state
 * objects, filters and table live for the whole test, so state set by an earlier case carries into
 * later ones unless a case overwrites it. Messages shown through dialogs_ are read and cleared by
 * Reports.
 */
#include "model/item_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../services/services_fixture.h"
#include "platform/db/memtable.h"
#include "services/kvt_error.h"

namespace model {
namespace {

// One item row with the columns the filters read.
struct Item {
  // Written to CODES; the cases use semicolon-separated fields, so the field at index 2 is
  // compared with the third character of the code.
  std::string codes;
  // Written to _X900; the table-filter cases expect a 900 row to be rejected in the plain view and
  // a plain row to be rejected in the 900 view.
  bool x900 = false;
  // Written to SPECIAL; in the MatchCodesFrom and MatchItemCodes cases a non-empty value rejects
  // the row unless state_.showSpecial is set.
  std::string special;
  std::string pumpCodes;
  std::string accCodes;
};

// Fixture that owns the table, the filter object and the two state objects it reads; UseTable must
// run before any row is appended.
class ItemFiltersTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Rt().msgDetails = false;
    // The table name picks the rule qfOnFilterRecordTblItem applies, so the default is the part
    // table.
    UseTable("memKVTPart");
  }

  // A fresh item table of that name, as the page filters recognise it.
  void UseTable(const std::string& name) {
    // The table is closed before renaming. Only the first call defines the fields; later calls see
    // FieldCount above zero and keep the same six columns.
    table_.Close();
    table_.SetName(name);
    if (table_.FieldCount() == 0) {
      for (const char* text : {"CODES", "PUMPCODES", "ACCECODES", "SPECIAL"})
        table_.AddRunTimeField({text, db::FieldType::kString, 255});
      table_.AddRunTimeField({"_X900", db::FieldType::kBoolean});
      table_.AddRunTimeField({"PARTTYPE", db::FieldType::kInteger});
    }
    table_.Open();
  }

  void Append(const Item& item) {
    table_.Append();
    table_.FieldByName("CODES").SetValue(item.codes);
    table_.FieldByName("_X900").SetValue(item.x900);
    table_.FieldByName("SPECIAL").SetValue(item.special);
    table_.FieldByName("PUMPCODES").SetValue(item.pumpCodes);
    table_.FieldByName("ACCECODES").SetValue(item.accCodes);
    // Every row gets part type 1; no Item field varies it.
    table_.FieldByName("PARTTYPE").SetValue(1);
    table_.Post();
  }

  // The table holding just this row, positioned on it.
  db::Dataset& Only(const Item& item) {
    // Emptying first means the filter sees exactly one row, and First makes it the current record.
    table_.EmptyTable();
    Append(item);
    table_.First();
    return table_;
  }

  // Formats each shown message as text|unit.operation, then clears the list, so a later call
  // returns only newer messages.
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const auto& m : dialogs_.Messages())
      out.push_back(m.text + "|" + m.unitName + "." + m.operationName);
    dialogs_.Clear();
    return out;
  }

  codes::SeriesCodeState codes_;
  ProductSelectionState state_;
  // Declared after codes_ and state_ so those exist first; the tests change both objects after
  // this point and expect filters_ to see the changes.
  ItemFilters filters_{codes_, state_};
  db::MemTable table_;
};

// Worked cases: "AB4" passes ";;34" because the third field lists 4. "AB?" fails ";;3" but passes
// ";;", since an empty field accepts an unchosen position. "AB4" passes ";;4;5" because the fourth
// field lies past the code's end. Letter case is ignored ("ab4" against "A;B;4").
TEST_F(ItemFiltersTest, MatchCodeStringTestsEverySignOfTheCode) {
  struct Case {
    const char* code;
    const char* filter;
    bool expected;
  } cases[] = {
      {"AB3", "", true},      {"AB3", ";;3", true},    {"AB4", ";;34", true},
      {"AB4", ";;3", false},  {"XB3", "A;B;3", false}, {"AB?", ";;3", false},
      {"AB?", ";;", true},    {"AB4", ";;x:3", true},  {"AB4", ";;3;5", false},
      {"AB4", ";;4;5", true}, {"ab4", "A;B;4", true},  {"AB4", ";;2:4", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filters_.MatchCodeString(c.code, c.filter), c.expected)
        << c.code << " against " << c.filter;
}

// With group matching on and position groups set, a "g:" prefix must equal the preset group of
// that position. Group 0, a covering "1..2" range or a preset of -1 accept. Preset 104 and a wrong
// character reject. With either flag off, the prefix is ignored.
TEST_F(ItemFiltersTest, GroupMatchingComparesThePresetGroupAtMultipleGroupPositions) {
  const int groups[] = {1, 2};
  struct Case {
    bool groupMatching;
    bool multiGroup;
    int preset;
    const char* filter;
    bool expected;
  } cases[] = {
      {true, true, -1, ";;2:3", true},   {true, true, 2, ";;2:3", true},
      {true, true, 1, ";;2:3", false},   {true, true, 1, ";;0:3", true},
      {true, true, 1, ";;1..2:3", true}, {true, true, 104, ";;2:3", false},
      {true, true, 1, ";;2:4", false},   {false, true, 1, ";;2:3", true},
      {true, false, 1, ";;2:3", true},
  };
  for (const Case& c : cases) {
    // A fresh code state per case keeps the groups set by an earlier multiGroup case out of the
    // cases that expect no position groups.
    codes::SeriesCodeState fresh;
    codes_ = fresh;
    if (c.multiGroup) codes_.SetPosGroups(3, groups);
    state_.groupMatching = c.groupMatching;
    // Index 2 is the preset for the third position, where the group prefix of every filter here
    // sits.
    state_.presetGroups[2] = c.preset;
    EXPECT_EQ(filters_.MatchCodeString("AB3", c.filter), c.expected)
        << c.filter << " preset " << c.preset << " matching " << c.groupMatching << " multi "
        << c.multiGroup;
  }
}

// Calls start at position 3 against "AB34?6…". ";;3;5" passes with end 4 but fails with end 5, or
// with end 4 once lookAhead is set. So end bounds the checked fields and look-ahead extends them.
TEST_F(ItemFiltersTest, MatchCodesFromChecksTheRangeBeforeTheStartPosition) {
  state_.selectedCode = "AB34?6??????????";
  struct Case {
    const char* filter;
    int end;
    bool lookAhead;
    const char* special;
    bool expected;
  } cases[] = {
      {";;3;4", 5, false, "", true}, {";;3;5", 5, false, "", false},
      {";;3;5", 4, false, "", true}, {";;3;5", 4, true, "", false},
      {";;;;7", 6, false, "", true}, {";;;;;7", 6, false, "", true},
      {";;;;;7", 6, true, "", true}, {";;x:3;5", 5, false, "", false},
      {";;3", 5, false, "S", false},
  };
  state_.lastPosToCheck = 4;
  for (const Case& c : cases) {
    state_.lookAhead = c.lookAhead;
    // The row's CODES holds the same filter passed as the argument, so the row and the text agree.
    db::Dataset& row = Only({c.filter, false, c.special});
    EXPECT_EQ(filters_.MatchCodesFrom(row, 3, c.filter, c.end), c.expected)
        << c.filter << " end " << c.end << " look-ahead " << c.lookAhead;
  }
  // With showSpecial set, the row with SPECIAL "S" that failed in the loop passes.
  state_.showSpecial = true;
  EXPECT_TRUE(filters_.MatchCodesFrom(Only({";;3", false, "S"}), 3, ";;3", 5));
}

// Against "AB3?", ";;;5" restricts the unchosen fourth position. It fails when strict and passes
// when not. With lastPosToCheck 3 the same field is never reached, so ";;3;5" passes.
TEST_F(ItemFiltersTest, MatchItemCodesTreatsUnchosenPositionsByTheStrictFlag) {
  state_.selectedCode = "AB3?";
  struct Case {
    Item item;
    int lastPos;
    bool strict;
    bool expected;
  } cases[] = {
      {{""}, 16, true, true},      {{";;3"}, 16, true, true},
      {{";;4"}, 16, false, false}, {{";;;5"}, 16, true, false},
      {{";;;5"}, 16, false, true}, {{";;3;;7"}, 16, true, true},
      {{";;3;5"}, 3, true, true},  {{";;3", false, "S"}, 16, true, false},
      {{";;y:4"}, 16, true, true},
  };
  for (const Case& c : cases) {
    state_.lastPosToCheck = c.lastPos;
    EXPECT_EQ(filters_.MatchItemCodes(Only(c.item), c.strict), c.expected)
        << c.item.codes << " strict " << c.strict << " last " << c.lastPos;
  }
}

// Against the four-character "AB3?", ";;3" passes with last position 4 but fails with 5. An empty
// field passes, while ";;;5" on the unchosen fourth position fails. Unlike MatchItemCodes, a
// SPECIAL row passes here.
TEST_F(ItemFiltersTest, MatchItemCodesStrictNeedsTheWholeRangeChosen) {
  state_.selectedCode = "AB3?";
  struct Case {
    Item item;
    int lastPos;
    bool expected;
  } cases[] = {
      {{""}, 16, true},     {{";;3"}, 4, true}, {{";;3"}, 5, false},
      {{";;;5"}, 4, false}, {{";;;"}, 4, true}, {{";;3", false, "S"}, 4, true},
      {{";;4"}, 4, false},
  };
  for (const Case& c : cases) {
    state_.lastPosToCheck = c.lastPos;
    EXPECT_EQ(filters_.MatchItemCodesStrict(Only(c.item)), c.expected)
        << c.item.codes << " last " << c.lastPos;
  }
}

// Against "AB34", ";;3;9" passes although 9 differs from 4, because the fourth field is the last
// restricted one. ";;5;9" fails on position 3, and ";;;" with no restricted field fails. The 900
// row with SPECIAL set is rejected.
TEST_F(ItemFiltersTest, MatchItemCodesFromEndLeavesTheLastRestrictedFieldOpen) {
  struct Case {
    const char* selected;
    Item item;
    bool expected;
  } cases[] = {
      {"AB34", {""}, true},
      {"AB34", {";;3;9"}, true},
      {"AB34", {";;5;9"}, false},
      {"AB34", {";;;9"}, true},
      {"AB34", {";;;"}, false},
      {"AB3?", {";;3;;9"}, true},
      {"AB3?", {";;3;7;9"}, false},
      {"AB", {";;3;9"}, false},
      {"AB34", {";;3;9" + std::string(12, ';') + "x:1"}, false},
      {"AB34", {";;3;9", true, "S"}, false},
  };
  for (const Case& c : cases) {
    state_.selectedCode = c.selected;
    EXPECT_EQ(filters_.MatchItemCodesFromEnd(Only(c.item)), c.expected)
        << c.selected << " against " << c.item.codes;
  }
}

// On page 3 with a pump dependency, the row's pump field ";;6" must agree with the preview's
// ";;5". MatchItemCodes and MatchItemCodesStrict reject it only when the dependency flag is set.
// MatchItemCodesFromEnd accepts it either way.
TEST_F(ItemFiltersTest, DependencyFlagMakesTheCodeMatchersTestTheActivePage) {
  state_.selectedCode = "AB3?????????????";
  state_.IsPumpDependent = true;
  state_.previewPumpCodes = ";;5";
  host_.activePage = 3;
  const Item otherPump{";;3", false, "", ";;6"};
  for (bool dependency : {false, true}) {
    state_.dependency = dependency;
    EXPECT_EQ(filters_.MatchItemCodes(Only(otherPump), false), !dependency);
    EXPECT_EQ(filters_.MatchItemCodesStrict(Only(otherPump)), !dependency);
    EXPECT_TRUE(filters_.MatchItemCodesFromEnd(Only(otherPump))) << "no dependency rule there";
    EXPECT_TRUE(filters_.MatchItemCodes(Only({";;3", false, "", ";;5"}), false));
  }
}

// The first argument is the row's pump codes, checked against the page pump code. The second is
// its accessory codes, checked against each entry of pageAccCodes once the accessory dependency is
// on.
TEST_F(ItemFiltersTest, MatchClassLookAheadTestsThePagesPumpAndAccessoryCodes) {
  EXPECT_TRUE(filters_.MatchClassLookAhead(";;9", ";;9"));  // dependency off
  state_.dependency = true;
  state_.pagePumpDependency = true;
  EXPECT_FALSE(filters_.MatchClassLookAhead("", ""));  // no pump code
  state_.pagePumpCode = "AB3";
  EXPECT_TRUE(filters_.MatchClassLookAhead(";;3", ""));
  EXPECT_FALSE(filters_.MatchClassLookAhead(";;4", ""));
  state_.pageAccDependency = true;
  EXPECT_FALSE(filters_.MatchClassLookAhead(";;3", ""));  // empty accessory list
  state_.pageAccCodes = {"cd-5", "cd-4"};
  EXPECT_TRUE(filters_.MatchClassLookAhead(";;3", ";;4"));
  EXPECT_FALSE(filters_.MatchClassLookAhead(";;3", ";;6"));

  // Group matching is off during the test and back on afterwards.
  const int groups[] = {1, 2};
  codes_.SetPosGroups(3, groups);
  state_.groupMatching = true;
  state_.presetGroups[2] = 1;
  // Preset 1 against "2:3" fails in the group-matching test, so this pass shows group matching is
  // off during the call; the next line checks that it is restored.
  EXPECT_TRUE(filters_.MatchClassLookAhead(";;2:3", ";;4"));
  EXPECT_TRUE(state_.groupMatching);
}

// Expectations: "1.10" is rejected while "1.40" and "10.0" are accepted, which fits a text
// comparison of the parts. "2" without a second part, "1.x" and the empty string are rejected.
TEST_F(ItemFiltersTest, IsVersion14OrLaterComparesThePartsAsTexts) {
  struct Case {
    const char* version;
    bool expected;
  } cases[] = {{"1.4", true},  {"1.10", false}, {"2.0", true},  {"0.9", false}, {"", false},
               {"1.40", true}, {"10.0", true},  {"1.x", false}, {"2", false},   {"1.3", false}};
  for (const Case& c : cases)
    EXPECT_EQ(ItemFilters::IsVersion14OrLater(c.version), c.expected) << c.version;
}

TEST_F(ItemFiltersTest, TblItemFilterChoosesTheRuleByTableAndView) {
  state_.selectedCode = "AB34????????????";
  state_.startPos = 5;
  struct Case {
    const char* table;
    bool view900;
    bool variant1;
    bool variant2;
    Item item;
    bool expected;
  } cases[] = {
      {"memKVTPart", false, false, false, {";;3;4;9"}, true},  // positions 3..4 only
      {"memKVTPart", false, false, false, {";;3;5"}, false},
      {"memKVTPart", false, false, false, {";;3", true}, false},  // a 900 row in the plain view
      {"memKVTPart", false, true, false, {";;3;4;9"}, false},     // strict: "?" at 5 restricted
      {"memKVTPart", true, false, false, {";;3;4;9", true}, true},
      {"memKVTPart", true, false, true, {";;3;4;9", true}, false},
      {"memKVTPart", true, false, false, {";;3;4;9"}, false},  // a plain row in the 900 view
      {"memKVTDocument", false, false, false, {";;3;4;9"}, false},
      {"memKVTDocument", false, false, false, {";;3;4"}, true},
      {"memKVTPrice", true, false, false, {";;3;4", true}, true},
      {"memKVTItemPreview", true, false, false, {";;3;4"}, false},
      {"memKVTItemOverview", false, false, false, {";;3;5"}, false},
  };
  for (const Case& c : cases) {
    UseTable(c.table);
    state_.view900 = c.view900;
    state_.partVariant1 = c.variant1;
    state_.partVariant2 = c.variant2;
    // accept starts opposite to the expectation, so a filter that leaves it untouched fails the
    // check.
    bool accept = !c.expected;
    filters_.qfOnFilterRecordTblItem(Only(c.item), accept);
    EXPECT_EQ(accept, c.expected) << c.table << " " << c.item.codes << " 900 view " << c.view900;
  }
  // None of the known table names raised a report.
  EXPECT_TRUE(Reports().empty());
}

// For a name outside the recognised tables, the filter rejects the row and reports the table with
// its unit and operation.
TEST_F(ItemFiltersTest, TblItemFilterReportsAnUnknownTableAndRejectsItsRows) {
  UseTable("memKVTHeader");
  bool accept = true;
  filters_.qfOnFilterRecordTblItem(Only({""}), accept);
  EXPECT_FALSE(accept);
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "Unexpected dataset: memKVTHeader|DataKVT.qfOnFilterRecordTblItem"});
}

// Of the five rows, the plain view on page 0 keeps four, dropping the 900 row. Page 3, which
// checks pump codes against ";5", keeps two, and page 4 keeps three. The 900 view keeps only the
// 900 row.
TEST_F(ItemFiltersTest, MemItemFiltersApplyTheDependencyOfTheActivePage) {
  state_.selectedCode = "AB3?????????????";
  state_.IsPumpDependent = true;
  state_.IsAccDependent = true;
  state_.previewPumpCodes = "P;Q;5";
  state_.previewAccCodes = "R;S;;7";
  state_.overviewCodes = ";;;;8";
  state_.overviewPumpCodes = ";;6";
  UseTable("memKVTDocument");
  Append({";;3", false, "", ";;5", ";;;7"});
  Append({";;3", false, "", ";;6", ""});
  Append({"", false, "", "", ";;;2"});
  Append({";;3;;9", false, "", ";;6", ""});
  Append({";;3", true, "", "", ""});
  struct Case {
    int page;
    bool view900;
    int visible;
  } cases[] = {{0, false, 4}, {3, false, 2}, {4, false, 3}, {0, true, 1}, {5, true, 1}};
  // Installed once; the changing counts show the filter reads the page and view each time it runs.
  table_.OnFilterRecord = filters_.MemItemFilter(2);
  for (const Case& c : cases) {
    host_.activePage = c.page;
    state_.view900 = c.view900;
    // Switching filtering off and on makes the table run the filter again with the new page and
    // view.
    table_.SetFiltered(false);
    table_.SetFiltered(true);
    EXPECT_EQ(table_.RecordCount(), c.visible) << "page " << c.page << " 900 view " << c.view900;
  }
}

TEST_F(ItemFiltersTest, MemPartFilterKeepsThePartRuleWithoutTheViewTestInThePlainView) {
  state_.selectedCode = "AB34????????????";
  state_.startPos = 5;
  bool accept = false;
  // accept starts false and ends true, so this filter sets accept as well as clearing it. Unlike
  // the part table's rule, it accepts a 900 row in the plain view.
  filters_.MemItemFilter(1)(Only({";;3;4", true}), accept);
  EXPECT_TRUE(accept);
  state_.view900 = true;
  filters_.MemItemFilter(1)(Only({";;3;4;9", false}), accept);
  EXPECT_FALSE(accept);
}

TEST_F(ItemFiltersTest, DependencyFiltersRefuseUnknownPagesAndBrokenFields) {
  state_.IsPumpDependent = true;
  bool accept = true;
  host_.activePage = 7;
  // Active pages 7 and -1 both throw instead of being treated as unfiltered.
  EXPECT_THROW(filters_.qfOnFilterRecordMemDependensies(Only({""}), accept), services::KvtError);
  host_.activePage = -1;
  EXPECT_THROW(filters_.qfOnFilterRecordMemDependensies(Only({""}), accept), services::KvtError);

  host_.activePage = 3;
  state_.previewPumpCodes = ";;5";
  try {
    filters_.qfOnFilterRecordMemDependensies(Only({"", false, "", ";;100:5"}), accept);
    ADD_FAILURE() << "an unparsable field passed";
  } catch (const services::KvtError& e) {
    // A pump field the code parser cannot read raises error number 2002 instead of rejecting the
    // row.
    EXPECT_EQ(e.Number(), "2002");
  }
  EXPECT_THROW(filters_.MemItemFilter(0), services::KvtError);
  EXPECT_THROW(filters_.MemItemFilter(7), services::KvtError);

  // Without a main window every page counts as the series page.
  Rt().host = nullptr;
  // Reset because the throwing calls above may have left accept cleared.
  accept = true;
  filters_.qfOnFilterRecordMemDependensies(Only({"", false, "", ";;9"}), accept);
  EXPECT_TRUE(accept);
}

// accept that starts false stays false. An empty record or page field passes. Differing group
// prefixes ("1:A" against "2:A") or a differing sixteenth field reject the row.
TEST_F(ItemFiltersTest, DependensiesFilterOnlyEverClearsAccept) {
  struct Case {
    bool acceptIn;
    const char* page;
    const char* record;
    bool expected;
  } cases[] = {
      {true, ";;5", ";;5", true},
      {true, ";;5", ";;6", false},
      {true, ";;5", "", true},
      {false, ";;5", ";;5", false},
      {true, "", ";;6", true},
      {true, "1:A", "2:A", false},
      {true, ";;;;;;;;;;;;;;;X", ";;;;;;;;;;;;;;;Y", false},
  };
  for (const Case& c : cases) {
    bool accept = c.acceptIn;
    filters_.memOnFilterRecordKVTDependensies(table_, accept, c.page, c.record);
    EXPECT_EQ(accept, c.expected) << c.page << " / " << c.record;
  }
}

// Against "AB3?5": a 900 row passes only with empty codes. ";;*" passes, but ";;;*" on the
// unchosen fourth position fails. ";;3;;;9" passes because its sixth field lies past the
// five-character code.
TEST_F(ItemFiltersTest, MakePricesFilterKeepsThePriceRowsOfTheProductCode) {
  state_.priceProductCode = "AB3?5";
  struct Case {
    Item item;
    bool expected;
  } cases[] = {
      {{"", true}, true}, {{""}, true},        {{";;3", true}, false}, {{";;3"}, true},
      {{";;4"}, false},   {{";;3;7"}, false},  {{";;3;;5"}, true},     {{";;*"}, true},
      {{";;;*"}, false},  {{";;3;;;9"}, true}, {{"A;B;3"}, true},      {{";;1:34;;5"}, true},
  };
  for (const Case& c : cases) {
    // Reopening the table each case keeps rows from earlier cases out of the price filter's view.
    UseTable("memKVTPrice");
    bool accept = !c.expected;
    filters_.memOnFilterRecordKVTMakePrices(Only(c.item), accept);
    EXPECT_EQ(accept, c.expected) << c.item.codes << " 900 " << c.item.x900;
  }
  bool accept = true;
  // A field the parser cannot read throws instead of deciding accept.
  EXPECT_THROW(filters_.memOnFilterRecordKVTMakePrices(Only({";;x:3"}), accept),
               services::KvtError);
}

}  // namespace
}  // namespace model
