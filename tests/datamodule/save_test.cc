// Saving series into the update database: what is saved loads back as it was, every file written
// reads the same through pxlib, and the edge cases of moved, new and emptied series.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "model/keys.h"
#include "series_fixture.h"
#include "services/messages.h"
#include "storage/table_names.h"
#include "tests/support/pxlib_rows.h"

// pxlib keeps small allocations until process exit; they are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpx.so\n";
}

namespace datamodule::test {
namespace {

namespace fs = std::filesystem;

// A memory table as rows of "field=value" texts (fields by name, rows in the table's order),
// without the fields that loading or saving number afresh.
using Snapshot = std::map<std::string, std::vector<std::string>>;

Snapshot Take(model::EditModel& m) {
  static const std::set<std::string> kRenumbered = {"ID", "IMPORTORDER", "SORTORDER"};
  const std::map<std::string, std::string> itemKeywords = {
      {"memKVTPart", "SPECIAL"}, {"memKVTDocument", "DESCR"}, {"memKVTPrice", "DESCRIPTION"},
      {"memKVTComment", "NAME"}, {"memKVTNote", "NAME"},      {"memKVTInfo", "NAME"}};
  Snapshot out;
  for (db::MemTable* table : m.Tables()) {
    if (!table->Active()) continue;
    const auto keyword = itemKeywords.find(table->Name());
    std::vector<std::string>& rows = out[table->Name()];
    for (int r = 0; r < table->RecordCount(); ++r) {
      std::map<std::string, std::string> fields;
      for (int f = 0; f < table->FieldCount(); ++f) {
        const std::string name = text::UpperCase(table->Fields(f).FieldName());
        if (kRenumbered.count(name) != 0) continue;
        if (keyword != itemKeywords.end() && name == keyword->second) continue;
        fields[name] = table->ValueAt(r, table->Fields(f)).AsString();
      }
      std::string row;
      for (const auto& [name, value] : fields) row += name + "=" + value + "|";
      rows.push_back(std::move(row));
    }
  }
  return out;
}

// Row-by-row comparison that names only the rows that differ.
void ExpectSame(const Snapshot& actual, const Snapshot& expected, const std::string& what) {
  for (const auto& [table, rows] : expected) {
    const auto found = actual.find(table);
    if (found == actual.end()) {
      ADD_FAILURE() << what << ": " << table << " missing";
      continue;
    }
    EXPECT_EQ(found->second.size(), rows.size()) << what << ": rows of " << table;
    int shown = 0;
    for (std::size_t r = 0; r < std::min(rows.size(), found->second.size()) && shown < 3; ++r) {
      if (found->second[r] != rows[r]) {
        ADD_FAILURE() << what << ": " << table << " row " << r << "\n  is:     " << found->second[r]
                      << "\n  was:    " << rows[r];
        ++shown;
      }
    }
  }
}

class SaveTest : public SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    update_ = NewDir("update");
    SetOption("UpdateDir", update_);
    Opt().SetUseUpdate(true);
  }

  // Every table file of the update directory reads alike through the engine and pxlib.
  void ExpectUpdateTablesReadByPxlib() {
    for (const auto& entry : fs::directory_iterator(update_)) {
      if (text::UpperCase(entry.path().extension().string()) == ".DB") {
        testsupport::ExpectPxlibReadsLikeTheEngine(entry.path());
      }
    }
  }

  std::string update_;
};

TEST_F(SaveTest, EverySeriesLoadsBackAsItWasSaved) {
  const sampledb::Summary summary = Generate("kvt");
  for (const sampledb::SeriesInfo& info : summary.series) {
    SCOPED_TRACE(info.centre + "/" + info.series);
    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor))
        << ::testing::PrintToString(TakeReports());
    const Snapshot loaded = Take(Data().Model);
    ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
    ExpectSame(Take(Data().Model), loaded, "after saving");
    CloseSeries();

    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor))
        << ::testing::PrintToString(TakeReports());
    ExpectSame(Take(Data().Model), loaded, "loaded again");
    EXPECT_EQ(TakeReports(), std::vector<Report>{});
    CloseSeries();
  }
  ExpectUpdateTablesReadByPxlib();
}

}  // namespace
}  // namespace datamodule::test

