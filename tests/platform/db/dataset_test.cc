#include "platform/db/dataset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/memtable.h"

namespace db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A memory table with a text key, a number and a flag, filled with rows (NAME, NUM).
class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.FieldDefs().Add("NAME", FieldType::kString, 10);
    table.FieldDefs().Add("NUM", FieldType::kInteger);
    table.FieldDefs().Add("FLAG", FieldType::kBoolean);
    table.Open();
  }

  void Fill(const std::vector<std::pair<std::string, int>>& rows) {
    for (const auto& [name, num] : rows) {
      table.Append();
      table.FieldByName("NAME").SetAsString(name);
      table.FieldByName("NUM").SetAsInteger(num);
      table.Post();
    }
  }

  // The NAME of every visible row in order; the cursor is restored.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int row = 0; row < table.RecordCount(); ++row) {
      names.push_back(table.ValueAt(row, table.FieldByName("NAME")).AsString());
    }
    return names;
  }

  std::string Current() { return table.FieldByName("NAME").AsString(); }

  // Records every event of the table by name.
  void Record(std::vector<std::string>& log) {
    auto add = [&log](const char* name) { return [&log, name](Dataset&) { log.push_back(name); }; };
    table.BeforeOpen = add("BeforeOpen");
    table.AfterOpen = add("AfterOpen");
    table.BeforeClose = add("BeforeClose");
    table.AfterClose = add("AfterClose");
    table.BeforeInsert = add("BeforeInsert");
    table.AfterInsert = add("AfterInsert");
    table.OnNewRecord = add("OnNewRecord");
    table.BeforeEdit = add("BeforeEdit");
    table.AfterEdit = add("AfterEdit");
    table.BeforePost = add("BeforePost");
    table.AfterPost = add("AfterPost");
    table.BeforeCancel = add("BeforeCancel");
    table.AfterCancel = add("AfterCancel");
    table.BeforeDelete = add("BeforeDelete");
    table.AfterDelete = add("AfterDelete");
    table.AfterScroll = add("AfterScroll");
  }

  MemTable table{"memTest"};
};

struct EventCase {
  const char* label;
  std::function<void(MemTable&)> prepare;  // runs before recording starts
  std::function<void(MemTable&)> action;
  std::vector<std::string> expected;
};

