#include "platform/db/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/memtable.h"
#include "platform/paradox/secondary_index.h"
#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"

namespace db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A database "dbTest" on a fresh directory, and helpers to create and fill its tables.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    directory = fs::path(::testing::TempDir()) /
                (std::string("dbcore_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(directory);
    fs::create_directories(directory);
    database.Params() = {"PATH=" + directory.string() + "\\"};
    database.Open();
  }
  void TearDown() override {
    database.Close();
    fs::remove_all(directory);
  }

  // KVTMain in small: a primary key, a unique secondary index and a required field.
  void Declare(Table& table, const char* name = "KVTMain") {
    table.SetDatabaseName("dbtest");
    table.SetTableName(name);
    table.FieldDefs().Clear();
    table.FieldDefs().Add("PUMPSERIE", FieldType::kString, 2, true);
    table.FieldDefs().Add("PROCENTR", FieldType::kString, 3);
    table.FieldDefs().Add("IMPORTORDER", FieldType::kInteger);
    table.FieldDefs().Add("ISACC", FieldType::kBoolean);
    table.FieldDefs().Add("SELECTION1", FieldType::kSmallInt);
    table.FieldDefs().Add("PUMPTEXT", FieldType::kString, 20);
    table.IndexDefs().Clear();
    table.IndexDefs().Add("", "PUMPSERIE", true);
    table.IndexDefs().Add("IDX_IMPORTORDER", "IMPORTORDER", false, true);
  }

  void AddSeries(Table& table, const char* series, int importOrder, const char* text = "") {
    table.Append();
    table.FieldByName("PUMPSERIE").SetAsString(series);
    table.FieldByName("PROCENTR").SetAsString("HXA");
    table.FieldByName("IMPORTORDER").SetAsInteger(importOrder);
    table.FieldByName("ISACC").SetAsBoolean(importOrder % 2 == 0);
    table.FieldByName("SELECTION1").SetAsInteger(importOrder + 10);
    table.FieldByName("PUMPTEXT").SetAsString(text);
    table.Post();
  }

  std::vector<std::string> Column(Dataset& dataset, const char* field) {
    std::vector<std::string> values;
    for (int row = 0; row < dataset.RecordCount(); ++row) {
      values.push_back(dataset.ValueAt(row, dataset.FieldByName(field)).AsString());
    }
    return values;
  }

  std::size_t RowsOnDisk(const char* name = "KVTMain") {
    return paradox::TableFile::Read(directory / (std::string(name) + ".db")).RowCount();
  }

  fs::path directory;
  Database database{"dbTest"};
};

TEST_F(TableTest, RoundTripKeepsRowsInKeyOrder) {
  Table table("tblKVTMain");
  Declare(table);
  EXPECT_FALSE(table.Exists());
  table.CreateTable();
  EXPECT_TRUE(table.Exists());
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  AddSeries(table, "QZ", 3, "Pumpe f\xC3\xBCr Wasser");  // text beyond ASCII
  AddSeries(table, "AB", 1);
  AddSeries(table, "MK", 2);
  EXPECT_THAT(Column(table, "PUMPSERIE"), ElementsAre("AB", "MK", "QZ"));
  EXPECT_EQ(table.FieldByName("PUMPSERIE").AsString(), "MK") << "posted row is current";
  table.Close();

  Table again("tblAgain");
  again.SetDatabaseName("DBTEST");
  again.SetTableName("kvtmain.db");
  again.Open();
  EXPECT_THAT(Column(again, "PUMPSERIE"), ElementsAre("AB", "MK", "QZ"));
  EXPECT_THAT(Column(again, "IMPORTORDER"), ElementsAre("1", "2", "3"));
  EXPECT_THAT(Column(again, "ISACC"), ElementsAre("False", "True", "False"));
  EXPECT_THAT(Column(again, "SELECTION1"), ElementsAre("11", "12", "13"));
  EXPECT_THAT(Column(again, "PUMPTEXT"), ElementsAre("", "", "Pumpe f\xC3\xBCr Wasser"));
  EXPECT_TRUE(again.FieldByName("PUMPTEXT").IsNull()) << "empty text is stored as null";
  ASSERT_NE(again.IndexDefs().Primary(), nullptr);
  EXPECT_EQ(again.IndexDefs().Primary()->fields, "PUMPSERIE");
  EXPECT_NE(again.IndexDefs().Find("IDX_IMPORTORDER"), nullptr);
  EXPECT_EQ(again.FieldByName("PUMPSERIE").DataType(), FieldType::kString);
  EXPECT_EQ(again.FieldByName("PUMPSERIE").Size(), 2);
  again.Close();

  // The files are sound for any reader: primary and secondary index agree with the data.
  paradox::TableFile file = paradox::TableFile::Read(directory / "KVTMain.db");
  EXPECT_EQ(file.RowCount(), 3u);
  EXPECT_THAT(paradox::VerifyPrimaryIndex(file, directory / "KVTMain.px"), IsEmpty());
  EXPECT_THAT(paradox::VerifySecondaryIndexes(directory, "KVTMain"), IsEmpty());
}

