/*
 * Exercises EditModel's edit-time and load-time event handlers on in-memory tables opened by the
 * ModelTest fixture. Small helpers write a Row of field/value pairs into the current record, read
 * fields back, and encode the five _MulVal flags as a letter string. Failure turns a thrown
 * KvtError into a number/text pair. Each fixture enables or disables the model's common events on
 * the tables it touches. It then drives them through Append, Post, Edit, Delete and Cancel and
 * checks the fields, the model's Cursor and flags, and the reports and dialogs the fixture
 * records. Many cases also check that a table's own filter, bookmark and BeforePost handler are
 * back in place after the model has worked on the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codes/code_strings.h"
#include "model/edit_model.h"
#include "model/keys.h"
#include "model_fixture.h"
#include "services/kvt_error.h"
#include "services/runtime.h"
#include "storage/templates.h"

namespace model {
namespace {

using storage::TableKind;
using Row = std::vector<std::pair<const char*, db::Value>>;

// Writes each pair through FieldByName, in the order given, into whatever record is current.
// Callers first put the table into Append or Edit.
void SetValues(db::Dataset& table, const Row& row) {
  for (const auto& [field, value] : row) table.FieldByName(field).SetValue(value);
}

// Rows added this way bypass the edit-time events unless the test installed them.
void AddRow(db::MemTable& table, const Row& row) {
  // Post fires BeforePost, so whatever handler is installed, whether the model's common events or
  // a Load handler, runs on the new row.
  table.Append();
  SetValues(table, row);
  table.Post();
}

std::string Str(const db::Dataset& table, const char* field) {
  return table.FieldByName(field).AsString();
}

std::int64_t Int(const db::Dataset& table, const char* field) {
  return table.FieldByName(field).AsInteger();
}

// Returns one field of a semicolon-separated code string. The assertions count k from 1, so field
// 1 of "A;B;C;D" is "A".
std::string CodeField(const std::string& codes, int k) {
  return std::string(codes::GetCodeField(codes, k));
}

// The five flags _MulVal1.._MulValG of the current row: N null, T true, F false.
std::string Flags(const db::Dataset& table) {
  std::string out;
  // The order of these signs fixes the order of the letters. So "NFTFF" reads as _MulVal1 null,
  // _MulVal2 false, _MulVal4 true, and _MulVal8 and _MulValG false.
  for (char sign : std::string_view("1248G")) {
    const db::Field& flag = table.FieldByName(std::string("_MulVal") + sign);
    out += flag.IsNull() ? 'N' : (flag.AsBoolean() ? 'T' : 'F');
  }
  return out;
}

// The reverse of Flags. flags must hold at least five letters, and any letter other than N or T is
// written as false.
void SetFlags(db::Dataset& table, std::string_view flags) {
  std::size_t i = 0;
  for (char sign : std::string_view("1248G")) {
    db::Field& flag = table.FieldByName(std::string("_MulVal") + sign);
    if (flags[i] == 'N') {
      flag.Clear();
    } else {
      flag.SetAsBoolean(flags[i] == 'T');
    }
    ++i;
  }
}

// Runs fn, which must throw a KvtError, and gives its number and text.
template <typename F>
std::pair<std::string, std::string> Failure(F&& fn) {
  // If fn returns normally, {"none", ""} comes back, so the caller's EXPECT_EQ fails with a
  // readable value. Exceptions other than KvtError pass through.
  try {
    fn();
  } catch (const services::KvtError& e) {
    return {e.Number(), e.what()};
  }
  return {"none", ""};
}

// Base fixture. It adds AddItem; the model, host, dialogs and reports come from test::ModelTest.
class EditEventsTest : public test::ModelTest {
 protected:
  void AddItem(db::MemTable& items, int category, int number, const char* codes,
               const char* pump = "", const char* acce = "") {
    // Every item gets SORTORDER "1". The three code columns hold semicolon-separated filters,
    // which the dependency tests read as position masks.
    AddRow(items, {{"_Category", category},
                   {"PARTTYPE", number},
                   {"SORTORDER", "1"},
                   {"CODES", codes},
                   {"PUMPCODES", pump},
                   {"ACCECODES", acce}});
  }
};

// ---- selections edited one at a time ----------------------------------------------------------

class SelectionEventsTest : public EditEventsTest {
 protected:
  // Position 3 is marked multiple ("M"); 4 and 5 get other kinds. Only the selection table gets
  // the common events, so inserts there run the model's BeforeInsert/BeforePost logic while header
  // rows are added plainly.
  void SetUp() override {
    EditEventsTest::SetUp();
    OpenWithColumns(model_.memKVTHeader, TableKind::kKVTHeader);
    OpenWithColumns(model_.memKVTSelection, TableKind::kKVTSelection);
    model_.CodeState.SetPositionKind(3, "M");
    model_.CodeState.SetPositionKind(4, "S");
    model_.CodeState.SetPositionKind(5, "Z");
    model_.MemCommonEventsEnable(model_.memKVTSelection);
  }

  // The insert handlers take position and group from the model's Cursor, not from the row. So this
  // must run before Append, and a row appended without CODEPOS still lands at the cursor.
  void At(int position, int group) {
    model_.Cursor.position = position;
    model_.Cursor.group = group;
  }

  // Inserts a selection at the cursor as the user does; an empty code keeps the one given.
  void InsertSelection(int position, int group, const std::string& code = {}) {
    // With no code given at a multiple position, the handler supplies one; the first insert at
    // (3,1) gets "1".
    At(position, group);
    sel_.Append();
    if (!code.empty()) sel_.FieldByName("CODE").SetAsString(code);
    sel_.Post();
  }

  // A reference to the model's own selection table, so the model's handlers act on the rows these
  // tests inspect.
  db::MemTable& sel_ = model_.memKVTSelection;
};

TEST_F(SelectionEventsTest, MultiplePositionTakesAtMostFiveSelectionsPerGroup) {
  for (int i = 0; i < 5; ++i) {
    // Reset on each round, so every single insert is shown to set StructureChanged by itself.
    model_.StructureChanged = false;
    InsertSelection(3, 1);
    EXPECT_TRUE(model_.StructureChanged);
  }
  ASSERT_EQ(sel_.RecordCount(), 5);
  At(3, 1);
  // The sixth Append at (3,1) is refused with number 2058 before any record is added. The expected
  // message is compared character for character.
  EXPECT_EQ(
      Failure([&] { sel_.Append(); }),
      std::make_pair(std::string("2058"),
                     std::string("Multiple selections cannot contain more then 5 selections!")));
  EXPECT_EQ(sel_.State(), db::DatasetState::kBrowse);
  EXPECT_EQ(sel_.RecordCount(), 5);
  // The refusal leaves the table's filter and events as they were.
  EXPECT_FALSE(sel_.Filtered());
  EXPECT_TRUE(static_cast<bool>(sel_.BeforeInsert));
  EXPECT_TRUE(static_cast<bool>(sel_.BeforePost));

  // Positions 4 and 5 are not multiple, so seven inserts each pass where position 3 stopped at
  // five: 5 + 2 × 7 = 19 rows.
  const std::string signs = "ABCDEFG";
  for (int position : {4, 5}) {
    SCOPED_TRACE(position);
    for (char sign : signs) InsertSelection(position, 1, std::string(1, sign));
  }
  EXPECT_EQ(sel_.RecordCount(), 5 + 2 * static_cast<int>(signs.size()));
}

// Append alone fills UsedCodes with the codes already present at the cursor's position and group,
// in insertion order. At (4,1) that is "AB"; X of group 2 and Y of position 5 are left out.
TEST_F(SelectionEventsTest, UsedCodesOfPositionAndGroup) {
  InsertSelection(4, 1, "A");
  InsertSelection(4, 1, "B");
  InsertSelection(4, 2, "X");
  InsertSelection(5, 1, "Y");
  At(4, 1);
  sel_.Append();
  EXPECT_EQ(model_.UsedCodes, "AB");
  // Cancel drops the pending row, so the next Append starts from the same four rows.
  sel_.Cancel();
  At(4, 2);
  sel_.Append();
  EXPECT_EQ(model_.UsedCodes, "X");
  sel_.Cancel();
}

TEST_F(SelectionEventsTest, CodeNotOneCharacterBlocksFurtherInserts) {
  // The stored code column takes one character; a wider one stands for data from elsewhere.
  sel_.Close();
  // Redefining CODE with width 2 lets the row hold a two-character or an empty code, which the
  // one-character rule does not allow.
  sel_.AddRunTimeField({"CODE", db::FieldType::kString, 2});
  sel_.Open();
  // Either bad code in group 1 makes the next Append in that group fail with 2002 and leaves
  // UsedCodes empty.
  for (const char* bad : {"CD", ""}) {
    SCOPED_TRACE(bad);
    // Emptied for each round, so the second bad code is checked without the first one's row.
    sel_.EmptyTable();
    InsertSelection(4, 1, "A");
    InsertSelection(4, 2, "X");
    At(4, 1);
    sel_.Append();
    sel_.FieldByName("CODE").SetAsString(bad);
    sel_.Post();
    ASSERT_EQ(sel_.RecordCount(), 3);
    // The table's own filter (hiding group 2) is back after the refusal.
    sel_.OnFilterRecord = [](db::Dataset& d, bool& accept) { accept = Int(d, "SELGROUP") != 2; };
    sel_.SetFiltered(true);
    EXPECT_EQ(Failure([&] { sel_.Append(); }).first, "2002");
    EXPECT_EQ(model_.UsedCodes, "");
    EXPECT_EQ(sel_.State(), db::DatasetState::kBrowse);
    EXPECT_TRUE(sel_.Filtered());
    EXPECT_EQ(sel_.RecordCount(), 2);
    sel_.SetFiltered(false);
    sel_.OnFilterRecord = nullptr;
    EXPECT_EQ(sel_.RecordCount(), 3);
    // Another group of the position is not affected.
    At(4, 2);
    sel_.Append();
    EXPECT_EQ(model_.UsedCodes, "X");
    sel_.Cancel();
  }
}

TEST_F(SelectionEventsTest, MultipleSelectionValueRecomputedAtPost) {
  InsertSelection(3, 1);
  // The first insert at the multiple position gets code "1", a null flag 1, the other flags false,
  // and MULSELVAL "01".
  ASSERT_EQ(Str(sel_, "CODE"), "1");
  EXPECT_EQ(Flags(sel_), "NFFFF");
  EXPECT_EQ(Str(sel_, "MULSELVAL"), "01");
  // Each Edit/Post with new flags recomputes MULSELVAL from the flags alone. The expected strings
  // are pinned results of that computation; all-null flags give the longest one.
  const struct {
    const char* flags;  // 1 2 4 8 G
    const char* value;
  } cases[] = {
      {"NNNNN", "0123456789ABCDEFGHJKLMNPQRSTUVWX"},
      {"NFTFF", "0145"},
      {"NFFFF", "01"},
      {"NFFFT", "01GH"},
      {"TTFFF", "0123"},
  };
  for (const auto& c : cases) {
    sel_.Edit();
    SetFlags(sel_, c.flags);
    sel_.Post();
    EXPECT_EQ(Str(sel_, "MULSELVAL"), c.value) << c.flags;
  }
  // At a single position the value is left as typed.
  At(4, 1);
  sel_.Append();
  sel_.FieldByName("CODE").SetAsString("A");
  sel_.FieldByName("MULSELVAL").SetAsString("KEEP");
  SetFlags(sel_, "NNNNN");
  sel_.Post();
  EXPECT_EQ(Str(sel_, "MULSELVAL"), "KEEP");
}

TEST_F(SelectionEventsTest, MissingOrderGivenAtPost) {
  OpenWithColumns(model_.memKVTMain, TableKind::kKVTMain);
  model_.memKVTSeries.Open();
  OpenWithColumns(model_.memKVTProdInfo, TableKind::kKVTProdInfo);
  OpenWithColumns(model_.memKVTPart, TableKind::kKVTPart);
  OpenWithColumns(model_.memKVTRounding, TableKind::kKVTRounding);
  OpenWithColumns(model_.memKVTHeaderDescription, TableKind::kKVTHeaderDescription);
  // Each table gets the cursor and field values its order needs. The expected order comes from the
  // matching MakeOrderVal helper. For the selection row, the cursor (3,1) and the generated code
  // "1" at a multiple position are used. For prod info and parts, the cursor's category and item
  // number are used. nullopt marks the header description, which gets no order.
  const struct {
    db::MemTable* table;
    EditCursor cursor;
    Row values;
    std::optional<std::int64_t> order;  // nullopt: the table gets none
  } cases[] = {
      {&model_.memKVTMain, {}, {{"PROCENTR", "HXA"}, {"PUMPSERIE", "QZ"}}, MakeOrderValKVTMain(1)},
      {&model_.memKVTSeries, {}, {{"PumpSerie", "QZ"}}, MakeOrderValKVTSeries("QZ")},
      {&model_.memKVTHeader, {}, {{"CODEPOS", 5}, {"SELGROUP", 2}}, MakeOrderValKVTHeader(5, 2)},
      {&model_.memKVTSelection, {3, 1, "", 0, 0}, {}, MakeOrderValKVTSelection(3, 1, "1", true)},
      {&model_.memKVTProdInfo,
       {0, 0, "", 3, 5},
       {{"CATEGORY", 3}, {"PNO", 5}},
       MakeOrderValKVTProdInfo(3, 5)},
      {&model_.memKVTPart,
       {0, 0, "", 1, 2},
       {{"_Category", 1}, {"PARTTYPE", 2}, {"_X900", true}},
       MakeOrderValKVTItem(1, 2, true, 1)},
      {&model_.memKVTRounding, {}, {}, MakeOrderValKVTRounding(1)},
      {&model_.memKVTHeaderDescription, {}, {{"CODEPOS", 4}}, std::nullopt},
  };
  for (const auto& c : cases) {
    db::MemTable& t = *c.table;
    // Events are enabled on the table being checked just before its cases run.
    model_.MemCommonEventsEnable(t);
    // The cursor must be set before Append, because several orders are built from it rather than
    // from the row.
    model_.Cursor = c.cursor;
    // Null and 0 both count as missing and are replaced at Post, while a non-zero 77 is kept. For
    // the header description, null stays null and 0 stays 0; AsInteger reads both as 0.
    for (const db::Value& start : {db::Value(), db::Value(0), db::Value(77)}) {
      SCOPED_TRACE(t.Name() + " " + start.AsString());
      t.EmptyTable();
      t.Append();
      SetValues(t, c.values);
      t.FieldByName("_Order").SetValue(start);
      t.Post();
      ASSERT_EQ(t.RecordCount(), 1);
      const db::Field& order = t.FieldByName("_Order");
      if (!start.IsNull() && start.AsInteger() != 0) {
        EXPECT_EQ(order.AsInteger(), 77);
      } else if (c.order) {
        EXPECT_EQ(order.AsInteger(), *c.order);
      } else {
        EXPECT_EQ(order.IsNull(), start.IsNull());
        EXPECT_EQ(order.AsInteger(), 0);
      }
    }
  }
  // None of these Posts raised a report.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(EditEventsTest, NavigatorFollowsRowChanges) {
  db::MemTable& t = model_.memKVTHeaderDescription;
  OpenWithColumns(t, TableKind::kKVTHeaderDescription);
  AddRow(t, {{"CODEPOS", 3}});
  // Each step, with the navigator refreshes it causes while events are enabled. With them
  // disabled, every step must cause none.
  const struct {
    const char* step;
    std::function<void()> run;
    int refreshes;
  } steps[] = {
      {"append", [&] { t.Append(); }, 1},
      {"post", [&] { t.Post(); }, 1},
      {"edit", [&] { t.Edit(); }, 1},
      {"cancel", [&] { t.Cancel(); }, 0},  // the handler sits on after-close
      {"delete", [&] { t.Delete(); }, 1},
      {"close", [&] { t.Close(); }, 1},
  };
  for (bool enabled : {true, false}) {
    // The close step of the first pass leaves the table closed, so it is reopened before the
    // second pass.
    if (!t.Active()) t.Open();
    if (enabled) {
      model_.MemCommonEventsEnable(t);
    } else {
      model_.MemCommonEventsDisable(t);
    }
    for (const auto& s : steps) {
      const int before = host_.navigatorRefreshes;
      s.run();
      EXPECT_EQ(host_.navigatorRefreshes - before, enabled ? s.refreshes : 0) << s.step;
    }
  }
}

TEST_F(EditEventsTest, NewItemNeedsCategoryAndItemNumber) {
  db::MemTable& parts = model_.memKVTPart;
  OpenWithColumns(parts, TableKind::kKVTPart);
  model_.MemCommonEventsEnable(parts);
  // Append reads category and item number from the Cursor. A zero in either makes it report, as
  // "text|origin", and abandon the insert without throwing, so the table stays in browse with no
  // row.
  const struct {
    int category;
    int number;
    const char* report;  // null: the row is filled
  } cases[] = {
      {0, 2, "Category missing!|Data.InitMemKVTItemRecord"},
      {1, 0, "Item number missing!|Data.InitMemKVTItemRecord"},
      {1, 2, nullptr},
  };
  for (const auto& c : cases) {
    model_.Cursor.category = c.category;
    model_.Cursor.itemNo = c.number;
    parts.Append();
    if (c.report != nullptr) {
      EXPECT_EQ(Reports(), std::vector<std::string>{c.report});
      EXPECT_EQ(parts.State(), db::DatasetState::kBrowse);
      EXPECT_EQ(parts.RecordCount(), 0);
      continue;
    }
    // With both given, the new row takes PARTTYPE from Cursor.itemNo. At Post it gets the order
    // for category 1, item 2, not 900, with counter 1.
    EXPECT_EQ(parts.State(), db::DatasetState::kInsert);
    EXPECT_EQ(Int(parts, "PARTTYPE"), 2);
    parts.Post();
    EXPECT_EQ(parts.RecordCount(), 1);
    EXPECT_EQ(Int(parts, "_Order"), MakeOrderValKVTItem(1, 2, false, 1));
  }
  // Reports() is read at each failing case; the successful case adds nothing new.
  EXPECT_TRUE(Reports().empty());
}

// ---- delete cascades ---------------------------------------------------------------------------

TEST_F(SelectionEventsTest, DeletingHeaderRemovesSelectionsOfItsPositionAndGroup) {
  db::MemTable& header = model_.memKVTHeader;
  // Events stay off while the rows are seeded, so the selections keep exactly these codes and no
  // insert rule applies.
  model_.MemCommonEventsDisable(sel_);
  const struct {
    int position;
    int group;
    const char* code;  // null: a header row
  } rows[] = {{3, 0, nullptr}, {3, 1, nullptr}, {3, 2, nullptr}, {4, 1, nullptr}, {3, 1, "1"},
              {3, 1, "2"},     {3, 2, "4"},     {4, 1, "A"},     {4, 1, "B"},     {5, 1, "Y"}};
  for (const auto& r : rows) {
    if (r.code == nullptr) {
      AddRow(header, {{"CODEPOS", r.position}, {"SELGROUP", r.group}});
    } else {
      AddRow(sel_, {{"CODEPOS", r.position}, {"SELGROUP", r.group}, {"CODE", r.code}});
    }
  }
  model_.MemCommonEventsEnable(header);
  model_.MemCommonEventsEnable(sel_);
  // Deleting a single selection with events on also marks the structure as changed.
  ASSERT_TRUE(sel_.Locate("CODE", db::Value("Y")));
  sel_.Delete();
  EXPECT_TRUE(model_.StructureChanged);
  model_.StructureChanged = false;
  // The table's own filter hides "B"; the cascade deletes past it and puts it back.
  sel_.OnFilterRecord = [](db::Dataset& d, bool& accept) { accept = Str(d, "CODE") != "B"; };
  sel_.SetFiltered(true);
  // The cursor is on (4,1), a header that outlives the first cascade, so the cursor must not move
  // then.
  At(4, 1);

  // Lists every selection as position/group/code with filtering lifted, then puts back the
  // filtered state it found.
  auto remaining = [&] {
    std::set<std::string> out;
    const bool filtered = sel_.Filtered();
    sel_.SetFiltered(false);
    for (sel_.First(); !sel_.Eof(); sel_.Next()) {
      out.insert(Str(sel_, "CODEPOS") + "/" + Str(sel_, "SELGROUP") + "/" + Str(sel_, "CODE"));
    }
    sel_.SetFiltered(filtered);
    return out;
  };

  ASSERT_TRUE(header.Locate("CODEPOS;SELGROUP", {db::Value(3), db::Value(1)}));
  // Deleting header (3,1) removes selections 1 and 2. Selection 4 shares position 3 but is in
  // group 2, so it stays.
  header.Delete();
  EXPECT_EQ(remaining(), (std::set<std::string>{"3/2/4", "4/1/A", "4/1/B"}));
  EXPECT_TRUE(model_.StructureChanged);
  EXPECT_EQ(model_.Cursor.position, 4);
  EXPECT_EQ(model_.Cursor.group, 1);
  EXPECT_TRUE(sel_.Filtered());
  // Two rows are visible: 3/2/4 and 4/1/A. B stays hidden by the restored filter.
  EXPECT_EQ(sel_.RecordCount(), 2);
  EXPECT_TRUE(static_cast<bool>(sel_.BeforePost));

  // Deletes header rows from the top until one is left; the cursor keeps position 4 throughout.
  while (header.RecordCount() > 1) {
    header.First();
    header.Delete();
    EXPECT_EQ(model_.Cursor.position, 4);
  }
  model_.StructureChanged = false;
  // The last delete empties the header table and takes every remaining selection with it, hidden B
  // included. It also resets the cursor's position and group to 0.
  header.First();
  header.Delete();
  EXPECT_TRUE(header.IsEmpty());
  EXPECT_TRUE(remaining().empty());  // "B" too, though the table's filter hid it
  EXPECT_TRUE(sel_.Filtered());
  EXPECT_EQ(model_.Cursor.position, 0);
  EXPECT_EQ(model_.Cursor.group, 0);
  EXPECT_TRUE(model_.StructureChanged);
}

TEST_F(EditEventsTest, DeletingProdInfoRemovesItemsOfItsCategoryAndNumber) {
  db::MemTable& info = model_.memKVTProdInfo;
  db::MemTable& parts = model_.memKVTPart;
  db::MemTable& docs = model_.memKVTDocument;
  OpenWithColumns(info, TableKind::kKVTProdInfo);
  OpenWithColumns(parts, TableKind::kKVTPart);
  OpenWithColumns(docs, TableKind::kKVTDoc);
  AddRow(info, {{"CATEGORY", 1}, {"PNO", 2}});
  AddRow(info, {{"CATEGORY", 1}, {"PNO", 3}});
  AddItem(parts, 1, 2, "A");
  AddItem(parts, 1, 2, "B");
  AddItem(parts, 1, 3, "C");
  AddItem(docs, 2, 2, "D");
  // The document row has category 2, so neither delete of a category-1 info row may touch it. Only
  // info and parts get events here.
  model_.MemCommonEventsEnable(info);
  model_.MemCommonEventsEnable(parts);
  // The filter is defined but not switched on. The cascade must leave it off and leave the
  // controls enabled.
  parts.OnFilterRecord = [](db::Dataset& d, bool& accept) { accept = Str(d, "CODES") != "C"; };
  model_.Cursor.category = 2;
  model_.Cursor.itemNo = 7;

  ASSERT_TRUE(info.Locate("PNO", db::Value(2)));
  info.Delete();
  // Deleting info (1,2) removes items A and B. C, of number 3, is left, and the cursor keeps
  // category 2 and item 7.
  ASSERT_EQ(parts.RecordCount(), 1);
  EXPECT_EQ(Str(parts, "CODES"), "C");
  EXPECT_EQ(docs.RecordCount(), 1);
  EXPECT_EQ(model_.Cursor.category, 2);
  EXPECT_EQ(model_.Cursor.itemNo, 7);
  EXPECT_FALSE(parts.Filtered());
  EXPECT_FALSE(parts.ControlsDisabled());
  EXPECT_TRUE(static_cast<bool>(parts.BeforePost));
  // Switching the filter on hides C, showing that OnFilterRecord is still the handler set above.
  parts.SetFiltered(true);
  EXPECT_EQ(parts.RecordCount(), 0);
  parts.SetFiltered(false);

  info.First();
  // Deleting the last info row removes C and resets the cursor's category and item number to 0.
  info.Delete();
  EXPECT_TRUE(parts.IsEmpty());
  EXPECT_EQ(docs.RecordCount(), 1);
  EXPECT_EQ(model_.Cursor.category, 0);
  EXPECT_EQ(model_.Cursor.itemNo, 0);
  EXPECT_TRUE(Reports().empty());
}

// ---- record filters ----------------------------------------------------------------------------

TEST_F(EditEventsTest, RecordFiltersFollowTheEditCursor) {
  OpenWithColumns(model_.memKVTHeader, TableKind::kKVTHeader);
  OpenWithColumns(model_.memKVTSelection, TableKind::kKVTSelection);
  OpenWithColumns(model_.memKVTProdInfo, TableKind::kKVTProdInfo);
  OpenWithColumns(model_.memKVTPart, TableKind::kKVTPart);
  OpenWithColumns(model_.memKVTDocument, TableKind::kKVTDoc);
  OpenWithColumns(model_.memKVTMain, TableKind::kKVTMain);
  OpenWithColumns(model_.memKVTProducts, TableKind::kKVTProducts);
  model_.memKVTSeries.Open();
  // Cursor fields in order: position 4, group 2, code "a", category 3, item number 7.
  model_.Cursor = {4, 2, "a", 3, 7};
  // GetHeaderStr accepts a header row only when its CODEPOS equals this value.
  model_.HeaderStrPosition = 6;

  using Filter = void (EditModel::*)(db::Dataset&, bool&);
  // Each case names a filter, its table, the row to test, the price-class set, and whether the row
  // must pass. Code comparison is case-sensitive ("A" fails against "a"); supplier and series
  // compare without case. Each table's supplier/series columns have their own names, and
  // PartTypeClass rejects a row whose _X900 is true.
  const struct {
    const char* name;
    Filter filter;
    db::MemTable* table;
    Row row;
    const char* classSet;
    bool pass;
  } cases[] = {
      {"HeaderPos",
       &EditModel::memOnFilterRecordKVTHeaderPos,
       &model_.memKVTHeader,
       {{"CODEPOS", 4}, {"SELGROUP", 9}},
       "",
       true},
      {"HeaderPos",
       &EditModel::memOnFilterRecordKVTHeaderPos,
       &model_.memKVTHeader,
       {{"CODEPOS", 5}},
       "",
       false},
      {"SelectionPos",
       &EditModel::memOnFilterRecordKVTSelectionPos,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"SELGROUP", 9}},
       "",
       true},
      {"SelectionPos",
       &EditModel::memOnFilterRecordKVTSelectionPos,
       &model_.memKVTSelection,
       {{"CODEPOS", 3}, {"SELGROUP", 2}},
       "",
       false},
      {"PosGroup",
       &EditModel::memOnFilterRecordKVTSelectionPosGroup,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"SELGROUP", 2}},
       "",
       true},
      {"PosGroup",
       &EditModel::memOnFilterRecordKVTSelectionPosGroup,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"SELGROUP", 1}},
       "",
       false},
      {"PosGroup",
       &EditModel::memOnFilterRecordKVTSelectionPosGroup,
       &model_.memKVTSelection,
       {{"CODEPOS", 3}, {"SELGROUP", 2}},
       "",
       false},
      {"PosCode",
       &EditModel::memOnFilterRecordKVTSelectionPosCode,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"SELGROUP", 9}, {"CODE", "a"}},
       "",
       true},
      {"PosCode",
       &EditModel::memOnFilterRecordKVTSelectionPosCode,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"CODE", "A"}},
       "",
       false},
      {"PosCode",
       &EditModel::memOnFilterRecordKVTSelectionPosCode,
       &model_.memKVTSelection,
       {{"CODEPOS", 5}, {"CODE", "a"}},
       "",
       false},
      {"PosGroupCode",
       &EditModel::memOnFilterRecordKVTSelectionPosGroupCode,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"SELGROUP", 2}, {"CODE", "a"}},
       "",
       true},
      {"PosGroupCode",
       &EditModel::memOnFilterRecordKVTSelectionPosGroupCode,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"SELGROUP", 1}, {"CODE", "a"}},
       "",
       false},
      {"PosGroupCode",
       &EditModel::memOnFilterRecordKVTSelectionPosGroupCode,
       &model_.memKVTSelection,
       {{"CODEPOS", 4}, {"SELGROUP", 2}, {"CODE", "b"}},
       "",
       false},
      {"PosGroupCode",
       &EditModel::memOnFilterRecordKVTSelectionPosGroupCode,
       &model_.memKVTSelection,
       {{"CODEPOS", 3}, {"SELGROUP", 2}, {"CODE", "a"}},
       "",
       false},
      {"ProdInfoCategory",
       &EditModel::memOnFilterRecordKVTProdInfoCategory,
       &model_.memKVTProdInfo,
       {{"CATEGORY", 3}, {"PNO", 1}},
       "",
       true},
      {"ProdInfoCategory",
       &EditModel::memOnFilterRecordKVTProdInfoCategory,
       &model_.memKVTProdInfo,
       {{"CATEGORY", 4}, {"PNO", 7}},
       "",
       false},
      {"ItemCategoryPartNo",
       &EditModel::memOnFilterRecordKVTItemCategoryPartNo,
       &model_.memKVTPart,
       {{"_Category", 3}, {"PARTTYPE", 7}},
       "",
       true},
      {"ItemCategoryPartNo",
       &EditModel::memOnFilterRecordKVTItemCategoryPartNo,
       &model_.memKVTPart,
       {{"_Category", 3}, {"PARTTYPE", 6}},
       "",
       false},
      {"ItemCategoryPartNo",
       &EditModel::memOnFilterRecordKVTItemCategoryPartNo,
       &model_.memKVTPart,
       {{"_Category", 2}, {"PARTTYPE", 7}},
       "",
       false},
      {"GetHeaderStr",
       &EditModel::memKVTHeaderGetHeaderStr,
       &model_.memKVTHeader,
       {{"CODEPOS", 6}},
       "",
       true},
      {"GetHeaderStr",
       &EditModel::memKVTHeaderGetHeaderStr,
       &model_.memKVTHeader,
       {{"CODEPOS", 4}},
       "",
       false},
      {"PartTypeClass",
       &EditModel::memOnFilterRecordKVTPartX900PartTypeClass,
       &model_.memKVTPart,
       {{"PARTTYPE", 7}, {"_X900", false}},
       "",
       true},
      {"PartTypeClass",
       &EditModel::memOnFilterRecordKVTPartX900PartTypeClass,
       &model_.memKVTPart,
       {{"PARTTYPE", 7}},
       "",
       true},
      {"PartTypeClass",
       &EditModel::memOnFilterRecordKVTPartX900PartTypeClass,
       &model_.memKVTPart,
       {{"PARTTYPE", 7}, {"_X900", true}},
       "",
       false},
      {"PartTypeClass",
       &EditModel::memOnFilterRecordKVTPartX900PartTypeClass,
       &model_.memKVTPart,
       {{"PARTTYPE", 6}, {"CLASS", "A"}},
       "",
       false},
      {"PartTypeClass",
       &EditModel::memOnFilterRecordKVTPartX900PartTypeClass,
       &model_.memKVTPart,
       {{"PARTTYPE", 7}, {"CLASS", "b"}},
       "AB",
       true},
      {"PartTypeClass",
       &EditModel::memOnFilterRecordKVTPartX900PartTypeClass,
       &model_.memKVTPart,
       {{"PARTTYPE", 7}, {"CLASS", "C"}},
       "AB",
       false},
      {"PartTypeClass",
       &EditModel::memOnFilterRecordKVTPartX900PartTypeClass,
       &model_.memKVTPart,
       {{"PARTTYPE", 7}},
       "AB",
       false},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTSeries,
       {{"PumpCenter", "hxa"}, {"PumpSerie", "qz"}},
       "",
       true},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTSeries,
       {{"PumpCenter", "HXA"}, {"PumpSerie", "QY"}},
       "",
       false},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTProducts,
       {{"Supplier", "HXA"}, {"Series", "qZ"}},
       "",
       true},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTProducts,
       {{"Supplier", "HXB"}, {"Series", "QZ"}},
       "",
       false},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTMain,
       {{"PROCENTR", "HXA"}, {"PUMPSERIE", "qz"}},
       "",
       true},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTMain,
       {{"PROCENTR", "HXA"}},
       "",
       false},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTSelection,
       {{"PROCENTR", "hxa"}, {"PUMPSERIE", "QZ"}},
       "",
       true},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTDocument,
       {{"PROCENTR", "HXA"}, {"PUMPSERIE", "QZ"}},
       "",
       true},
      {"SupplierSeries",
       &EditModel::memOnFilterRecordSupplierSeries,
       &model_.memKVTDocument,
       {{"PROCENTR", "HX"}, {"PUMPSERIE", "QZ"}},
       "",
       false},
  };
  for (const auto& c : cases) {
    db::MemTable& t = *c.table;
    // A non-empty set also requires CLASS to be in it, matched without case: "b" passes with "AB",
    // while a null CLASS fails.
    model_.MakePriceClassSet = c.classSet;
    // The filter reads the row being inserted, as it reads any current row.
    t.Append();
    SetValues(t, c.row);
    // accept starts at the wrong answer, so a filter that leaves it untouched fails the check.
    bool accept = !c.pass;
    (model_.*c.filter)(t, accept);
    EXPECT_EQ(accept, c.pass) << c.name << " on " << t.Name() << " row " << c.row.front().first
                              << "=" << c.row.front().second.AsString();
    t.Cancel();
  }

  // Tables SupplierSeries does not know, the model's codes table or a foreign one, make it throw
  // 2041 naming the dataset.
  db::MemTable stranger("memOther");
  stranger.Open();
  for (db::Dataset* other : std::vector<db::Dataset*>{&model_.memKVTCodes, &stranger}) {
    bool accept = true;
    EXPECT_EQ(Failure([&] { model_.memOnFilterRecordSupplierSeries(*other, accept); }),
              std::make_pair(std::string("2041"), "Unexpected dataset (" + other->Name() + ")!"));
  }
}

// ---- load-time handlers ------------------------------------------------------------------------

class LoadHandlersTest : public EditEventsTest {
 protected:
  void SetUp() override {
    EditEventsTest::SetUp();
    // A small language table with a keyword and a UK text column, holding the one keyword the
    // document cases look up.
    lang_.AddField({"KeyWord", db::FieldType::kString, 30});
    lang_.AddField({"UK", db::FieldType::kString, 100});
    lang_.Open();
    AddRow(lang_, {{"KeyWord", "HXAQZ0001"}, {"UK", "Manual"}});
  }

  // Loads one row into the table through its handler, as the loaders do.
  template <typename Handler>
  void Load(db::MemTable& table, const Row& row, Handler handler) {
    // The handler is captured by reference and lives only for this call. BeforePost is cleared on
    // both paths, so no later Post runs it.
    table.BeforePost = [&](db::Dataset& d) { handler(d); };
    try {
      AddRow(table, row);
    } catch (...) {
      table.BeforePost = nullptr;
      // A throwing handler leaves the inserted row pending; cancelling puts the table back in
      // browse before the exception continues.
      if (table.IsEditing()) table.Cancel();
      throw;
    }
    table.BeforePost = nullptr;
  }

  db::MemTable lang_{"LangKVTDocs"};
  std::vector<std::string> languages_{"UK", "DE"};
  // Holds the addresses of lang_ and languages_, which are declared above it and so exist when it
  // is built.
  EditModel::LoadTexts texts_{&lang_, &languages_};
};

TEST_F(LoadHandlersTest, ItemNumberFromSortOrder) {
  OpenWithColumns(model_.memKVTDocument, TableKind::kKVTDoc);
  OpenWithColumns(model_.memKVTComment, TableKind::kKVTComment);
  OpenWithColumns(model_.memKVTPart, TableKind::kKVTPart);
  // For documents and comments the handler derives PARTTYPE from SORTORDER, replacing what was
  // there. "0107" gives 7, "01120003" as 900 gives 12, and "000500001" gives 5. "1", "010", "017",
  // "01AB0003" and "00" give 0, even over a prior 9 or 3. Parts keep the PARTTYPE they came with.
  const struct {
    int category;
    db::MemTable* table;
    bool x900;
    const char* sortOrder;
    int partType;  // before loading
    int expected;
  } cases[] = {
      {2, &model_.memKVTDocument, false, "1", 9, 0},
      {2, &model_.memKVTDocument, false, "010", 9, 0},
      {2, &model_.memKVTDocument, false, "017", 9, 0},
      {2, &model_.memKVTDocument, false, "0107", 9, 7},
      {2, &model_.memKVTDocument, true, "01120003", 0, 12},
      {2, &model_.memKVTDocument, false, "01AB0003", 9, 0},
      {4, &model_.memKVTComment, true, "00", 3, 0},
      {4, &model_.memKVTComment, false, "000500001", 0, 5},
      {1, &model_.memKVTPart, false, "0107", 9, 9},  // parts keep their PARTTYPE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sortOrder) + " " + std::to_string(c.category));
    db::MemTable& t = *c.table;
    t.EmptyTable();
    // Reset so each row is the first one loaded and its order uses counter 1.
    model_.LoadCounter = 0;
    Load(t, {{"SORTORDER", c.sortOrder}, {"PARTTYPE", c.partType}, {"PROCENTR", "OLD"}},
         [&](db::Dataset& d) { model_.memLoadBeforePostKVTItem(c.category, c.x900, d, texts_); });
    EXPECT_EQ(Int(t, "PARTTYPE"), c.expected);
    EXPECT_EQ(Int(t, "_Category"), c.category);
    EXPECT_EQ(t.FieldByName("_X900").AsBoolean(), c.x900);
    EXPECT_EQ(Int(t, "_Order"), MakeOrderValKVTItem(c.category, c.expected, c.x900, 1));
    // Every loaded row receives a non-empty ID.
    EXPECT_FALSE(Str(t, "ID").empty());
    // Only plain documents take the series key.
    EXPECT_EQ(Str(t, "PROCENTR"), c.category == 2 && !c.x900 ? "HXA" : "OLD");
  }
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(dialogs_.PlainMessages().empty());
}

TEST_F(LoadHandlersTest, LoadCounterNumbersRowsAndTextsAreCopied) {
  db::MemTable& docs = model_.memKVTDocument;
  OpenWithColumns(docs, TableKind::kKVTDoc);
  model_.LoadCounter = 0;
  // The first keyword matches "HXAQZ0001" despite its case and copies "Manual" into _Item_UK. The
  // empty keyword and the unknown one copy nothing but still load.
  for (const char* keyword : {"hxaqz0001", "", "HXAQZ0009"}) {
    Load(docs, {{"SORTORDER", "0105"}, {"DESCR", keyword}},
         [&](db::Dataset& d) { model_.memLoadBeforePostKVTItem(2, false, d, texts_); });
  }
  EXPECT_EQ(model_.LoadCounter, 3);
  std::set<std::string> ids;
  int n = 0;
  for (docs.First(); !docs.Eof(); docs.Next()) {
    ++n;
    // Rows come back in load order. Each is ordered with its own counter 1..3 and item number 5,
    // taken from SORTORDER "0105".
    EXPECT_EQ(Int(docs, "_Order"), MakeOrderValKVTItem(2, 5, false, n));
    EXPECT_EQ(Str(docs, "_Item_UK"), n == 1 ? "Manual" : "");
    ids.insert(Str(docs, "ID"));
  }
  EXPECT_EQ(n, 3);
  // Three distinct IDs, one for each row.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_TRUE(dialogs_.PlainMessages().empty());

  // Items without their language table say so and still load.
  lang_.Close();
  Load(docs, {{"SORTORDER", "0105"}, {"DESCR", "HXAQZ0001"}},
       [&](db::Dataset& d) { model_.memLoadBeforePostKVTItem(2, false, d, texts_); });
  EXPECT_EQ(docs.RecordCount(), 4);
  EXPECT_EQ(dialogs_.PlainMessages(), std::vector<std::string>{"Initialization error!"});
}

TEST_F(LoadHandlersTest, PriceAmountsAndDiscounts) {
  db::MemTable& prices = model_.memKVTPrice;
  OpenWithColumns(model_.memKVTProdInfo, TableKind::kKVTProdInfo);
  OpenWithColumns(prices, TableKind::kKVTPrice);
  // Commas in AMOUNT become the current decimal separator. With '.', "12,50" loads as "12.50" and
  // "1,000,5" as "1.000.5"; with ',' nothing changes, and an empty amount loads as "0". DISCOUNT
  // becomes an integer: " 7" gives 7, "-3" gives -3, and text or an empty value gives 0.
  const struct {
    char separator;
    bool x900;
    const char* amount;
    const char* discount;
    const char* loaded;
    long long discountNew;
  } cases[] = {
      {'.', false, "12,50", "7", "12.50", 7}, {'.', false, "", "x", "0", 0},
      {'.', true, "3,5", "12", "3.5", 12},    {'.', false, "3,5", " 7", "3.5", 7},
      {',', false, "12,50", "", "12,50", 0},  {'.', false, "1,000,5", "-3", "1.000.5", -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    // Set for each case, because the AMOUNT conversion depends on it.
    services::SetDecimalSeparator(c.separator);
    prices.EmptyTable();
    model_.LoadCounter = 0;
    Load(prices,
         {{"SORTORDER", "1"},
          {"PARTTYPE", 4},
          {"AMOUNT", c.amount},
          {"DISCOUNT", c.discount},
          {"CURRENCY", "EUR"}},
         [&](db::Dataset& d) { model_.memLoadBeforePostKVTItem(3, c.x900, d, texts_); });
    EXPECT_EQ(Str(prices, "AMOUNT"), c.loaded);
    // The loaded amount and currency are also copied into the _New columns, and every price row
    // starts selected.
    EXPECT_EQ(Str(prices, "_AmountNew"), c.loaded);
    EXPECT_EQ(Int(prices, "_DiscountNew"), c.discountNew);
    EXPECT_EQ(Str(prices, "_CurrencyNew"), "EUR");
    EXPECT_TRUE(prices.FieldByName("_Selected").AsBoolean());
    EXPECT_EQ(Int(prices, "_Category"), 3);
    EXPECT_EQ(Int(prices, "PARTTYPE"), 4);
    // 900 prices get no combined category/item number; the others get MakeCombCatItemNo(3, 4).
    EXPECT_EQ(prices.FieldByName("_CombCatNo").IsNull(), c.x900);
    if (!c.x900) {
      EXPECT_EQ(Int(prices, "_CombCatNo"), MakeCombCatItemNo(3, 4));
    }
  }
}

// A stray text in the free-text DISCOUNT column of the "900" price table must not stop the
// series' prices from loading; the plain rows already read such a discount as 0.
TEST_F(LoadHandlersTest, NonNumericDiscountOfA900PriceRowLoadsAsNone) {
  db::MemTable& prices = model_.memKVTPrice;
  OpenWithColumns(prices, TableKind::kKVTPrice);
  for (const char* discount : {"x", "5%"}) {
    SCOPED_TRACE(discount);
    prices.EmptyTable();
    // A throw from the handler would come out of Load here. Instead the row must post with
    // _DiscountNew 0.
    EXPECT_NO_THROW(
        Load(prices, {{"SORTORDER", "1"}, {"AMOUNT", "1"}, {"DISCOUNT", discount}},
             [&](db::Dataset& d) { model_.memLoadBeforePostKVTItem(3, true, d, texts_); }));
    ASSERT_EQ(prices.RecordCount(), 1);
    EXPECT_EQ(Int(prices, "_DiscountNew"), 0);
  }
}

TEST_F(LoadHandlersTest, SelectionFlagsFromMultipleValue) {
  db::MemTable& sel = model_.memKVTSelection;
  OpenWithColumns(sel, TableKind::kKVTSelection);
  model_.CodeState.SetPositionKind(3, "M");
  model_.CodeState.SetPositionKind(4, "S");
  // At multiple position 3 the flags are rebuilt from the code and MULSELVAL. Code "1" with "0145"
  // gives NFTFF, the same flags that Post turns back into "0145". At position 4, which is not
  // multiple, every flag stays null.
  const struct {
    int position;
    const char* code;
    const char* mulSelVal;
    const char* flags;  // 1 2 4 8 G
  } cases[] = {
      {3, "1", "0145", "NFTFF"},
      {3, "g", "01GH", "TFFFN"},
      {3, "2", "", "FNFFF"},
      {4, "A", "0145", "NNNNN"},
  };
  // One counter for all four loads, so the nth row's order uses n.
  model_.LoadCounter = 0;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Load(sel, {{"CODEPOS", c.position}, {"CODE", c.code}, {"MULSELVAL", c.mulSelVal}},
         [&](db::Dataset& d) { model_.memLoadBeforePostKVTSelection(d, {}); });
    ++n;
    ASSERT_TRUE(sel.Locate("CODE", db::Value(c.code)));
    EXPECT_EQ(Flags(sel), c.flags);
    // The order combines position, the running counter, the code, and whether the position is
    // multiple.
    EXPECT_EQ(Int(sel, "_Order"), MakeOrderValKVTSelection(c.position, n, c.code, c.position == 3));
    EXPECT_TRUE(sel.FieldByName("_IsValid").AsBoolean());
  }
  EXPECT_EQ(model_.LoadCounter, n);
}

// ---- dependent positions -----------------------------------------------------------------------

class DependenciesTest : public EditEventsTest {
 protected:
  void SetUp() override {
    EditEventsTest::SetUp();
    OpenWithColumns(info_, TableKind::kKVTProdInfo);
    OpenWithColumns(parts_, TableKind::kKVTPart);
    OpenWithColumns(docs_, TableKind::kKVTDoc);
  }

  // _CombCatNo is category*100+number, so (1,3) gets 103, the key GetItemDescription looks up.
  // Masks are passed as Values so a row can store null, a negative or zero.
  void AddInfo(int category, int number, const db::Value& codes, const db::Value& pump = {},
               const db::Value& acce = {}) {
    AddRow(info_, {{"CATEGORY", category},
                   {"PNO", number},
                   {"_CombCatNo", category * 100 + number},
                   {"DepPoses", codes},
                   {"DepPosesProd", pump},
                   {"DepPosesAcc", acce}});
  }

  // The three masks of the product information row, "null" for an empty one.
  std::string Masks(int category, int number) {
    // "missing" if no info row has this category and number.
    if (!info_.Locate("CATEGORY;PNO", {db::Value(category), db::Value(number)})) return "missing";
    std::string out;
    for (const char* field : {"DepPoses", "DepPosesProd", "DepPosesAcc"}) {
      const db::Field& f = info_.FieldByName(field);
      if (!out.empty()) out += ",";
      out += f.IsNull() ? "null" : f.AsString();
    }
    return out;
  }

  db::MemTable& info_ = model_.memKVTProdInfo;
  db::MemTable& parts_ = model_.memKVTPart;
  db::MemTable& docs_ = model_.memKVTDocument;
};

TEST_F(DependenciesTest, ItemMaskFromFirstItem) {
  AddItem(parts_, 1, 2, "*");
  AddItem(parts_, 1, 3, "A;B;;D", ";;X");
  AddItem(parts_, 1, 3, "A;B;C;D;E");  // only the first item counts
  AddItem(parts_, 1, 4, "");
  AddItem(docs_, 2, 5, ";;;;;;;;;;;;;;;P");
  // The table's own filter and position survive.
  parts_.OnFilterRecord = [](db::Dataset& d, bool& accept) { accept = Int(d, "PARTTYPE") != 2; };
  parts_.SetFiltered(true);
  parts_.Last();
  const db::Bookmark mark = parts_.GetBookmark();
  model_.Cursor = {0, 0, "", 6, 9};
  // Each filled field of the first matching item's column sets one bit. "A;B;;D" fills fields 1, 2
  // and 4, giving 1+2+8 = 11. ";;X" gives 4, field 16 of the document gives 32768, and "*" gives
  // 65535. An empty filter or no item gives 0, or 65535 when allIfEmpty is set.
  const struct {
    int category;
    int number;
    const char* field;
    bool allIfEmpty;
    std::int32_t mask;
  } cases[] = {
      {1, 2, "CODES", false, 65535},    {1, 3, "CODES", false, 11},
      {1, 3, "PUMPCODES", false, 4},    {1, 3, "ACCECODES", false, 0},
      {1, 3, "ACCECODES", true, 65535}, {1, 4, "CODES", false, 0},
      {1, 4, "CODES", true, 65535},     {1, 5, "CODES", false, 0},
      {1, 5, "CODES", true, 65535},     {2, 5, "CODES", false, 32768},
      {1, 26, "CODES", false, 0},       {0, 2, "CODES", false, 0},
      {7, 2, "CODES", true, 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model_.ComputeItemDepPoses(c.category, c.number, c.field, c.allIfEmpty), c.mask)
        << c.category << "/" << c.number << " " << c.field << " " << c.allIfEmpty;
  }
  EXPECT_TRUE(parts_.Filtered());
  EXPECT_EQ(parts_.RecordCount(), 3);
  EXPECT_EQ(parts_.GetBookmark(), mark);
  EXPECT_EQ(model_.Cursor.category, 6);
  EXPECT_EQ(model_.Cursor.itemNo, 9);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DependenciesTest, CategoryMaskUsesStoredMasksFirst) {
  AddInfo(1, 2, 4, db::Value(), db::Value());
  AddInfo(1, 3, db::Value(), 32, db::Value());
  AddInfo(2, 1, -5);
  AddInfo(5, 3, 0);
  AddItem(parts_, 1, 2, "*", "", ";;;;Q");
  AddItem(parts_, 1, 3, "A;B;;D", "", "");
  AddItem(docs_, 2, 1, ";;X");
  // The info table is left on its second row, so the computation must restore this bookmark.
  info_.First();
  info_.Next();
  const db::Bookmark mark = info_.GetBookmark();
  model_.Cursor.category = 6;
  // Stored masks come first. A null or negative one is replaced by the mask computed from the
  // item, and the results are OR-ed. For category 1, stored 4 and computed 11 give 15. Kind 1
  // gives 32, the stored DepPosesProd value. Kind 2 gives 16, from field 5 of ";;;;Q". Kind 3 and
  // categories 0 and 7 give 0, while category 4 gives 65535.
  const struct {
    int category;
    int kind;
    bool pumpDependent;
    std::int32_t mask;
  } cases[] = {
      {1, 0, false, 4 | 11},  // stored 4, computed 11
      {2, 0, false, 4},       // negative stored mask: computed
      {5, 0, false, 65535},   // no items: all positions (all-if-empty for CODES)
      {4, 0, false, 65535},   // no rows: 0 reads as all
      {1, 1, false, 32},      // empty PUMPCODES of a series that does not depend on pumps
      {1, 1, true, 65535},   {1, 2, false, 16}, {0, 0, false, 0},
      {7, 0, false, 0},      {1, 3, false, 0},
  };
  for (const auto& c : cases) {
    // The fifth value is the pump dependency. When it is true, the empty PUMPCODES counts as all
    // positions and kind 1 gives 65535.
    model_.SetSelection({"HXA", "QZ", "", false, c.pumpDependent, false});
    EXPECT_EQ(model_.ComputeCategoryDepPoses(c.category, c.kind), c.mask)
        << c.category << " kind " << c.kind;
  }
  EXPECT_EQ(info_.GetBookmark(), mark);
  EXPECT_FALSE(info_.Filtered());
  EXPECT_EQ(model_.Cursor.category, 6);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DependenciesTest, CategoryMasksFillOnlyUndeterminedOnes) {
  // Only null and negative masks are treated as undetermined and filled; 0 and positive values
  // stay as stored.
  AddInfo(1, 2, db::Value(), 0, 9);
  AddInfo(1, 3, -1, 7, db::Value());
  AddInfo(0, 5, db::Value());
  AddInfo(1, 26, db::Value());
  AddItem(parts_, 1, 2, "*", "", "A");
  AddItem(parts_, 1, 3, "A;B;;D", "", "");
  // Events are enabled so the checks can show they are set aside during the update and restored
  // afterwards.
  model_.MemCommonEventsEnable(info_);
  ASSERT_TRUE(info_.Locate("PNO", db::Value(3)));
  const db::Bookmark mark = info_.GetBookmark();

  // The info table is on (1,3); the bookmark check below shows the update returns to that row.
  ASSERT_TRUE(model_.SetDependensiesCategory());
  EXPECT_EQ(info_.GetBookmark(), mark);
  EXPECT_TRUE(static_cast<bool>(info_.BeforePost));
  EXPECT_FALSE(info_.ControlsDisabled());
  // For (1,2), "*" gives 65535, and pump 0 and acc 9 stay. For (1,3), -1 becomes 11 from "A;B;;D",
  // 7 stays, and the null acc becomes 0 from the empty ACCECODES.
  EXPECT_EQ(Masks(1, 2), "65535,0,9");
  EXPECT_EQ(Masks(1, 3), "11,7,0");
  // The rows of category 0 and of item number 26 keep their nulls.
  EXPECT_EQ(Masks(0, 5), "null,null,null");
  EXPECT_EQ(Masks(1, 26), "null,null,null");
  // The rows were changed with the edit-time events set aside.
  for (info_.First(); !info_.Eof(); info_.Next()) {
    EXPECT_TRUE(info_.FieldByName("_Order").IsNull());
  }
  EXPECT_TRUE(Reports().empty());

  // With the info table closed, the update returns false and reports an initialization error.
  info_.Close();
  EXPECT_FALSE(model_.SetDependensiesCategory());
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"Initialization error!|Common.SetDependensiesCategory"});
}

TEST_F(DependenciesTest, SeriesDependencyFlagsFromMasks) {
  const struct {
    std::vector<std::pair<db::Value, db::Value>> masks;  // DepPosesProd, DepPosesAcc
    bool pumpBefore;
    bool accBefore;
    bool pump;
    bool acc;
  } cases[] = {
      {{}, true, true, true, true},
      {{}, false, false, false, false},
      {{{0, 4}, {db::Value(), db::Value()}}, true, false, false, true},
      {{{3, 0}}, false, true, true, false},
      {{{db::Value(), db::Value()}}, true, true, false, false},
  };
  // With no info rows, both flags keep their prior values. With rows, each flag becomes whether
  // some row holds a non-zero mask in its column; null and 0 count as not dependent.
  for (const auto& c : cases) {
    info_.EmptyTable();
    int number = 1;
    for (const auto& [pump, acc] : c.masks) AddInfo(1, number++, db::Value(), pump, acc);
    bool pump = c.pumpBefore;
    bool acc = c.accBefore;
    ASSERT_TRUE(model_.SetDependensiesAccessory(pump, acc));
    EXPECT_EQ(std::make_pair(pump, acc), std::make_pair(c.pump, c.acc)) << c.masks.size();
  }
}

TEST_F(DependenciesTest, AdjustingItemCodesClearsPositionsOutsideTheMask) {
  model_.CodeState.selection1 = 4;
  const char* full = "A;B;C;D";
  AddInfo(1, 3, 4, db::Value(), -1);  // CODES: only position 3; the others left alone
  AddItem(parts_, 1, 3, full, full, full);
  AddItem(parts_, 1, 3, "A;B;C", full, full);
  AddItem(parts_, 1, 2, full, full, full);
  AddItem(docs_, 2, 3, full, full, full);
  // The filter is defined but left off; the adjustment must leave it off and keep this handler.
  parts_.OnFilterRecord = [](db::Dataset& d, bool& accept) { accept = Int(d, "PARTTYPE") == 2; };
  model_.Cursor = {0, 0, "", 5, 8};
  ASSERT_TRUE(info_.Locate("PNO", db::Value(3)));

  // Both (1,3) items get CODES rewritten to sixteen fields (15 semicolons), with field 4 cleared
  // and fields 1 to 3 kept. PUMPCODES, with a null mask, and ACCECODES, with -1, are untouched, as
  // are item (1,2) and the document. The cursor keeps category 5 and item 8.
  ASSERT_TRUE(model_.AdjustAllItemCodes(1, 3));
  EXPECT_FALSE(parts_.Filtered());
  EXPECT_EQ(model_.Cursor.category, 5);
  EXPECT_EQ(model_.Cursor.itemNo, 8);
  parts_.SetFiltered(true);
  EXPECT_EQ(parts_.RecordCount(), 1);  // the table's own filter is back
  parts_.SetFiltered(false);
  for (parts_.First(); !parts_.Eof(); parts_.Next()) {
    const std::string codes = Str(parts_, "CODES");
    SCOPED_TRACE(codes);
    EXPECT_EQ(Str(parts_, "PUMPCODES"), full);
    EXPECT_EQ(Str(parts_, "ACCECODES"), full);
    if (Int(parts_, "PARTTYPE") != 3) {
      EXPECT_EQ(codes, full);
      continue;
    }
    EXPECT_EQ(CodeField(codes, 1), "A");
    EXPECT_EQ(CodeField(codes, 2), "B");
    EXPECT_EQ(CodeField(codes, 3), "C");
    EXPECT_EQ(CodeField(codes, 4), "");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ';'), 15);
  }
  docs_.First();
  EXPECT_EQ(Str(docs_, "CODES"), full);
  EXPECT_TRUE(Reports().empty());
}

// A mask that is not determined stands for every position (IsDependent), so the adjustment must
// not take it for "no position" and clear the filter's fields 3..16.
TEST_F(DependenciesTest, AdjustingLeavesAFilterWhoseMaskIsNotDeterminedAlone) {
  model_.CodeState.selection1 = 4;
  const std::string full = "A;B;C;D";
  // With mask 3, fields 1 and 2 stay and fields 3 to 16 are emptied, written as "A;B" plus 14
  // semicolons.
  const std::string cleared = "A;B" + std::string(14, ';');
  struct Case {
    db::Value mask;     // DepPosesProd; DepPoses and DepPosesAcc are 0
    std::string pump;   // PUMPCODES of the item "A;B;C;D" afterwards
    std::string empty;  // PUMPCODES of the item with empty filters afterwards
  };
  // Null, 0 and -1 leave PUMPCODES as it was. Only the determined mask 3 rewrites it, turning even
  // an empty filter into sixteen empty fields.
  const std::vector<Case> cases = {
      {db::Value(), full, ""},
      {db::Value(0), full, ""},
      {db::Value(-1), full, ""},
      {db::Value(3), cleared, std::string(15, ';')},
  };
  for (const Case& c : cases) {
    info_.EmptyTable();
    parts_.EmptyTable();
    // DepPoses and DepPosesAcc are 0, and CODES and ACCECODES come back unchanged.
    AddInfo(1, 3, 0, c.mask, 0);
    AddItem(parts_, 1, 3, full.c_str(), full.c_str(), full.c_str());
    AddItem(parts_, 1, 3, "", "", "");
    ASSERT_TRUE(info_.Locate("PNO", db::Value(3)));
    ASSERT_TRUE(model_.AdjustAllItemCodes(1, 3));
    // Labels each failure with the mask under test, "null" for a null one.
    const std::string shown = c.mask.IsNull() ? "null" : std::to_string(c.mask.AsInteger());
    int rows = 0;
    for (parts_.First(); !parts_.Eof(); parts_.Next(), ++rows) {
      const bool filled = !Str(parts_, "CODES").empty();
      const std::string before = filled ? full : "";
      EXPECT_EQ(Str(parts_, "CODES"), before) << shown;
      EXPECT_EQ(Str(parts_, "PUMPCODES"), filled ? c.pump : c.empty) << shown;
      EXPECT_EQ(Str(parts_, "ACCECODES"), before) << shown;
    }
    EXPECT_EQ(rows, 2) << shown;
  }
  EXPECT_TRUE(Reports().empty());
}

// The items of (category, number) are adjusted whatever the item table's own filter shows; a
// filter that hides every row must not leave their code filters outside the new mask.
TEST_F(DependenciesTest, AdjustAllItemCodesReachesItemsTheTableFilterHides) {
  model_.CodeState.selection1 = 4;
  AddInfo(1, 3, 4);
  AddItem(parts_, 1, 3, "A;B;C;D");
  // A filter that hides every row is switched on before the call.
  parts_.OnFilterRecord = [](db::Dataset&, bool& accept) { accept = false; };
  parts_.SetFiltered(true);
  ASSERT_TRUE(info_.Locate("PNO", db::Value(3)));
  ASSERT_TRUE(model_.AdjustAllItemCodes(1, 3));
  parts_.SetFiltered(false);
  parts_.First();
  // Field 4 lies outside mask 4 and was cleared, even though the row was hidden.
  EXPECT_EQ(CodeField(Str(parts_, "CODES"), 4), "");
}

TEST_F(DependenciesTest, ItemDescriptionOrMissingText) {
  AddInfo(1, 3, db::Value());
  // The UK name is set by a plain Edit/Post; the info table has no events in this fixture.
  info_.Edit();
  info_.FieldByName("_PNoName_UK").SetAsString("Seals");
  info_.Post();
  AddInfo(1, 4, db::Value());
  const struct {
    int combined;
    const char* text;
  } cases[] = {
      {103, "Seals"}, {104, "Item description missing!"}, {999, "Item description missing!"}};
  for (const auto& c : cases) EXPECT_EQ(model_.GetItemDescription(c.combined), c.text);
  // A closed info table gives the same text and raises no report.
  info_.Close();
  EXPECT_EQ(model_.GetItemDescription(103), "Item description missing!");
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace model
