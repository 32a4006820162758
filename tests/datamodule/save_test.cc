// Saving series into the update database: what is saved loads back as it was, every file written
// reads the same through pxlib, and the edge cases of moved, new and emptied series.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "model/keys.h"
#include "platform/paradox/fault.h"
#include "series_fixture.h"
#include "services/language.h"
#include "services/messages.h"
#include "storage/table_names.h"
#include "tests/support/pxlib_rows.h"

// pxlib keeps small allocations until process exit; they are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads this string once at start-up. Each line is one suppression, and this one
  // matches any leak whose allocation stack passes through libpx.so.
  return "leak:libpx.so\n";
}

namespace datamodule::test {
namespace {

namespace fs = std::filesystem;

// A memory table as rows of "field=value" texts (fields by name, rows in the table's order),
// without the fields that loading or saving number afresh.
using Snapshot = std::map<std::string, std::vector<std::string>>;

// Builds a comparable picture of every active memory table. Inactive tables are left out entirely,
// so they never count as missing. Fields are gathered in a std::map, so each row text lists its
// fields in name order whatever order the table declares them in. A row with fields NAME and ID
// becomes just "NAME=…|", because ID is dropped.
Snapshot Take(model::EditModel& m) {
  // These fields are numbered again on each load or save, so comparing them would report
  // differences that nothing changed.
  static const std::set<std::string> kRenumbered = {"ID", "IMPORTORDER", "SORTORDER"};
  // Maps each item table to its key-word field. Those fields are dropped as well, so only the
  // listed tables lose one extra field.
  const std::map<std::string, std::string> itemKeywords = {
      {"memKVTPart", "SPECIAL"}, {"memKVTDocument", "DESCR"}, {"memKVTPrice", "DESCRIPTION"},
      {"memKVTComment", "NAME"}, {"memKVTNote", "NAME"},      {"memKVTInfo", "NAME"}};
  Snapshot out;
  for (db::MemTable* table : m.Tables()) {
    if (!table->Active()) continue;
    const auto keyword = itemKeywords.find(table->Name());
    // The entry is created even for a table with no rows, so an empty table still shows up in the
    // snapshot as an empty list.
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
  // Only tables present in `expected` are checked. Extra tables in `actual` pass unnoticed.
  for (const auto& [table, rows] : expected) {
    const auto found = actual.find(table);
    if (found == actual.end()) {
      ADD_FAILURE() << what << ": " << table << " missing";
      continue;
    }
    // A row-count mismatch is reported here. The loop below then compares only the common prefix
    // of the two lists.
    EXPECT_EQ(found->second.size(), rows.size()) << what << ": rows of " << table;
    int shown = 0;
    // Stops after three differing rows per table, so a wholesale mismatch stays readable.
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
  // The base fixture must be set up first, because NewDir and the option store come from it.
  void SetUp() override {
    SeriesTest::SetUp();
    // Later tests join update_ directly to file names such as "KVTHeader.db", so the path this
    // returns is used as a directory prefix.
    update_ = NewDir("update");
    SetOption("UpdateDir", update_);
    // Without this switch, saves and loads would not go through the update directory set just
    // above.
    Opt().SetUseUpdate(true);
  }

  // Every table file of the update directory reads alike through the engine and pxlib.
  void ExpectUpdateTablesReadByPxlib() {
    // Only files whose extension is ".DB" in any letter case are checked. Other files in the
    // directory are skipped.
    for (const auto& entry : fs::directory_iterator(update_)) {
      if (text::UpperCase(entry.path().extension().string()) == ".DB") {
        testsupport::ExpectPxlibReadsLikeTheEngine(entry.path());
      }
    }
  }

  std::string update_;
};

// Round trip for each generated series. The test takes a snapshot after loading, saves, and checks
// that saving left memory unchanged. It then closes and opens the series again, which now reads
// from the update directory, and checks that the snapshot still matches and that nothing was
// reported.
TEST_F(SaveTest, EverySeriesLoadsBackAsItWasSaved) {
  const sampledb::Summary summary = Generate("kvt");
  for (const sampledb::SeriesInfo& info : summary.series) {
    // Labels every failure inside the loop with the centre and series it happened on.
    SCOPED_TRACE(info.centre + "/" + info.series);
    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor))
        << ::testing::PrintToString(TakeReports());
    // Taken before the save, so it is the reference for both later comparisons.
    const Snapshot loaded = Take(Data().Model);
    ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
    ExpectSame(Take(Data().Model), loaded, "after saving");
    CloseSeries();

    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor))
        << ::testing::PrintToString(TakeReports());
    ExpectSame(Take(Data().Model), loaded, "loaded again");
    // Reopening a saved series must produce no messages at all, not even warnings.
    EXPECT_EQ(TakeReports(), std::vector<Report>{});
    CloseSeries();
  }
  // Runs once, after all series are saved, so it covers files written by every save together.
  ExpectUpdateTablesReadByPxlib();
}

}  // namespace
}  // namespace datamodule::test