TEST_F(DatasetTest, FiresEventsInTheEnginesOrder) {
  auto setName = [](MemTable& t) { t.FieldByName("NAME").SetAsString("Z"); };
  const EventCase cases[] = {
      {"append",
       {},
       [](MemTable& t) { t.Append(); },
       {"BeforeInsert", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"insert",
       {},
       [](MemTable& t) { t.Insert(); },
       {"BeforeInsert", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"post new row",
       [&](MemTable& t) {
         t.Append();
         setName(t);
       },
       [](MemTable& t) { t.Post(); },
       {"BeforePost", "AfterPost"}},
      {"edit", {}, [](MemTable& t) { t.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"post edit",
       [&](MemTable& t) {
         t.Edit();
         setName(t);
       },
       [](MemTable& t) { t.Post(); },
       {"BeforePost", "AfterPost"}},
      {"cancel edit",
       [](MemTable& t) { t.Edit(); },
       [](MemTable& t) { t.Cancel(); },
       {"BeforeCancel", "AfterCancel"}},
      {"cancel insert",
       [](MemTable& t) { t.Append(); },
       [](MemTable& t) { t.Cancel(); },
       {"BeforeCancel", "AfterCancel", "AfterScroll"}},
      {"delete",
       {},
       [](MemTable& t) { t.Delete(); },
       {"BeforeDelete", "AfterDelete", "AfterScroll"}},
      {"append while editing a changed row posts it first",
       [&](MemTable& t) {
         t.Edit();
         setName(t);
       },
       [](MemTable& t) { t.Append(); },
       {"BeforePost", "AfterPost", "BeforeInsert", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"moving off a changed new row posts it",
       [&](MemTable& t) {
         t.Append();
         setName(t);
       },
       [](MemTable& t) { t.First(); },
       {"BeforePost", "AfterPost", "AfterScroll"}},
      {"moving off an untouched new row drops it",
       [](MemTable& t) { t.Append(); },
       [](MemTable& t) { t.First(); },
       {"BeforeCancel", "AfterCancel", "AfterScroll", "AfterScroll"}},
      {"next", {}, [](MemTable& t) { t.Next(); }, {"AfterScroll"}},
      {"locate", {}, [](MemTable& t) { t.Locate("NAME", Value("B")); }, {"AfterScroll"}},
      {"locate without a match", {}, [](MemTable& t) { t.Locate("NAME", Value("?")); }, {}},
      {"close and open",
       {},
       [](MemTable& t) {
         t.Close();
         t.Open();
       },
       {"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    table.BeforeOpen = table.AfterOpen = table.BeforeClose = table.AfterClose = nullptr;
    table.BeforeInsert = table.AfterInsert = table.OnNewRecord = nullptr;
    table.BeforeEdit = table.AfterEdit = table.BeforePost = table.AfterPost = nullptr;
    table.BeforeCancel = table.AfterCancel = table.BeforeDelete = table.AfterDelete = nullptr;
    table.AfterScroll = nullptr;
    table.Close();
    table.Open();
    Fill({{"A", 1}, {"B", 2}});
    table.First();
    if (c.prepare) c.prepare(table);
    std::vector<std::string> log;
    Record(log);
    c.action(table);
    EXPECT_THAT(log, ElementsAreArray(c.expected));
  }
}

TEST_F(DatasetTest, OpeningATableWithRowsScrollsToTheFirst) {
  // A memory table loses its rows when closed, so this uses a second dataset over the same
  // structure with rows loaded by its subclass hook.
  struct Loaded : Dataset {
    void InternalOpen() override {
      FieldDefs().Clear();
      FieldDefs().Add("NAME", FieldType::kString, 5);
      AddLoadedRecord({Value("x")});
    }
  } loaded;
  std::vector<std::string> log;
  loaded.AfterOpen = [&](Dataset&) { log.push_back("AfterOpen"); };
  loaded.AfterScroll = [&](Dataset&) { log.push_back("AfterScroll"); };
  loaded.Open();
  EXPECT_THAT(log, ElementsAre("AfterOpen", "AfterScroll"));
  EXPECT_EQ(loaded.FieldByName("name").AsString(), "x");
}

// A before-event (or on-new-record) that throws refuses the operation; nothing changes.
TEST_F(DatasetTest, RefusedOperationsLeaveNoTrace) {
  struct RefusalCase {
    const char* label;
    DatasetEvent MemTable::*event;
    std::function<void(MemTable&)> action;
    DatasetState stateAfter;
  };
  const RefusalCase cases[] = {
      {"before insert", &MemTable::BeforeInsert, [](MemTable& t) { t.Append(); },
       DatasetState::kBrowse},
      {"on new record", &MemTable::OnNewRecord, [](MemTable& t) { t.Insert(); },
       DatasetState::kBrowse},
      {"before edit", &MemTable::BeforeEdit, [](MemTable& t) { t.Edit(); }, DatasetState::kBrowse},
      {"before delete", &MemTable::BeforeDelete, [](MemTable& t) { t.Delete(); },
       DatasetState::kBrowse},
      {"before close", &MemTable::BeforeClose, [](MemTable& t) { t.Close(); },
       DatasetState::kBrowse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    table.Close();
    table.Open();
    Fill({{"A", 1}, {"B", 2}, {"C", 3}});
    table.Locate("NAME", Value("B"));
    bool afterFired = false;
    table.AfterInsert = table.AfterEdit = table.AfterDelete =
        table.AfterClose = [&](Dataset&) { afterFired = true; };
    table.OnNewRecord = nullptr;
    table.*(c.event) = [](Dataset& d) {
      d.FieldByName("NUM");  // handlers read fields before refusing
      throw std::runtime_error("refused");
    };
    EXPECT_THROW(c.action(table), std::runtime_error);
    table.*(c.event) = nullptr;
    table.AfterInsert = table.AfterEdit = table.AfterDelete = table.AfterClose = nullptr;
    EXPECT_FALSE(afterFired);
    EXPECT_EQ(table.State(), c.stateAfter);
    EXPECT_THAT(Names(), ElementsAre("A", "B", "C"));
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_EQ(Current(), "B");
  }
}

TEST_F(DatasetTest, RefusedPostKeepsTheRowInEditingUntilCancelled) {
  Fill({{"A", 1}});
  table.BeforePost = [](Dataset& d) {
    if (d.FieldByName("NUM").AsInteger() < 0) throw std::runtime_error("negative");
  };
  table.Append();
  table.FieldByName("NAME").SetAsString("N");
  table.FieldByName("NUM").SetAsInteger(-1);
  EXPECT_THROW(table.Post(), std::runtime_error);
  EXPECT_EQ(table.State(), DatasetState::kInsert);
  EXPECT_EQ(table.RecordCount(), 1) << "no half-inserted row";
  table.Cancel();
  EXPECT_THAT(Names(), ElementsAre("A"));

  table.First();
  table.Edit();
  table.FieldByName("NUM").SetAsInteger(-5);
  EXPECT_THROW(table.Post(), std::runtime_error);
  EXPECT_EQ(table.State(), DatasetState::kEdit);
  table.Cancel();
  EXPECT_EQ(table.FieldByName("NUM").AsInteger(), 1) << "the stored row is unchanged";
}

TEST_F(DatasetTest, ChecksRequiredFieldsAndTextWidthAtPost) {
  table.Close();
  table.FieldDefs().Clear();
  table.AddField({"CODE", FieldType::kString, 3, true});
  table.AddField({"TEXT", FieldType::kString, 4});
  table.Open();
  int beforePostCalls = 0;
  // The check runs after before-post, so a handler may still fill a required field.
  table.BeforePost = [&](Dataset&) { ++beforePostCalls; };

  table.Append();
  table.FieldByName("TEXT").SetAsString("abcd");
  try {
    table.Post();
    FAIL() << "posted without the required field";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Field 'CODE' must have a value"));
  }
  EXPECT_EQ(beforePostCalls, 1);
  EXPECT_EQ(table.State(), DatasetState::kInsert);

  table.FieldByName("CODE").SetAsString("ABCD");
  try {
    table.Post();
    FAIL() << "an overlong text was posted";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'CODE'"));
    EXPECT_THAT(e.what(), HasSubstr("too long"));
  }
  EXPECT_EQ(table.FieldByName("CODE").AsString(), "ABCD") << "refused, not cut";

  table.FieldByName("CODE").SetAsString("\xC3\x84\xC3\x96\xC3\x9C");  // three characters
  table.Post();
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.FieldByName("TEXT").AsString(), "abcd");
}

TEST_F(DatasetTest, WalksWithEofAndBofLikeTheEngine) {
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(table.RecNo(), 0);
  Fill({{"A", 1}, {"B", 2}, {"C", 3}});
  std::vector<std::string> walked;
  for (table.First(); !table.Eof(); table.Next()) walked.push_back(Current());
  EXPECT_THAT(walked, ElementsAre("A", "B", "C"));
  EXPECT_EQ(Current(), "C") << "Next at the end stays on the last row";
  walked.clear();
  for (table.Last(); !table.Bof(); table.Prior()) walked.push_back(Current());
  EXPECT_THAT(walked, ElementsAre("C", "B", "A"));

  table.First();
  EXPECT_EQ(table.MoveBy(5), 2);
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.MoveBy(-1), -1);
  EXPECT_EQ(Current(), "B");
  table.SetRecNo(1);
  EXPECT_EQ(Current(), "A");
  table.SetRecNo(99);
  EXPECT_EQ(table.RecNo(), 3);
}

TEST_F(DatasetTest, InsertPlacesTheRowBeforeTheCurrentOne) {
  Fill({{"A", 1}, {"C", 3}});
  table.Last();
  table.Insert();
  EXPECT_EQ(table.RecNo(), 2);
  table.FieldByName("NAME").SetAsString("B");
  table.Post();
  EXPECT_THAT(Names(), ElementsAre("A", "B", "C"));
  EXPECT_EQ(Current(), "B");
  // Many inserts at the same place exhaust the gaps between order numbers.
  for (int i = 0; i < 40; ++i) {
    table.Locate("NAME", Value("C"));
    table.Insert();
    table.FieldByName("NAME").SetAsString("x" + std::to_string(i));
    table.Post();
  }
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 43u);
  EXPECT_EQ(names[1], "B");
  EXPECT_EQ(names[2], "x0");
  EXPECT_EQ(names[41], "x39");
  EXPECT_EQ(names[42], "C");
}

TEST_F(DatasetTest, DeletingFromTheFirstRowEmptiesTheTable) {
  Fill({{"A", 1}, {"B", 2}, {"C", 3}});
  int deletes = 0;
  for (table.First(); !table.Eof();) {
    table.Delete();
    ++deletes;
  }
  EXPECT_EQ(deletes, 3);
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_THROW(table.Delete(), DatabaseError);
  table.Edit();  // on an empty table: insert
  EXPECT_EQ(table.State(), DatasetState::kInsert);
}

TEST_F(DatasetTest, CloseDropsAPendingEditAndTheDefaultFields) {
  Fill({{"A", 1}});
  int posts = 0;
  table.BeforePost = [&](Dataset&) { ++posts; };
  table.Edit();
  table.FieldByName("NAME").SetAsString("changed");
  table.Close();
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(table.State(), DatasetState::kInactive);
  EXPECT_EQ(table.FindField("NAME"), nullptr) << "fields made from the definitions go";
  EXPECT_THROW(table.RecordCount(), DatabaseError);
  EXPECT_THROW(table.First(), DatabaseError);
  table.Open();
  EXPECT_NE(table.FindField("NAME"), nullptr);
}

TEST_F(DatasetTest, FieldsAreFoundWithoutRegardToCase) {
  EXPECT_EQ(&table.FieldByName("name"), &table.FieldByName("NAME"));
  EXPECT_EQ(table.FindField("nothing"), nullptr);
  try {
    table.FieldByName("nothing");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "memTest: Field 'nothing' not found");
  }
  EXPECT_THROW(table.FieldByName("NAME").SetAsString("x"), DatabaseError) << "browse state";
  table.Append();
  EXPECT_THROW(table.FieldByName("NUM").SetAsString("x"), ConversionError);
}

TEST_F(DatasetTest, BookmarksSurviveRefreshAndOtherRowsDeletion) {
  Fill({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
  table.Locate("NAME", Value("C"));
  Bookmark c = table.GetBookmark();
  table.Locate("NAME", Value("B"));
  Bookmark b = table.GetBookmark();

  table.Refresh();
  EXPECT_TRUE(table.BookmarkValid(c));
  table.First();
  table.Delete();  // A
  table.Last();
  table.Delete();  // D
  ASSERT_TRUE(table.BookmarkValid(c));
  table.GotoBookmark(c);
  EXPECT_EQ(Current(), "C");

  table.GotoBookmark(b);
  table.Delete();
  EXPECT_FALSE(table.BookmarkValid(b));
  EXPECT_THROW(table.GotoBookmark(b), DatabaseError);
  EXPECT_FALSE(table.BookmarkValid(kNoBookmark));

  // Hidden by a filter: not valid; visible again: valid again.
  table.OnFilterRecord = [](Dataset& d, bool& accept) {
    accept = d.FieldByName("NAME").AsString() != "C";
  };
  table.SetFiltered(true);
  EXPECT_FALSE(table.BookmarkValid(c));
  table.SetFiltered(false);
  EXPECT_TRUE(table.BookmarkValid(c));
  EXPECT_EQ(table.RowOf(c), 0);
  EXPECT_EQ(table.BookmarkAt(0), c);
}

// A filter compiler that understands "NUM>n" only, so these tests do not depend on the
// expression module.
class FilterTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    SetFilterCompiler([this](Dataset& d, const std::string& text) -> FilterPredicate {
      ++compiles;
      if (text.rfind("NUM>", 0) != 0) throw DatabaseError("bad filter: " + text);
      int limit = std::stoi(text.substr(4));
      Field* num = &d.FieldByName("NUM");
      return [num, limit](Dataset&) { return num->AsInteger() > limit; };
    });
    Fill({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 5}});
  }
  void TearDown() override { SetFilterCompiler(nullptr); }

  int compiles = 0;
};

TEST_F(DatasetTest, FilterTextsUseTheExpressionLanguageByDefault) {
  Fill({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
  table.SetFilter("(NUM > 1) AND NOT (NAME = 'D')");
  table.SetFiltered(true);
  EXPECT_THAT(Names(), ElementsAre("B", "C"));
  EXPECT_THROW(table.SetFilter("NUM >"), DatabaseError);
  EXPECT_THAT(Names(), ElementsAre("B", "C"));
}

TEST_F(FilterTest, RowIsVisibleWhenTextAndCallbackBothPass) {
  table.SetFilter("NUM>1");
  EXPECT_EQ(table.RecordCount(), 5) << "the text counts only while filtered";
  table.SetFiltered(true);
  EXPECT_THAT(Names(), ElementsAre("B", "C", "D", "E"));
  table.OnFilterRecord = [](Dataset& d, bool& accept) {
    accept = d.FieldByName("NUM").AsInteger() % 2 == 0;
  };
  EXPECT_THAT(Names(), ElementsAre("B", "D")) << "assigning the callback re-filters";
  table.SetFilter("");
  EXPECT_THAT(Names(), ElementsAre("B", "D"));
  table.OnFilterRecord = nullptr;
  EXPECT_EQ(table.RecordCount(), 5);
  table.SetFiltered(false);
  EXPECT_EQ(compiles, 1);
}

TEST_F(FilterTest, PostedRowsFollowTheFilter) {
  table.SetFilter("NUM>2");
  table.SetFiltered(true);
  table.First();
  EXPECT_EQ(Current(), "C");
  table.Edit();
  table.FieldByName("NUM").SetAsInteger(0);
  table.Post();
  EXPECT_THAT(Names(), ElementsAre("D", "E"));
  EXPECT_EQ(Current(), "D") << "the cursor stays at the position of the row that left";

  table.Append();
  table.FieldByName("NAME").SetAsString("F");
  table.FieldByName("NUM").SetAsInteger(1);
  table.Post();
  EXPECT_THAT(Names(), ElementsAre("D", "E"));
  table.Append();
  table.FieldByName("NAME").SetAsString("G");
  table.FieldByName("NUM").SetAsInteger(9);
  table.Post();
  EXPECT_THAT(Names(), ElementsAre("D", "E", "G"));
  EXPECT_EQ(Current(), "G");
  table.SetFiltered(false);
  EXPECT_THAT(Names(), ElementsAre("A", "B", "C", "D", "E", "F", "G"));
}

TEST_F(FilterTest, BadFilterTextIsRefusedAndTheOldOneKept) {
  table.SetFilter("NUM>3");
  table.SetFiltered(true);
  EXPECT_THROW(table.SetFilter("garbage"), DatabaseError);
  EXPECT_EQ(table.Filter(), "NUM>3");
  EXPECT_THAT(Names(), ElementsAre("D", "E"));
}

TEST_F(FilterTest, ThrowingCallbackLeavesTheViewAsItWas) {
  table.OnFilterRecord = [](Dataset& d, bool&) {
    if (d.FieldByName("NAME").AsString() == "C") throw std::runtime_error("broken filter");
  };
  EXPECT_THROW(table.SetFiltered(true), std::runtime_error);
  EXPECT_FALSE(table.Filtered());
  EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(DatasetTest, LocateFindsTheFirstVisibleMatch) {
  Fill({{"alpha", 1}, {"Beta", 2}, {"beta", 3}, {"gamma", 2}});
  const struct {
    const char* fields;
    std::vector<Value> values;
    LocateOptions options;
    const char* found;  // null: not found
  } cases[] = {
      {"NAME", {Value("beta")}, {}, "beta"},
      {"NAME", {Value("BETA")}, {true, false}, "Beta"},
      {"NAME", {Value("BETA")}, {}, nullptr},
      {"name;num", {Value("beta"), Value(3)}, {true, false}, "beta"},
      {"NUM", {Value(2)}, {}, "Beta"},
      {"NUM", {Value("2")}, {}, "Beta"},
      {"NUM", {Value(2.0)}, {}, "Beta"},
      {"NUM", {Value("two")}, {}, nullptr},
      {"NAME", {Value("gam")}, {false, true}, "gamma"},
      {"NAME", {Value("BE")}, {true, true}, "Beta"},
      {"NAME", {Value("ga")}, {}, nullptr},
      {"FLAG", {Value()}, {}, "alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " = " + c.values[0].AsString());
    table.Last();
    bool found = table.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.found != nullptr);
    EXPECT_EQ(Current(), c.found ? c.found : "gamma") << "no match: the cursor stays";
  }
  EXPECT_THROW(table.Locate("NAME;NUM", std::vector<Value>{Value("x")}), DatabaseError);
  EXPECT_THROW(table.Locate("MISSING", Value("x")), DatabaseError);
}

TEST_F(DatasetTest, LookupReadsWithoutMoving) {
  Fill({{"A", 1}, {"B", 2}});
  table.First();
  int scrolls = 0;
  table.AfterScroll = [&](Dataset&) { ++scrolls; };
  EXPECT_EQ(table.Lookup("NUM", Value(2), "NAME").AsString(), "B");
  EXPECT_TRUE(table.Lookup("NUM", Value(7), "NAME").IsNull());
  std::vector<Value> both = table.LookupValues("NAME", {Value("B")}, "NUM;NAME");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].AsInteger(), 2);
  EXPECT_EQ(both[1].AsString(), "B");
  EXPECT_EQ(Current(), "A");
  EXPECT_EQ(scrolls, 0);
}

// The search index is kept up to date while rows change; every answer must equal a plain scan.
// Rows are edited in place or moved, hidden and shown, and the order changes, while searches go
// through the index; the index must keep finding what a scan finds, and the rows must stay in
// order.
TEST_F(DatasetTest, IndexedLocateAgreesWithAScanWhileRowsChange) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* names[] = {"a", "A", "b", "B", "c"};
  const char* orders[] = {"", "NUM", "NAME"};
  table.OnFilterRecord = [](Dataset& d, bool& accept) {
    accept = d.FieldByName("NUM").AsInteger() != 3;
  };
  for (int step = 0; step < 1500; ++step) {
    int action = pick(11);
    if (action < 4 || table.IsEmpty()) {
      table.Append();
      table.FieldByName("NAME").SetAsString(names[pick(5)]);
      table.FieldByName("NUM").SetAsInteger(pick(5));
      table.Post();
    } else if (action < 7) {
      table.SetRecNo(1 + pick(table.RecordCount()));
      table.Edit();
      if (pick(2)) {
        table.FieldByName("NAME").SetAsString(names[pick(5)]);
      } else {
        table.FieldByName("NUM").SetAsInteger(pick(5));
      }
      table.Post();
    } else if (action < 8) {
      table.SetRecNo(1 + pick(table.RecordCount()));
      table.Delete();
    } else if (action < 9) {
      table.SetFiltered(!table.Filtered());
    } else if (action < 10) {
      table.SetSortedField(orders[pick(3)]);
    }
    if (!table.SortedField().empty()) {
      const Field& sorted = table.FieldByName(table.SortedField());
      for (int row = 1; row < table.RecordCount(); ++row) {
        ASSERT_LE(Value::Compare(table.ValueAt(row - 1, sorted), table.ValueAt(row, sorted), false),
                  0)
            << "step " << step << ", row " << row;
      }
    }
    std::string name = names[pick(5)];
    int num = pick(5);
    bool caseInsensitive = pick(2) == 1;
    // Plain scan over the visible rows.
    int expected = -1;
    for (int row = 0; row < table.RecordCount() && expected < 0; ++row) {
      Value rowName = table.ValueAt(row, table.FieldByName("NAME"));
      Value rowNum = table.ValueAt(row, table.FieldByName("NUM"));
      if (Value::Compare(rowName, Value(name), caseInsensitive) == 0 && rowNum.AsInteger() == num) {
        expected = row;
      }
    }
    // The first visible row of a name that several rows share gives the looked-up value.
    Value firstNum;
    for (int row = 0; row < table.RecordCount(); ++row) {
      if (table.ValueAt(row, table.FieldByName("NAME")).AsString() == name) {
        firstNum = table.ValueAt(row, table.FieldByName("NUM"));
        break;
      }
    }
    ASSERT_EQ(Value::Compare(table.Lookup("NAME", Value(name), "NUM"), firstNum, false), 0)
        << "step " << step;
    bool found = table.Locate("NAME;NUM", {Value(name), Value(num)}, {caseInsensitive, false});
    ASSERT_EQ(found, expected >= 0) << "step " << step;
    if (found) {
      ASSERT_EQ(table.RecNo(), expected + 1) << "step " << step;
    }
  }
}

class CountingObserver : public DatasetObserver {
 public:
  void DatasetReset(Dataset&) override { ++resets; }
  void RecordChanged(Dataset&, int) override { ++records; }
  void CurrentChanged(Dataset&) override { ++moves; }
  void StateChanged(Dataset&) override { ++states; }
  int Total() const { return resets + records + moves + states; }
  int resets = 0, records = 0, moves = 0, states = 0;
};

TEST_F(DatasetTest, DisabledControlsGetOneResetWhenEnabledAgain) {
  CountingObserver observer;
  table.AddObserver(&observer);
  table.DisableControls();
  table.DisableControls();
  int scrolls = 0;
  table.AfterScroll = [&](Dataset&) { ++scrolls; };
  Fill({{"A", 1}, {"B", 2}});
  table.First();
  table.Next();
  EXPECT_TRUE(table.ControlsDisabled());
  EXPECT_EQ(observer.Total(), 0);
  EXPECT_GT(scrolls, 0) << "events still fire while controls are disabled";
  table.EnableControls();
  EXPECT_EQ(observer.Total(), 0) << "still disabled once";
  table.EnableControls();
  EXPECT_FALSE(table.ControlsDisabled());
  EXPECT_EQ(observer.resets, 1);
  EXPECT_EQ(observer.Total(), 1);
  table.EnableControls();  // one too many: ignored
  EXPECT_EQ(table.DisableCount(), 0);

  table.Edit();
  table.FieldByName("NUM").SetAsInteger(5);
  EXPECT_GE(observer.states, 1);
  EXPECT_EQ(observer.records, 1);
  table.Prior();
  EXPECT_GE(observer.moves, 1);
  table.RemoveObserver(&observer);
  int before = observer.Total();
  table.Next();
  EXPECT_EQ(observer.Total(), before);
}

TEST_F(DatasetTest, CalculatedFieldsAreFilledFromTheirRow) {
  table.Close();
  table.FieldDefs().Clear();
  table.AddField({"NUM", FieldType::kInteger});
  table.AddField({"DOUBLE", FieldType::kInteger}, FieldKind::kCalculated);
  int calls = 0;
  table.OnCalcFields = [&](Dataset& d) {
    ++calls;
    d.FieldByName("DOUBLE").SetAsInteger(d.FieldByName("NUM").AsInteger() * 2);
  };
  table.Open();
  for (int n : {1, 2, 3}) {
    table.Append();
    table.FieldByName("NUM").SetAsInteger(n);
    EXPECT_EQ(table.FieldByName("DOUBLE").AsInteger(), 2 * n) << "while inserting";
    table.Post();
  }
  table.First();
  EXPECT_EQ(table.FieldByName("DOUBLE").AsInteger(), 2);
  EXPECT_EQ(table.ValueAt(2, table.FieldByName("DOUBLE")).AsInteger(), 6);
  EXPECT_TRUE(table.Locate("DOUBLE", Value(4)));
  EXPECT_EQ(table.FieldByName("NUM").AsInteger(), 2);
  int callsBefore = calls;
  table.FieldByName("DOUBLE").AsInteger();
  table.FieldByName("DOUBLE").AsInteger();
  EXPECT_LE(calls - callsBefore, 1) << "computed once per row visit";
  EXPECT_THROW(table.FieldByName("DOUBLE").SetAsInteger(1), DatabaseError);
}

}  // namespace
}  // namespace db
