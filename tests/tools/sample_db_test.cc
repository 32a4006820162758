// The sample database generator: every table it writes must read back unchanged through the
// engine's reader, the dataset layer and pxlib (an independent implementation of the format),
// and the data must be what loading a series expects.
#include "tools/sample_db/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes/selection_structure.h"
#include "platform/db/table.h"
#include "platform/ini/ini_file.h"
#include "platform/paradox/codepage.h"
#include "platform/paradox/family.h"
#include "platform/paradox/secondary_index.h"
#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"
#include "storage/table_names.h"
#include "storage/templates.h"

#include "tests/support/pxlib_rows.h"

// pxlib keeps small allocations until process exit; they are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  // The leak sanitizer runtime looks this function up by name, which is why it needs C linkage; it
  // ignores leaks reported through libpx.so.
  return "leak:libpx.so\n";
}

namespace sampledb {
namespace {

namespace fs = std::filesystem;
using storage::TableKind;

// A fresh directory under the system temp path, removed together with everything in it when the
// object is destroyed.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random_device draws make it unlikely that test processes running side by side pick the
    // same name.
    path_ = fs::temp_directory_path() /
            ("tavros-sampledb-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the removal fails.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

using testsupport::EngineRows;
using testsupport::PxlibRows;
using testsupport::Show;
using testsupport::Shown;

// ---- one database shared by the content tests -------------------------------------------------

class SampleDatabase : public testing::Test {
 protected:
  // The database is generated once for the whole suite. Seed 11 fixes its content so failures
  // repeat, and keepRows keeps every written row in the Summary so tests can compare those rows
  // with what the files hold.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Options options;
    options.seed = 11;
    options.keepRows = true;
    summary_ = new Summary(Generate(dir_->Path(), options));
  }
  static void TearDownTestSuite() {
    delete summary_;
    delete dir_;
    // Both pointers are reset so that S() and Dir() cannot reach freed objects if the suite is set
    // up again.
    summary_ = nullptr;
    dir_ = nullptr;
  }

  // Valid only between SetUpTestSuite and TearDownTestSuite.
  static const Summary& S() { return *summary_; }
  static const fs::path& Dir() { return dir_->Path(); }

  // The kept rows of a table, as maps from field name to value.
  static std::vector<std::map<std::string, paradox::Value>> Records(const std::string& name) {
    // A table missing from the summary is recorded as a failure, and the caller gets no records
    // but keeps running.
    const TableInfo* table = S().FindTable(name);
    EXPECT_NE(table, nullptr) << name;
    if (!table) return {};
    // The kept rows hold values by position only, so field names are read from the file header.
    const paradox::TableFile file = paradox::TableFile::Read(Dir() / (name + ".db"));
    std::vector<std::map<std::string, paradox::Value>> records;
    for (const Row& row : table->rows) {
      std::map<std::string, paradox::Value> record;
      // Value f is paired with the file's field f; a row shorter than the file leaves the
      // remaining names out of the map.
      for (std::size_t f = 0; f < row.size(); ++f) record[file.FieldName(f)] = row[f];
      records.push_back(std::move(record));
    }
    return records;
  }

  static std::string Str(const std::map<std::string, paradox::Value>& record,
                         const std::string& field) {
    auto it = record.find(field);
    EXPECT_NE(it, record.end()) << field;
    // A missing field and a null field both give "", so callers cannot tell null apart from empty
    // text; a non-string value makes std::get throw.
    if (it == record.end() || paradox::IsNull(it->second)) return {};
    return std::get<std::string>(it->second);
  }
  static std::int64_t Int(const std::map<std::string, paradox::Value>& record,
                          const std::string& field) {
    auto it = record.find(field);
    EXPECT_NE(it, record.end()) << field;
    // Null reads as 0, just as Str reads it as empty text.
    if (it == record.end() || paradox::IsNull(it->second)) return 0;
    return std::get<std::int64_t>(it->second);
  }
  static bool Bool(const std::map<std::string, paradox::Value>& record, const std::string& field) {
    auto it = record.find(field);
    EXPECT_NE(it, record.end()) << field;
    // Evaluation stops early, so std::get runs only on a field that is present and not null.
    return it != record.end() && !paradox::IsNull(it->second) && std::get<bool>(it->second);
  }

  // Key words of a language table, with the texts of one row each.
  static std::map<std::string, std::map<std::string, paradox::Value>> Texts(
      const std::string& name) {
    std::map<std::string, std::map<std::string, paradox::Value>> texts;
    // Keyed by KeyWord; if two rows share a key word, the later one replaces the earlier.
    for (auto& record : Records(name)) texts[Str(record, "KeyWord")] = record;
    return texts;
  }

  static TempDir* dir_;
  static Summary* summary_;
};

// Definitions of the suite's static members; both stay null outside the suite's lifetime.
TempDir* SampleDatabase::dir_ = nullptr;
Summary* SampleDatabase::summary_ = nullptr;

TEST_F(SampleDatabase, EveryTableReadsBackUnchanged) {
  // An ASSERT here stops an empty summary from passing the loop without checking anything.
  ASSERT_FALSE(S().tables.empty());
  std::set<std::string> names;
  for (const TableInfo& table : S().tables) {
    SCOPED_TRACE(table.name);
    // insert returns false in .second when the name is already in the set.
    EXPECT_TRUE(names.insert(table.name).second) << "written twice";
    const fs::path db = Dir() / (table.name + ".db");
    const paradox::TableFile file = paradox::TableFile::Read(db);
    EXPECT_TRUE(file.Warnings().empty()) << file.Warnings().front();
    EXPECT_EQ(file.RowCount(), table.rowCount);
    // Because of keepRows, every row the summary counts must also be kept.
    EXPECT_EQ(table.rows.size(), table.rowCount);
    EXPECT_EQ(file.IsKeyed(), table.keyed);

    if (table.kind) {
      const storage::TableTemplate& t = storage::GetTableTemplate(*table.kind);
      // ASSERT, because the loop below indexes the template's fields by the file's field count.
      ASSERT_EQ(file.FieldCount(), static_cast<std::size_t>(t.fields.Count()));
      for (std::size_t f = 0; f < file.FieldCount(); ++f) {
        EXPECT_EQ(file.FieldName(f), t.fields[static_cast<int>(f)].name);
      }
      const db::IndexDef* primary = t.PrimaryIndex();
      // A template without a primary index must give a file with no key fields.
      EXPECT_EQ(file.KeyFieldCount(), primary ? primary->FieldList().size() : 0u);
    }

    // Keyed tables are stored in key order; the rows themselves must be the same.
    const std::vector<Row> engine = EngineRows(file);
    EXPECT_EQ(Shown(engine, table.keyed), Shown(table.rows, table.keyed));
    if (table.keyed) {
      // Each Verify function returns a list of problems; an empty list means the check passed.
      EXPECT_TRUE(paradox::VerifyKeyOrder(file).empty());
      const std::vector<std::string> problems =
          paradox::VerifyPrimaryIndex(file, Dir() / (table.name + ".px"));
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      // An unkeyed table must come with no primary index file.
      EXPECT_FALSE(fs::exists(Dir() / (table.name + ".px")));
    }
    // The engine and pxlib are compared in file order, so neither side is sorted.
    EXPECT_EQ(Shown(PxlibRows(db, file.CodePage()), false), Shown(engine, false));
  }
}

TEST_F(SampleDatabase, EveryTableOpensAsADataset) {
  for (const TableInfo& info : S().tables) {
    SCOPED_TRACE(info.name);
    db::Table table;
    // The dataset layer names a table by its directory and by its name without extension.
    table.SetDatabaseName(Dir().string());
    table.SetTableName(info.name);
    ASSERT_TRUE(table.Exists());
    table.Open();
    EXPECT_EQ(table.RecordCount(), static_cast<int>(info.rowCount));
    if (info.kind) {
      // Types and widths as the template declares them (the required flag lives in the .val).
      const db::FieldDefList& declared = storage::GetTableTemplate(*info.kind).fields;
      ASSERT_EQ(table.FieldDefs().Count(), declared.Count());
      for (int f = 0; f < declared.Count(); ++f) {
        EXPECT_EQ(table.FieldDefs()[f].name, declared[f].name);
        EXPECT_EQ(table.FieldDefs()[f].type, declared[f].type) << declared[f].name;
        EXPECT_EQ(table.FieldDefs()[f].size, declared[f].size) << declared[f].name;
      }
    }
    table.Close();
  }
}

TEST_F(SampleDatabase, MainCarriesItsUniqueSecondaryIndexes) {
  std::vector<paradox::SecondaryIndexDef> expected;
  // Every non-primary index of the KVTMain template is expected as a secondary index, and each one
  // is marked unique whatever flag the template carries.
  for (const db::IndexDef& index : storage::GetTableTemplate(TableKind::kKVTMain).indexes) {
    if (index.primary) continue;
    paradox::SecondaryIndexDef def;
    def.name = index.name;
    def.fields = index.FieldList();
    def.unique = true;
    expected.push_back(def);
  }
  const std::vector<std::string> problems =
      paradox::VerifySecondaryIndexes(Dir(), "KVTMain", &expected);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

using Record = std::map<std::string, paradox::Value>;

std::string Pad2(std::int64_t value) {
  // Pads to two digits: 7 gives "07", 12 stays "12".
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// Every sign a multiple position with these flag selections can take.
std::string MultipleSigns(const std::string& flags) {
  // The flag text is parsed into a SignSet, expanded with an empty second argument and printed
  // back as text.
  return codes::ExpandMulCodes(codes::SignSet::FromText(flags), {}).ToText();
}

TEST_F(SampleDatabase, MainRowsDescribeEverySeries) {
  const auto main = Records("KVTMain");
  ASSERT_EQ(main.size(), S().series.size());
  std::vector<std::string> codes;
  for (const SeriesInfo& s : S().series) codes.push_back(s.series);
  // Sorted and unique series codes let Main row i be checked against series i.
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size());

  const auto names = Texts("LangKVTMain");
  std::set<std::string> centres;
  int accessories = 0;
  bool unknownListed = false;
  for (std::size_t i = 0; i < main.size(); ++i) {
    const Record& row = main[i];
    const SeriesInfo& s = S().series[i];
    SCOPED_TRACE(s.series);
    EXPECT_EQ(Str(row, "PUMPSERIE"), s.series);
    EXPECT_EQ(Str(row, "PROCENTR"), s.centre);
    EXPECT_EQ(Str(row, "PUMPTEXT"), s.centre + s.series);
    EXPECT_EQ(Str(row, "PUMPTEXT_LANG"), "");
    // The digit 1 (2 for accessories) and the row's position in series-code order.
    EXPECT_EQ(Int(row, "IMPORTORDER"), (s.accessory ? 20000 : 10000) + static_cast<int>(i) + 1);
    EXPECT_EQ(Int(row, "PUMPNAMEPOS"), 3);
    // The two selection counts together give the number of code positions, which must be between 8
    // and 16.
    EXPECT_EQ(Int(row, "SELECTION1") + Int(row, "SELECTION2"), s.Positions());
    EXPECT_GE(s.Positions(), 8);
    EXPECT_LE(s.Positions(), 16);
    EXPECT_EQ(Bool(row, "ISACC"), s.accessory);
    EXPECT_EQ(Bool(row, "ISPUMPDEPENDENT"), s.pumpDependent);
    EXPECT_EQ(Bool(row, "ISACCDEPENDENT"), s.accDependent);
    EXPECT_EQ(Str(row, "DBINFOEXTRA"), "");
    EXPECT_EQ(Str(row, "DBVer"), "7.0");
    centres.insert(s.centre);

    // recordedNames is indexed in the same order as these per-series table kinds.
    const auto& kinds = storage::PerSeriesTableKinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const std::string field = storage::GetTableTemplate(kinds[k]).nameField;
      const std::string recorded = Str(row, field);
      EXPECT_EQ(recorded, s.recordedNames[k]) << field;
      const std::string generated = storage::MakeDBName(kinds[k], s.centre, s.series);
      // A table without rows is not kept, and then its name is not recorded.
      EXPECT_EQ(fs::exists(Dir() / (generated + ".db")), !recorded.empty()) << field;
      if (!recorded.empty()) {
        EXPECT_EQ(recorded, generated) << field;
      }
    }
    // The first two per-series tables are always written for every series.
    EXPECT_FALSE(s.recordedNames[0].empty());
    EXPECT_FALSE(s.recordedNames[1].empty());

    const std::string validFor = Str(row, "ACCVALIDFOR");
    EXPECT_EQ(validFor.empty(), !s.accessory);
    if (s.accessory) {
      ++accessories;
      std::vector<std::string> listed;
      // Splits on commas and keeps empty pieces. For "AB,CD": end is 2 and "AB" is taken, start
      // becomes 3; no comma follows, so end is 5 and "CD" is taken; start 6 then ends the loop. A
      // trailing comma gives a final empty piece.
      for (std::size_t start = 0; start <= validFor.size();) {
        const std::size_t end = std::min(validFor.find(',', start), validFor.size());
        listed.push_back(validFor.substr(start, end - start));
        start = end + 1;
      }
      for (const std::string& code : listed) {
        const bool known = S().FindSeries(code) != nullptr;
        const bool unknown = std::find(S().unknownValidFor.begin(), S().unknownValidFor.end(),
                                       code) != S().unknownValidFor.end();
        // Each listed code is either a generated series or one of the unknown codes the generator
        // planted, never both and never neither.
        EXPECT_NE(known, unknown) << code;
        unknownListed = unknownListed || unknown;
        if (known) {
          // Accessories are valid only for series that are not accessories themselves.
          EXPECT_FALSE(S().FindSeries(code)->accessory) << code;
        }
      }
    }
    const auto name = names.find(s.centre + s.series);
    ASSERT_NE(name, names.end());
    // Series names are looked up by centre plus series code, and each of the three languages must
    // have text.
    for (const char* language : {"UK", "SE", "DE"}) EXPECT_NE(Str(name->second, language), "");
  }
  EXPECT_GE(centres.size(), 3u);
  EXPECT_GE(accessories, 1);
  EXPECT_TRUE(unknownListed);
}

TEST_F(SampleDatabase, HeadersGiveEveryPositionItsKind) {
  const auto headerTexts = Texts("LangKVTHeader");
  // Header rows are grouped by series, then by code position.
  std::map<std::string, std::map<int, std::vector<Record>>> bySeries;
  for (const Record& row : Records("KVTHeader")) {
    bySeries[Str(row, "PUMPSERIE")][static_cast<int>(Int(row, "CODEPOS"))].push_back(row);
  }
  bool multipleGroups = false;
  for (const SeriesInfo& s : S().series) {
    SCOPED_TRACE(s.series);
    // operator[] makes an empty entry for a series that has no rows, so the size check fails
    // instead of the lookup crashing.
    const auto& positions = bySeries[s.series];
    EXPECT_EQ(static_cast<int>(positions.size()), s.Positions());
    EXPECT_NE(s.kinds.find('M'), std::string::npos);
    EXPECT_NE(s.kinds.find('S'), std::string::npos);
    for (const auto& [k, rows] : positions) {
      ASSERT_GE(k, 1);
      ASSERT_LE(k, s.Positions());
      // The first header row of a position gives its kind.
      auto first = std::min_element(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
        return Int(a, "SELGROUP") < Int(b, "SELGROUP");
      });
      // kinds holds one letter per position, so position k is letter k-1.
      EXPECT_EQ(Str(*first, "SINGLESEL"), std::string(1, s.kinds[static_cast<std::size_t>(k - 1)]));
      if (k <= 2) {
        // The first two positions hold the series letters: kind Z, with only group 1.
        EXPECT_EQ(Str(*first, "SINGLESEL"), "Z");
        EXPECT_EQ(Int(*first, "SELGROUP"), 1);
      } else {
        EXPECT_EQ(Int(*first, "SELGROUP"), 0);
        // A position header and one header per selection group.
        EXPECT_EQ(static_cast<int>(rows.size()), 1 + s.groups[static_cast<std::size_t>(k - 1)]);
      }
      multipleGroups = multipleGroups || s.groups[static_cast<std::size_t>(k - 1)] > 1;
      for (const Record& row : rows) {
        const std::string key = Str(row, "SECTHEADER");
        // For example, series "AB", position 3 and group 0 give the key "AB0300".
        EXPECT_EQ(key, s.series + Pad2(k) + Pad2(Int(row, "SELGROUP")));
        EXPECT_EQ(Str(row, "PROCENTR"), s.centre);
        const auto text = headerTexts.find(key);
        ASSERT_NE(text, headerTexts.end()) << key;
        EXPECT_EQ(Str(text->second, "ProdCentr"), s.centre);
        for (const char* language : {"UK", "SE", "DE"}) EXPECT_NE(Str(text->second, language), "");
      }
    }
  }
  EXPECT_TRUE(multipleGroups);

