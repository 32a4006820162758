// Deleting a series from generated databases: every table of the directory is compared before and
// after, against what belongs to the series.

#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "datamodule_fixture.h"
#include "platform/text/strings.h"
#include "services/scripted_ports.h"
#include "storage/qf_table.h"
#include "storage/table_names.h"
#include "tools/sample_db/generator.h"

namespace datamodule::test {
namespace {

using storage::TableKind;
using Row = std::map<std::string, std::string>;

// What a directory holds: the rows of every table it can read (an unreadable table by its bytes)
// and the names of all its files.
struct Snapshot {
  std::map<std::string, std::vector<Row>> tables;  // by upper-cased table name
  std::set<std::string> files;
};

Snapshot Take(const std::string& dir) {
  Snapshot snapshot;
  for (const std::string& file : sys::ListDirectory(dir)) {
    snapshot.files.insert(file);
    const std::string ext = sys::ExtractFileExt(file);
    const std::string stem = file.substr(0, file.size() - ext.size());
    if (!text::SameText(ext, ".db") || stem.empty()) continue;
    std::vector<Row>& rows = snapshot.tables[text::UpperCase(stem)];
    try {
      db::Table table;
      table.SetDatabaseName(dir);
      table.SetTableName(stem);
      table.Open();
      for (table.First(); !table.Eof(); table.Next()) {
        Row row;
        for (int i = 0; i < table.FieldCount(); ++i) {
          row[text::UpperCase(table.Fields(i).FieldName())] = table.Fields(i).AsString();
        }
        rows.push_back(std::move(row));
      }
      table.Close();
    } catch (const std::exception&) {
      rows = {Row{{"#bytes", services::testing::ReadWholeFile(dir + file)}}};
    }
    std::sort(rows.begin(), rows.end());
  }
  return snapshot;
}

// The files one set has and the other lacks, for a readable failure.
std::vector<std::string> Difference(const std::set<std::string>& a,
                                    const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

bool StartsWith(const std::string& value, const std::string& prefix) {
  return value.compare(0, prefix.size(), prefix) == 0;
}

std::string Get(const Row& row, const std::string& field) {
  const auto at = row.find(field);
  return at == row.end() ? std::string() : at->second;
}

// The rows of series `series` of centre `centre` that a deletion removes from a shared table.
bool BelongsToSeries(const std::string& table, const Row& row, const std::string& centre,
                     const std::string& series) {
  const auto key = [&](const char* c, const char* s) {
    return Get(row, c) == centre && Get(row, s) == series;
  };
  static const std::set<std::string> byProcentr = {"KVTMAIN", "KVTHEADER", "KVTHEADERDESCRIPTION",
                                                   "KVTPRODINFO"};
  static const std::set<std::string> byProdCentr = {"LANGKVTHEADER", "LANGKVTHEADERDESCRIPTION",
                                                    "LANGKVTINFO",   "LANGKVTINFOEXTRA",
                                                    "LANGKVTMAIN",   "LANGKVTPRODINFO"};
  static const std::set<std::string> byKeyword = {"LANGKVTCOMMENTS", "LANGKVTDOCS", "LANGKVTNOTES",
                                                  "LANGKVTPARTS", "LANGKVTPRICES"};
  if (table == "KVTFACTDEFAULT") {
    return Get(row, "CODE01") == series.substr(0, 1) && Get(row, "CODE02") == series.substr(1, 1);
  }
  if (byProcentr.count(table)) return key("PROCENTR", "PUMPSERIE");
  if (table == "KVTPRODUCTS") return key("SUPPLIER", "SERIES");
  if (table == "LANGKVT" || table == "LANGKVTFILES") return Get(row, "PRODSERIE") == series;
  if (byKeyword.count(table)) return StartsWith(Get(row, "KEYWORD"), centre + series);
  if (byProdCentr.count(table)) return key("PRODCENTR", "PRODSERIE");
  return false;
}

// `after` is `before` without the series' rows and without the files of `vanished` tables.
void ExpectDeleted(const Snapshot& before, const Snapshot& after, const std::string& centre,
                   const std::string& series, const std::set<std::string>& vanished,
                   const std::set<std::string>& brokenTables = {}) {
  std::set<std::string> files;
  for (const std::string& file : before.files) {
    const std::string ext = text::LowerCase(sys::ExtractFileExt(file));
    const std::string stem = text::UpperCase(file.substr(0, file.size() - ext.size()));
    const bool tableFile = ext == ".db" || ext == ".px" || ext == ".val";
    if (!(tableFile && vanished.count(stem))) files.insert(file);
  }
  EXPECT_EQ(after.files, files) << ::testing::PrintToString(Difference(after.files, files));
  for (const auto& [table, rows] : before.tables) {
    if (vanished.count(table)) continue;
    SCOPED_TRACE(table);
    std::vector<Row> kept;
    for (const Row& row : rows) {
      if (brokenTables.count(table) || !BelongsToSeries(table, row, centre, series)) {
        kept.push_back(row);
      }
    }
    const auto at = after.tables.find(table);
    ASSERT_NE(at, after.tables.end());
    EXPECT_EQ(at->second, kept);
  }
}

class DeleteTest : public DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    Rt().host = &host_;
  }
  void TearDown() override {
    data_.reset();
    Rt().host = nullptr;
    DataModuleTest::TearDown();
  }

