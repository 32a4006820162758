// Loading series of generated databases and of small broken ones into the edit model, as the
// editor opens them, checked against the files the generator wrote.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "codes/code_strings.h"
#include "model/keys.h"
#include "platform/paradox/family.h"
#include "platform/text/strings.h"
#include "series_fixture.h"
#include "services/scripted_ports.h"
#include "storage/table_names.h"
#include "tools/sample_db/generator.h"

namespace datamodule::test {
namespace {

class LoadTest : public SeriesTest {
 protected:
  // CheckSeries compares the edit model of the open series with the rows the generator wrote into
  // dir. It checks the series row and list, headers, selections, the six item categories and item
  // numbers. The ASSERTs stop the remaining checks when a count differs, because the later per-row
  // loops index by position.
  void CheckSeries(const std::string& dir, const sampledb::SeriesInfo& info);
};

void LoadTest::CheckSeries(const std::string& dir, const sampledb::SeriesInfo& info) {
  model::EditModel& m = Data().Model;
  const SeriesSelection& selection = Data().Selection();

  // The series row and the series list.
  const std::vector<Row> main = ReadRows(dir, "KVTMain");
  // memKVTMain must hold as many rows as the KVTMain file. Its current record must be the opened
  // series, since FieldByName reads the current record.
  EXPECT_EQ(m.memKVTMain.RecordCount(), static_cast<int>(main.size()));
  EXPECT_EQ(m.memKVTMain.FieldByName("PUMPSERIE").AsString(), info.series);
  // CodePositions never drops below 2. A series with one position expects 2, and one with five
  // expects 5.
  EXPECT_EQ(selection.CodePositions, std::max(2, info.Positions()));
  EXPECT_EQ(selection.IsAcc, info.accessory);
  const auto mainTexts = ByKeyword(ReadRows(dir, "LangKVTMain"), false);
  std::set<std::string> ids;
  for (int r = 0; r < m.memKVTMain.RecordCount(); ++r) {
    const std::string keyword = MemText(m.memKVTMain, r, "PUMPTEXT");
    const auto at = mainTexts.find(keyword);
    // When the keyword has no row in LangKVTMain, ExpectTexts gets nullptr, so the row is checked
    // against no language entry.
    ExpectTexts(m.memKVTMain, r, "PumpText", at != mainTexts.end() ? &at->second : nullptr);
    ids.insert(MemText(m.memKVTMain, r, "ID"));
    // _Order of the row at 0-based index r is MakeOrderValKVTMain(r + 1), so the loaded order must
    // equal the file order.
    EXPECT_EQ(m.memKVTMain.ValueAt(r, m.memKVTMain.FieldByName("_Order")).AsInteger(),
              model::MakeOrderValKVTMain(r + 1));
  }
  // Because the set drops duplicates, a shared ID would leave it smaller than the file's row
  // count.
  EXPECT_EQ(ids.size(), main.size()) << "every row has its own ID";
  std::set<std::string> listed;
  for (int r = 0; r < m.memKVTSeries.RecordCount(); ++r) {
    listed.insert(MemText(m.memKVTSeries, r, "PumpSerie"));
  }
  // Every series named in the file must appear in the series list exactly once.
  for (const Row& row : main) EXPECT_EQ(listed.count(Text(row, "PUMPSERIE")), 1U);
  // An accessory lists the series of its valid-for list that the database does not know.
  std::size_t unknown = 0;
  if (info.accessory) {
    std::vector<std::string> codes;
    // accValidFor is a comma-separated list. Entries are trimmed before use, and empty ones are
    // skipped below.
    text::SplitText(info.accValidFor, ",", codes);
    for (const std::string& code : codes) {
      // A code counts as known when it matches some PUMPSERIE of the file, ignoring case.
      const bool known = std::any_of(main.begin(), main.end(), [&](const Row& row) {
        return text::SameText(Text(row, "PUMPSERIE"), text::Trim(code));
      });
      if (!text::Trim(code).empty() && !known) {
        ++unknown;
        // An unknown code is expected in the list upper-cased. For "AB, zz," with AB known,
        // unknown becomes 1, "ZZ" must be listed, and the trailing empty entry is ignored.
        EXPECT_EQ(listed.count(text::UpperCase(text::Trim(code))), 1U) << code;
      }
    }
  }
  // The series list holds every series of the file plus each unknown valid-for code, and nothing
  // else.
  EXPECT_EQ(m.memKVTSeries.RecordCount(), static_cast<int>(main.size() + unknown));

  // Headers: the series' rows, valid, with their texts; the position kinds are known.
  std::vector<Row> headers;
  for (const Row& row : ReadRows(dir, "KVTHeader")) {
    // Only headers of the opened centre and series are expected, compared exactly.
    if (Text(row, "PROCENTR") == info.centre && Text(row, "PUMPSERIE") == info.series) {
      headers.push_back(row);
    }
  }
  ASSERT_EQ(m.memKVTHeader.RecordCount(), static_cast<int>(headers.size()));
  const auto headerTexts = ByKeyword(ReadRows(dir, "LangKVTHeader"), false);
  for (int r = 0; r < m.memKVTHeader.RecordCount(); ++r) {
    EXPECT_TRUE(m.memKVTHeader.ValueAt(r, m.memKVTHeader.FieldByName("_IsValid")).AsBoolean());
    const auto at = headerTexts.find(MemText(m.memKVTHeader, r, "SECTHEADER"));
    ExpectTexts(m.memKVTHeader, r, "SectHeader", at != headerTexts.end() ? &at->second : nullptr);
  }
  for (int k = 1; k <= info.Positions(); ++k) {
    // info.kinds holds one letter per position, so position k is character k-1. For example,
    // position 1 reads the first letter.
    EXPECT_EQ(m.CodeState.GetPositionKind(k), info.kinds.substr(static_cast<std::size_t>(k - 1), 1))
        << "position " << k;
  }
  // There is one header description row for each code position of the series.
  EXPECT_EQ(m.memKVTHeaderDescription.RecordCount(), info.Positions());

  // Selections: flags of multiple positions mirror MULSELVAL, the own flag empty.
  const std::vector<Row> selections = ReadRows(dir, info.recordedNames[0]);
  // The selection count is compared with the generator's summary, not with the file.
  ASSERT_EQ(m.memKVTSelection.RecordCount(), info.selections);
  const char* flagFields[] = {"_MulVal1", "_MulVal2", "_MulVal4", "_MulVal8", "_MulValG"};
  const std::string flagSigns = "1248G";
  const auto selTexts = ByKeyword(ReadRows(dir, info.recordedNames[1]), false);
  for (int r = 0; r < m.memKVTSelection.RecordCount(); ++r) {
    const int position = static_cast<int>(
        m.memKVTSelection.ValueAt(r, m.memKVTSelection.FieldByName("CODEPOS")).AsInteger());
    const std::string code = MemText(m.memKVTSelection, r, "CODE");
    const std::string mulSelVal = MemText(m.memKVTSelection, r, "MULSELVAL");
    const auto at = selTexts.find(MemText(m.memKVTSelection, r, "SELTEXT"));
    ExpectTexts(m.memKVTSelection, r, "SelText", at != selTexts.end() ? &at->second : nullptr);
    // Only positions of kind 'M' carry the multiple-selection flags, so other rows have only their
    // texts checked.
    if (info.kinds[static_cast<std::size_t>(position - 1)] != 'M') continue;
    for (std::size_t f = 0; f < 5; ++f) {
      const db::Value flag =
          m.memKVTSelection.ValueAt(r, m.memKVTSelection.FieldByName(flagFields[f]));
      // A selection whose code is the flag's own sign leaves that flag null. Otherwise the flag is
      // true exactly when MULSELVAL holds the sign. For code "2" with MULSELVAL "14G", _MulVal2 is
      // null, _MulVal1, _MulVal4 and _MulValG are true, and _MulVal8 is false.
      if (code == std::string(1, flagSigns[f])) {
        EXPECT_TRUE(flag.IsNull()) << code << " " << flagFields[f];
      } else {
        EXPECT_EQ(flag.AsBoolean(), mulSelVal.find(flagSigns[f]) != std::string::npos)
            << code << " " << mulSelVal << " " << flagFields[f];
      }
    }
  }

  // Items: counts, PARTTYPE from SORTORDER, X rows after plain ones, texts by keyword in any case.
  const char* keywordFields[] = {"SPECIAL", "DESCR", "DESCRIPTION", "NAME", "NAME", "NAME"};
  const TableKind langKinds[] = {TableKind::kLangKVTPart,  TableKind::kLangKVTDoc,
                                 TableKind::kLangKVTPrice, TableKind::kLangKVTComment,
                                 TableKind::kLangKVTNote,  TableKind::kLangKVTInfo};
  for (int c = 1; c <= 6; ++c) {
    SCOPED_TRACE("category " + std::to_string(c));
    db::MemTable& items = *m.ItemTable(c);
    const auto ci = static_cast<std::size_t>(c - 1);
    // Category c reads recordedNames[2 + 2*(c-1)] for plain items and the next entry for X items.
    // Category 1 uses entries 2 and 3, and category 6 uses entries 12 and 13.
    std::vector<Row> plain = ReadRows(dir, info.recordedNames[2 + 2 * ci]);
    const std::vector<Row> x = ReadRows(dir, info.recordedNames[3 + 2 * ci]);
    ASSERT_EQ(items.RecordCount(), static_cast<int>(plain.size() + x.size()));
    const auto itemTexts =
        ByKeyword(ReadRows(dir, storage::GetTableTemplate(langKinds[ci]).tableName), true);
    std::vector<Row> expected = plain;
    expected.insert(expected.end(), x.begin(), x.end());
    std::map<std::string, const Row*> bySortOrder;
    // Rows are mapped by SORTORDER, and a later row with the same SORTORDER replaces an earlier
    // one. The pointers stay valid because expected is not changed after this.
    for (const Row& row : expected) bySortOrder[Text(row, "SORTORDER")] = &row;
    double lastOrder = -1;
    int xSeen = 0;
    for (int r = 0; r < items.RecordCount(); ++r) {
      const double order = items.ValueAt(r, items.FieldByName("_Order")).AsFloat();
      // _Order must rise strictly, so no two loaded items share an order value.
      EXPECT_LT(lastOrder, order) << "rows in _Order";
      lastOrder = order;
      const std::string sortOrder = MemText(items, r, "SORTORDER");
      const auto source = bySortOrder.find(sortOrder);
      ASSERT_NE(source, bySortOrder.end()) << sortOrder;
      const Row& file = *source->second;
      // Rows flagged _X900 are counted and must match the X file's row count after the loop.
      const bool isX = items.ValueAt(r, items.FieldByName("_X900")).AsBoolean();
      xSeen += isX ? 1 : 0;
      EXPECT_EQ(items.ValueAt(r, items.FieldByName("_Category")).AsInteger(), c);
      // For categories other than 1 and 3, PARTTYPE comes from the two characters at offsets 2 and
      // 3 of SORTORDER. For example, "0107" gives 7.
      if (c != 1 && c != 3) {
        EXPECT_EQ(items.ValueAt(r, items.FieldByName("PARTTYPE")).AsInteger(),
                  std::stoi(sortOrder.substr(2, 2)));
      }
      const std::string keyword = Text(file, keywordFields[ci]);
      // The file's keyword is looked up upper-cased. An empty keyword or a missing entry expects
      // no texts.
      const auto at = itemTexts.find(text::UpperCase(keyword));
      ExpectTexts(items, r, "Item",
                  !keyword.empty() && at != itemTexts.end() ? &at->second : nullptr);
      // For category 3, an empty AMOUNT reads as "0" and a comma decimal becomes a dot, so "5,5"
      // is expected as "5.5". _AmountNew must equal AMOUNT, _CurrencyNew must equal CURRENCY, and
      // an empty DISCOUNT is expected as 0.
      if (c == 3) {
        std::string amount = Text(file, "AMOUNT");
        if (amount.empty()) amount = "0";
        std::replace(amount.begin(), amount.end(), ',', '.');
        EXPECT_EQ(MemText(items, r, "AMOUNT"), amount);
        EXPECT_EQ(MemText(items, r, "_AmountNew"), amount);
        EXPECT_EQ(MemText(items, r, "_CurrencyNew"), Text(file, "CURRENCY"));
        const std::string discount = Text(file, "DISCOUNT");
        EXPECT_EQ(items.ValueAt(r, items.FieldByName("_DiscountNew")).AsInteger(),
                  discount.empty() ? 0 : std::stoi(discount));
      }
    }
    EXPECT_EQ(xSeen, static_cast<int>(x.size()));
  }

  // Item numbers: stored masks kept, missing ones taken from the first item of the number.
  std::vector<Row> prodInfo;
  for (const Row& row : ReadRows(dir, "KVTProdInfo")) {
    if (Text(row, "PROCENTR") == info.centre && Text(row, "PUMPSERIE") == info.series) {
      prodInfo.push_back(row);
    }
  }
  ASSERT_EQ(m.memKVTProdInfo.RecordCount(), static_cast<int>(prodInfo.size()));
  const char* maskFields[] = {"DepPoses", "DepPosesProd", "DepPosesAcc"};
  const char* filterFields[] = {"CODES", "PUMPCODES", "ACCECODES"};
  for (const Row& file : prodInfo) {
    const int c = static_cast<int>(file.at("CATEGORY").AsInteger());
    const int n = static_cast<int>(file.at("PNO").AsInteger());
    // Locate moves the current record, so the FieldByName reads that follow see the located item
    // number.
    ASSERT_TRUE(m.memKVTProdInfo.Locate("CATEGORY;PNO", {db::Value(c), db::Value(n)}));
    EXPECT_EQ(m.memKVTProdInfo.FieldByName("_CombCatNo").AsInteger(),
              model::MakeCombCatItemNo(c, n));
    EXPECT_TRUE(m.memKVTProdInfo.FieldByName("_Selected").AsBoolean());
    const auto ci = static_cast<std::size_t>(c - 1);
    std::vector<Row> items = ReadRows(dir, info.recordedNames[2 + 2 * ci]);
    const std::vector<Row> x = ReadRows(dir, info.recordedNames[3 + 2 * ci]);
    items.insert(items.end(), x.begin(), x.end());
    const Row* first = nullptr;
    for (const Row& item : items) {
      // For categories 1 and 3 the item number is PARTTYPE. For the others it is the SORTORDER
      // digits. Plain items come before X items, so the first match is searched among plain items
      // first.
      const int number = c == 1 || c == 3 ? static_cast<int>(item.at("PARTTYPE").AsInteger())
                                          : std::stoi(Text(item, "SORTORDER").substr(2, 2));
      if (number == n) {
        first = &item;
        break;
      }
    }
    for (std::size_t f = 0; f < 3; ++f) {
      // The file's column is the mask field's name upper-cased.
      const long long stored = file.at(text::UpperCase(maskFields[f])).AsInteger();
      long long expected = stored;
      // A stored mask above 0 is expected unchanged. Otherwise the first item's filter decides:
      // "*" gives 0xFFFF, and any other filter sets bit k-1 for each of its 16 code fields that is
      // not empty. Fields 1 and 3 give 5. When no item has the number, the stored value is
      // expected as is.
      if (stored <= 0 && first != nullptr) {
        const std::string filter = Text(*first, filterFields[f]);
        expected = 0;
        if (filter == "*") {
          expected = 0xFFFF;
        } else {
          for (int k = 1; k <= 16; ++k) {
            if (!codes::GetCodeField(filter, k).empty()) expected |= 1LL << (k - 1);
          }
        }
      }
      EXPECT_EQ(m.memKVTProdInfo.FieldByName(maskFields[f]).AsInteger(), expected)
          << c << "/" << n << " " << maskFields[f];
    }
  }
  // This holds unless info.pumpDependent is set while IsPumpDependent is false. The selection may
  // still be pump-dependent when the summary says it is not.
  EXPECT_EQ(selection.IsPumpDependent || info.pumpDependent, selection.IsPumpDependent);
  EXPECT_FALSE(Data().RoundingList.empty());
}

// Every series of one generated database is opened, compared and closed in turn. Closing before
// the next open makes each one load from scratch.
TEST_F(LoadTest, EverySeriesOfAGeneratedDatabaseLoadsAsWritten) {
  const sampledb::Summary summary = Generate("kvt");
  for (const sampledb::SeriesInfo& info : summary.series) {
    SCOPED_TRACE(info.centre + "/" + info.series);
    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor))
        << ::testing::PrintToString(TakeReports());
    CheckSeries(Dir("kvt"), info);
    // The reports are taken only after CheckSeries, so nothing may have been reported while the
    // series was opened.
    EXPECT_EQ(TakeReports(), std::vector<Report>{});
    EXPECT_TRUE(Data().Opened().KVT);
    CloseSeries();
  }
}