  const auto descriptionTexts = Texts("LangKVTHeaderDescription");
  std::map<std::string, std::vector<Record>> descriptions;
  for (const Record& row : Records("KVTHeaderDescription")) {
    descriptions[Str(row, "PUMPSERIE")].push_back(row);
  }
  for (const SeriesInfo& s : S().series) {
    const auto& rows = descriptions[s.series];
    // Exactly one description row per position.
    ASSERT_EQ(static_cast<int>(rows.size()), s.Positions()) << s.series;
    for (const Record& row : rows) {
      const auto k = static_cast<std::size_t>(Int(row, "CODEPOS"));
      EXPECT_EQ(Str(row, "SINGLESEL"), std::string(1, s.kinds[k - 1]));
      // More than one header row: the series letters have one, other positions their own and
      // at least one group header.
      EXPECT_EQ(Bool(row, "HASGROUPS"), k > 2);
      const std::string key = Str(row, "SECTHEADER");
      // Series plus two-digit position, e.g. "AB03".
      EXPECT_EQ(key, s.series + Pad2(static_cast<std::int64_t>(k)));
      ASSERT_TRUE(descriptionTexts.count(key)) << key;
      EXPECT_NE(Str(descriptionTexts.at(key), "UK"), "");
    }
  }
}

TEST_F(SampleDatabase, SelectionsFollowTheCodeGrammar) {
  bool signReusedInAnotherGroup = false;
  bool forcedFlag = false;
  for (const SeriesInfo& s : S().series) {
    SCOPED_TRACE(s.series);
    const auto texts = Texts(storage::MakeDBNameSelLang(s.centre, s.series));
    // Selections are grouped by the pair (position, group).
    std::map<std::pair<int, int>, std::vector<Record>> groups;
    for (const Record& row : Records(storage::MakeDBNameSel(s.centre, s.series))) {
      groups[{static_cast<int>(Int(row, "CODEPOS")), static_cast<int>(Int(row, "SELGROUP"))}]
          .push_back(row);
    }
    std::map<int, std::string> flagsAt;
    for (const auto& [key, rows] : groups) {
      const auto [k, g] = key;
      const char kind = s.kinds[static_cast<std::size_t>(k - 1)];
      EXPECT_GE(g, 1);
      EXPECT_LE(g, s.groups[static_cast<std::size_t>(k - 1)]);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const Record& row = rows[i];
        const std::string code = Str(row, "CODE");
        ASSERT_EQ(code.size(), 1u);
        EXPECT_TRUE(codes::IsSign(code[0])) << code;
        // IMPORTORDER counts 1, 2, ... within each group, in the order the rows are stored.
        EXPECT_EQ(Int(row, "IMPORTORDER"), static_cast<int>(i) + 1);
        const std::string keyWord = Str(row, "SELTEXT");
        // For example, series "AB", position 4, group 2 and code "X" give "AB0402X".
        EXPECT_EQ(keyWord, s.series + Pad2(k) + Pad2(g) + code);
        ASSERT_TRUE(texts.count(keyWord)) << keyWord;
        for (const char* language : {"UK", "SE", "DE"}) {
          EXPECT_NE(Str(texts.at(keyWord), language), "") << keyWord;
        }
        if (k <= 2) {
          // At the series-letter positions, the only sign is the series' own letter.
          EXPECT_EQ(code[0], s.series[static_cast<std::size_t>(k - 1)]);
        }
        if (k == 1 && s.centre == "HXA") {
          EXPECT_EQ(Str(texts.at(keyWord), "UK"), "ORV PUMP CENTER GmbH");
        }
        const std::string mulSelVal = Str(row, "MULSELVAL");
        if (kind == 'M') {
          // Each selection at a multiple position must be one of the flags 1, 2, 4, 8 or G.
          ASSERT_NE(std::string("1248G").find(code), std::string::npos) << code;
          flagsAt[k] += code;
          // The signs the selection takes part in: its own flag and the flags it combines with.
          std::string marked = code;
          for (char flag : std::string("1248G")) {
            if (mulSelVal.find(flag) != std::string::npos) marked.push_back(flag);
          }
          // MULSELVAL must be exactly what its own flag plus the flags it lists expand to, so the
          // stored value must already be the complete expansion.
          EXPECT_EQ(mulSelVal, MultipleSigns(marked)) << keyWord;
          forcedFlag = forcedFlag || Int(row, "FORCEDMULSELVAL") > 0;
        } else {
          EXPECT_EQ(mulSelVal, "") << keyWord;
        }
      }
      // For groups after the first, notes whether any code also appears in group 1 of the same
      // position.
      if (g > 1) {
        for (const Record& row : rows) {
          for (const Record& first : groups[{k, 1}]) {
            signReusedInAnotherGroup =
                signReusedInAnotherGroup || Str(row, "CODE") == Str(first, "CODE");
          }
        }
      }
    }
    for (int k = 1; k <= s.Positions(); ++k) {
      // Every position needs at least its first selection group.
      EXPECT_TRUE(groups.count({k, 1})) << "position " << k << " has no selections";
    }
  }
  // The database must contain at least one reused sign and one forced flag, so that the later
  // tests meet both cases.
  EXPECT_TRUE(signReusedInAnotherGroup);
  EXPECT_TRUE(forcedFlag);
}