namespace datamodule::test {
namespace {

// The rows of a table in the update directory whose field has the value.
std::vector<Row> RowsWhere(const std::string& dir, const std::string& table,
                           const std::string& field, const std::string& value) {
  // Matches by exact text equality of the field. Rows keep the order ReadRows returns them in, and
  // no match gives an empty vector.
  std::vector<Row> rows;
  for (const Row& row : ReadRows(dir, table)) {
    if (Text(row, field) == value) rows.push_back(row);
  }
  return rows;
}

// Edits chosen to exercise conversions on save: a price with a decimal point, a price cleared to
// empty, and an item whose only text is in the current program language.
TEST_F(SaveTest, StoredFormsOfAmountsOrdersAndTexts) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  model::EditModel& m = Data().Model;
  // A price typed with a point, one left empty; an item whose only text is in the program's
  // language.
  db::MemTable& prices = m.memKVTPrice;
  // Two price rows are needed, because the first and second rows receive different edits.
  ASSERT_GE(prices.RecordCount(), 2);
  prices.First();
  prices.Edit();
  prices.FieldByName("AMOUNT").SetValue("12.50");
  prices.Post();
  prices.Next();
  prices.Edit();
  prices.FieldByName("AMOUNT").SetValue("");
  prices.Post();
  // Set before the save so that the save treats German as the program language when it fills in
  // the item's missing texts.
  Opt().SetAppLanguage("DE");
  db::MemTable& parts = m.memKVTPart;
  ASSERT_GE(parts.RecordCount(), 1);
  parts.Last();
  parts.Edit();
  // Clears the item text in every language first, so after the next line the German text is the
  // only one present.
  for (const char* code : kLanguages) parts.FieldByName(model::LangField("Item", code)).Clear();
  parts.FieldByName(model::LangField("Item", "DE")).SetValue("Nur deutsch");
  parts.Post();
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());

  std::set<std::string> amounts;
  // Gathers the stored amounts of both recorded tables at these positions, because the edited
  // prices may have landed in either one.
  for (const std::string& name : {info.recordedNames[6], info.recordedNames[7]}) {
    for (const Row& row : ReadRows(update_, name)) amounts.insert(Text(row, "AMOUNT"));
  }
  // The stored form uses a comma as the decimal separator, so "12.50" typed in memory must appear
  // as "12,50".
  EXPECT_EQ(amounts.count("12,50"), 1U) << ::testing::PrintToString(amounts);
  EXPECT_EQ(amounts.count("0"), 1U) << "an empty amount is stored as 0";
  // No stored amount may keep a point, whichever row it came from.
  for (const std::string& amount : amounts) EXPECT_EQ(amount.find('.'), std::string::npos);

  // Selections are numbered 1, 2, 3, ... in the order they were written.
  const std::vector<Row> selections = ReadRows(update_, info.recordedNames[0]);
  std::vector<long long> orders;
  for (const Row& row : selections) orders.push_back(row.at("IMPORTORDER").AsInteger());
  // Sorted so the check below ignores row order. Three selections must read back as exactly 1, 2,
  // 3, with no gaps and no repeats.
  std::sort(orders.begin(), orders.end());
  for (std::size_t i = 0; i < orders.size(); ++i)
    EXPECT_EQ(orders[i], static_cast<long long>(i + 1));

  // The item with only a German text got it as its English one and a key word with a language
  // row; the memory row says the same.
  parts.Last();
  const std::string keyword = parts.FieldByName("SPECIAL").AsString();
  EXPECT_EQ(parts.FieldByName(model::LangField("Item", "UK")).AsString(), "Nur deutsch");
  ASSERT_FALSE(keyword.empty());
  // rfind with position 0 is a prefix test. The key word must begin with the centre followed by
  // the series code.
  EXPECT_EQ(keyword.rfind(info.centre + info.series, 0), 0U) << keyword;
  const std::vector<Row> texts = RowsWhere(update_, "LangKVTParts", "KEYWORD", keyword);
  // Exactly one language row carries the new key word, so the save did not write it twice.
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(Text(texts.front(), "UK"), "Nur deutsch");
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
}

// Opening with qfNew creates series "QN", which has no rows of its own. Saving it must add only
// the series row and its headers, never empty tables.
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
    // Each recorded table name must be empty, because nothing was written under it.
    EXPECT_EQ(Text(rows.front(), field), "") << field;
  }
  // The memory series row must agree with the stored one.
  EXPECT_EQ(Data().Model.memKVTMain.FieldByName("DBSEL").AsString(), "");
  // Confirms the save created no selection table under the name it would have used.
  EXPECT_FALSE(paradox::FindTableFile(update_, storage::MakeDBNameSel(centre, "QN")));
  // A new series brings two header rows, both saved to the update directory.
  EXPECT_EQ(RowsWhere(update_, "KVTHeader", "PUMPSERIE", "QN").size(), 2U);
  // The update KVTMain holds every product series plus the new one, so the save also copied the
  // other series rows.
  EXPECT_EQ(ReadRows(update_, "KVTMain").size(), summary.series.size() + 1);
  CloseSeries();
  // It opens again from the update directory.
  ASSERT_TRUE(Open(Dir("kvt"), centre, "QN")) << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(Data().Model.memKVTHeader.RecordCount(), 2);
}