namespace datamodule::test {
namespace {

// The rows of a table in the update directory whose field has the value.
std::vector<Row> RowsWhere(const std::string& dir, const std::string& table,
                           const std::string& field, const std::string& value) {
  std::vector<Row> rows;
  for (const Row& row : ReadRows(dir, table)) {
    if (Text(row, field) == value) rows.push_back(row);
  }
  return rows;
}

TEST_F(SaveTest, StoredFormsOfAmountsOrdersAndTexts) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  model::EditModel& m = Data().Model;
  // A price typed with a point, one left empty; an item whose only text is in the program's
  // language.
  db::MemTable& prices = m.memKVTPrice;
  ASSERT_GE(prices.RecordCount(), 2);
  prices.First();
  prices.Edit();
  prices.FieldByName("AMOUNT").SetValue("12.50");
  prices.Post();
  prices.Next();
  prices.Edit();
  prices.FieldByName("AMOUNT").SetValue("");
  prices.Post();
  Opt().SetAppLanguage("DE");
  db::MemTable& parts = m.memKVTPart;
  ASSERT_GE(parts.RecordCount(), 1);
  parts.Last();
  parts.Edit();
  for (const char* code : kLanguages) parts.FieldByName(model::LangField("Item", code)).Clear();
  parts.FieldByName(model::LangField("Item", "DE")).SetValue("Nur deutsch");
  parts.Post();
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());

  std::set<std::string> amounts;
  for (const std::string& name : {info.recordedNames[6], info.recordedNames[7]}) {
    for (const Row& row : ReadRows(update_, name)) amounts.insert(Text(row, "AMOUNT"));
  }
  EXPECT_EQ(amounts.count("12,50"), 1U) << ::testing::PrintToString(amounts);
  EXPECT_EQ(amounts.count("0"), 1U) << "an empty amount is stored as 0";
  for (const std::string& amount : amounts) EXPECT_EQ(amount.find('.'), std::string::npos);

  // Selections are numbered 1, 2, 3, ... in the order they were written.
  const std::vector<Row> selections = ReadRows(update_, info.recordedNames[0]);
  std::vector<long long> orders;
  for (const Row& row : selections) orders.push_back(row.at("IMPORTORDER").AsInteger());
  std::sort(orders.begin(), orders.end());
  for (std::size_t i = 0; i < orders.size(); ++i)
    EXPECT_EQ(orders[i], static_cast<long long>(i + 1));

  // The item with only a German text got it as its English one and a key word with a language
  // row; the memory row says the same.
  parts.Last();
  const std::string keyword = parts.FieldByName("SPECIAL").AsString();
  EXPECT_EQ(parts.FieldByName(model::LangField("Item", "UK")).AsString(), "Nur deutsch");
  ASSERT_FALSE(keyword.empty());
  EXPECT_EQ(keyword.rfind(info.centre + info.series, 0), 0U) << keyword;
  const std::vector<Row> texts = RowsWhere(update_, "LangKVTParts", "KEYWORD", keyword);
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(Text(texts.front(), "UK"), "Nur deutsch");
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
}

TEST_F(SaveTest, ANewSeriesIsWrittenWithOnlyTheTablesItFills) {
  const sampledb::Summary summary = Generate("kvt");
  const std::string centre = summary.series.front().centre;
  ASSERT_TRUE(Open(Dir("kvt"), centre, "QN", "", services::qfNew));
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  const std::vector<Row> rows = RowsWhere(update_, "KVTMain", "PUMPSERIE", "QN");
  ASSERT_EQ(rows.size(), 1U);
  // Nothing of its own to store: every recorded name empty, no empty table left behind.
  for (const char* field :
       {"DBSEL", "DBSELLANG", "DBPARTS", "DBPARTSX", "DBPRICE", "DBPRICEX", "DBINFO", "DBINFOX"}) {
    EXPECT_EQ(Text(rows.front(), field), "") << field;
  }
  EXPECT_EQ(Data().Model.memKVTMain.FieldByName("DBSEL").AsString(), "");
  EXPECT_FALSE(paradox::FindTableFile(update_, storage::MakeDBNameSel(centre, "QN")));
  EXPECT_EQ(RowsWhere(update_, "KVTHeader", "PUMPSERIE", "QN").size(), 2U);
  EXPECT_EQ(ReadRows(update_, "KVTMain").size(), summary.series.size() + 1);
  CloseSeries();
  // It opens again from the update directory.
  ASSERT_TRUE(Open(Dir("kvt"), centre, "QN")) << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(Data().Model.memKVTHeader.RecordCount(), 2);
}