  std::string Dir(const std::string& name) const { return root_ + name + "/"; }

  // A generated database with rows of a neighbour series: same centre as the first series,
  // same first code letter, another second one.
  sampledb::Summary Generate(const std::string& name) {
    const std::string dir = NewDir(name);
    sampledb::Summary summary = sampledb::Generate(dir);
    const sampledb::SeriesInfo& target = summary.series.front();
    std::string neighbour;
    for (char letter = 'A'; letter <= 'Z' && neighbour.empty(); ++letter) {
      const std::string code = target.series.substr(0, 1) + letter;
      if (summary.FindSeries(code) == nullptr && summary.orphanUserDefault != code) {
        neighbour = code;
      }
    }
    neighbour_ = neighbour;
    const std::string& c = target.centre;
    const std::string& s = target.series;
    Append(dir, "LangKVTParts", {{"KeyWord", c + neighbour + "0001"}});
    Append(dir, "LangKVTPrices", {{"KeyWord", c + neighbour + "0001"}});
    Append(dir, "KVTHeader",
           {{"PROCENTR", c},
            {"PUMPSERIE", neighbour},
            {"CODEPOS", db::Value(1)},
            {"SELGROUP", db::Value(0)}});
    Append(dir, "KVTFactDefault", {{"CODE01", neighbour.substr(0, 1)}, {"CODE02", "Z"}});
    Append(dir, "KVTUserDefault", {{"CODE01", s.substr(0, 1)}, {"CODE02", s.substr(1, 1)}});
    Append(dir, "KVTProducts", {{"Code", "P1"}, {"Supplier", c}, {"Series", s}});
    Append(dir, "KVTProducts", {{"Code", "P2"}, {"Supplier", c}, {"Series", neighbour}});
    return summary;
  }

  // Adds a row with these values unless the table has one already.
  static void Append(const std::string& dir, const std::string& name, const FieldValues& values) {
    db::Table table;
    table.SetDatabaseName(dir);
    table.SetTableName(name);
    table.Open();
    std::string fields;
    std::vector<db::Value> keys;
    for (const auto& [field, value] : values) {
      fields += (fields.empty() ? "" : ";") + field;
      keys.push_back(value);
    }
    if (table.Locate(fields, keys)) return;
    table.Append();
    for (const auto& [field, value] : values) table.FieldByName(field).SetValue(value);
    table.Post();
    table.Close();
  }