// Per position of a series: every sign its selections offer (multiple positions: every sign a
// combination of their flags gives).
std::map<int, std::string> SignsByPosition(const std::vector<Record>& selections,
                                           const std::string& kinds) {
  // Joins each position's CODE values; row.at throws on a missing field, unlike Str.
  std::map<int, std::string> signs;
  for (const Record& row : selections) {
    signs[static_cast<int>(std::get<std::int64_t>(row.at("CODEPOS")))] +=
        std::get<std::string>(row.at("CODE"));
  }
  for (auto& [k, text] : signs) {
    // At multiple positions the joined flags are replaced by every sign their combinations give.
    if (kinds[static_cast<std::size_t>(k - 1)] == 'M') text = MultipleSigns(text);
  }
  return signs;
}

TEST_F(SampleDatabase, ItemsCarryValidSortOrdersTextsAndFilters) {
  const std::array<const char*, 6> langTables = {"LangKVTParts",    "LangKVTDocs",  "LangKVTPrices",
                                                 "LangKVTComments", "LangKVTNotes", "LangKVTInfo"};
  const std::array<const char*, 6> textFields = {"SPECIAL", "DESCR", "DESCRIPTION",
                                                 "NAME",    "NAME",  "NAME"};
  std::array<std::map<std::string, Record>, 6> texts;
  // The six item categories: index c-1 picks the language table and the field that holds each
  // row's text key.
  for (std::size_t c = 0; c < 6; ++c) texts[c] = Texts(langTables[c]);
  std::map<std::string, std::vector<Record>> prodInfo;
  for (const Record& row : Records("KVTProdInfo")) prodInfo[Str(row, "PUMPSERIE")].push_back(row);

  std::set<std::string> forms;  // kinds of filter fields met
  codes::SeriesCodeState state;
  for (const SeriesInfo& s : S().series) {
    SCOPED_TRACE(s.series);
    const auto signs =
        SignsByPosition(Records(storage::MakeDBNameSel(s.centre, s.series)), s.kinds);
    bool pumpCodes = false;
    bool acceCodes = false;
    for (int c = 1; c <= 6; ++c) {
      const auto ci = static_cast<std::size_t>(c - 1);
      // Maps item number (PNO) to the DepPoses mask stored for this category.
      std::map<int, std::int64_t> storedMasks;
      for (const Record& row : prodInfo[s.series]) {
        if (Int(row, "CATEGORY") == c)
          storedMasks[static_cast<int>(Int(row, "PNO"))] = Int(row, "DepPoses");
      }
      EXPECT_FALSE(storedMasks.empty()) << "category " << c;
      int sequence = 0;
      // The plain table comes first, then the X table, and both share one running sequence.
      for (bool x900 : {false, true}) {
        const std::string table = storage::MakeDBNameItem(s.centre, s.series, c, x900);
        const int expected = x900 ? s.itemsX[ci] : s.items[ci];
        // A category with no items of this kind must have no table at all.
        if (expected == 0) {
          EXPECT_EQ(S().FindTable(table), nullptr) << table;
          continue;
        }
        const auto rows = Records(table);
        ASSERT_EQ(static_cast<int>(rows.size()), expected) << table;
        for (const Record& row : rows) {
          const std::string sortOrder = Str(row, "SORTORDER");
          // SORTORDER is 2 category digits, 2 item-number digits and 5 sequence digits;
          // "030200007" is category 3, item 2, seventh row.
          ASSERT_EQ(sortOrder.size(), 9u) << table;
          EXPECT_EQ(sortOrder.substr(0, 2), Pad2(c));
          const int number = std::stoi(sortOrder.substr(2, 2));
          EXPECT_TRUE(storedMasks.count(number)) << table << " item number " << number;
          if (c == 1 || c == 3) {
            EXPECT_EQ(Int(row, "PARTTYPE"), number);
          }
          // Plain and X rows are numbered together, in table order.
          EXPECT_EQ(std::stoi(sortOrder.substr(4)), ++sequence) << table;
          const std::string key = Str(row, textFields[ci]);
          if (!key.empty()) {
            // The key ends with the sequence padded to four digits: sequence 7 gives "0007".
            EXPECT_EQ(key, s.centre + s.series +
                               std::string(4 - std::to_string(sequence).size(), '0') +
                               std::to_string(sequence));
            ASSERT_TRUE(texts[ci].count(key)) << key;
            for (const char* language : {"UK", "SE", "DE"}) {
              EXPECT_NE(Str(texts[ci].at(key), language), "") << key;
            }
          }
          pumpCodes = pumpCodes || !Str(row, "PUMPCODES").empty();
          acceCodes = acceCodes || !Str(row, "ACCECODES").empty();

          const std::string filter = Str(row, "CODES");
          if (filter.empty()) continue;
          // 15 semicolons separate 16 fields; any other count is the short form.
          forms.insert(std::count(filter.begin(), filter.end(), ';') == 15 ? "16 fields" : "short");
          // The item number was checked above, so operator[] only reads the mask here.
          const std::int64_t mask = storedMasks[number];
          for (int k = 1; k <= 16; ++k) {
            const std::string field(codes::GetCodeField(filter, k));
            if (field.empty()) continue;
            EXPECT_TRUE(codes::ParseCodeField(state, k, filter).ok) << filter;
            if (mask > 0) {
              // A positive mask must have bit k-1 set for every position the filter uses; position
              // 3 needs bit value 4. A mask of 0 or less is not checked.
              EXPECT_TRUE(mask & (std::int64_t{1} << (k - 1))) << filter;
            }
            ASSERT_LE(k, s.Positions()) << filter;
            // Without a colon, find gives npos and npos + 1 wraps to 0, so the whole field is
            // taken.
            const std::string codesPart = field.substr(field.find(':') + 1);
            if (field.find("..") != std::string::npos)
              forms.insert("range");
            else if (field.find(':') != std::string::npos)
              forms.insert("groups");
            if (codesPart == "*") forms.insert("any");
            if (s.kinds[static_cast<std::size_t>(k - 1)] == 'M' && codesPart.size() > 1) {
              forms.insert("multiple signs");
            }
            for (char sign : codesPart) {
              // "*" and the 0 of "0:0" are not selection signs, so they are not looked up.
              if (sign == '*' || (sign == '0' && field == "0:0")) continue;
              EXPECT_NE(signs.at(k).find(sign), std::string::npos)
                  << "sign " << sign << " is no selection of position " << k << " in " << filter;
            }
          }
        }
      }
    }
    // Some item row carries PUMPCODES exactly when the series is pump-dependent, and ACCECODES
    // exactly when it is accessory-dependent.
    EXPECT_EQ(pumpCodes, s.pumpDependent);
    EXPECT_EQ(acceCodes, s.accDependent);
  }
  // The data must contain every filter form, so that the parser is exercised on each.
  for (const char* form : {"16 fields", "short", "range", "groups", "any", "multiple signs"}) {
    EXPECT_TRUE(forms.count(form)) << form;
  }
}