TEST_F(SaveTest, AnEmptiedXPriceTableLeavesNoTableAndNoName) {
  const sampledb::Summary summary = Generate("kvt");
  const auto withX = std::find_if(summary.series.begin(), summary.series.end(),
                                  [](const sampledb::SeriesInfo& s) { return s.itemsX[2] > 0; });
  ASSERT_NE(withX, summary.series.end());
  ASSERT_TRUE(Open(Dir("kvt"), withX->centre, withX->series, withX->accValidFor));
  db::MemTable& prices = Data().Model.memKVTPrice;
  Data().Model.MemCommonEventsDisable(prices);
  for (prices.First(); !prices.Eof();) {
    if (prices.FieldByName("_X900").AsBoolean()) {
      prices.Delete();
    } else {
      prices.Next();
    }
  }
  Data().Model.MemCommonEventsEnable(prices);
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  const std::vector<Row> rows = RowsWhere(update_, "KVTMain", "PUMPSERIE", withX->series);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(Text(rows.front(), "DBPRICEX"), "");
  EXPECT_EQ(Data().Model.memKVTMain.FieldByName("DBPRICEX").AsString(), "");
  EXPECT_FALSE(paradox::FindTableFile(update_, withX->recordedNames[7]));
  EXPECT_FALSE(withX->recordedNames[7].empty());
  EXPECT_NE(Text(rows.front(), "DBPRICE"), "") << "the plain price table stays";
}

TEST_F(SaveTest, ASecondSeriesRefreshesTheSharedTablesFromTheProductDatabase) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& first = summary.series[0];
  const sampledb::SeriesInfo& second = summary.series[1];
  ASSERT_TRUE(Open(Dir("kvt"), first.centre, first.series, first.accValidFor));
  // The first series loses its headers beyond the series letters.
  db::MemTable& header = Data().Model.memKVTHeader;
  Data().Model.MemCommonEventsDisable(header);
  for (header.First(); !header.Eof();) {
    if (header.FieldByName("CODEPOS").AsInteger() > 2) {
      header.Delete();
    } else {
      header.Next();
    }
  }
  Data().Model.MemCommonEventsEnable(header);
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(RowsWhere(update_, "KVTHeader", "PUMPSERIE", first.series).size(), 2U);
  CloseSeries();

  // Saving the second refreshes the headers from the product database: the first series has
  // all of its own again, the second its own.
  ASSERT_TRUE(Open(Dir("kvt"), second.centre, second.series, second.accValidFor));
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(RowsWhere(update_, "KVTHeader", "PUMPSERIE", first.series).size(),
            RowsWhere(Dir("kvt"), "KVTHeader", "PUMPSERIE", first.series).size());
  EXPECT_EQ(ReadRows(update_, "KVTHeader").size(), ReadRows(Dir("kvt"), "KVTHeader").size());
}

TEST_F(SaveTest, ASeriesMovedToAnotherCentreLeavesNothingUnderTheOldOne) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  const std::string target = info.centre == "HXA" ? "HXB" : "HXA";
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  // What the move does in memory: the new centre on every row of the series.
  model::EditModel& m = Data().Model;
  for (db::MemTable* table : {&m.memKVTMain, &m.memKVTHeader, &m.memKVTHeaderDescription,
                              &m.memKVTProdInfo, &m.memKVTPart, &m.memKVTDocument, &m.memKVTPrice,
                              &m.memKVTComment, &m.memKVTNote, &m.memKVTInfo, &m.memKVTSelection}) {
    m.MemCommonEventsDisable(*table);
    for (table->First(); !table->Eof(); table->Next()) {
      if (table->FieldByName("PUMPSERIE").AsString() != info.series) continue;
      table->Edit();
      table->FieldByName("PROCENTR").SetValue(target);
      table->Post();
    }
    m.MemCommonEventsEnable(*table);
  }
  Data().Selection().KVTCenter = target;
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());

  for (const char* table : {"KVTHeader", "KVTHeaderDescription", "KVTProdInfo"}) {
    for (const Row& row : RowsWhere(update_, table, "PUMPSERIE", info.series)) {
      EXPECT_EQ(Text(row, "PROCENTR"), target) << table;
    }
    EXPECT_FALSE(RowsWhere(update_, table, "PUMPSERIE", info.series).empty()) << table;
  }
  for (const char* table : {"LangKVTHeader", "LangKVTHeaderDescription", "LangKVTProdInfo"}) {
    for (const Row& row : RowsWhere(update_, table, "PRODSERIE", info.series)) {
      EXPECT_EQ(Text(row, "PRODCENTR"), target) << table;
    }
  }
  for (const Row& row : ReadRows(update_, "LangKVTParts")) {
    EXPECT_NE(Text(row, "KEYWORD").rfind(info.centre + info.series, 0), 0U)
        << "item texts under the old centre are gone";
  }
  // The series' own tables carry the new centre in their names; the old ones are not kept.
  const std::vector<Row> main = RowsWhere(update_, "KVTMain", "PUMPSERIE", info.series);
  ASSERT_EQ(main.size(), 1U);
  EXPECT_EQ(Text(main.front(), "PROCENTR"), target);
  EXPECT_EQ(Text(main.front(), "DBSEL"), storage::MakeDBNameSel(target, info.series));
  EXPECT_FALSE(paradox::FindTableFile(update_, info.recordedNames[0]));
}

