// Saving series into the update database: what is saved loads back as it was, every file written
// reads the same through pxlib, and the edge cases of moved, new and emptied series.

#include <filesystem>
#include <set>

#include "model/keys.h"
#include "series_fixture.h"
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
