#include "platform/db/batch_move.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/memtable.h"
#include "platform/db/table.h"

namespace db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A header table LangKVTHeader (ProdCentr, ProdSerie, KeyWord key; UK text) in a directory of
// its own, and a memory table of header texts named as the edit model names them.
class BatchMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tavros_batch_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    destination.SetDatabaseName(dir.string());
    destination.SetTableName("LangKVTHeader");
    destination.FieldDefs().Add("ProdCentr", FieldType::kString, 3);
    destination.FieldDefs().Add("ProdSerie", FieldType::kString, 2);
    destination.FieldDefs().Add("KeyWord", FieldType::kString, 6);
    destination.FieldDefs().Add("UK", FieldType::kString, 20);
    destination.IndexDefs().Add("", "ProdCentr;ProdSerie;KeyWord", true, true);
    destination.CreateTable();
    destination.Open();
    AddRow(destination, {"HXA", "QZ", "QZ0100", "old centre"});
    AddRow(destination, {"HXB", "QZ", "QZ0100", "other centre"});

    memory.FieldDefs().Add("PROCENTR", FieldType::kString, 3);
    memory.FieldDefs().Add("PUMPSERIE", FieldType::kString, 2);
    memory.FieldDefs().Add("SECTHEADER", FieldType::kString, 6);
    memory.FieldDefs().Add("_SectHeader_UK", FieldType::kString, 20);
    memory.Open();
    AddRow(memory, {"HXA", "QZ", "QZ0100", "new centre"});
    AddRow(memory, {"HXA", "QZ", "QZ0200", "series"});
    AddRow(memory, {"HXA", "QY", "QY0100", "other series"});
  }

  void TearDown() override {
    destination.Close();
    fs::remove_all(dir);
  }

  static void AddRow(Dataset& dataset, const std::vector<Value>& values) {
    dataset.Append();
    for (std::size_t i = 0; i < values.size(); ++i) {
      dataset.Fields(static_cast<int>(i)).SetValue(values[i]);
    }
    dataset.Post();
  }

  static std::vector<std::string> Show(Dataset& dataset) {
    std::vector<std::string> rows;
    for (int row = 0; row < dataset.RecordCount(); ++row) {
      std::string line;
      for (int f = 0; f < dataset.FieldCount(); ++f) {
        if (f > 0) line += "|";
        line += dataset.ValueAt(row, dataset.Fields(f)).AsString();
      }
      rows.push_back(line);
    }
    return rows;
  }

  // How the edit model maps its header texts onto the language table.
  BatchMove Move(BatchMode mode) {
    BatchMove move;
    move.Source = &memory;
    move.Destination = &destination;
    move.Mode = mode;
    move.Mappings = {"PROCENTR=ProdCentr", "PUMPSERIE=ProdSerie", "SECTHEADER=KeyWord",
                     "_SECTHEADER_UK=UK"};
    return move;
  }

  fs::path dir;
  Table destination;
  MemTable memory{"memKVTHeader"};
};

TEST_F(BatchMoveTest, ModesDecideWhatHappensToRowsOfTheSameKey) {
  struct Case {
    BatchMode mode;
    int moved;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {BatchMode::kUpdate, 1, {"HXA|QZ|QZ0100|new centre", "HXB|QZ|QZ0100|other centre"}},
      {BatchMode::kAppendUpdate,
       3,
       {"HXA|QY|QY0100|other series", "HXA|QZ|QZ0100|new centre", "HXA|QZ|QZ0200|series",
        "HXB|QZ|QZ0100|other centre"}},
  };
  for (const Case& c : cases) {
    destination.EmptyTable();
    AddRow(destination, {"HXA", "QZ", "QZ0100", "old centre"});
    AddRow(destination, {"HXB", "QZ", "QZ0100", "other centre"});
    BatchMove move = Move(c.mode);
    EXPECT_EQ(move.Execute(), c.moved);
    EXPECT_EQ(move.MovedCount(), c.moved);
    EXPECT_EQ(Show(destination), c.rows);
  }
}

TEST_F(BatchMoveTest, AppendStopsAtTheFirstKeyViolationAndKeepsTheRowsBefore) {
  destination.EmptyTable();
  AddRow(destination, {"HXA", "QZ", "QZ0200", "taken"});
  BatchMove move = Move(BatchMode::kAppend);
  EXPECT_THROW(move.Execute(), KeyViolation);
  EXPECT_EQ(move.MovedCount(), 1);
  EXPECT_EQ(destination.State(), DatasetState::kBrowse);
  EXPECT_THAT(Show(destination), ElementsAre("HXA|QZ|QZ0100|new centre", "HXA|QZ|QZ0200|taken"));
}