TEST_F(TableTest, RefusesKeyViolationsAndKeepsTheRowForCorrection) {
  Table table("tblKVTMain");
  Declare(table);
  table.CreateTable();
  table.Open();
  AddSeries(table, "AB", 1);
  AddSeries(table, "CD", 2);

  const struct {
    const char* label;
    const char* series;
    int importOrder;
    const char* expected;
  } cases[] = {
      {"duplicate primary key", "AB", 9, "primary key (PUMPSERIE = 'AB')"},
      {"duplicate unique secondary key", "EF", 2, "IDX_IMPORTORDER (IMPORTORDER = '2')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    table.Append();
    table.FieldByName("PUMPSERIE").SetAsString(c.series);
    table.FieldByName("IMPORTORDER").SetAsInteger(c.importOrder);
    try {
      table.Post();
      FAIL() << "posted";
    } catch (const KeyViolation& e) {
      EXPECT_THAT(e.what(), HasSubstr("Key violation"));
      EXPECT_THAT(e.what(), HasSubstr("KVTMain"));
      EXPECT_THAT(e.what(), HasSubstr(c.expected));
    }
    EXPECT_EQ(table.State(), DatasetState::kInsert);
    table.Cancel();
    EXPECT_EQ(table.RecordCount(), 2);
  }

  // Changing a row keeps its own keys; taking another row's key is refused.
  table.Locate("PUMPSERIE", Value("CD"));
  table.Edit();
  table.FieldByName("PROCENTR").SetAsString("XYZ");
  table.Post();
  table.Edit();
  table.FieldByName("PUMPSERIE").SetAsString("AB");
  EXPECT_THROW(table.Post(), KeyViolation);
  table.Cancel();
  // A hidden row still holds its key.
  table.OnFilterRecord = [](Dataset& d, bool& accept) {
    accept = d.FieldByName("PUMPSERIE").AsString() != "AB";
  };
  table.SetFiltered(true);
  EXPECT_THROW(AddSeries(table, "AB", 5), KeyViolation);
  table.Cancel();
  table.Close();
  EXPECT_EQ(RowsOnDisk(), 2u);
}

TEST_F(TableTest, ChecksRequiredAndWidthAtPost) {
  Table table("tblKVTMain");
  Declare(table);
  table.CreateTable();
  table.Open();  // the declared required flag survives reading the file
  table.Append();
  table.FieldByName("PROCENTR").SetAsString("HXA");
  EXPECT_THROW(table.Post(), DatabaseError);
  table.FieldByName("PUMPSERIE").SetAsString("ABC");
  try {
    table.Post();
    FAIL() << "overlong alpha posted";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("PUMPSERIE"));
    EXPECT_THAT(e.what(), HasSubstr("too long"));
  }
  table.FieldByName("PUMPSERIE").SetAsString("AB");
  table.Post();
  EXPECT_EQ(table.RecordCount(), 1);
}