  static void SetMain(const std::string& dir, const std::string& series,
                      const FieldValues& values) {
    db::Table table;
    table.SetDatabaseName(dir);
    table.SetTableName("KVTMain");
    table.Open();
    ASSERT_TRUE(table.Locate("PUMPSERIE", db::Value(series)));
    table.Edit();
    for (const auto& [field, value] : values) table.FieldByName(field).SetValue(value);
    table.Post();
    table.Close();
  }

  // Opens the database for deleting the series, as the delete command does.
  bool OpenForDelete(const std::string& dir, const std::string& centre, const std::string& series) {
    dialogs_.QueueOpenProduct(services::OpenProductResult{dir, centre, series, ""});
    return Data().OpenSystem() && Data().OpenKVTDelete(services::qfDelete);
  }

  // The tables the series' catalogue row names, upper-cased.
  static std::set<std::string> OwnTables(const sampledb::SeriesInfo& info) {
    std::set<std::string> tables;
    for (const std::string& name : info.recordedNames) {
      if (!name.empty()) tables.insert(text::UpperCase(name));
    }
    return tables;
  }

  services::ScriptedHostPort host_;
  std::string neighbour_;
};

TEST_F(DeleteTest, RemovesWhatBelongsToTheSeriesAndNothingElse) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> selected;  // the selection from the row's
  } cases[] = {
      {"as the catalogue writes it", [](const std::string& v) { return v; }},
      {"other letter case", [](const std::string& v) { return text::LowerCase(v); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir("kvt" + std::to_string(++n));
    const sampledb::Summary summary = Generate("kvt" + std::to_string(n));
    const sampledb::SeriesInfo& info = summary.series.front();
    const std::string& centre = info.centre;
    const std::string& series = info.series;

    // The X parts table is not recorded but exists under its generated name, one file with an
    // upper-case extension; files named only by an extension are no table of the series.
    const std::string partX = storage::MakeDBNamePartX(centre, series);
    SetMain(dir, series, {{"DBPARTSX", ""}});
    MakeTable(dir, partX, TableKind::kKVTPartX, {{{"SORTORDER", "019100001"}}});
    services::testing::WriteWholeFile(dir + partX + ".VAL", "v");
    for (const char* stray : {".db", ".px", ".val"}) {
      services::testing::WriteWholeFile(dir + stray, "x");
    }
    std::set<std::string> vanished = OwnTables(info);
    vanished.insert(text::UpperCase(partX));
    // A copy in the update directory is no table of the database.
    const std::string update = NewDir("update" + std::to_string(n));
    std::map<std::string, std::string> copies;
    for (const char* file : {"LangKVTParts.db", "KVTHeader.db", "KVTHeader.px"}) {
      copies[file] = services::testing::ReadWholeFile(dir + file);
      ASSERT_FALSE(copies[file].empty()) << file;
      services::testing::WriteWholeFile(update + file, copies[file]);
    }
    Opt().SetUpdateDir(update);
    Opt().SetUseUpdate(true);

    // Rows that the deletion must keep are really there.
    const Snapshot before = Take(dir);
    const auto has = [&](const std::string& table, const std::function<bool(const Row&)>& test) {
      const std::vector<Row>& rows = before.tables.at(table);
      return std::any_of(rows.begin(), rows.end(), test);
    };
    ASSERT_TRUE(has("LANGKVT", [&](const Row& r) {
      return Get(r, "PRODSERIE") == series && Get(r, "PRODCENTR") != centre;
    }));
    ASSERT_TRUE(has("LANGKVTPARTS",
                    [&](const Row& r) { return StartsWith(Get(r, "KEYWORD"), centre + series); }));
    ASSERT_TRUE(has("KVTFACTDEFAULT", [&](const Row& r) {
      return Get(r, "CODE01") == series.substr(0, 1) && Get(r, "CODE02") == series.substr(1, 1);
    }));
    ASSERT_TRUE(has("KVTUSERDEFAULT", [&](const Row& r) {
      return Get(r, "CODE01") == series.substr(0, 1) && Get(r, "CODE02") == series.substr(1, 1);
    }));
    ASSERT_TRUE(before.files.count(partX + ".db"));

    ASSERT_TRUE(OpenForDelete(dir, centre, series)) << ::testing::PrintToString(TakeReports());
    Data().Selection().KVTCenter = c.selected(centre);
    Data().Selection().KVTSeries = c.selected(series);
    host_.log.clear();
    EXPECT_TRUE(Data().DeleteSerieKVT());
    EXPECT_EQ(TakeReports(), std::vector<Report>{});
    const Snapshot after = Take(dir);
    ExpectDeleted(before, after, centre, series, vanished);

    // What stays of the neighbour, the other centres and the user defaults.
    const std::string neighbourKey = centre + neighbour_ + "0001";
    EXPECT_TRUE(std::any_of(after.tables.at("LANGKVTPARTS").begin(),
                            after.tables.at("LANGKVTPARTS").end(),
                            [&](const Row& r) { return Get(r, "KEYWORD") == neighbourKey; }));
    EXPECT_EQ(after.tables.at("KVTUSERDEFAULT"), before.tables.at("KVTUSERDEFAULT"));
    EXPECT_EQ(after.tables.at("KVTMAIN").size() + 1, before.tables.at("KVTMAIN").size());
    EXPECT_TRUE(after.files.count(".db"));
    for (const auto& [file, bytes] : copies) {
      EXPECT_EQ(services::testing::ReadWholeFile(update + file), bytes) << file;
    }

    // The progress display named every step and was hidden again; the cursor came back.
    const std::string prefix = "InitProgress Deleting series " + series + ": ";
    for (const std::string& step :
         {std::string(), std::string("KVTFactDefault"), std::string("LangKVTInfoExtra"),
          dir + partX, std::string("KVTMain")}) {
      EXPECT_NE(std::find(host_.log.begin(), host_.log.end(), prefix + step + " 0 0"),
                host_.log.end())
          << step;
    }
    EXPECT_EQ(host_.log.back(), "SetCursor 0");
    EXPECT_FALSE(host_.progressVisible);
    Data().CloseKVTMem();
    Data().CloseKVT();
  }
}

TEST_F(DeleteTest, RecordedNamesNeverReachBeyondTheSeriesOwnTables) {
  const sampledb::Summary summary = Generate("kvt");
  const std::string dir = Dir("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  const sampledb::SeriesInfo& other = summary.series.back();
  ASSERT_FALSE(other.recordedNames[2].empty());
  // The fields are short: an absolute name needs a short directory.
  std::string outsideAbs = "/tmp/XXXXXX";
  ASSERT_NE(mkdtemp(outsideAbs.data()), nullptr);
  outsideAbs += "/";
  const struct RemoveAtEnd {
    std::string dir;
    ~RemoveAtEnd() { sys::RemoveDirectoryTree(dir); }
  } removeAtEnd{outsideAbs};
  const std::string outsideRel = NewDir("o");

  struct Case {
    const char* field;
    std::string recorded;
    std::string outsideFile;  // the file of the bare name outside the database, if any
    bool insideDeleted;       // the bare name's files in the database directory go
  } cases[] = {
      {"DBSEL", outsideAbs + "A", outsideAbs + "A", true},
      {"DBSELLANG", outsideAbs + "B.db", outsideAbs + "B", true},
      {"DBPARTS", "../o/C", outsideRel + "C", true},
      {"DBINFOEXTRA", "../o/D", outsideRel + "D", true},
      {"DBDOCS", "C:\\x\\E", "", true},
      {"DBPRICE", "KVTMain", "", false},
      {"DBCOMM", "LangKVT", "", false},
      {"DBNOTES", "..", "", false},
      {"DBNOTESX", other.recordedNames[2], "", false},
  };
  FieldValues fields;
  std::set<std::string> vanished = OwnTables(info);
  // The series' own tables that the changed fields no longer name stay.
  const auto& kinds = storage::PerSeriesTableKinds();
  for (const Case& c : cases) {
    fields[c.field] = c.recorded;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (storage::GetTableTemplate(kinds[i]).nameField == c.field) {
        vanished.erase(text::UpperCase(info.recordedNames[i]));
      }
    }
  }
  for (const Case& c : cases) {
    const std::string bare = c.insideDeleted ? BareTableName(c.recorded) : std::string();
    if (!bare.empty()) {
      vanished.insert(text::UpperCase(bare));
      for (const char* ext : {".db", ".px", ".val"}) {
        services::testing::WriteWholeFile(dir + bare + ext, "inside");
      }
    }
    if (!c.outsideFile.empty()) {
      for (const char* ext : {".db", ".px", ".val"}) {
        services::testing::WriteWholeFile(c.outsideFile + ext, "outside");
      }
    }
  }
  SetMain(dir, info.series, fields);
  // Empty fields that are not changed here name generated tables, which do not exist.
  const Snapshot before = Take(dir);
  const std::vector<std::string> outsideBefore = sys::ListDirectory(outsideAbs);
  const std::vector<std::string> relBefore = sys::ListDirectory(outsideRel);
  ASSERT_EQ(outsideBefore.size(), 6U);
  ASSERT_EQ(relBefore.size(), 6U);

  ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series))
      << ::testing::PrintToString(TakeReports());
  EXPECT_TRUE(Data().DeleteSerieKVT());
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
  ExpectDeleted(before, Take(dir), info.centre, info.series, vanished);
  EXPECT_EQ(sys::ListDirectory(outsideAbs), outsideBefore);
  EXPECT_EQ(sys::ListDirectory(outsideRel), relBefore);
}

