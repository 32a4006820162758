#include "platform/db/memtable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace db {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Column(Dataset& dataset, const char* field) {
  std::vector<std::string> values;
  for (int row = 0; row < dataset.RecordCount(); ++row) {
    values.push_back(dataset.ValueAt(row, dataset.FieldByName(field)).AsString());
  }
  return values;
}

void AddRow(MemTable& table, const std::string& id, double order) {
  table.Append();
  table.FieldByName("ID").SetAsString(id);
  table.FieldByName("_Order").SetAsFloat(order);
  table.Post();
}

class SortedFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.AddField({"ID", FieldType::kString, 10});
    table.AddField({"_Order", FieldType::kFloat});
    table.SetSortedField("_Order");
    table.Open();
  }
  MemTable table{"memSorted"};
};

TEST_F(SortedFieldTest, KeepsOrderWithTiesInInsertionOrder) {
  const std::pair<const char*, double> rows[] = {{"c1", 3}, {"a1", 1}, {"b1", 2}, {"a2", 1},
                                                 {"c2", 3}, {"b2", 2}, {"a3", 1}};
  for (const auto& [id, order] : rows) AddRow(table, id, order);
  EXPECT_THAT(Column(table, "ID"), ElementsAre("a1", "a2", "a3", "b1", "b2", "c1", "c2"));
  EXPECT_EQ(table.FieldByName("ID").AsString(), "a3") << "the posted row stays current";

  // Editing the sort value moves the row; among equal values the insertion order decides, so
  // b1 (inserted before b2) goes before b2 again when it gets its old value back.
  table.Locate("ID", Value("b1"));
  table.Edit();
  table.FieldByName("_Order").SetAsFloat(5);
  table.Post();
  EXPECT_THAT(Column(table, "ID"), ElementsAre("a1", "a2", "a3", "b2", "c1", "c2", "b1"));
  EXPECT_EQ(table.FieldByName("ID").AsString(), "b1");
  table.Edit();
  table.FieldByName("_Order").SetAsFloat(2);
  table.Post();
  EXPECT_THAT(Column(table, "ID"), ElementsAre("a1", "a2", "a3", "b1", "b2", "c1", "c2"));

  table.Refresh();
  EXPECT_THAT(Column(table, "ID"), ElementsAre("a1", "a2", "a3", "b1", "b2", "c1", "c2"));
  EXPECT_EQ(table.FieldByName("ID").AsString(), "b1") << "refresh keeps the current row";

  table.SetSortedField("");
  EXPECT_THAT(Column(table, "ID"), ElementsAre("c1", "a1", "b1", "a2", "c2", "b2", "a3"));
  table.SetSortedField("ID");
  EXPECT_THAT(Column(table, "ID"), ElementsAre("a1", "a2", "a3", "b1", "b2", "c1", "c2"));
}

TEST_F(SortedFieldTest, NullsSortFirstAndSortSurvivesReopen) {
  AddRow(table, "b", 2);
  table.Append();
  table.FieldByName("ID").SetAsString("none");
  table.Post();
  AddRow(table, "a", 1);
  EXPECT_THAT(Column(table, "ID"), ElementsAre("none", "a", "b"));
  table.Close();
  EXPECT_EQ(table.SortedField(), "_Order");
  table.Open();
  AddRow(table, "y", 9);
  AddRow(table, "x", 8);
  EXPECT_THAT(Column(table, "ID"), ElementsAre("x", "y"));
}

TEST(MemTableTest, RunTimeFieldsStandBesideDesignFields) {
  MemTable table("memKVTHeader");
  table.AddField({"ID", FieldType::kString, 40});
  table.AddField({"_Order", FieldType::kFloat});
  table.AddField({"CODEPOS", FieldType::kString, 2});  // replaced below by the table's own type
  table.AddRunTimeField({"PROCENTR", FieldType::kString, 3});
  table.AddRunTimeField({"CODEPOS", FieldType::kSmallInt});
  EXPECT_TRUE(table.IsRunTimeField("codepos"));
  EXPECT_FALSE(table.IsRunTimeField("ID"));
  table.Open();
  ASSERT_EQ(table.FieldCount(), 4);
  EXPECT_EQ(table.FieldByName("CODEPOS").DataType(), FieldType::kSmallInt);
  table.Append();
  table.FieldByName("CODEPOS").SetAsString("7");
  table.FieldByName("PROCENTR").SetAsString("HXA");
  table.FieldByName("ID").SetAsString("x");
  table.Post();
  EXPECT_EQ(table.FieldByName("CODEPOS").GetValue().Kind(), ValueKind::kInteger);

  EXPECT_THROW(table.AddRunTimeField({"LATE", FieldType::kString, 1}), DatabaseError)
      << "fields change only while closed";
  table.Close();
  table.ClearRunTimeFields();
  table.Open();
  EXPECT_EQ(table.FieldCount(), 2);
  EXPECT_NE(table.FindField("ID"), nullptr);
  EXPECT_EQ(table.FindField("PROCENTR"), nullptr);
  EXPECT_EQ(table.FindField("CODEPOS"), nullptr);
}