TEST_F(SaveTest, AnEmptiedXPriceTableLeavesNoTableAndNoName) {
  const sampledb::Summary summary = Generate("kvt");
  // Picks a series whose generated counts make the X-flagged price rows non-empty, so deleting
  // them actually changes something.
  const auto withX = std::find_if(summary.series.begin(), summary.series.end(),
                                  [](const sampledb::SeriesInfo& s) { return s.itemsX[2] > 0; });
  ASSERT_NE(withX, summary.series.end());
  ASSERT_TRUE(Open(Dir("kvt"), withX->centre, withX->series, withX->accValidFor));
  db::MemTable& prices = Data().Model.memKVTPrice;
  // Events are disabled around the bulk deletion and enabled again before the save.
  Data().Model.MemCommonEventsDisable(prices);
  // The loop advances only past rows it keeps. After a Delete it reads the current position again,
  // so no row is skipped.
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
  // Once the last X price is gone, the series row must record no table for it.
  EXPECT_EQ(Text(rows.front(), "DBPRICEX"), "");
  EXPECT_EQ(Data().Model.memKVTMain.FieldByName("DBPRICEX").AsString(), "");
  // The table file written earlier under the recorded name must be gone, not left empty.
  EXPECT_FALSE(paradox::FindTableFile(update_, withX->recordedNames[7]));
  // Guards the check above. Searching for an empty name would pass trivially.
  EXPECT_FALSE(withX->recordedNames[7].empty());
  EXPECT_NE(Text(rows.front(), "DBPRICE"), "") << "the plain price table stays";
}