TEST_F(DeleteTest, AFailingStepKeepsTheWholeSeriesAndAMissingTableIsNoFailure) {
  struct Case {
    const char* name;
    const char* table;
    bool remove;            // else its .db is garbage
    const char* operation;  // the failing step; none: the deletion succeeds
  } cases[] = {
      {"missing table", "LangKVTInfoExtra", true, nullptr},
      {"unreadable table", "LangKVTParts", false, "DeleteSerieLangKVTParts"},
      {"unreadable catalogue texts", "LangKVTMain", false, "DeleteSerieLangKVTMain"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "kvt" + std::to_string(++n);
    const sampledb::Summary summary = Generate(name);
    const std::string dir = Dir(name);
    const sampledb::SeriesInfo& info = summary.series.front();
    ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series))
        << ::testing::PrintToString(TakeReports());
    for (const char* ext : {".db", ".px"}) {
      const std::string file = dir + c.table + ext;
      if (c.remove) {
        sys::DeleteFile(file);
      } else if (std::string(ext) == ".db") {
        services::testing::WriteWholeFile(file, std::string(4096, '\x7f'));
      }
    }
    const Snapshot before = Take(dir);
    EXPECT_EQ(Data().DeleteSerieKVT(), c.operation == nullptr);
    const std::vector<Report> reports = TakeReports();
    if (c.operation == nullptr) {
      EXPECT_EQ(reports, std::vector<Report>{});
      ExpectDeleted(before, Take(dir), info.centre, info.series, OwnTables(info));
    } else {
      // The step says what failed, the deletion that it kept everything.
      ASSERT_EQ(reports.size(), 2U) << ::testing::PrintToString(reports);
      EXPECT_EQ(reports[0].unit, "Data");
      EXPECT_EQ(reports[0].operation, c.operation);
      EXPECT_FALSE(reports[0].text.empty());
      EXPECT_EQ(reports[1],
                (Report{std::string(c.table) + ": Table save error!", "Data", "DeleteSerieKVT"}));
      const Snapshot after = Take(dir);
      EXPECT_EQ(after.files, before.files)
          << ::testing::PrintToString(Difference(after.files, before.files));
      EXPECT_EQ(after.tables, before.tables);
    }
    EXPECT_FALSE(Data().qryDelete.Active());
    Data().CloseKVTMem();
    Data().CloseKVT();
  }
}