TEST_F(TableTest, ExclusiveOpeningIsRefusedWhileAnotherHandleHasTheTable) {
  Table creator;
  Declare(creator);
  creator.CreateTable();

  Table shared("tblShared");
  Declare(shared);
  shared.Open();
  Table exclusive("tblExclusive");
  Declare(exclusive);
  exclusive.SetExclusive(true);
  EXPECT_THROW(exclusive.Open(), DatabaseError);
  EXPECT_FALSE(exclusive.Active());
  shared.Close();
  exclusive.Open();
  EXPECT_TRUE(exclusive.Active());
  EXPECT_THROW(exclusive.SetExclusive(false), DatabaseError) << "only while closed";

  // The lock is the session's: another session is refused, also while only a handle that
  // shares the lock is left.
  Session otherSession("Other");
  Table outsider("tblOutsider", otherSession);
  outsider.SetDatabaseName(directory.string());
  outsider.SetTableName("KVTMain");
  Table reader("tblReader");
  Declare(reader);
  reader.Open();
  EXPECT_THROW(outsider.Open(), DatabaseError);
  exclusive.Close();
  EXPECT_THROW(outsider.Open(), DatabaseError);
  reader.Close();
  outsider.Open();
  EXPECT_TRUE(outsider.Active());
}

TEST_F(TableTest, WritesWhenClosedOrFlushedAndHandsChangesToOtherHandles) {
  Table table("tblKVTMain");
  Declare(table);
  table.CreateTable();
  table.Open();
  AddSeries(table, "AB", 1);
  AddSeries(table, "CD", 2);
  EXPECT_TRUE(table.Dirty());
  EXPECT_EQ(RowsOnDisk(), 0u) << "bulk changes are written once, not per row";

  Table other("tblOther");
  Declare(other);
  other.Open();  // the pending rows are written before another handle reads the table
  EXPECT_THAT(Column(other, "PUMPSERIE"), ElementsAre("AB", "CD"));
  EXPECT_FALSE(table.Dirty());
  other.Close();

  AddSeries(table, "EF", 3);
  table.FlushBuffers();
  EXPECT_FALSE(table.Dirty());
  EXPECT_EQ(RowsOnDisk(), 3u);

  table.First();
  table.Delete();
  EXPECT_EQ(RowsOnDisk(), 3u);
  database.CloseDataSets();  // closing the connection closes and writes its tables
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(RowsOnDisk(), 2u);

  table.Open();
  table.EmptyTable();
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(RowsOnDisk(), 0u) << "emptying is written at once";
  table.Close();
}

TEST_F(TableTest, EmptiesAndDeletesClosedTables) {
  Table table("tblKVTMain");
  Declare(table);
  table.CreateTable();
  table.Open();
  AddSeries(table, "AB", 1);
  table.Close();
  table.EmptyTable();
  EXPECT_EQ(RowsOnDisk(), 0u);
  EXPECT_TRUE(fs::exists(directory / "KVTMain.px"));

  table.DeleteTable();
  EXPECT_FALSE(table.Exists());
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("KVTMain.", 0), std::string::npos) << name << " left behind";
  }
  try {
    table.Open();
    FAIL() << "opened a deleted table";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Table does not exist"));
  }
  EXPECT_THROW(table.DeleteTable(), DatabaseError);
}

TEST_F(TableTest, TablesWithoutKeyKeepTheirRowOrder) {
  Table table("tblParts");
  table.SetDatabaseName(directory.string());  // a directory works where no connection exists
  table.SetTableName("HXA_QZ01");
  table.FieldDefs().Add("SORTORDER", FieldType::kString, 9, true);
  table.FieldDefs().Add("NAME", FieldType::kString, 50);
  table.CreateTable();
  table.Open();
  for (const char* order : {"0003", "0001", "0002"}) {
    table.Append();
    table.FieldByName("SORTORDER").SetAsString(order);
    table.Post();
  }
  table.First();
  table.Next();
  table.Insert();
  table.FieldByName("SORTORDER").SetAsString("0009");
  table.Post();
  table.Close();
  table.Open();
  EXPECT_THAT(Column(table, "SORTORDER"), ElementsAre("0003", "0009", "0001", "0002"));
  EXPECT_FALSE(fs::exists(directory / "HXA_QZ01.px"));
}