TEST_F(SampleDatabase, ItemNumbersAndPricesLookLikeRealData) {
  std::set<std::string> required;
  std::map<std::string, std::set<std::int64_t>> categories;
  const auto texts = Texts("LangKVTProdInfo");
  bool storedMask = false;
  bool maskToCompute = false;
  for (const Record& row : Records("KVTProdInfo")) {
    const std::string series = Str(row, "PUMPSERIE");
    const std::int64_t category = Int(row, "CATEGORY");
    categories[series].insert(category);
    const std::string key = Str(row, "PNONAME");
    // The key is centre, series, two-digit category and two-digit item number.
    EXPECT_EQ(key, Str(row, "PROCENTR") + series + Pad2(category) + Pad2(Int(row, "PNO")));
    EXPECT_GE(Int(row, "PNO"), 1);
    EXPECT_LE(Int(row, "PNO"), 25);
    EXPECT_TRUE(texts.count(key)) << key;
    required.insert(Str(row, "REQUIRED"));
    (Int(row, "DepPoses") > 0 ? storedMask : maskToCompute) = true;
    if (category == 3) {
      EXPECT_EQ(Str(row, "CURRENCY").size(), 3u);
    }
  }
  for (const SeriesInfo& s : S().series) {
    // Every series must have item info in all six categories.
    EXPECT_EQ(categories[s.series], (std::set<std::int64_t>{1, 2, 3, 4, 5, 6})) << s.series;
  }
  EXPECT_TRUE(required.count("Y"));
  EXPECT_TRUE(required.count("N"));
  EXPECT_TRUE(storedMask);
  EXPECT_TRUE(maskToCompute);

  std::set<std::string> amountForms;
  for (const SeriesInfo& s : S().series) {
    for (bool x900 : {false, true}) {
      const std::string name = storage::MakeDBNameItem(s.centre, s.series, 3, x900);
      if (!S().FindTable(name)) continue;
      for (const Record& row : Records(name)) {
        // The currency must be found in the list of the three codes.
        EXPECT_NE(std::string("EUR SEK USD").find(Str(row, "CURRENCY")), std::string::npos);
        const std::string amount = Str(row, "AMOUNT");
        if (amount.empty()) {
          amountForms.insert("empty");
        } else if (amount.find(',') != std::string::npos) {
          amountForms.insert("comma");
          // A comma amount has exactly two decimals, as in "12,50".
          EXPECT_EQ(amount.size() - amount.find(',') - 1, 2u) << amount;
        } else {
          amountForms.insert("whole");
          EXPECT_EQ(amount.find_first_not_of("0123456789"), std::string::npos) << amount;
        }
      }
    }
  }
  EXPECT_TRUE(amountForms.count("comma"));
  EXPECT_TRUE(amountForms.count("whole"));
}