std::string FileBytes(const std::string& path) {
  // Reads the file as raw bytes. If the file cannot be opened, the stream yields nothing and the
  // result is an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every table of a directory as rows of "field=value" texts, each table's rows sorted.
std::map<std::string, std::vector<std::string>> DirectoryRows(const std::string& dir) {
  // Unlike Take, this keeps every field, including renumbered ones, because it compares two stored
  // databases rather than memory with storage.
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    const std::string name = entry.path().stem().string();
    // Keyed by the upper-case stem, so the same table matches across directories even when the
    // file-name case differs.
    std::vector<std::string>& rows = out[text::UpperCase(name)];
    for (const Row& row : ReadRows(dir, name)) {
      std::string line;
      for (const auto& [field, value] : row) line += field + "=" + value.AsString() + "|";
      rows.push_back(std::move(line));
    }
    // Sorting makes the comparison independent of the order rows were written in. The
    // set_difference calls in ExpectSameRows also rely on it.
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

// Names the tables that differ and a few of the rows only one side has.
void ExpectSameRows(const std::map<std::string, std::vector<std::string>>& actual,
                    const std::map<std::string, std::vector<std::string>>& expected) {
  // Uses the union of table names, so a table on only one side is reported as missing or
  // unexpected.
  std::set<std::string> tables;
  for (const auto& [table, rows] : actual) tables.insert(table);
  for (const auto& [table, rows] : expected) tables.insert(table);
  for (const std::string& table : tables) {
    const auto a = actual.find(table);
    const auto e = expected.find(table);
    if (a == actual.end() || e == expected.end()) {
      ADD_FAILURE() << table << (a == actual.end() ? " missing" : " unexpected");
      continue;
    }
    std::vector<std::string> onlyActual;
    std::vector<std::string> onlyExpected;
    // Both inputs are sorted. Duplicates count by multiplicity, so a row written twice on one side
    // shows up as extra.
    std::set_difference(a->second.begin(), a->second.end(), e->second.begin(), e->second.end(),
                        std::back_inserter(onlyActual));
    std::set_difference(e->second.begin(), e->second.end(), a->second.begin(), a->second.end(),
                        std::back_inserter(onlyExpected));
    if (onlyActual.empty() && onlyExpected.empty()) continue;
    // Keeps at most two rows from each side in the failure message.
    onlyActual.resize(std::min<std::size_t>(onlyActual.size(), 2));
    onlyExpected.resize(std::min<std::size_t>(onlyExpected.size(), 2));
    ADD_FAILURE() << table << "\n  only in actual: " << ::testing::PrintToString(onlyActual)
                  << "\n  only in expected: " << ::testing::PrintToString(onlyExpected);
  }
}

// Saves two series into two fresh update directories, A then B and B then A. Both orders must
// yield identical tables, and neither save may undo the other's changes.
TEST_F(SaveTest, TwoSeriesSavedInEitherOrderGiveOneDatabaseAndKeepEachOthersWork) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& a = summary.series[0];
  const sampledb::SeriesInfo& b = summary.series[1];
  model::EditModel& m = Data().Model;
  // Set by saveA to the number of A's documents that still have an English text after the
  // deletion. It is compared with the stored rows afterwards.
  int documentTexts = 0;
  // Series A: a part text changed and the last document with a text removed, so that its
  // texts are numbered afresh and the product database's last document text is stale.
  const auto saveA = [&] {
    ASSERT_TRUE(Open(Dir("kvt"), a.centre, a.series, a.accValidFor));
    m.MemCommonEventsDisable(m.memKVTPart);
    m.memKVTPart.First();
    m.memKVTPart.Edit();
    m.memKVTPart.FieldByName(model::LangField("Item", "UK")).SetValue("Changed in A");
    m.memKVTPart.Post();
    m.MemCommonEventsEnable(m.memKVTPart);
    db::MemTable& documents = m.memKVTDocument;
    m.MemCommonEventsDisable(documents);
    // Walks back from the last document and deletes only the first one found with an English text,
    // then stops.
    for (documents.Last(); !documents.Bof(); documents.Prior()) {
      if (!documents.FieldByName(model::LangField("Item", "UK")).AsString().empty()) {
        documents.Delete();
        break;
      }
    }
    m.MemCommonEventsEnable(documents);
    documentTexts = 0;
    // Counted after the deletion, so this is the number of A's document texts the stored database
    // must hold.
    for (int row = 0; row < documents.RecordCount(); ++row) {
      if (!MemText(documents, row, model::LangField("Item", "UK")).empty()) ++documentTexts;
    }
    ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
    CloseSeries();
  };
  const auto saveB = [&] {
    ASSERT_TRUE(Open(Dir("kvt"), b.centre, b.series, b.accValidFor));
    ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
    CloseSeries();
  };
  // Each order gets its own directory, and each save reads the option again, so these two runs
  // cannot share files.
  SetOption("UpdateDir", NewDir("a-then-b"));
  saveA();
  saveB();
  SetOption("UpdateDir", NewDir("b-then-a"));
  saveB();
  saveA();
  const auto aThenB = DirectoryRows(Dir("a-then-b"));
  // Byte-level differences are allowed, but the row contents of every table must match between the
  // two orders.
  ExpectSameRows(aThenB, DirectoryRows(Dir("b-then-a")));

  // B's save neither reverted A's text nor brought back the text A no longer has.
  EXPECT_EQ(RowsWhere(Dir("a-then-b"), "LangKVTParts", "UK", "Changed in A").size(), 1U);
  int aDocuments = 0;
  for (const Row& row : ReadRows(Dir("a-then-b"), "LangKVTDocs")) {
    // Counts stored document texts whose key word begins with A's centre and series. If B's save
    // brought back the deleted text, this would be one more than documentTexts.
    if (Text(row, "KEYWORD").rfind(a.centre + a.series, 0) == 0) ++aDocuments;
  }
  EXPECT_EQ(aDocuments, documentTexts);
  // The other series' rows came in once, from the product database.
  EXPECT_EQ(aThenB.at("KVTHEADER").size(), ReadRows(Dir("kvt"), "KVTHeader").size());
}

// Two sessions on one update database: X loads its series, Y then saves another one (a new
// series, or an existing one renamed and without its X prices), and only then X saves. X's save
// keeps everything Y saved: the update database equals the one the two saves give when Y's
// comes first and X loads after it.
TEST_F(SaveTest, ASaveKeepsWhatAnotherSessionSavedAfterItsLoad) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& a = summary.series[0];
  // The search starts after the first series, so B always differs from A.
  const auto withX = std::find_if(summary.series.begin() + 1, summary.series.end(),
                                  [](const sampledb::SeriesInfo& s) { return s.itemsX[2] > 0; });
  ASSERT_NE(withX, summary.series.end());
  const sampledb::SeriesInfo& b = *withX;
  struct Work {
    std::string centre;
    std::string series;
    std::string validFor;
    services::TqfOpenMode mode = services::qfOpen;
    // When set, `change` renames the series and deletes its X-flagged prices before the save.
    bool change = false;  // renamed, X prices removed
  };
  const Work saveA{a.centre, a.series, a.accValidFor};
  // No validity is given, and qfNew creates series "QN" instead of opening an existing one.
  const Work newQN{a.centre, "QN", "", services::qfNew};
  const Work changeA{a.centre, a.series, a.accValidFor, services::qfOpen, true};
  const Work changeB{b.centre, b.series, b.accValidFor, services::qfOpen, true};
  const struct Case {
    const char* name;
    Work x;
    Work y;
  } cases[] = {
      {"X saves A, Y creates QN", saveA, newQN},
      {"X creates QN, Y saves A changed", newQN, changeA},
      {"X saves A, Y saves B changed", saveA, changeB},
  };
  // Queues the answer the open-product dialog will return, then opens the databases in order. The
  // && chain stops at the first open that fails and returns false.
  const auto load = [&](TfrmData& data, const Work& work) {
    dialogs_.QueueOpenProduct(
        services::OpenProductResult{Dir("kvt"), work.centre, work.series, work.validFor});
    return data.OpenLanguage() && data.OpenSystem() && data.OpenBackup() && data.OpenUpdate() &&
           data.OpenKVT(work.mode);
  };
  const auto change = [](TfrmData& data, const Work& work) {
    // Works without a change are saved exactly as they were loaded.
    if (!work.change) return;
    model::EditModel& m = data.Model;
    m.MemCommonEventsDisable(m.memKVTMain);
    // Finds the series row by centre and series code, so the rename hits the series being worked
    // on.
    ASSERT_TRUE(m.memKVTMain.Locate("PROCENTR;PUMPSERIE",
                                    {db::Value(work.centre), db::Value(work.series)}));
    m.memKVTMain.Edit();
    m.memKVTMain.FieldByName(model::LangField("PumpText", "UK")).SetValue("Renamed");
    m.memKVTMain.Post();
    m.MemCommonEventsEnable(m.memKVTMain);
    db::MemTable& prices = m.memKVTPrice;
    m.MemCommonEventsDisable(prices);
    for (prices.First(); !prices.Eof();) {
      if (prices.FieldByName("_X900").AsBoolean()) {
        prices.Delete();
      } else {
        prices.Next();
      }
    }
    m.MemCommonEventsEnable(prices);
  };
  const auto save = [&](TfrmData& data) {
    ASSERT_TRUE(data.SaveKVTData()) << ::testing::PrintToString(TakeReports());
    // Both memory and the series tables are closed, so the next load in the same session starts
    // from nothing.
    data.CloseKVTMem();
    data.CloseKVT();
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case its own pair of directories, so results of earlier cases cannot leak in.
    const std::string suffix = std::to_string(index++);
    // One after the other: Y, then X loading what Y saved.
    SetOption("UpdateDir", NewDir("one-after-the-other" + suffix));
    // Reference result: Y works and saves first, then X loads what Y stored and saves.
    for (const Work* work : {&c.y, &c.x}) {
      ASSERT_TRUE(load(Data(), *work)) << ::testing::PrintToString(TakeReports());
      change(Data(), *work);
      save(Data());
    }
    // Interleaved: X loads, Y loads and saves in a session of its own, X saves.
    const std::string update = NewDir("interleaved" + suffix);
    SetOption("UpdateDir", update);
    ASSERT_TRUE(load(Data(), c.x)) << ::testing::PrintToString(TakeReports());
    // X's change is made in memory before Y even loads, so X holds data from before Y's save.
    change(Data(), c.x);
    {
      // A second data module on the same update directory. Its scope ends after Y's save, so it is
      // destroyed before X saves.
      TfrmData other;
      ASSERT_TRUE(load(other, c.y)) << ::testing::PrintToString(TakeReports());
      change(other, c.y);
      save(other);
    }
    // X saves last, holding data loaded before Y's save. Y's rows must still survive this.
    save(Data());
    // Y's series is still listed under its tables and texts, and opens.
    const std::vector<Row> main = RowsWhere(update, "KVTMain", "PUMPSERIE", c.y.series);
    ASSERT_EQ(main.size(), 1U);
    const std::vector<Row> names = RowsWhere(update, "LangKVTMain", "PRODSERIE", c.y.series);
    ASSERT_EQ(names.size(), 1U);
    if (c.y.change) {
      EXPECT_EQ(Text(names.front(), "UK"), "Renamed");
      EXPECT_EQ(Text(main.front(), "DBPRICEX"), "");
    }
    // A Work with only centre, series and validity opens in qfOpen mode without changes. That lets
    // a series Y created be opened as an existing one.
    ASSERT_TRUE(load(Data(), {c.y.centre, c.y.series, c.y.validFor}))
        << ::testing::PrintToString(TakeReports());
    Data().CloseKVTMem();
    Data().CloseKVT();
    // The interleaved result must match the one-after-the-other result table by table.
    ExpectSameRows(DirectoryRows(update), DirectoryRows(Dir("one-after-the-other" + suffix)));
  }
}