TEST_F(DeleteTest, LeftoversOfADeletionThatStoppedEarlyCanBeDeletedStill) {
  const sampledb::Summary summary = Generate("kvt");
  const std::string dir = Dir("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  const Snapshot whole = Take(dir);
  // What an older program left when it stopped after removing the catalogue row and the texts
  // of the series' headers, but before anything else.
  for (const auto& [table, condition] :
       {std::pair<std::string, std::string>{"KVTMain", "PUMPSERIE='" + info.series + "'"},
        {"LangKVTHeader", "ProdSerie='" + info.series + "'"}}) {
    storage::DeleteBySQL(dir + table, condition);
  }
  ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series))
      << ::testing::PrintToString(TakeReports());
  EXPECT_TRUE(Data().DeleteSerieKVT()) << ::testing::PrintToString(TakeReports());
  ExpectDeleted(whole, Take(dir), info.centre, info.series, OwnTables(info));
  Data().CloseKVTMem();
  Data().CloseKVT();

  // Once nothing is left, there is nothing to delete.
  ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series));
  const Snapshot done = Take(dir);
  EXPECT_FALSE(Data().DeleteSerieKVT());
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{
                {info.centre + "/" + info.series + ": Locate error!", "Data", "DeleteSerieKVT"}}));
  EXPECT_EQ(Take(dir).tables, done.tables);
}