TEST_F(BatchMoveTest, MovesTheSourceRowsItsFilterShowsAndKeepsItsPosition) {
  memory.SetFilter("PUMPSERIE = 'QZ'");
  memory.SetFiltered(true);
  memory.Last();
  const Bookmark before = memory.GetBookmark();
  BatchMove move = Move(BatchMode::kAppendUpdate);
  EXPECT_EQ(move.Execute(), 2);
  EXPECT_EQ(memory.GetBookmark(), before);
  EXPECT_FALSE(memory.ControlsDisabled());
  EXPECT_THAT(Show(destination), ElementsAre("HXA|QZ|QZ0100|new centre", "HXA|QZ|QZ0200|series",
                                             "HXB|QZ|QZ0100|other centre"));
}

TEST_F(BatchMoveTest, KeyedModesFindRowsTheDestinationFilterHides) {
  destination.SetFilter("ProdCentr = 'HXB'");
  destination.SetFiltered(true);
  BatchMove move = Move(BatchMode::kAppendUpdate);
  EXPECT_EQ(move.Execute(), 3);
  EXPECT_TRUE(destination.Filtered());
  destination.SetFiltered(false);
  EXPECT_EQ(destination.RecordCount(), 4);
}

TEST_F(BatchMoveTest, MapsBareNamesAndSameNamedFieldsBetweenTables) {
  Table copy;
  copy.SetDatabaseName(dir.string());
  copy.SetTableName("Copy");
  for (const FieldDef& def : destination.FieldDefs()) copy.FieldDefs().Add(def);
  copy.IndexDefs().Add("", "ProdCentr;ProdSerie;KeyWord", true, true);
  copy.CreateTable();

  BatchMove move;
  move.Source = &destination;
  move.Destination = &copy;  // closed: opened for the batch and written at its end
  move.Mappings = {"ProdCentr", "=ProdSerie", "KeyWord=KeyWord"};
  EXPECT_EQ(move.Execute(), 2);
  EXPECT_FALSE(copy.Active());
  copy.Open();
  EXPECT_THAT(Show(copy), ElementsAre("HXA|QZ|QZ0100|", "HXB|QZ|QZ0100|"));
  copy.Close();

  move.Mappings.clear();  // every field by name
  move.Mode = BatchMode::kAppendUpdate;
  EXPECT_EQ(move.Execute(), 2);
  copy.Open();
  EXPECT_THAT(Show(copy), ElementsAre("HXA|QZ|QZ0100|old centre", "HXB|QZ|QZ0100|other centre"));
}

TEST_F(BatchMoveTest, RefusesWhatItCannotDo) {
  struct Case {
    BatchMode mode;
    std::vector<std::string> mappings;
    const char* message;
  };
  const Case cases[] = {
      {BatchMode::kAppend, {"NOPE=UK"}, "field 'NOPE' not found in memKVTHeader"},
      {BatchMode::kAppend, {"PROCENTR=Nope"}, "field 'Nope' not found in LangKVTHeader"},
      {BatchMode::kAppend, {}, "field 'PROCENTR' not found in LangKVTHeader"},
      {BatchMode::kUpdate,
       {"PROCENTR=ProdCentr", "PUMPSERIE=ProdSerie"},
       "key field 'KeyWord' is not mapped"},
  };
  for (const Case& c : cases) {
    BatchMove move;
    move.Source = &memory;
    move.Destination = &destination;
    move.Mode = c.mode;
    move.Mappings = c.mappings;
    try {
      move.Execute();
      ADD_FAILURE() << c.message;
    } catch (const DatabaseError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
    EXPECT_EQ(destination.RecordCount(), 2) << c.message;
  }

  Table unkeyed;
  unkeyed.SetDatabaseName(dir.string());
  unkeyed.SetTableName("Unkeyed");
  unkeyed.FieldDefs().Add("KeyWord", FieldType::kString, 6);
  unkeyed.CreateTable();
  BatchMove move;
  move.Source = &destination;
  move.Destination = &unkeyed;
  move.Mode = BatchMode::kAppendUpdate;
  move.Mappings = {"KeyWord"};
  EXPECT_THROW(move.Execute(), DatabaseError);
  EXPECT_FALSE(unkeyed.Active());

  move.Source = nullptr;
  EXPECT_THROW(move.Execute(), DatabaseError);
  memory.Close();
  move.Source = &memory;
  EXPECT_THROW(move.Execute(), DatabaseError);
}

}  // namespace
}  // namespace db