// An update database that lost its catalogue (a torn save of an older program, a deleted file)
// still holds saved rows in its other tables; saving another series does not revert them.
TEST_F(SaveTest, WithoutACatalogueTheSavedRowsOfOtherSeriesStay) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& a = summary.series[0];
  const sampledb::SeriesInfo& b = summary.series[1];
  ASSERT_TRUE(Open(Dir("kvt"), a.centre, a.series, a.accValidFor));
  model::EditModel& m = Data().Model;
  m.MemCommonEventsDisable(m.memKVTPart);
  m.memKVTPart.First();
  m.memKVTPart.Edit();
  m.memKVTPart.FieldByName(model::LangField("Item", "UK")).SetValue("Changed in A");
  m.memKVTPart.Post();
  m.MemCommonEventsEnable(m.memKVTPart);
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  CloseSeries();
  // Deletes every file whose stem is KVTMAIN or LANGKVTMAIN, whatever its extension, so no
  // companion file of those tables stays behind.
  for (const auto& entry : fs::directory_iterator(update_)) {
    const std::string stem = text::UpperCase(entry.path().stem().string());
    if (stem == "KVTMAIN" || stem == "LANGKVTMAIN") fs::remove(entry.path());
  }
  // A's change must still be in the other tables before B is saved, or the final check would prove
  // nothing.
  ASSERT_EQ(RowsWhere(update_, "LangKVTParts", "UK", "Changed in A").size(), 1U);
  const std::size_t headers = ReadRows(update_, "KVTHeader").size();

  ASSERT_TRUE(Open(Dir("kvt"), b.centre, b.series, b.accValidFor));
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  CloseSeries();
  EXPECT_EQ(RowsWhere(update_, "LangKVTParts", "UK", "Changed in A").size(), 1U);
  // B's save must neither duplicate nor drop header rows already stored for A.
  EXPECT_EQ(ReadRows(update_, "KVTHeader").size(), headers);
  // The catalogue is rebuilt with one row per product series, as if it had never been lost.
  EXPECT_EQ(ReadRows(update_, "KVTMain").size(), summary.series.size());
}