// A database generated with the old option has no KVTHeaderDescription. Opening one of its series
// must create the table for every series. The database generated without the option provides the
// rows expected of it.
TEST_F(LoadTest, AnOldDatabaseGetsItsPositionDescriptionsWhenFirstOpened) {
  sampledb::Options old;
  old.old = true;
  const sampledb::Summary summary = Generate("old", old);
  const sampledb::Summary current = Generate("new");
  ASSERT_FALSE(paradox::FindTableFile(Dir("old"), "KVTHeaderDescription"));
  const sampledb::SeriesInfo& first = summary.series.front();
  ASSERT_TRUE(Open(Dir("old"), first.centre, first.series, first.accValidFor))
      << ::testing::PrintToString(TakeReports());

  // Every series got its rows; a position whose headers disagree in English has no text.
  const std::vector<Row> made = ReadRows(Dir("old"), "KVTHeaderDescription");
  const std::vector<Row> written = ReadRows(Dir("new"), "KVTHeaderDescription");
  // The created rows and the written ones are compared index by index, so they must come in the
  // same order.
  ASSERT_EQ(made.size(), written.size());
  const auto madeTexts = ByKeyword(ReadRows(Dir("old"), "LangKVTHeaderDescription"), false);
  const auto writtenTexts = ByKeyword(ReadRows(Dir("new"), "LangKVTHeaderDescription"), false);
  const std::vector<Row> headers = ReadRows(Dir("new"), "KVTHeader");
  for (std::size_t i = 0; i < made.size(); ++i) {
    for (const char* field : {"PROCENTR", "PUMPSERIE", "CODEPOS", "SINGLESEL", "SECTHEADER"}) {
      EXPECT_EQ(Text(made[i], field), Text(written[i], field)) << i << " " << field;
    }
    EXPECT_EQ(Text(made[i], "HASGROUPS"), Text(written[i], "HASGROUPS")) << i;
    const std::string key = Text(made[i], "SECTHEADER");
    // Headers of several groups disagree in their texts: the position has no common text.
    std::set<long long> groupsOfPosition;
    // The headers come from the database generated without the old option and are matched by
    // series and position only.
    for (const Row& header : headers) {
      if (Text(header, "PUMPSERIE") == Text(made[i], "PUMPSERIE") &&
          header.at("CODEPOS").AsInteger() == made[i].at("CODEPOS").AsInteger()) {
        groupsOfPosition.insert(header.at("SELGROUP").AsInteger());
      }
    }
    // A SELGROUP of 2 among the position's headers is taken to mean it has several groups. Then
    // every language text is expected empty; otherwise the texts must equal the written ones.
    const bool groups = groupsOfPosition.count(2) != 0;
    for (const char* code : kLanguages) {
      // at() throws when a key has no text row, which fails the test.
      EXPECT_EQ(Text(madeTexts.at(key), code), groups ? "" : Text(writtenTexts.at(key), code))
          << key << " " << code;
    }
  }
  CheckSeries(Dir("old"), first);
  CloseSeries();

  // Every other series opens without generating them again.
  const auto before = std::filesystem::last_write_time(Dir("old") + "KVTHeaderDescription.db");
  for (std::size_t i = 1; i < summary.series.size(); ++i) {
    const sampledb::SeriesInfo& info = summary.series[i];
    SCOPED_TRACE(info.centre + "/" + info.series);
    ASSERT_TRUE(Open(Dir("old"), info.centre, info.series, info.accValidFor));
    CheckSeries(Dir("old"), info);
    CloseSeries();
  }
  EXPECT_EQ(std::filesystem::last_write_time(Dir("old") + "KVTHeaderDescription.db"), before);
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
}

