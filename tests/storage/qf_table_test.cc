#include "storage/qf_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/memtable.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/sys/file_system.h"
#include "services/kvt_error.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "storage/templates.h"

namespace storage {
namespace {

using db::FieldDef;
using db::FieldType;
using db::Value;

FieldDef Alpha(const char* name, int size, bool required = false) {
  return FieldDef{name, FieldType::kString, size, required};
}
FieldDef Short(const char* name) {
  return FieldDef{name, FieldType::kSmallInt, 0, false};
}

using Row = std::vector<Value>;

class QfTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sys::IncludeTrailingPathDelimiter(sys::CreateTempDirectory("tavros-qf-"));
    runtime_ = std::make_unique<services::ScopedRuntime>();
    (*runtime_)->dialogs = &dialogs_;
    (*runtime_)->msgDetails = false;
  }
  void TearDown() override {
    runtime_.reset();
    sys::RemoveDirectoryTree(dir_);
  }

  // A Paradox table in the test directory, written through the dataset layer.
  void MakeTable(const std::string& name, const std::vector<FieldDef>& fields,
                 const std::string& key, const std::vector<Row>& rows,
                 const std::string& dir = {}) {
    db::Table table;
    table.SetDatabaseName(dir.empty() ? dir_ : dir);
    table.SetTableName(name);
    for (const FieldDef& field : fields) table.FieldDefs().Add(field);
    if (!key.empty()) table.IndexDefs().Add("", key, true, true);
    table.CreateTable();
    table.Open();
    for (const Row& row : rows) {
      table.Append();
      for (std::size_t i = 0; i < row.size(); ++i)
        table.Fields(static_cast<int>(i)).SetValue(row[i]);
      table.Post();
    }
    table.Close();
  }

  // The rows of a table as "A|B|C" lines, read by a fresh handle.
  std::vector<std::string> ReadRows(const std::string& name, const std::string& dir = {}) {
    db::Table table;
    table.SetDatabaseName(dir.empty() ? dir_ : dir);
    table.SetTableName(name);
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) rows.push_back(RowText(table));
    table.Close();
    return rows;
  }

  static std::string RowText(const db::Dataset& dataset) {
    std::string line;
    for (int i = 0; i < dataset.FieldCount(); ++i) {
      if (i > 0) line += '|';
      line += dataset.Fields(i).AsString();
    }
    return line;
  }

  std::unique_ptr<TqfTable> Bind(const std::string& name, TqfFldOpt option = qftDefault,
                                 bool open = true) {
    auto table = std::make_unique<TqfTable>("tbl" + name, option);
    table->SetDatabaseName(dir_);
    table->SetTableName(name);
    if (open) table->Open();
    return table;
  }

  std::vector<std::string> ErrorTexts() const {
    std::vector<std::string> texts;
    for (const auto& message : dialogs_.Messages()) {
      EXPECT_EQ(message.kind, services::kMsgError) << message.text;
      EXPECT_EQ(message.buttons, std::vector<int>{services::kBtnOK}) << message.text;
      texts.push_back(message.text);
    }
    return texts;
  }

  std::string dir_;
  services::ScriptedDialogPort dialogs_;
  std::unique_ptr<services::ScopedRuntime> runtime_;
};

const std::vector<FieldDef> kSeriesFields = {Alpha("PROCENTR", 3), Alpha("PUMPSERIE", 2),
                                             Alpha("CODE", 1), Alpha("TEXT", 20)};

// ---- field objects at opening -------------------------------------------------------------------