TEST_F(SampleDatabase, DefaultsRoundingAndProducts) {
  std::map<std::string, Record> factory;
  for (const Record& row : Records("KVTFactDefault")) {
    // Factory defaults are keyed by their first two codes, which are the series letters.
    factory[Str(row, "CODE01") + Str(row, "CODE02")] = row;
  }
  ASSERT_EQ(factory.size(), S().series.size());
  for (const SeriesInfo& s : S().series) {
    SCOPED_TRACE(s.series);
    ASSERT_TRUE(factory.count(s.series));
    const Record& row = factory[s.series];
    const auto signs =
        SignsByPosition(Records(storage::MakeDBNameSel(s.centre, s.series)), s.kinds);
    std::string code;
    for (int k = 1; k <= 16; ++k) {
      const std::string sign = Str(row, storage::ColumnNameForPosition("CODE", k));
      // Positions beyond the series' count must be empty.
      if (k > s.Positions()) {
        EXPECT_EQ(sign, "");
        continue;
      }
      ASSERT_EQ(sign.size(), 1u) << k;
      EXPECT_NE(signs.at(k).find(sign), std::string::npos) << k;
      EXPECT_GE(Int(row, storage::ColumnNameForPosition("GROUP", k)), 1);
      code += sign;
    }
    // The signs joined in position order must give the series' factory default.
    EXPECT_EQ(code, s.factoryDefault);
    EXPECT_TRUE(Bool(row, "LOCK01"));
  }

  bool orphan = false;
  for (const Record& row : Records("KVTUserDefault")) {
    const std::string series = Str(row, "CODE01") + Str(row, "CODE02");
    // Exactly one planted user default belongs to a series that does not exist; every other one
    // must match a series.
    if (series == S().orphanUserDefault) {
      orphan = true;
    } else {
      EXPECT_NE(S().FindSeries(series), nullptr) << series;
    }
  }
  EXPECT_TRUE(orphan);
  EXPECT_EQ(S().FindSeries(S().orphanUserDefault), nullptr);

  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  for (const Record& row : Records("KVTRounding"))
    steps.emplace_back(Int(row, "Range"), Int(row, "Decimals"));
  // The rounding table must hold exactly these four steps, in this order.
  EXPECT_EQ(steps, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                       {0, 2}, {100, 0}, {1000, -1}, {10000, -2}}));
  ASSERT_NE(S().FindTable("KVTProducts"), nullptr);
  // The products table is written even though it stays empty.
  EXPECT_EQ(S().FindTable("KVTProducts")->rowCount, 0u);
}