// Column returns the field's value as a string for every row, in row order.
std::vector<std::string> Column(const db::Dataset& table, const std::string& field) {
  std::vector<std::string> values;
  const db::Field& f = table.FieldByName(field);
  for (int row = 0; row < table.RecordCount(); ++row)
    values.push_back(table.ValueAt(row, f).AsString());
  return values;
}

// What a failed open leaves: no series, no KVT connection.
void ExpectNothingOpen(TfrmData& data) {
  EXPECT_FALSE(data.Opened().KVT);
  EXPECT_FALSE(data.DatabaseKVT.Connected());
}

TEST_F(LoadTest, ASeriesMissingFromTheDatabaseIsALocateError) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  // A series is its centre and code together: the code of a listed series under a centre that
  // does not list it is no series either.
  for (const auto& [centre, series] : {std::pair<std::string, std::string>{"HXA", "QQ"},
                                       {"ZZZ", info.series},
                                       {info.centre == "HXB" ? "HXC" : "HXB", info.series}}) {
    SCOPED_TRACE(centre + "/" + series);
    EXPECT_FALSE(Open(Dir("kvt"), centre, series));
    EXPECT_EQ(
        TakeReports(),
        (std::vector<Report>{{centre + "/" + series + ": Locate error!", "Data", "LoadMemMain"}}));
    ExpectNothingOpen(Data());
  }
}