TEST_F(SaveTest, SaveOperationsOnClosedTables) {
  Generate("kvt");
  ASSERT_TRUE(Data().OpenLanguage() && Data().OpenUpdate());
  const std::string format = services::GetMsgTxt("4002");
  // The products are optional; every other table must be open.
  EXPECT_TRUE(Data().SaveMemProducts(format));
  EXPECT_FALSE(Data().SaveMemHeader(format));
  EXPECT_FALSE(Data().SaveMemPart(format));
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"memKVTHeader: Table save error!", "Data", "SaveMemHeader"},
                                 {"memKVTPart: Table save error!", "Data", "SaveMemPart"}}));
}

}  // namespace
}  // namespace datamodule::test

namespace datamodule::test {
namespace {

TEST_F(SaveTest, TextsFollowTheCurrentLanguage) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  model::EditModel& m = Data().Model;

  // The position captions edited in the grid of the current language land in that language.
  Opt().SetAppLanguage("DE");
  ASSERT_TRUE(Data().LoadMemHeaderDescr());
  m.memKVTHeaderDescr.Edit();
  m.memKVTHeaderDescr.FieldByName("_Pos3").SetValue("Neue Überschrift");
  m.memKVTHeaderDescr.Post();
  ASSERT_TRUE(Data().SaveMemHeaderDescr());
  ASSERT_TRUE(m.memKVTHeaderDescription.Locate("CODEPOS", db::Value(3)));
  EXPECT_EQ(m.memKVTHeaderDescription.FieldByName("_SectHeader_DE").AsString(), "Neue Überschrift");
  EXPECT_NE(m.memKVTHeaderDescription.FieldByName("_SectHeader_UK").AsString(), "Neue Überschrift");

  // The series list shows the names in the current language.
  ASSERT_TRUE(Data().SetKVTMainLanguage());
  for (int r = 0; r < m.memKVTMain.RecordCount(); ++r) {
    const std::string series = MemText(m.memKVTMain, r, "PUMPSERIE");
    const std::string german = MemText(m.memKVTMain, r, "_PumpText_DE");
    ASSERT_TRUE(m.memKVTSeries.Locate("PumpSerie", db::Value(series)));
    EXPECT_EQ(m.memKVTSeries.FieldByName("PumpText").AsString(),
              german.empty() ? MemText(m.memKVTMain, r, "_PumpText_UK") : german)
        << series;
  }
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
}

}  // namespace
}  // namespace datamodule::test

namespace datamodule::test {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SaveTest, AFailedWriteLeavesItsTableAsItWasAndStopsTheSave) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  const std::string header = FileBytes(update_ + "KVTHeader.db");
  const std::string headerLanguage = FileBytes(update_ + "LangKVTHeader.db");
  const std::string prodInfo = FileBytes(update_ + "KVTProdInfo.db");

  // A second header of position 3 under the same group: its key is taken, the write fails.
  model::EditModel& m = Data().Model;
  m.MemCommonEventsDisable(m.memKVTHeader);
  ASSERT_TRUE(m.memKVTHeader.Locate("CODEPOS;SELGROUP", {db::Value(3), db::Value(0)}));
  std::map<std::string, db::Value> copy;
  for (int f = 0; f < m.memKVTHeader.FieldCount(); ++f) {
    copy[m.memKVTHeader.Fields(f).FieldName()] = m.memKVTHeader.Fields(f).GetValue();
  }
  m.memKVTHeader.Append();
  for (const auto& [name, value] : copy) m.memKVTHeader.FieldByName(name).SetValue(value);
  m.memKVTHeader.Post();
  m.MemCommonEventsEnable(m.memKVTHeader);

  EXPECT_FALSE(Data().SaveKVTData());
  const std::vector<Report> reports = TakeReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{"memKVTHeader: Table save error!", "Data", "SaveMemHeader"}));
  EXPECT_EQ(FileBytes(update_ + "KVTHeader.db"), header) << "the failed write left no trace";
  EXPECT_EQ(FileBytes(update_ + "LangKVTHeader.db"), headerLanguage);
  EXPECT_EQ(FileBytes(update_ + "KVTProdInfo.db"), prodInfo) << "later operations did not run";
  // The memory tables are as they were: the rows, their filters and events.
  EXPECT_EQ(
      m.memKVTHeader.RecordCount(),
      static_cast<int>(RowsWhere(Dir("kvt"), "KVTHeader", "PUMPSERIE", info.series).size()) + 1);
  EXPECT_TRUE(static_cast<bool>(m.memKVTHeader.BeforePost));
  EXPECT_FALSE(m.memKVTHeader.Filtered());
}

}  // namespace
}  // namespace datamodule::test