TEST_F(SampleDatabase, LanguageListAndTablesOnlyDeletionTouches) {
  ini::IniFile file(S().languageFile.string());
  const auto languages = file.ReadSectionValues("Languages");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"UK", "English"}, {"SE", "Svenska"}, {"DE", "Deutsch"}, {"FR", "French"}, {"ES", "Espanõl"}};
  // The section is compared in file order, as pairs of key and value.
  EXPECT_EQ(languages, expected);
  std::ifstream in(S().languageFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Besides the text the reader returns, the raw file bytes are checked for the encoding and the
  // line endings.
  EXPECT_NE(bytes.find("Espan\xF5l\r\n"), std::string::npos) << "code page 1252, CR LF";

  const SeriesInfo& first = S().series.front();
  for (const char* name : {"LangKVT", "LangKVTFiles"}) {
    std::set<std::string> centres;
    for (const Record& row : Records(name)) {
      // Collects every centre under which the first series has rows.
      if (Str(row, "ProdSerie") == first.series) centres.insert(Str(row, "ProdCentr"));
    }
    EXPECT_GE(centres.size(), 2u) << name << ": rows of the series under another centre";
  }
  ASSERT_NE(S().FindTable("LangKVTInfoExtra"), nullptr);
  // One extra info row per series.
  EXPECT_EQ(S().FindTable("LangKVTInfoExtra")->rowCount, S().series.size());

  // The language texts use the code page beyond ASCII.
  bool national = false;
  for (const auto& [key, row] : Texts("LangKVTHeader")) {
    // The literal is compared with the UTF-8 text Str returns.
    national = national || Str(row, "SE").find("ä") != std::string::npos;
  }
  EXPECT_TRUE(national);
}