TEST_F(LoadTest, ATableTheSeriesRowNamesButThatIsGoneIsAnErrorNotAnEmptyTable) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  // The selections and the X part table: read through the series row's recorded names.
  for (const std::string& name : {info.recordedNames[0], info.recordedNames[3]}) {
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    const std::string dir = Dir("kvt");
    const std::string moved = NewDir("moved-" + name);
    for (const std::string& file : sys::ListDirectory(dir)) {
      // The name plus a dot must prefix the file name, ignoring case. For a name "T1", "T1.DB" and
      // "t1.px" are moved but "T10.DB" is not.
      if (text::SameText(file.substr(0, name.size() + 1), name + ".")) {
        std::filesystem::rename(dir + file, moved + file);
      }
    }
    EXPECT_FALSE(Open(dir, info.centre, info.series, info.accValidFor));
    const std::vector<Report> reports = TakeReports();
    ASSERT_FALSE(reports.empty());
    // The first report names both the missing table and the reason.
    EXPECT_NE(reports.front().text.find(name), std::string::npos) << reports.front().text;
    EXPECT_NE(reports.front().text.find("Table does not exist"), std::string::npos);
    ExpectNothingOpen(Data());
    // Moving the files back restores the database for the next name in the loop.
    for (const std::string& file : sys::ListDirectory(moved)) {
      std::filesystem::rename(moved + file, dir + file);
    }
  }
}