TEST(MemTableTest, MemoFieldsTakeTextOfAnyLength) {
  MemTable table("memMemo");
  table.AddField({"NOTE", FieldType::kMemo});
  table.AddField({"SHORT", FieldType::kString, 0});  // no size given: no limit either
  table.Open();
  table.Append();
  std::string text(100000, 'x');
  table.FieldByName("NOTE").SetAsString(text);
  table.FieldByName("SHORT").SetAsString(text);
  table.Post();
  EXPECT_EQ(table.FieldByName("NOTE").AsString(), text);
  EXPECT_TRUE(table.Locate("NOTE", Value(text)));
}

TEST(MemTableTest, LookupFieldsFollowTheOtherTable) {
  MemTable names("memNames");
  names.AddField({"CATEGORY", FieldType::kSmallInt});
  names.AddField({"PNO", FieldType::kSmallInt});
  names.AddField({"TEXT", FieldType::kString, 20});
  names.Open();
  auto addName = [&](int category, int pno, const char* text) {
    names.Append();
    names.FieldByName("CATEGORY").SetAsInteger(category);
    names.FieldByName("PNO").SetAsInteger(pno);
    names.FieldByName("TEXT").SetAsString(text);
    names.Post();
  };
  addName(3, 1, "Motor");
  addName(3, 2, "Pump");
  addName(1, 1, "Part one");

  MemTable prices("memPrices");
  prices.AddField({"_Category", FieldType::kSmallInt});
  prices.AddField({"PARTTYPE", FieldType::kSmallInt});
  prices.AddLookupField({"_ItemNoDescr", FieldType::kString, 20}, names, "_Category;PARTTYPE",
                        "CATEGORY;PNO", "TEXT");
  prices.Open();
  for (int pno : {2, 1, 9}) {
    prices.Append();
    prices.FieldByName("_Category").SetAsInteger(3);
    prices.FieldByName("PARTTYPE").SetAsInteger(pno);
    prices.Post();
  }
  prices.Append();  // no key values: no lookup
  prices.Post();
  EXPECT_THAT(Column(prices, "_ItemNoDescr"), ElementsAre("Pump", "Motor", "", ""));

  names.Locate("TEXT", Value("Motor"));
  names.Edit();
  names.FieldByName("TEXT").SetAsString("Engine");
  names.Post();
  EXPECT_THAT(Column(prices, "_ItemNoDescr"), ElementsAre("Pump", "Engine", "", ""));
  prices.First();
  EXPECT_TRUE(prices.Locate("_ItemNoDescr", Value("engine"), {true, false}));
  EXPECT_EQ(prices.FieldByName("PARTTYPE").AsInteger(), 1);
  prices.Edit();
  EXPECT_THROW(prices.FieldByName("_ItemNoDescr").SetAsString("x"), DatabaseError);
  prices.Cancel();
  names.Close();
  EXPECT_TRUE(prices.FieldByName("_ItemNoDescr").IsNull());
}

TEST(MemTableTest, CopyFromTakesVisibleRowsBySameNamedFields) {
  MemTable source("memSource");
  source.AddField({"CODE", FieldType::kString, 5});
  source.AddField({"N", FieldType::kInteger});
  source.AddField({"ONLYHERE", FieldType::kString, 5});
  source.Open();
  for (int n = 1; n <= 4; ++n) {
    source.Append();
    source.FieldByName("CODE").SetAsString("c" + std::to_string(n));
    source.FieldByName("N").SetAsInteger(n);
    source.Post();
  }
  source.OnFilterRecord = [](Dataset& d, bool& accept) {
    accept = d.FieldByName("N").AsInteger() != 2;
  };
  source.SetFiltered(true);
  source.Locate("CODE", Value("c3"));

  MemTable target("memTarget");
  target.AddField({"code", FieldType::kString, 5});
  target.AddField({"N", FieldType::kString, 3});
  target.AddField({"EXTRA", FieldType::kBoolean});
  target.Open();
  int appended = 0;
  target.AfterPost = [&](Dataset&) { ++appended; };
  EXPECT_EQ(target.CopyFrom(source), 3);
  EXPECT_EQ(appended, 3);
  EXPECT_THAT(Column(target, "code"), ElementsAre("c1", "c3", "c4"));
  EXPECT_THAT(Column(target, "N"), ElementsAre("1", "3", "4"));
  EXPECT_EQ(source.FieldByName("CODE").AsString(), "c3") << "source position restored";
  EXPECT_FALSE(source.ControlsDisabled());
}

TEST(MemTableTest, EmptyTableKeepsItOpenAndIsRefusedWhileEditing) {
  MemTable table("memEmpty");
  table.AddField({"A", FieldType::kInteger});
  table.Open();
  table.Append();
  table.FieldByName("A").SetAsInteger(1);
  table.Post();
  Bookmark bookmark = table.GetBookmark();
  table.Edit();
  EXPECT_THROW(table.EmptyTable(), DatabaseError);
  table.Cancel();
  table.EmptyTable();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_FALSE(table.BookmarkValid(bookmark));
  EXPECT_FALSE(table.Locate("A", Value(1)));
  table.Append();
  table.FieldByName("A").SetAsInteger(1);
  table.Post();
  EXPECT_TRUE(table.Locate("A", Value(1)));
}

}  // namespace
}  // namespace db