TEST_F(DeleteTest, WithoutItsPreconditionsNothingIsDeleted) {
  const sampledb::Summary summary = Generate("kvt");
  const std::string dir = Dir("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  const std::string elsewhere = NewDir("elsewhere");
  const std::string otherCentre = summary.series.back().centre == info.centre
                                      ? std::string("HXZ")
                                      : summary.series.back().centre;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> firstReports;  // before the deletion's own
    std::string failure = "Initialization error!";
  } cases[] = {
      {"not connected",
       [&] {
         Data().Selection().KVTCenter = info.centre;
         Data().Selection().KVTSeries = info.series;
       },
       {}},
      {"series not in the catalogue and nothing left of it",
       [&] {
         ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series));
         Data().Selection().KVTSeries = "QQ";
       },
       {},
       info.centre + "/QQ: Locate error!"},
      // Rows known by the code alone belong to the series listed under its own centre.
      {"series under another centre",
       [&] {
         ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series));
         Data().Selection().KVTCenter = otherCentre;
       },
       {},
       otherCentre + "/" + info.series + ": Locate error!"},
      {"catalogue closed",
       [&] {
         ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series));
         Data().Model.memKVTMain.Close();
       },
       {}},
      {"database directory moved",
       [&] {
         ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series));
         SetOption("KVTDir", elsewhere);
       },
       {"KVT: Path error!"}},
  };
  const Snapshot before = Take(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    TakeReports();
    EXPECT_FALSE(Data().DeleteSerieKVT());
    std::vector<Report> expected;
    for (const std::string& text : c.firstReports) expected.push_back({text, "Data", "ChkKVTPath"});
    expected.push_back({c.failure, "Data", "DeleteSerieKVT"});
    EXPECT_EQ(TakeReports(), expected);
    const Snapshot after = Take(dir);
    EXPECT_EQ(after.files, before.files)
        << ::testing::PrintToString(Difference(after.files, before.files));
    EXPECT_EQ(after.tables, before.tables);
    EXPECT_FALSE(host_.progressVisible);
    Data().CloseKVTMem();
    Data().CloseKVT();
    SetOption("KVTDir", dir);
  }
}