TEST_F(LoadTest, ARowItsLoadHookRefusesIsACopyError) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  // A header of a position no product code has.
  db::Table header;
  header.SetDatabaseName(Dir("kvt"));
  header.SetTableName("KVTHeader");
  // The row is posted and the table closed before Open, so the loader reads the row from the file.
  header.Open();
  header.Append();
  header.FieldByName("PROCENTR").SetValue(info.centre);
  header.FieldByName("PUMPSERIE").SetValue(info.series);
  header.FieldByName("CODEPOS").SetValue(20);
  header.FieldByName("SELGROUP").SetValue(0);
  header.FieldByName("SINGLESEL").SetValue("S");
  header.FieldByName("SECTHEADER").SetValue("XX2000");
  header.Post();
  header.Close();

  EXPECT_FALSE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  const std::vector<Report> reports = TakeReports();
  ASSERT_FALSE(reports.empty());
  // The copy names the refused row's failure; loading then reports the copy once.
  EXPECT_EQ(reports.back(), (Report{"memKVTHeader: Copy error!", "Data", "LoadMem"}));
  EXPECT_EQ(
      std::count_if(reports.begin(), reports.end(),
                    [](const Report& r) { return r.text.find("Copy error") != std::string::npos; }),
      1);
  ExpectNothingOpen(Data());
  // The failed load also leaves memKVTHeader inactive.
  EXPECT_FALSE(Data().Model.memKVTHeader.Active());
}