TEST_F(SaveTest, SavedRowsCarryTheirVersionsAndItemTextsTheSeriesKey) {
  const sampledb::Summary summary = Generate("kvt");
  // Two series are saved, so the rows checked come from more than one save.
  for (const sampledb::SeriesInfo& info : {summary.series[0], summary.series[1]}) {
    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
    ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
    CloseSeries();
  }
  // Every row the save wrote comes from a row of the product database, versions included.
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(update_)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    const std::string table = entry.path().stem().string();
    for (const Row& row : ReadRows(update_, table)) {
      // Tables without a DBVER field are not versioned rows and are skipped.
      if (row.count("DBVER") == 0) continue;
      EXPECT_EQ(Text(row, "DBVER"), "7.0") << table;
      EXPECT_EQ(Text(row, "KVTVER"), "2024-1") << table;
      ++checked;
    }
  }
  // Requires that enough rows were actually checked, so an empty directory cannot pass.
  EXPECT_GT(checked, 100);
  // Item texts kept beside a series key carry the key of the series whose key word they have.
  int infoTexts = 0;
  for (const Row& row : ReadRows(update_, "LangKVTInfo")) {
    // All rows of one table share the same fields. If the first row has no PRODCENTR, the table
    // keeps no series key, and the loop ends at once.
    if (row.count("PRODCENTR") == 0) break;
    const std::string keyword = Text(row, "KEYWORD");
    // The first five characters of the key word are the three-letter centre and the two-letter
    // series. For centre "HXA" and series "QN", the key word starts with "HXAQN".
    EXPECT_EQ(Text(row, "PRODCENTR") + Text(row, "PRODSERIE"), keyword.substr(0, 5)) << keyword;
    ++infoTexts;
  }
  EXPECT_GT(infoTexts, 0);
}

TEST_F(SaveTest, ANewSeriesNeedsAKeyThatSelectsOnlyItsOwnRows) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  // Any known centre other than the series' own, used to show that an existing code is refused
  // under a different centre.
  const std::string other = info.centre == "HXB" ? "HXC" : "HXB";
  // The texts of an existing series, saved: a new key that is a prefix of it must not reach them.
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  CloseSeries();
  const auto saved = DirectoryRows(update_);
  struct Case {
    std::string centre;
    std::string code;
    std::string message;
  } cases[] = {
      {info.centre.substr(0, 2), info.centre.substr(2, 1) + info.series.substr(0, 1),
       "Select a productCenter!"},
      {"ZZZ", "QN", "Select a productCenter!"},
      {info.centre, "Q", "Product code must contain exaktly 2 characters!"},
      {info.centre, "QNX", "Product code must contain exaktly 2 characters!"},
      {info.centre, "Q'", "Found illegal codesign (') in code: \"Q'\"!"},
      {info.centre, "Q%", "Found illegal codesign (%) in code: \"Q%\"!"},
      {info.centre, "Q_", "Found illegal codesign (_) in code: \"Q_\"!"},
      {info.centre, "Q*", "Found illegal codesign (*) in code: \"Q*\"!"},
      {info.centre, "QI", "Found illegal codesign (I) in code: \"QI\"!"},
      {info.centre, info.series, "Product " + info.series + " already exists!"},
      {other, text::LowerCase(info.series), "Product " + info.series + " already exists!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre + "/" + c.code);
    EXPECT_FALSE(Open(Dir("kvt"), c.centre, c.code, "", services::qfNew));
    const std::vector<Report> reports = TakeReports();
    ASSERT_FALSE(reports.empty());
    // Only the first report is checked. Any later reports are drained before the next case.
    EXPECT_EQ(reports.front(), (Report{c.message, "Data", "LoadMemMain"}));
    EXPECT_FALSE(Data().SaveKVTData()) << "nothing is open to save";
    TakeReports();
    CloseSeries();
  }
  // None of the refused opens or saves may have touched the stored rows.
  ExpectSameRows(DirectoryRows(update_), saved);
  // A lower-case code of a known centre is the code in capitals.
  ASSERT_TRUE(Open(Dir("kvt"), text::LowerCase(info.centre), "qn", "", services::qfNew))
      << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(Data().Selection().KVTSeries, "QN");
}

TEST_F(SaveTest, ASaveIntoTheProductDatabaseItselfIsRefused) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  NewDir("other");
  // A symbolic link to the product directory, giving one more path that reaches the same place.
  fs::create_directory_symlink(root_ + "kvt", root_ + "link");
  const auto before = DirectoryRows(Dir("kvt"));
  // The product directory in any spelling that reaches it.
  for (const std::string& update :
       {Dir("kvt"), root_ + "kvt", Dir("link"), root_ + "other/../kvt/"}) {
    SCOPED_TRACE(update);
    SetOption("UpdateDir", update);
    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor))
        << ::testing::PrintToString(TakeReports());
    EXPECT_FALSE(Data().SaveKVTData());
    const std::vector<Report> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1U);
    // Exactly one report is expected, and its text must say that the target is the product
    // database itself.
    EXPECT_NE(reports[0].text.find("is the product database itself"), std::string::npos);
    // Each refusal is checked against the contents taken before any attempt, so no earlier
    // iteration may have written anything.
    EXPECT_EQ(DirectoryRows(Dir("kvt")), before);
    CloseSeries();
  }
}