TEST_F(DeleteTest, EachStatementStepNeedsTheConnectionAndReportsByItsName) {
  struct Step {
    bool (TfrmData::*operation)();
    const char* name;
  } steps[] = {
      {&TfrmData::DeleteSerieKVTFactDefault, "DeleteSerieKVTFactDefault"},
      {&TfrmData::DeleteSerieKVTHeader, "DeleteSerieKVTHeader"},
      {&TfrmData::DeleteSerieKVTHeaderDescription, "DeleteSerieKVTHeaderDescription"},
      {&TfrmData::DeleteSerieKVTProdInfo, "DeleteSerieKVTProdInfo"},
      {&TfrmData::DeleteSerieKVTProducts, "DeleteSerieKVTProducts"},
      {&TfrmData::DeleteSerieLangKVT, "DeleteSerieLangKVT"},
      {&TfrmData::DeleteSerieLangKVTComments, "DeleteSerieLangKVTComments"},
      {&TfrmData::DeleteSerieLangKVTDocs, "DeleteSerieLangKVTDocs"},
      {&TfrmData::DeleteSerieLangKVTFiles, "DeleteSerieLangKVTFiles"},
      {&TfrmData::DeleteSerieLangKVTHeader, "DeleteSerieLangKVTHeader"},
      {&TfrmData::DeleteSerieLangKVTHeaderDescription, "DeleteSerieLangKVTHeaderDescription"},
      {&TfrmData::DeleteSerieLangKVTInfo, "DeleteSerieLangKVTInfo"},
      {&TfrmData::DeleteSerieLangKVTInfoExtra, "DeleteSerieLangKVTInfoExtra"},
      {&TfrmData::DeleteSerieLangKVTMain, "DeleteSerieLangKVTMain"},
      {&TfrmData::DeleteSerieLangKVTNotes, "DeleteSerieLangKVTNotes"},
      {&TfrmData::DeleteSerieLangKVTParts, "DeleteSerieLangKVTParts"},
      {&TfrmData::DeleteSerieLangKVTPrices, "DeleteSerieLangKVTPrices"},
      {&TfrmData::DeleteSerieLangKVTProdInfo, "DeleteSerieLangKVTProdInfo"},
      {&TfrmData::DeleteSerieKVTMain, "DeleteSerieKVTMain"},
  };
  Data().Selection().KVTCenter = "HXA";
  Data().Selection().KVTSeries = "QZ";
  for (const Step& step : steps) {
    EXPECT_FALSE((Data().*step.operation)()) << step.name;
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{"Initialization error!", "Data", step.name}}));
    EXPECT_FALSE(Data().qryDelete.Active());
  }
}

TEST_F(DeleteTest, AWildcardInTheCodeNeverMatchesOtherSeriesTexts) {
  const sampledb::Summary summary = Generate("kvt");
  const std::string dir = Dir("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(OpenForDelete(dir, info.centre, info.series));
  const Snapshot before = Take(dir);
  // "Q_" as a LIKE pattern would take the texts of every series of the centre starting with Q,
  // a short centre those of every centre starting with it.
  struct Case {
    std::string centre;
    std::string code;
    std::string message;
  } cases[] = {
      {info.centre, info.series.substr(0, 1) + "_",
       "Found illegal codesign (_) in code: \"" + info.series.substr(0, 1) + "_\"!"},
      {info.centre, "%", "Found illegal codesign (%) in code: \"%\"!"},
      {info.centre.substr(0, 2), info.centre.substr(2, 1) + info.series.substr(0, 1),
       "Select a productCenter!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre + "/" + c.code);
    Data().Selection().KVTCenter = c.centre;
    Data().Selection().KVTSeries = c.code;
    EXPECT_FALSE(Data().DeleteSerieLangKVTParts());
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{c.message, "Data", "DeleteSerieLangKVTParts"}}));
  }
  EXPECT_EQ(Take(dir).tables, before.tables);
}

}  // namespace
}  // namespace datamodule::test