// Without a key a row is known by its values: the cursor stays on an unchanged row when
// another handle removed and changed others.
TEST_F(TableTest, RefreshOfATableWithoutKeyKeepsTheCursorOnItsRow) {
  auto bind = [&](Table& table) {
    table.SetDatabaseName("dbTest");
    table.SetTableName("HXA_QZ01");
    table.FieldDefs().Clear();
    table.FieldDefs().Add("SORTORDER", FieldType::kString, 9);
  };
  Table viewer("tblViewer");
  bind(viewer);
  viewer.CreateTable();
  viewer.Open();
  for (const char* order : {"0003", "0001", "0002", "0001"}) {
    viewer.Append();
    viewer.FieldByName("SORTORDER").SetAsString(order);
    viewer.Post();
  }
  viewer.FlushBuffers();
  ASSERT_TRUE(viewer.Locate("SORTORDER", Value("0002")));

  Table other("tblOther");
  bind(other);
  other.Open();
  other.Locate("SORTORDER", Value("0003"));
  other.Edit();
  other.FieldByName("SORTORDER").SetAsString("0009");
  other.Post();
  other.Locate("SORTORDER", Value("0001"));
  other.Delete();
  other.Close();

  viewer.Refresh();
  EXPECT_THAT(Column(viewer, "SORTORDER"), ElementsAre("0009", "0002", "0001"));
  EXPECT_EQ(viewer.FieldByName("SORTORDER").AsString(), "0002");
  viewer.Edit();
  viewer.FieldByName("SORTORDER").SetAsString("0005");
  viewer.Post();
  viewer.Close();
  viewer.Open();
  EXPECT_THAT(Column(viewer, "SORTORDER"), ElementsAre("0009", "0005", "0001"));
}

TEST_F(TableTest, CreateTableRefusesWhatAParadoxTableCannotHold) {
  Table table("tblBad");
  table.SetDatabaseName("dbTest");
  table.SetTableName("Bad");
  table.FieldDefs().Add("A", FieldType::kString, 5);
  table.FieldDefs().Add("B", FieldType::kString, 5);
  table.IndexDefs().Add("", "B", true);  // a primary key must lead
  EXPECT_THROW(table.CreateTable(), DatabaseError);
  table.IndexDefs().Clear();
  table.FieldDefs().Add("BIG", FieldType::kLargeInt);
  EXPECT_THROW(table.CreateTable(), DatabaseError);
  EXPECT_FALSE(table.Exists());
}

TEST_F(TableTest, ConnectionsAndSession) {
  EXPECT_EQ(Session::Default().FindDatabase("DBTEST"), &database);
  EXPECT_EQ(database.Directory(), directory.string() + "/");
  EXPECT_THROW(Session::Default().DatabaseByName("dbNowhere"), DatabaseError);
  Database missing("dbMissing");
  missing.Params() = {"PATH=" + (directory / "nowhere").string()};
  EXPECT_THROW(missing.Open(), DatabaseError);
  EXPECT_FALSE(missing.Connected());
  EXPECT_THROW(missing.SetDriverName("DBASE"), DatabaseError);

  Table table("tblKVTMain");
  Declare(table);
  table.CreateTable();
  database.Close();
  table.Open();  // opening a table connects its database
  EXPECT_TRUE(database.Connected());
  EXPECT_THAT(database.DataSets(), ElementsAre(&table));
  database.Close();
  EXPECT_FALSE(table.Active());
}

TEST_F(TableTest, LoadsIntoAMemoryTableWithEveryRow) {
  Table table("tblKVTMain");
  Declare(table);
  table.CreateTable();
  table.Open();
  for (int i = 0; i < 300; ++i) {
    std::string series = {static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)};
    AddSeries(table, series.c_str(), i + 1);
  }
  table.Close();
  table.Open();
  MemTable memory("memKVTMain");
  for (const FieldDef& def : table.FieldDefs()) memory.AddRunTimeField(def);
  memory.Open();
  EXPECT_EQ(memory.CopyFrom(table), table.RecordCount());
  EXPECT_TRUE(memory.Locate("PUMPSERIE;IMPORTORDER", {Value("ln"), Value(300)}, {true, false}));
  EXPECT_EQ(memory.RecNo(), 300);
  EXPECT_EQ(memory.Lookup("IMPORTORDER", Value(27), "PUMPSERIE").AsString(), "BA");
}

}  // namespace
}  // namespace db