TEST_F(LoadTest, TheGenericLoaderNamesWhatIsMissing) {
  Generate("kvt");
  // DatabaseKVT is connected to the generated directory, while the source table names a selections
  // table the database lacks.
  ASSERT_TRUE(Data().InitDataBase(&Data().DatabaseKVT, Dir("kvt")));
  storage::TqfTable& table = Data().tblKVTSelection;
  table.SetDatabaseName(kDbKVT);
  table.SetTableName("KVTSel_HXA_QQ");  // not there
  db::MemTable& memory = Data().Model.memKVTSelection;
  db::Table& templ = Data().Templates().Template(TableKind::kKVTSelection);
  struct Case {
    const char* name;
    db::MemTable* memory;
    bool rebuild;
    db::Table* templ;
    bool ok;
    std::string report;
  } cases[] = {
      {"template gives the columns", &memory, true, &templ, true, ""},
      {"no template", &memory, true, nullptr, false, "memKVTSelection: Template missing!"},
      {"not rebuilt, still closed", &memory, false, &templ, false,
       "memKVTSelection: Table load error!"},
      {"no memory table", nullptr, true, &templ, false, "Initialization error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The memory table is closed before each case, so the case without a rebuild meets a closed
    // table.
    memory.Close();
    EXPECT_EQ(Data().LoadMem(c.memory, &table, {}, true, c.rebuild, c.templ), c.ok);
    const std::vector<Report> reports = TakeReports();
    if (c.ok) {
      EXPECT_TRUE(reports.empty());
      // With the rebuild and a template, the table opens empty with the template's columns even
      // though its source table does not exist.
      EXPECT_TRUE(memory.Active());
      EXPECT_TRUE(memory.IsEmpty());
      EXPECT_NE(memory.FindField("MULSELVAL"), nullptr);
    } else {
      EXPECT_EQ(reports, (std::vector<Report>{{c.report, "Data", "LoadMem"}}));
    }
  }
}

TEST_F(LoadTest, DerivedTablesRefuseWhatTheyCannotBuildFrom) {
  model::EditModel& m = Data().Model;
  // With no series open, the header description has nothing to build from and reports an
  // initialization error.
  EXPECT_FALSE(Data().LoadMemHeaderDescr());
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Initialization error!", "Data", "LoadMemHeaderDescr"}}));
  // memKVTMain is opened first, so the refusal concerns which dataset was passed, not a closed
  // one.
  m.memKVTMain.Open();
  EXPECT_FALSE(Data().LoadMemItem(&m.memKVTItemPreview, &m.memKVTMain, true));
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Unexpected dataset (memKVTMain)!", "Data", "LoadMemItem"}}));
}

TEST_F(LoadTest, OpenDialogChoices) {
  Generate("kvt");
  // Cancelled: nothing said, nothing open.
  dialogs_.QueueOpenProduct(std::nullopt);
  EXPECT_FALSE(Data().OpenKVT(services::qfOpen));
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
  ExpectNothingOpen(Data());
  // A centre without a series opens a merge source but no series.
  dialogs_.QueueOpenProduct(services::OpenProductResult{Dir("kvt"), "HXA", "", ""});
  // A merge source needs only a directory and a centre. The source directory is kept in the
  // options.
  EXPECT_TRUE(Data().OpenMergeSrc(services::qfMergeFrom));
  EXPECT_TRUE(Data().DatabaseMergeSrc.Connected());
  EXPECT_EQ(Opt().GetMergeSourceDir(), Dir("kvt"));
  dialogs_.QueueOpenProduct(services::OpenProductResult{Dir("kvt"), "HXA", "", ""});
  // The same answer is refused for opening a series, because the series name is empty.
  EXPECT_FALSE(Data().OpenKVT(services::qfOpen));
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Product series: name missing!", "Data", "OpenKVTProduct"}}));
  dialogs_.QueueOpenProduct(services::OpenProductResult{Dir("kvt"), "", "", ""});
  // A merge destination with an empty centre is refused and leaves its database unconnected.
  EXPECT_FALSE(Data().OpenMergeDst(services::qfMergeTo));
  EXPECT_EQ(TakeReports(),
            (std::vector<Report>{{"Product center: name missing!", "Data", "OpenKVTProduct"}}));
  EXPECT_FALSE(Data().DatabaseMergeDst.Connected());
}

TEST_F(LoadTest, ANewSeriesStartsWithItsRowHeadersAndEmptyTables) {
  const sampledb::Summary summary = Generate("kvt");
  const std::string centre = summary.series.front().centre;
  // "QN" is opened with qfNew under a centre the database has.
  ASSERT_TRUE(Open(Dir("kvt"), centre, "QN", "", services::qfNew))
      << ::testing::PrintToString(TakeReports());
  model::EditModel& m = Data().Model;
  EXPECT_EQ(m.memKVTMain.FieldByName("PUMPSERIE").AsString(), "QN");
  // A new series starts with two code positions, one header for each position, and no selections
  // or items.
  EXPECT_EQ(m.memKVTMain.FieldByName("SELECTION1").AsInteger(), 2);
  EXPECT_EQ(Data().Selection().CodePositions, 2);
  ASSERT_EQ(m.memKVTHeader.RecordCount(), 2);
  EXPECT_EQ(m.memKVTHeader.ValueAt(0, m.memKVTHeader.FieldByName("CODEPOS")).AsInteger(), 1);
  EXPECT_EQ(m.memKVTHeader.ValueAt(1, m.memKVTHeader.FieldByName("CODEPOS")).AsInteger(), 2);
  // No selection table yet: the template's columns, no rows.
  EXPECT_TRUE(m.memKVTSelection.Active());
  EXPECT_TRUE(m.memKVTSelection.IsEmpty());
  EXPECT_NE(m.memKVTSelection.FindField("FORCEDMULSELVAL"), nullptr);
  for (int c = 1; c <= 6; ++c) EXPECT_TRUE(m.ItemTable(c)->IsEmpty()) << c;
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
}

TEST_F(LoadTest, PreviewAndOverviewListTheItemsThatPass) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo& info = summary.series.front();
  ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
  model::EditModel& m = Data().Model;
  // The lists hold exactly the items their kind's filter passes, each once, in table order.
  Data().ProductSelection.selectedCode = info.factoryDefault;
  Data().ProductSelection.showSpecial = true;
  // The lambda runs each category's filter by hand over every row in table order and collects
  // CODES. Each item that passes therefore appears once, in category then table order.
  const auto expected = [&] {
    std::vector<std::string> codes;
    for (int c = 1; c <= 6; ++c) {
      db::MemTable& items = *m.ItemTable(c);
      const db::FilterRecordEvent filter = Data().ItemFilter.MemItemFilter(c);
      for (items.First(); !items.Eof(); items.Next()) {
        bool accept = true;
        filter(items, accept);
        if (accept) codes.push_back(items.FieldByName("CODES").AsString());
      }
    }
    return codes;
  };
  // Both lists are compared with the filter, with X items hidden and with them shown.
  for (const bool view900 : {false, true}) {
    Data().ProductSelection.view900 = view900;
    host_.activePage = 3;
    ASSERT_TRUE(Data().LoadMemItemPreview()) << ::testing::PrintToString(TakeReports());
    EXPECT_EQ(Column(m.memKVTItemPreview, "_Code"), expected()) << view900;
    host_.activePage = 4;
    ASSERT_TRUE(Data().LoadMemItemOverview());
    EXPECT_EQ(Column(m.memKVTItemOverview, "_Code"), expected()) << view900;
    // The factory default code admits some plain items.
    if (!view900) {
      EXPECT_FALSE(m.memKVTItemOverview.IsEmpty());
    }
  }
  // The item tables keep no trace of the filtering.
  for (int c = 1; c <= 6; ++c) {
    // After both lists are built, the item tables must be unfiltered and hold every plain and X
    // item.
    EXPECT_FALSE(m.ItemTable(c)->Filtered()) << c;
    EXPECT_EQ(m.ItemTable(c)->RecordCount(), info.items[c - 1] + info.itemsX[c - 1]);
  }
  ASSERT_TRUE(Data().LoadMemHeaderDescr());
  // The header description then holds a single row whose _Pos3 is not empty.
  EXPECT_EQ(m.memKVTHeaderDescr.RecordCount(), 1);
  EXPECT_FALSE(m.memKVTHeaderDescr.FieldByName("_Pos3").AsString().empty());
}

}  // namespace
}  // namespace datamodule::test