// ---- options ----------------------------------------------------------------------------------

std::map<std::string, std::string> DirectoryBytes(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Every entry is read as raw bytes and keyed by its file name.
    files[entry.path().filename().string()] = std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return files;
}

// The files of the tables a summary lists (.db, .px and secondary index files).
std::map<std::string, std::string> TableFiles(const fs::path& dir, const Summary& summary) {
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : DirectoryBytes(dir)) {
    // stem drops only the last extension, so "KVTMain.db" and "KVTMain.px" both map to the table
    // KVTMain.
    if (summary.FindTable(fs::path(name).stem().string())) files[name] = bytes;
  }
  return files;
}

TEST(SampleDatabaseOptions, TheSameSeedGivesTheSameFiles) {
  TempDir a, b;
  Options options;
  options.series = 3;
  options.rowsPerTable = 2;
  options.seed = 5;
  const Summary first = Generate(a.Path(), options);
  options.seed = 6;
  const Summary other = Generate(b.Path(), options);
  // Different seeds must give different bytes.
  EXPECT_NE(DirectoryBytes(a.Path()).at("KVTMain.db"), DirectoryBytes(b.Path()).at("KVTMain.db"));
  // Generating over an existing database replaces its tables.
  options.seed = 5;
  // b still holds the seed-6 files; generating with seed 5 again must make its table files
  // identical to a's.
  const Summary again = Generate(b.Path(), options);
  EXPECT_EQ(TableFiles(b.Path(), again), TableFiles(a.Path(), first));
  // Minus one for the language list, the only file that is not a table file.
  EXPECT_EQ(TableFiles(a.Path(), first).size(), DirectoryBytes(a.Path()).size() - 1)
      << "every file but the language list belongs to a listed table";
}