#if defined(TAVROS_TEST_HOOKS)
// Compiled only when TAVROS_TEST_HOOKS is defined, because it needs the engine's failure
// injection.
TEST_F(SaveTest, AFailureAnywhereLeavesTheUpdateDatabaseExactlyAsBefore) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  // The first save brings the update directory to a known state, which every failed save must then
  // leave byte for byte unchanged.
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  // Changes that reach several tables, and a name the series row must not keep on failure.
  model::EditModel& m = Data().Model;
  m.memKVTPart.First();
  m.memKVTPart.Edit();
  m.memKVTPart.FieldByName(model::LangField("Item", "UK")).SetValue("Not saved");
  m.memKVTPart.Post();
  // Records every file in the update directory by name and exact bytes.
  const std::map<std::string, std::string> files = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(update_)) {
      out[entry.path().filename().string()] = FileBytes(entry.path().string());
    }
    return out;
  }();
  const std::string recorded =
      m.memKVTMain.Lookup("PUMPSERIE", db::Value(info.series), "DBSEL").AsString();
  int failures = 0;
  // Makes failure steps 1, 3, 9, 27, … fail in turn. The loop ends at the first save that
  // succeeds.
  for (std::int64_t step = 1;; step *= 3) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    // The failure is set with ENOSPC, an out-of-space error.
    paradox::fault::SetFailureAt(step, ENOSPC);
    const bool saved = Data().SaveKVTData();
    // Cleared at once, so the injected failure cannot reach the file reads below or the next
    // round.
    paradox::fault::SetFailureAt(0, 0);
    if (saved) break;
    ++failures;
    const std::vector<Report> reports = TakeReports();
    ASSERT_FALSE(reports.empty());
    std::map<std::string, std::string> now;
    for (const auto& entry : fs::directory_iterator(update_)) {
      now[entry.path().filename().string()] = FileBytes(entry.path().string());
    }
    // Every file must have identical bytes after the failed save. The last report is shown to
    // identify where the save stopped.
    EXPECT_EQ(now, files) << reports.back().text;
    // The series row in memory must keep its recorded name after a failed save.
    EXPECT_EQ(m.memKVTMain.Lookup("PUMPSERIE", db::Value(info.series), "DBSEL").AsString(),
              recorded);
  }
  // At least five failures are required, meaning steps 1, 3, 9, 27 and 81 all fell inside the
  // save. The test therefore reaches well into it.
  EXPECT_GT(failures, 4);
  // The save that finally succeeded must have stored the edit made before the loop.
  EXPECT_EQ(RowsWhere(update_, "LangKVTParts", "UK", "Not saved").size(), 1U)
      << "the save that did not fail wrote the change";
}
#endif

TEST_F(SaveTest, AnEditPendingInThePositionGridSurvivesRebuildingIt) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  ASSERT_TRUE(Data().LoadMemHeaderDescr());
  db::MemTable& grid = Data().Model.memKVTHeaderDescr;
  // Edit without Post leaves the value pending in the grid row.
  grid.Edit();
  grid.FieldByName("_Pos3").SetValue("Typed just now");
  // Rebuilding the grid while that edit is pending must keep the typed value on screen.
  ASSERT_TRUE(Data().LoadMemHeaderDescr()) << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(grid.FieldByName("_Pos3").AsString(), "Typed just now");
  db::MemTable& description = Data().Model.memKVTHeaderDescription;
  // The pending text must also reach position 3 of the description table, in the current language.
  ASSERT_TRUE(description.Locate("CODEPOS", db::Value(3)));
  EXPECT_EQ(description.FieldByName(model::LangField("SECTHEADER", services::GetCurLanguageUpper()))
                .AsString(),
            "Typed just now");
}

TEST_F(SaveTest, ASeriesMovedToAnotherCentreLeavesNothingUnderTheOldOne) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  // Chooses a target centre different from the series' own.
  const std::string target = info.centre == "HXA" ? "HXB" : "HXA";
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  // What the move does in memory: the new centre on every row of the series.
  model::EditModel& m = Data().Model;
  // Reproduces a move in memory by setting the target centre on every row of the series, in every
  // table that holds the series.
  for (db::MemTable* table : {&m.memKVTMain, &m.memKVTHeader, &m.memKVTHeaderDescription,
                              &m.memKVTProdInfo, &m.memKVTPart, &m.memKVTDocument, &m.memKVTPrice,
                              &m.memKVTComment, &m.memKVTNote, &m.memKVTInfo, &m.memKVTSelection}) {
    m.MemCommonEventsDisable(*table);
    for (table->First(); !table->Eof(); table->Next()) {
      // Rows are matched by series code only.
      if (table->FieldByName("PUMPSERIE").AsString() != info.series) continue;
      table->Edit();
      table->FieldByName("PROCENTR").SetValue(target);
      table->Post();
    }
    m.MemCommonEventsEnable(*table);
  }
  // The selection must name the new centre too, or the save would look for the series under the
  // old one.
  Data().Selection().KVTCenter = target;
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());

  for (const char* table : {"KVTHeader", "KVTHeaderDescription", "KVTProdInfo"}) {
    for (const Row& row : RowsWhere(update_, table, "PUMPSERIE", info.series)) {
      EXPECT_EQ(Text(row, "PROCENTR"), target) << table;
    }
    // Checks the tables are not empty, so the loop above cannot pass vacuously.
    EXPECT_FALSE(RowsWhere(update_, table, "PUMPSERIE", info.series).empty()) << table;
  }
  for (const char* table : {"LangKVTHeader", "LangKVTHeaderDescription", "LangKVTProdInfo"}) {
    for (const Row& row : RowsWhere(update_, table, "PRODSERIE", info.series)) {
      EXPECT_EQ(Text(row, "PRODCENTR"), target) << table;
    }
  }
  for (const Row& row : ReadRows(update_, "LangKVTParts")) {
    // No item text may keep a key word that begins with the old centre and the series.
    EXPECT_NE(Text(row, "KEYWORD").rfind(info.centre + info.series, 0), 0U)
        << "item texts under the old centre are gone";
  }
  // The series' own tables carry the new centre in their names; the old ones are not kept.
  const std::vector<Row> main = RowsWhere(update_, "KVTMain", "PUMPSERIE", info.series);
  ASSERT_EQ(main.size(), 1U);
  EXPECT_EQ(Text(main.front(), "PROCENTR"), target);
  // The selection table name is now built from the new centre.
  EXPECT_EQ(Text(main.front(), "DBSEL"), storage::MakeDBNameSel(target, info.series));
  // The table under the old recorded name was removed, not left behind.
  EXPECT_FALSE(paradox::FindTableFile(update_, info.recordedNames[0]));
}