TEST_F(QfTableTest, FieldObjectsFollowLoadPersistent) {
  MakeTable("T", kSeriesFields, "", {{"HXA", "QZ", "A", "one"}});
  struct Case {
    TqfFldOpt option;
    bool designField;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {qftDefault, true, {"CODE"}},
      {qftPersistent, true, {"CODE"}},
      {qftDefault, false, {"PROCENTR", "PUMPSERIE", "CODE", "TEXT"}},
      {qftFields, true, {"PROCENTR", "PUMPSERIE", "CODE", "TEXT"}},
      {qftCombine, true, {"CODE", "PROCENTR", "PUMPSERIE", "TEXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << " design " << c.designField);
    auto table = Bind("T", c.option, false);
    if (c.designField) table->AddField(Alpha("CODE", 1));
    // The rule holds at every opening, not only the first.
    for (int round = 0; round < 2; ++round) {
      table->Open();
      std::vector<std::string> names;
      for (int i = 0; i < table->FieldCount(); ++i) names.push_back(table->Fields(i).FieldName());
      EXPECT_EQ(names, c.fields);
      EXPECT_EQ(table->FieldByName(names[0]).AsString(), names[0] == "CODE" ? "A" : "HXA");
      table->Close();
    }
    EXPECT_TRUE(table->DesignFieldsTaken());
    EXPECT_EQ(table->DesignFields().size(), c.designField ? 1u : 0u);
  }
}

TEST_F(QfTableTest, RunTimeTablesCombineAndModuleTablesDefault) {
  EXPECT_EQ(TqfTable().LoadPersistent(), qftCombine);
  TfrmTemplate templates(
      [](const std::string& name) { return std::make_unique<TqfTable>(name, qftDefault); });
  auto* main = dynamic_cast<TqfTable*>(&templates.Template(TableKind::kKVTMain));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->LoadPersistent(), qftDefault);
}

// ---- structure copies
// -----------------------------------------------------------------------------

TEST_F(QfTableTest, CopyStructureCreatesTableFromTemplate) {
  TfrmTemplate templates(
      [](const std::string& name) { return std::make_unique<TqfTable>(name, qftDefault); });
  auto& source = dynamic_cast<TqfTable&>(templates.Template(TableKind::kKVTMain));
  auto destination = Bind("KVTMain", qftDefault, false);
  ASSERT_TRUE(source.CopyStructureTo(destination.get())) << testing::PrintToString(ErrorTexts());
  EXPECT_TRUE(destination->Exists());
  const TableTemplate& definition = GetTableTemplate(TableKind::kKVTMain);
  ASSERT_EQ(destination->FieldDefs().Count(), definition.fields.Count());
  for (int i = 0; i < definition.fields.Count(); ++i) {
    EXPECT_EQ(destination->FieldDefs()[i].name, definition.fields[i].name);
    EXPECT_EQ(destination->FieldDefs()[i].type, definition.fields[i].type);
    EXPECT_EQ(destination->FieldDefs()[i].size, definition.fields[i].size);
  }
  ASSERT_NE(destination->IndexDefs().Primary(), nullptr);
  EXPECT_EQ(destination->IndexDefs().Primary()->fields, "PUMPSERIE");
  EXPECT_NE(destination->IndexDefs().Find("IDX_IMPORTORDER"), nullptr);
  EXPECT_NE(destination->IndexDefs().Find("IDX_PUMPTEXT_LANG"), nullptr);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(QfTableTest, CopyStructurePassesOnTheIndexesOfTheBoundTable) {
  // The update directory's table is keyed on fewer fields than the template declares.
  const std::string update = dir_ + "update/";
  sys::ForceDirectories(update);
  MakeTable("T", kSeriesFields, "PROCENTR", {}, update);
  TqfTable source("tblTTemplate", qftDefault);
  for (const FieldDef& field : kSeriesFields) {
    source.FieldDefs().Add(field);
    source.AddField(field);
  }
  source.IndexDefs().Add("", "PROCENTR;PUMPSERIE", true, true);
  source.SetDatabaseName(update);
  source.SetTableName("T");
  auto destination = Bind("T", qftDefault, false);
  ASSERT_TRUE(source.CopyStructureTo(destination.get()));
  ASSERT_NE(destination->IndexDefs().Primary(), nullptr);
  EXPECT_EQ(destination->IndexDefs().Primary()->fields, "PROCENTR");

  // Unbound, the template passes on what it declares.
  TqfTable unbound("tblUTemplate", qftDefault);
  for (const FieldDef& field : kSeriesFields) unbound.AddField(field);
  unbound.IndexDefs().Add("", "PROCENTR;PUMPSERIE", true, true);
  auto second = Bind("U", qftDefault, false);
  ASSERT_TRUE(unbound.CopyStructureTo(second.get()));
  EXPECT_EQ(second->IndexDefs().Primary()->fields, "PROCENTR;PUMPSERIE");
}

TEST_F(QfTableTest, CopyStructureShapesMemoryTable) {
  TqfTable source("tblSource", qftDefault);
  source.AddField(Alpha("PROCENTR", 3));
  source.AddField(Alpha("SORTORDER", 9, true));
  source.AddField(FieldDef{"BIG", FieldType::kLargeInt, 0, false});
  source.AddField(Short("PARTTYPE"));
  db::MemTable memory("memKVTPart");
  memory.AddField(FieldDef{"_Order", FieldType::kInteger, 0, false}, db::FieldKind::kCalculated);
  memory.AddField(Alpha("PROCENTR", 10));  // replaced by the source's definition

  ASSERT_TRUE(source.CopyStructureTo(&memory));
  std::vector<std::string> defs;
  for (const FieldDef& def : memory.FieldDefs()) defs.push_back(def.name);
  EXPECT_EQ(defs, (std::vector<std::string>{"PROCENTR", "SORTORDER", "PARTTYPE"}));
  EXPECT_EQ(memory.FieldDefs().Find("PROCENTR")->size, 3);
  EXPECT_TRUE(memory.FieldDefs().Find("SORTORDER")->required);
  EXPECT_EQ(memory.FindField("BIG"), nullptr);
  ASSERT_NE(memory.FindField("_Order"), nullptr);
  EXPECT_EQ(memory.FindField("_Order")->Kind(), db::FieldKind::kCalculated);

  // Shaping again after another table leaves nothing of the first structure behind.
  TqfTable other("tblOther", qftDefault);
  other.AddField(Alpha("KeyWord", 7));
  ASSERT_TRUE(other.CopyStructureTo(&memory));
  EXPECT_EQ(memory.FindField("SORTORDER"), nullptr);
  EXPECT_NE(memory.FindField("KeyWord"), nullptr);
  EXPECT_NE(memory.FindField("_Order"), nullptr);
  memory.Open();
  memory.Append();
  memory.FieldByName("KeyWord").SetAsString("QZ0301A");
  memory.Post();
  EXPECT_EQ(memory.RecordCount(), 1);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(QfTableTest, CopyStructureRefusals) {
  TqfTable source("tblSource", qftDefault);
  source.AddField(Alpha("A", 3));
  db::MemTable open("memOpen");
  open.AddField(Alpha("X", 1));
  open.Open();
  db::Query query("qryX");
  struct Case {
    db::Dataset* destination;
    std::string text;
  };
  const Case cases[] = {
      {nullptr, "Destination missing!"},
      {&open, "Cannot perform this operation on an open dataset!"},
      {&query, "Not supported: Query"},
  };
  for (const Case& c : cases) {
    dialogs_.Clear();
    EXPECT_FALSE(source.CopyStructureTo(c.destination));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{c.text});
  }
}

// ---- record copies
// --------------------------------------------------------------------------------

TEST_F(QfTableTest, BareMappingEntryMapsFieldToItself) {
  MakeTable("S", kSeriesFields, "", {{"HXA", "QZ", "A", "one"}, {"HXA", "QZ", "B", "two"}});
  auto source = Bind("S");
  db::MemTable memory("mem");
  memory.AddField(Alpha("CODE", 1));
  memory.AddField(Alpha("NOTE", 20));
  memory.Open();
  EXPECT_EQ(source->CopyRecordsTo(&memory, CopyMode::kAppend, "", {" CODE ", "TEXT=NOTE", "  "}),
            2);
  std::vector<std::string> rows;
  for (memory.First(); !memory.Eof(); memory.Next()) rows.push_back(RowText(memory));
  EXPECT_EQ(rows, (std::vector<std::string>{"A|one", "B|two"}));
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(QfTableTest, KeyedCopyIntoMemoryTableMatchesWithoutLetterCase) {
  MakeTable("S", kSeriesFields, "", {{"HXA", "QZ", "A", "new"}, {"HXB", "AA", "B", "other"}});
  auto source = Bind("S");
  struct Case {
    CopyMode mode;
    int written;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {CopyMode::kAppendUpdate, 2, {"HXA|QZ|A|new", "HXC|ZZ|C|keep", "HXB|AA|B|other"}},
      {CopyMode::kUpdate, 1, {"HXA|QZ|A|new", "HXC|ZZ|C|keep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    db::MemTable memory("mem");
    for (const FieldDef& field : kSeriesFields) memory.AddField(field);
    memory.Open();
    for (const Row& row : {Row{"hxa", "qz", "Z", "old"}, Row{"HXC", "ZZ", "C", "keep"}}) {
      memory.Append();
      for (int i = 0; i < 4; ++i) memory.Fields(i).SetValue(row[static_cast<std::size_t>(i)]);
      memory.Post();
    }
    EXPECT_EQ(source->CopyRecordsTo(&memory, c.mode, "PROCENTR;PUMPSERIE"), c.written);
    std::vector<std::string> rows;
    for (memory.First(); !memory.Eof(); memory.Next()) rows.push_back(RowText(memory));
    EXPECT_EQ(rows, c.rows);
    EXPECT_TRUE(dialogs_.Messages().empty());

    // Without the key fields among the mapped ones the rows could not be matched.
    EXPECT_EQ(source->CopyRecordsTo(&memory, c.mode, "PROCENTR", {"CODE"}), -1);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Unable to init key values!"});
    EXPECT_EQ(memory.RecordCount(), static_cast<int>(c.rows.size()));
    dialogs_.Clear();
  }
}

TEST_F(QfTableTest, CopyFromMemoryTableKeepsItsPosition) {
  MakeTable("D", kSeriesFields, "", {});
  auto destination = Bind("D");
  db::MemTable memory("mem");
  for (const FieldDef& field : kSeriesFields) memory.AddField(field);
  memory.Open();
  for (const char* code : {"A", "B", "C"}) {
    memory.Append();
    memory.FieldByName("PROCENTR").SetAsString("HXA");
    memory.FieldByName("CODE").SetAsString(code);
    memory.Post();
  }
  memory.SetFilter("CODE <> 'B'");
  memory.SetFiltered(true);
  memory.Last();
  memory.DisableControls();
  EXPECT_EQ(destination->CopyRecordsFrom(&memory, CopyMode::kAppend), 2);
  EXPECT_EQ(memory.FieldByName("CODE").AsString(), "C");
  EXPECT_EQ(memory.DisableCount(), 1);
  destination->Close();
  EXPECT_EQ(ReadRows("D"), (std::vector<std::string>{"HXA||A|", "HXA||C|"}));
}

TEST_F(QfTableTest, CopyBetweenTablesUsesSourcePrimaryIndex) {
  MakeTable("S", kSeriesFields, "PROCENTR;PUMPSERIE",
            {{"HXA", "QZ", "A", "new"}, {"HXB", "AA", "B", "b"}});
  MakeTable("D", kSeriesFields, "PROCENTR;PUMPSERIE", {{"HXA", "QZ", "Z", "old"}});
  auto source = Bind("S");
  auto destination = Bind("D");
  EXPECT_EQ(source->CopyRecordsTo(destination.get(), CopyMode::kAppendUpdate), 2);
  destination->Close();
  EXPECT_EQ(ReadRows("D"), (std::vector<std::string>{"HXA|QZ|A|new", "HXB|AA|B|b"}));
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(QfTableTest, PreparationFailuresShowTheirTextAndGiveZero) {
  MakeTable("K", kSeriesFields, "PROCENTR;PUMPSERIE", {{"HXA", "QZ", "A", "x"}});
  MakeTable("N", kSeriesFields, "", {{"HXA", "QZ", "A", "x"}});
  MakeTable("E", {Alpha("PROCENTR", 3), Alpha("EXTRA", 5)}, "", {{"HXA", "e"}});
  auto keyed = Bind("K");
  auto plain = Bind("N");
  auto extra = Bind("E");
  db::MemTable memory("mem");
  plain->CopyStructureTo(&memory);
  memory.Open();
  dialogs_.Clear();

  struct Case {
    const char* name;
    std::function<int()> copy;
    std::string text;
  };
  const Case cases[] = {
      {"unknown source field",
       [&] { return keyed->CopyRecordsTo(plain.get(), CopyMode::kAppend, "", {"NOPE=CODE"}); },
       "Unknown field in source table: NOPE"},
      {"unknown destination field",
       [&] { return keyed->CopyRecordsTo(plain.get(), CopyMode::kAppend, "", {"CODE=NOPE"}); },
       "Unknown field in destination table: NOPE"},
      {"source column the destination lacks",
       [&] { return extra->CopyRecordsTo(plain.get(), CopyMode::kAppend); },
       "Unknown field in destination table: EXTRA"},
      {"table source without index",
       [&] { return plain->CopyRecordsTo(keyed.get(), CopyMode::kAppendUpdate); },
       "Source not indexed or key fields not specified!"},
      {"memory source without key fields",
       [&] { return keyed->CopyRecordsFrom(&memory, CopyMode::kAppendUpdate); },
       "Initialization error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.Clear();
    EXPECT_EQ(c.copy(), 0);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{c.text});
  }
  // Nothing was written anywhere.
  plain->Close();
  keyed->Close();
  EXPECT_EQ(ReadRows("N").size(), 1u);
  EXPECT_EQ(ReadRows("K").size(), 1u);
}

TEST_F(QfTableTest, CheckFailuresComeInOrderAndGiveMinusOne) {
  MakeTable("A", kSeriesFields, "", {});
  auto open = Bind("A");
  auto closed = Bind("A", qftDefault, false);
  db::MemTable closedMemory("mem");
  closedMemory.AddField(Alpha("CODE", 1));
  db::Query query("qry");
  query.SetSQL("SELECT * FROM '" + dir_ + "A'");
  query.Open();

  struct Case {
    const char* name;
    std::function<int()> copy;
    std::string text;
  };
  const Case cases[] = {
      {"to nothing", [&] { return open->CopyRecordsTo(nullptr, CopyMode::kAppend); },
       "Destination missing!"},
      {"from closed", [&] { return closed->CopyRecordsTo(&closedMemory, CopyMode::kAppend); },
       "Source error: Cannot perform this operation on a closed dataset!"},
      {"to closed", [&] { return open->CopyRecordsTo(&closedMemory, CopyMode::kAppend); },
       "Destination error: Cannot perform this operation on a closed dataset!"},
      {"to query", [&] { return open->CopyRecordsTo(&query, CopyMode::kAppend); },
       "Not supported: Query"},
      {"from nothing", [&] { return open->CopyRecordsFrom(nullptr, CopyMode::kAppend); },
       "Source missing!"},
      {"into closed", [&] { return closed->CopyRecordsFrom(&closedMemory, CopyMode::kAppend); },
       "Destination error: Cannot perform this operation on a closed dataset!"},
      {"from closed memory",
       [&] { return open->CopyRecordsFrom(&closedMemory, CopyMode::kAppend); },
       "Source error: Cannot perform this operation on a closed dataset!"},
      {"from query", [&] { return open->CopyRecordsFrom(&query, CopyMode::kAppend); },
       "Not supported: Query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.Clear();
    EXPECT_EQ(c.copy(), -1);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{c.text});
  }
}

TEST_F(QfTableTest, KeyViolationInBatchGivesMinusOneAndKeepsEarlierRows) {
  MakeTable("S", kSeriesFields, "", {{"HXA", "QZ", "A", "1"}, {"HXA", "QZ", "B", "2"}});
  MakeTable("D", kSeriesFields, "PROCENTR;PUMPSERIE", {});
  auto source = Bind("S");
  auto destination = Bind("D");
  EXPECT_EQ(source->CopyRecordsTo(destination.get(), CopyMode::kAppend), -1);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_NE(dialogs_.Messages()[0].text.find("Key violation"), std::string::npos);
  EXPECT_EQ(dialogs_.Messages()[0].kind, services::kMsgError);
  destination->Close();
  EXPECT_EQ(ReadRows("D"), std::vector<std::string>{"HXA|QZ|A|1"});
}

TEST_F(QfTableTest, FailureWhileCopyingIntoMemoryTableKeepsPostedRows) {
  MakeTable("S", kSeriesFields, "",
            {{"HXA", "QZ", "A", "short"}, {"HXA", "QZ", "B", "far too long"}});
  auto source = Bind("S");
  db::MemTable memory("mem");
  memory.AddField(Alpha("CODE", 1));
  memory.AddField(Alpha("TEXT", 5));
  memory.Open();
  EXPECT_EQ(source->CopyRecordsTo(&memory, CopyMode::kAppend, "", {"CODE", "TEXT"}), -1);
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(memory.RecordCount(), 1);
  EXPECT_FALSE(memory.IsEditing());
  EXPECT_EQ(memory.DisableCount(), 0);
}

TEST_F(QfTableTest, DamagedTableFailsToOpenNamingIt) {
  {
    std::ofstream out(dir_ + "Broken.db", std::ios::binary);
    out << "this is not a Paradox table at all";
  }
  auto table = Bind("Broken", qftDefault, false);
  try {
    table->Open();
    FAIL() << "a damaged table opened";
  } catch (const db::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Broken"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(table->Active());
}

// ---- free-standing utilities
// ---------------------------------------------------------------------

TEST_F(QfTableTest, PackTableNeedsAnExclusivelyOpenedTable) {
  MakeTable("P", kSeriesFields, "PROCENTR;PUMPSERIE",
            {{"HXA", "QZ", "A", "1"}, {"HXB", "AA", "B", "2"}});
  auto table = Bind("P", qftDefault, false);
  try {
    PackTable(table.get());
    FAIL();
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table must be opened to pack!");
  }
  table->Open();
  try {
    PackTable(table.get());
    FAIL();
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table must be opened exclusively to pack!");
  }
  table->Close();
  table->SetExclusive(true);
  table->Open();
  table->First();
  table->Delete();
  PackTable(table.get());
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->RecordCount(), 1);
  table->Close();
  EXPECT_EQ(ReadRows("P"), std::vector<std::string>{"HXB|AA|B|2"});

  // Exclusive through its connection is exclusive as well.
  {
    db::Session session("Pack");
    db::Database database("dbPack", session);
    database.Params().push_back("PATH=" + dir_);
    database.SetExclusive(true);
    TqfTable viaConnection("tblP", qftDefault, session);
    viaConnection.SetDatabaseName("dbPack");
    viaConnection.SetTableName("P");
    viaConnection.Open();
    PackTable(&viaConnection, session);
    EXPECT_TRUE(viaConnection.Active());
    EXPECT_EQ(viaConnection.RecordCount(), 1);
  }

  // An empty table packs too.
  MakeTable("Q", kSeriesFields, "", {});
  auto empty = Bind("Q", qftDefault, false);
  empty->SetExclusive(true);
  empty->Open();
  PackTable(empty.get());
  EXPECT_TRUE(empty->Active());
  EXPECT_EQ(empty->RecordCount(), 0);
}

TEST_F(QfTableTest, DeleteRecordsRestoresFilterSettings) {
  const std::vector<Row> rows = {
      {"HXA", "QZ", "A", "1"}, {"HXB", "QZ", "B", "2"}, {"HXA", "AA", "C", "3"}};
  struct Case {
    const char* name;
    bool memory;
    std::string filter;
    bool useEvent;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"table emptied", false, "", false, {}},
      {"table by filter", false, "PROCENTR = 'HXA'", false, {"HXB|QZ|B|2"}},
      {"table by callback", false, "", true, {"HXA|QZ|A|1", "HXA|AA|C|3"}},
      {"table by filter and callback", false, "CODE <> 'A'", true, {"HXA|QZ|A|1", "HXA|AA|C|3"}},
      {"memory by filter", true, "PROCENTR = 'HXA'", false, {"HXB|QZ|B|2"}},
      {"memory emptied", true, "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeTable("R", kSeriesFields, "", rows);
    auto table = Bind("R");
    db::MemTable memory("mem");
    for (const FieldDef& field : kSeriesFields) memory.AddField(field);
    memory.Open();
    memory.CopyFrom(*table);
    db::Dataset& target = c.memory ? static_cast<db::Dataset&>(memory) : *table;
    if (c.useEvent) {
      target.OnFilterRecord = [](db::Dataset& d, bool& accept) {
        accept = d.FieldByName("PROCENTR").AsString() == "HXB";
      };
    }
    target.SetFilter("CODE <> 'Z'");
    target.SetFiltered(false);

    const int expected = static_cast<int>(rows.size() - c.left.size());
    EXPECT_EQ(DeleteRecords(&target, c.filter, c.useEvent), expected);
    EXPECT_EQ(target.Filter(), "CODE <> 'Z'");
    EXPECT_FALSE(target.Filtered());
    EXPECT_FALSE(target.ControlsDisabled());
    std::vector<std::string> left;
    for (target.First(); !target.Eof(); target.Next()) left.push_back(RowText(target));
    EXPECT_EQ(left, c.left);
    table->Close();
    if (!c.memory) {
      EXPECT_EQ(ReadRows("R"), c.left);
    }
  }
}

TEST_F(QfTableTest, DeleteRecordsFailureRestoresAndPropagates) {
  try {
    DeleteRecords(nullptr, "", false);
    FAIL();
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table must be opened to delete records!");
  }
  db::MemTable memory("mem");
  memory.AddField(Alpha("CODE", 1));
  memory.Open();
  for (const char* code : {"A", "B"}) {
    memory.Append();
    memory.FieldByName("CODE").SetAsString(code);
    memory.Post();
  }
  memory.BeforeDelete = [](db::Dataset&) { throw db::DatabaseError("refused"); };
  memory.SetFilter("CODE = 'B'");
  memory.SetFiltered(true);
  EXPECT_THROW(DeleteRecords(&memory, "", false), db::DatabaseError);
  EXPECT_EQ(memory.Filter(), "CODE = 'B'");
  EXPECT_TRUE(memory.Filtered());
  EXPECT_EQ(memory.RecordCount(), 1);
  EXPECT_FALSE(memory.ControlsDisabled());
}

TEST_F(QfTableTest, DeleteBySQLAddressesTableByQuotedPath) {
  const std::string quoted = dir_ + "it's/";
  sys::ForceDirectories(quoted);
  MakeTable("KVTFactDefault", kSeriesFields, "", {{"HXA", "QZ", "A", "1"}, {"HXB", "QZ", "B", "2"}},
            quoted);
  EXPECT_EQ(DeleteBySQL(quoted + "KVTFactDefault", "PROCENTR = 'HXA'"), 1);
  EXPECT_EQ(ReadRows("KVTFactDefault", quoted), std::vector<std::string>{"HXB|QZ|B|2"});
  EXPECT_THROW(DeleteBySQL(quoted + "Missing", "PROCENTR = 'HXA'"), db::DatabaseError);
}

TEST_F(QfTableTest, StateHelpers) {
  db::MemTable memory("mem");
  memory.AddField(Alpha("CODE", 1));
  EXPECT_FALSE(IsActive(nullptr));
  EXPECT_FALSE(IsActive(&memory));
  EXPECT_FALSE(IsEditing(nullptr));
  EXPECT_FALSE(ControlsAreDisabled(nullptr));
  memory.Open();
  EXPECT_TRUE(IsActive(&memory));
  memory.Append();
  EXPECT_TRUE(IsEditing(&memory));
  memory.FieldByName("CODE").SetAsString("A");
  memory.Post();
  EXPECT_FALSE(IsEditing(&memory));
  memory.DisableControls();
  memory.DisableControls();
  EXPECT_TRUE(ControlsAreDisabled(&memory));
  EnableAllControls(&memory);
  EXPECT_FALSE(ControlsAreDisabled(&memory));
  EnableAllControls(nullptr);
}

TEST_F(QfTableTest, RestoreBookmarkFallsBackToFirstRecord) {
  db::MemTable memory("mem");
  memory.AddField(Alpha("CODE", 1));
  memory.Open();
  for (const char* code : {"A", "B", "C"}) {
    memory.Append();
    memory.FieldByName("CODE").SetAsString(code);
    memory.Post();
  }
  memory.SetRecNo(2);
  const db::Bookmark second = memory.GetBookmark();
  memory.Last();
  RestoreBookmark(&memory, second, true);
  EXPECT_EQ(memory.FieldByName("CODE").AsString(), "B");
  memory.Delete();
  memory.Last();
  RestoreBookmark(&memory, second, false);
  EXPECT_EQ(memory.FieldByName("CODE").AsString(), "A");
  memory.Last();
  RestoreBookmark(&memory, db::kNoBookmark, false);
  EXPECT_EQ(memory.FieldByName("CODE").AsString(), "C");
  RestoreBookmark(nullptr, second, true);
}

TEST_F(QfTableTest, SaveQueryStateTellsEverythingToRestore) {
  EXPECT_THROW(SaveQueryState(nullptr), services::KvtError);
  MakeTable("KVTMain", kSeriesFields, "", {{"HXA", "QZ", "A", "1"}, {"HXB", "AA", "B", "2"}});
  db::Query query("qryKVTMainSupplier");
  query.SetDatabaseName(dir_);
  query.SetSQL(std::vector<std::string>{"SELECT DISTINCT PROCENTR", "FROM KVTMain.db"});
  query.SetFilter("PROCENTR = 'HXB'");
  QueryState closed = SaveQueryState(&query);
  EXPECT_FALSE(closed.active);
  EXPECT_EQ(closed.sql, "\"SELECT DISTINCT PROCENTR\",\"FROM KVTMain.db\"");
  EXPECT_EQ(closed.filter, "PROCENTR = 'HXB'");
  EXPECT_FALSE(closed.filtered);
  EXPECT_EQ(closed.bookmark, db::kNoBookmark);
  query.SetFiltered(true);
  query.Open();
  QueryState open = SaveQueryState(&query);
  EXPECT_TRUE(open.active);
  EXPECT_TRUE(open.filtered);
  ASSERT_NE(open.bookmark, db::kNoBookmark);
  EXPECT_TRUE(query.BookmarkValid(open.bookmark));
}

}  // namespace
}  // namespace storage