TEST(SampleDatabaseOptions, OldDatabasesLackTheHeaderDescription) {
  TempDir dir;
  Options options;
  options.series = 2;
  options.rowsPerTable = 1;
  options.old = true;
  options.extraTables = false;
  const Summary summary = Generate(dir.Path(), options);
  for (const char* name : {"KVTHeaderDescription", "LangKVTHeaderDescription", "LangKVT"}) {
    EXPECT_EQ(summary.FindTable(name), nullptr) << name;
    EXPECT_FALSE(paradox::FindTableFile(dir.Path(), name).has_value()) << name;
  }
  EXPECT_NE(summary.FindTable("KVTHeader"), nullptr);
  EXPECT_NE(summary.FindTable("LangKVTHeader"), nullptr);
}

TEST(SampleDatabaseOptions, ScaleSetsSeriesAndRows) {
  Options options;
  // Defaults: 8 series and 6 rows per table. Both grow with scale, so scale 3 gives 24 and 18,
  // while scale 1000 caps the series count at 400.
  EXPECT_EQ(SeriesCount(options), 8);
  EXPECT_EQ(RowsPerTable(options), 6);
  options.scale = 3;
  EXPECT_EQ(SeriesCount(options), 24);
  EXPECT_EQ(RowsPerTable(options), 18);
  options.scale = 1000;
  EXPECT_EQ(SeriesCount(options), 400);

  TempDir dir, langDir;
  options = {};
  options.series = 5;
  options.rowsPerTable = 4;
  options.centres = 3;
  options.languageDir = langDir.Path() / "lang";
  const Summary summary = Generate(dir.Path(), options);
  ASSERT_EQ(summary.series.size(), 5u);
  EXPECT_EQ(summary.centres, (std::vector<std::string>{"HXA", "HXB", "HXC"}));
  for (const SeriesInfo& s : summary.series) {
    // Parts and prices follow rowsPerTable, while documents are expected at 2.
    EXPECT_EQ(s.items[0], 4) << s.series;  // parts
    EXPECT_EQ(s.items[2], 4) << s.series;  // prices
    EXPECT_EQ(s.items[1], 2) << s.series;  // documents
    EXPECT_EQ(summary.FindTable(storage::MakeDBNamePart(s.centre, s.series))->rowCount, 4u);
  }
  EXPECT_EQ(summary.languageFile, options.languageDir / "Languages.Lang");
  EXPECT_TRUE(fs::exists(summary.languageFile));
  // The language list goes to languageDir and not into the database directory.
  EXPECT_FALSE(fs::exists(dir.Path() / "Languages.Lang"));
}

TEST(SampleDatabaseOptions, RefusesOptionsOutOfRange) {
  TempDir dir;
  struct Case {
    const char* what;
    Options options;
  };
  Options noCentre, tooManyCentres, noScale, negativeRows, hugeScale, endlessScale, tooManyRows;
  noCentre.centres = 0;
  tooManyCentres.centres = 5;
  noScale.scale = 0;
  negativeRows.rowsPerTable = -1;
  hugeScale.scale = kMaxScale + 1;
  // The largest int scale, for checking that the multiplications do not overflow.
  endlessScale.scale = std::numeric_limits<int>::max();
  tooManyRows.rowsPerTable = kMaxRowsPerTable + 1;
  for (const Case& c :
       {Case{"no centre", noCentre}, Case{"five centres", tooManyCentres}, Case{"scale 0", noScale},
        Case{"negative rows", negativeRows}, Case{"scale 201", hugeScale},
        Case{"largest int scale", endlessScale}, Case{"too many rows", tooManyRows}}) {
    EXPECT_THROW(Generate(dir.Path(), c.options), std::invalid_argument) << c.what;
  }
  // A refused option leaves nothing behind on disk.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  endlessScale.series = 0;
  EXPECT_EQ(SeriesCount(endlessScale), 400) << "no overflow in the counts either";
  // The row count is expected to be what scale kMaxScale would give.
  EXPECT_EQ(RowsPerTable(endlessScale), 6 * kMaxScale);
}

TEST(SampleDatabaseOptions, ExistingTablesFindsEveryTableFileWhateverItsCase) {
  TempDir dir;
  EXPECT_TRUE(ExistingTables(dir.Path()).empty());
  EXPECT_TRUE(ExistingTables(dir.Path() / "missing").empty());
  // None of these is a table file: the wrong extension, no extension, or ".db" with nothing before
  // it.
  for (const char* name : {"notes.txt", "KVTMain.px", "db", ".db"}) {
    std::ofstream(dir.Path() / name) << "x";
  }
  EXPECT_TRUE(ExistingTables(dir.Path()).empty());
  for (const char* name : {"b.DB", "a.db", "C.Db"}) std::ofstream(dir.Path() / name) << "x";
  // The names keep the case they have on disk and come back in byte order, so capitals sort before
  // lowercase letters.
  EXPECT_EQ(ExistingTables(dir.Path()), (std::vector<std::string>{"C.Db", "a.db", "b.DB"}));
}

}  // namespace
}  // namespace sampledb