TEST_F(SaveTest, SaveOperationsOnClosedTables) {
  Generate("kvt");
  // Only the language and update databases are opened, so the series tables stay closed.
  ASSERT_TRUE(Data().OpenLanguage() && Data().OpenUpdate());
  const std::string format = services::GetMsgTxt("4002");
  // The products are optional; every other table must be open.
  EXPECT_TRUE(Data().SaveMemProducts(format));
  EXPECT_FALSE(Data().SaveMemHeader(format));
  EXPECT_FALSE(Data().SaveMemPart(format));
  // Each refused save reports once, naming its memory table and the method.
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
  // Saves only the captions grid back into the description table, not the whole series.
  ASSERT_TRUE(Data().SaveMemHeaderDescr());
  ASSERT_TRUE(m.memKVTHeaderDescription.Locate("CODEPOS", db::Value(3)));
  EXPECT_EQ(m.memKVTHeaderDescription.FieldByName("_SectHeader_DE").AsString(), "Neue Überschrift");
  // The English caption must not have been overwritten with the German one.
  EXPECT_NE(m.memKVTHeaderDescription.FieldByName("_SectHeader_UK").AsString(), "Neue Überschrift");

  // The series list shows the names in the current language.
  ASSERT_TRUE(Data().SetKVTMainLanguage());
  for (int r = 0; r < m.memKVTMain.RecordCount(); ++r) {
    const std::string series = MemText(m.memKVTMain, r, "PUMPSERIE");
    const std::string german = MemText(m.memKVTMain, r, "_PumpText_DE");
    ASSERT_TRUE(m.memKVTSeries.Locate("PumpSerie", db::Value(series)));
    // Falls back to the English name when the series has no German one.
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

TEST_F(SaveTest, AFailedWriteLeavesItsTableAsItWasAndStopsTheSave) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  ASSERT_TRUE(Data().SaveKVTData()) << ::testing::PrintToString(TakeReports());
  // The save above created these files, so their bytes are the baseline.
  const std::string header = FileBytes(update_ + "KVTHeader.db");
  const std::string headerLanguage = FileBytes(update_ + "LangKVTHeader.db");
  const std::string prodInfo = FileBytes(update_ + "KVTProdInfo.db");

  // A second header of position 3 under the same group: its key is taken, the write fails.
  model::EditModel& m = Data().Model;
  m.MemCommonEventsDisable(m.memKVTHeader);
  // Finds the header at position 3 in group 0, to copy it.
  ASSERT_TRUE(m.memKVTHeader.Locate("CODEPOS;SELGROUP", {db::Value(3), db::Value(0)}));
  std::map<std::string, db::Value> copy;
  for (int f = 0; f < m.memKVTHeader.FieldCount(); ++f) {
    copy[m.memKVTHeader.Fields(f).FieldName()] = m.memKVTHeader.Fields(f).GetValue();
  }
  // Appends a row with the same field values, so its key collides with the existing row when the
  // table is written.
  m.memKVTHeader.Append();
  for (const auto& [name, value] : copy) m.memKVTHeader.FieldByName(name).SetValue(value);
  m.memKVTHeader.Post();
  m.MemCommonEventsEnable(m.memKVTHeader);

  EXPECT_FALSE(Data().SaveKVTData());
  const std::vector<Report> reports = TakeReports();
  ASSERT_FALSE(reports.empty());
  // Only the last report is checked. It names the header table and SaveMemHeader.
  EXPECT_EQ(reports.back(), (Report{"memKVTHeader: Table save error!", "Data", "SaveMemHeader"}));
  EXPECT_EQ(FileBytes(update_ + "KVTHeader.db"), header) << "the failed write left no trace";
  EXPECT_EQ(FileBytes(update_ + "LangKVTHeader.db"), headerLanguage);
  // KVTProdInfo is left unchanged, which shows the save stopped at the failed header write.
  EXPECT_EQ(FileBytes(update_ + "KVTProdInfo.db"), prodInfo) << "later operations did not run";
  // The memory tables are as they were: the rows, their filters and events.
  EXPECT_EQ(
      m.memKVTHeader.RecordCount(),
      static_cast<int>(RowsWhere(Dir("kvt"), "KVTHeader", "PUMPSERIE", info.series).size()) + 1);
  // The BeforePost handler must be in place again after the failed save.
  EXPECT_TRUE(static_cast<bool>(m.memKVTHeader.BeforePost));
  // The failed save must not leave the header table filtered.
  EXPECT_FALSE(m.memKVTHeader.Filtered());
}

}  // namespace
}  // namespace datamodule::test
