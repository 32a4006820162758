// tavros-cli products and reprice as a user runs them: the product-count question and refusal,
// a dry run that writes nothing, the rows filter, the rounding steps file, a save read back
// through pxlib, and malformed amounts reported by their row and never written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/db/table.h"
#include "platform/paradox/family.h"
#include "tests/app/cli_support.h"
#include "tests/support/pxlib_rows.h"
#include "tools/sample_db/generator.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using clitest::CliRun;

// Lines of a products listing that describe a product.
int ProductLines(const std::string& out) {
  // A product line ends in a tab followed by yes or no and is longer than four characters, so a
  // bare "\tyes" is not counted.
  int count = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 4 && (line.ends_with("\tyes") || line.ends_with("\tno"))) ++count;
  }
  return count;
}

// Runs the real command line against a priceable sample database in kvt_, with an empty update
// directory upd/ beside it. Tests that reprice first rewrite one series' price rows with
// HandPricedSeries.
class PriceCommandsTest : public clitest::CliRootTest {
 protected:
  void SetUp() override {
    CliRootTest::SetUp();
    // The listings are compared with '.' amounts whatever the machine's locale.
    if (const char* locale = std::getenv("LC_ALL")) savedLocale_ = locale;
    setenv("LC_ALL", "C", 1);
    sampledb::Options options;
    options.priceable = true;
    summary_ = sampledb::Generate(root_ + "kvt", options);
    // The product-count cases use series indexes up to 3, so at least four series are needed.
    ASSERT_GE(summary_.series.size(), 4U);
    kvt_ = root_ + "kvt/";
    update_ = root_ + "upd/";
    // Created up front, so a test can snapshot the still empty update directory before a dry run
    // or a refused input.
    fs::create_directories(update_);
  }
  void TearDown() override {
    // LC_ALL is put back as it was found: set to the saved value, or removed if it was not set
    // before.
    if (savedLocale_) {
      setenv("LC_ALL", savedLocale_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    CliRootTest::TearDown();
  }

  // The command, database directory, centre and series of the series at index in the summary,
  // before any options.
  std::vector<std::string> SeriesArgs(const std::string& command, std::size_t index) const {
    const sampledb::SeriesInfo& s = summary_.series[index];
    return {command, kvt_, s.centre, s.series};
  }

  // The first pump series, its price rows replaced by rows whose new amounts can be worked out
  // by hand (amounts as the file stores them, with ','), its "900" price rows removed.
  const sampledb::SeriesInfo& HandPricedSeries() {
    const sampledb::SeriesInfo* chosen = nullptr;
    for (const sampledb::SeriesInfo& s : summary_.series) {
      // Takes the first series not marked accessory that has a table recorded at index 6; the rows
      // below are written into that table.
      if (!s.accessory && !s.recordedNames[6].empty()) {
        chosen = &s;
        break;
      }
    }
    EXPECT_NE(chosen, nullptr);
    const struct {
      int item;
      const char* amount;
      const char* codes;
    } rows[] = {
        {1, "100", ""}, {2, "12,40", ";;A"}, {3, "99999", ""},
        {4, "12a", ""}, {5, "1234", ""},     {6, "1,2,3", ";;B"},
    };
    db::Table table;
    table.SetDatabaseName(kvt_);
    table.SetTableName(chosen->recordedNames[6]);
    table.Open();
    // The old rows go first, so the table holds exactly the six rows below.
    table.DeleteAllRows();
    int sequence = 0;
    for (const auto& r : rows) {
      table.Append();
      table.FieldByName("PROCENTR").SetValue(db::Value(chosen->centre));
      table.FieldByName("PUMPSERIE").SetValue(db::Value(chosen->series));
      table.FieldByName("PARTTYPE").SetValue(db::Value(r.item));
      // SORTORDER is "03", the item padded to two digits, "0000" and a running count. For item 2
      // as the second row: 03 + 02 + 0000 + 2 gives "030200002".
      table.FieldByName("SORTORDER")
          .SetValue(db::Value("03" + std::string(r.item < 10 ? "0" : "") + std::to_string(r.item) +
                              "0000" + std::to_string(++sequence)));
      table.FieldByName("CURRENCY").SetValue(db::Value(std::string("EUR")));
      table.FieldByName("AMOUNT").SetValue(db::Value(std::string(r.amount)));
      // Every row starts with discount 10; the save test checks which rows end up with 3.
      table.FieldByName("DISCOUNT").SetValue(db::Value(std::string("10")));
      table.FieldByName("CODES").SetValue(db::Value(std::string(r.codes)));
      table.Post();
    }
    table.Close();
    // A series with no table recorded at index 7 has nothing there to empty.
    if (!chosen->recordedNames[7].empty()) {
      db::Table x;
      x.SetDatabaseName(kvt_);
      x.SetTableName(chosen->recordedNames[7]);
      x.Open();
      x.DeleteAllRows();
      x.Close();
    }
    return *chosen;
  }

  std::vector<std::string> Reprice(const sampledb::SeriesInfo& s,
                                   const std::vector<std::string>& options) const {
    // Every reprice names the update directory before the caller's options, so a run writes there
    // and never into kvt_.
    std::vector<std::string> args = {"reprice", kvt_, s.centre, s.series, "--update", update_};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  // Writes the content byte for byte into root_, outside both database directories, and returns
  // the path to use as an option.
  std::string WriteFile(const std::string& name, const std::string& content) const {
    const std::string path = root_ + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // "ITEM=AMOUNT CURRENCY DISCOUNT" of each row of a price table of the update database, as the
  // engine reads them; pxlib must read the table alike.
  std::vector<std::string> SavedPrices(const std::string& table) const {
    const std::optional<fs::path> file = paradox::FindTableFile(update_, table);
    // A missing table is reported as its own failure, and the empty list returned makes the
    // caller's comparison fail too without ending the test.
    if (!file) {
      ADD_FAILURE() << table << " is not in the update database";
      return {};
    }
    // pxlib must read the file as the engine does before its rows are taken from the engine.
    testsupport::ExpectPxlibReadsLikeTheEngine(*file);
    db::Table reader;
    reader.SetDatabaseName(update_);
    reader.SetTableName(table);
    reader.Open();
    std::vector<std::string> rows;
    for (reader.First(); !reader.Eof(); reader.Next()) {
      rows.push_back(reader.FieldByName("PARTTYPE").AsString() + "=" +
                     reader.FieldByName("AMOUNT").AsString() + " " +
                     reader.FieldByName("CURRENCY").AsString() + " " +
                     reader.FieldByName("DISCOUNT").AsString());
    }
    reader.Close();
    return rows;
  }

  sampledb::Summary summary_;
  std::string kvt_;
  std::string update_;
  std::optional<std::string> savedLocale_;
};

TEST_F(PriceCommandsTest, ProductsAsksAbove5000AndRefusesAbove10000) {
  // The priceable sample's second series has more than 10,000 products, its fourth more than
  // 5,000, its first a few.
  const struct {
    std::size_t series;
    bool yes;
    int code;
    const char* err;  // part of the failure, or nullptr
    int fewest;
    int most;
  } cases[] = {
      {3, false, app::kExitFailure, "run again with --yes", 0, 0},
      {3, true, app::kExitOk, nullptr, 5001, 10000},
      {1, true, app::kExitFailure, "narrow your selections to less than 10000", 0, 0},
      {1, false, app::kExitFailure, "narrow your selections to less than 10000", 0, 0},
      {0, false, app::kExitOk, nullptr, 1, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("series " + std::to_string(c.series) + (c.yes ? " --yes" : ""));
    std::vector<std::string> args = SeriesArgs("products", c.series);
    if (c.yes) args.push_back("--yes");
    // Exit code, out and err come back separately, so a refusal can be checked on err while out
    // stays empty.
    const CliRun run = clitest::RunCommand(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.err != nullptr) {
      EXPECT_THAT(run.err, HasSubstr(c.err));
      EXPECT_EQ(run.out, "") << "nothing is listed after a refusal";
    } else {
      // The counted lines must fall within the case's range: 1 to 5000 for the first series, 5001
      // to 10000 for the fourth once --yes is given.
      const int lines = ProductLines(run.out);
      EXPECT_GE(lines, c.fewest);
      EXPECT_LE(lines, c.most);
    }
  }
}

TEST_F(PriceCommandsTest, ProductsSavesTheValidProductsItLists) {
  std::vector<std::string> args = SeriesArgs("products", 0);
  // --update takes its directory as the next argument, which is pushed after the loop.
  for (const char* option : {"--prices", "--save", "--update"}) args.push_back(option);
  args.push_back(update_);
  const CliRun run = clitest::RunCommand(args);
  ASSERT_EQ(run.code, app::kExitOk) << run.err;
  std::vector<std::string> listed;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // A listed product's code is the text before the first tab of a line ending in yes; lines
    // ending in no are left out of the comparison.
    if (line.ends_with("\tyes")) listed.push_back(line.substr(0, line.find('\t')));
  }
  ASSERT_FALSE(listed.empty()) << run.out;
  const sampledb::SeriesInfo& s = summary_.series[0];
  const std::optional<fs::path> file = paradox::FindTableFile(update_, "KVTProducts");
  ASSERT_TRUE(file);
  testsupport::ExpectPxlibReadsLikeTheEngine(*file);
  db::Table table;
  table.SetDatabaseName(update_);
  table.SetTableName("KVTProducts");
  table.Open();
  std::vector<std::string> saved;
  for (table.First(); !table.Eof(); table.Next()) {
    // Only rows of the listed series are compared.
    if (table.FieldByName("Series").AsString() == s.series)
      saved.push_back(table.FieldByName("Code").AsString());
  }
  table.Close();
  // Two parts can build the same code; the table holds each code once.
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, listed);
  // The count in the message is the number of distinct saved codes.
  EXPECT_THAT(run.out, HasSubstr("saved " + std::to_string(saved.size()) + " products of " +
                                 s.centre + "/" + s.series + " into " + update_));
}

TEST_F(PriceCommandsTest, ADryRunListsOldAndNewAmountsAndWritesNothing) {
  const sampledb::SeriesInfo& s = HandPricedSeries();
  // Snapshots of both directories, so the dry run can be shown to leave every byte as it was.
  const auto database = clitest::DirectoryBytes(kvt_);
  const auto update = clitest::DirectoryBytes(update_);
  // Ten percent on each well-formed amount: 100 becomes 110 and 1234 becomes 1357.4, listed as
  // 1360.
  const CliRun run = clitest::RunCommand(Reprice(s, {"--percent", "10", "--dry-run"}));
  ASSERT_EQ(run.code, app::kExitOk) << run.err;
  // Stored ',' amounts are listed with '.': 12,40 appears as 12.40 and 1,2,3 as 1.2.3. Items 3, 4
  // and 6 keep their old amounts.
  EXPECT_EQ(run.out,
            "item\tcodes\tx900\tselected\told\tnew\tcurrency\tdiscount\n"
            "1\t\t\tS\t100\t110\tEUR->EUR\t10->10\n"
            "2\t;;A\t\tS\t12.40\t13.6\tEUR->EUR\t10->10\n"
            "3\t\t\tS\t99999\t99999\tEUR->EUR\t10->10\n"
            "4\t\t\tS\t12a\t12a\tEUR->EUR\t10->10\n"
            "5\t\t\tS\t1234\t1360\tEUR->EUR\t10->10\n"
            "6\t;;B\t\tS\t1.2.3\t1.2.3\tEUR->EUR\t10->10\n"
            "6 rows, 3 recalculated, 2 left unchanged\n"
            "dry run: nothing was written\n");
  // Malformed amounts are named by their row.
  EXPECT_THAT(run.err, HasSubstr("row 4 (item 4"));
  EXPECT_THAT(run.err, HasSubstr("'12a'"));
  EXPECT_THAT(run.err, HasSubstr("row 6 (item 6"));
  // Row 3's 99999 keeps its amount, yet it is not reported as malformed.
  EXPECT_THAT(run.err, Not(HasSubstr("row 3 ")));
  EXPECT_EQ(clitest::DirectoryBytes(kvt_), database);
  EXPECT_EQ(clitest::DirectoryBytes(update_), update);
}

TEST_F(PriceCommandsTest, TheSaveWritesTheChosenRowsAndNeverAMalformedAmount) {
  const sampledb::SeriesInfo& s = HandPricedSeries();
  const auto database = clitest::DirectoryBytes(kvt_);
  // The filter leaves out item 3, so five of the six rows are chosen. They take SEK and discount
  // 3, while the saved row 3 keeps EUR and 10.
  const CliRun run =
      clitest::RunCommand(Reprice(s, {"--percent", "10", "--currency", "SEK", "--discount", "3",
                                      "--rows", "PARTTYPE < 3 or PARTTYPE > 3"}));
  ASSERT_EQ(run.code, app::kExitOk) << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("\t99999\t"))) << "row 3 is not chosen";
  EXPECT_THAT(run.out, HasSubstr("5 rows, 3 recalculated, 2 left unchanged\n"));
  EXPECT_THAT(run.out, HasSubstr("saved the prices of " + s.centre + "/" + s.series));
  // The stored form has ',' whatever the program's separator; a malformed amount stays as it was
  // though its currency and discount change with the others.
  EXPECT_EQ(SavedPrices(s.recordedNames[6]),
            (std::vector<std::string>{"1=110 SEK 3", "2=13,6 SEK 3", "3=99999 EUR 10",
                                      "4=12a SEK 3", "5=1360 SEK 3", "6=1,2,3 SEK 3"}));
  EXPECT_EQ(clitest::DirectoryBytes(kvt_), database) << "the product database is never written";
}

TEST_F(PriceCommandsTest, TheRoundingFileChangesTheDecimalsOfThisRunOnly) {
  const sampledb::SeriesInfo& s = HandPricedSeries();
  const auto database = clitest::DirectoryBytes(kvt_);
  // Hundreds from 100 on: 110 becomes 100; 1357.4 stays at the step of 1000 (tens).
  const std::string steps = WriteFile("steps.txt", "# hundreds\n100 -2\n");
  const CliRun run = clitest::RunCommand(Reprice(s, {"--percent", "10", "--rounding", steps}));
  ASSERT_EQ(run.code, app::kExitOk) << run.err;
  EXPECT_THAT(run.out, HasSubstr("1\t\t\tS\t100\t100\t"));
  // 1360 is also what the run without a rounding file lists, so this step leaves 1234's new amount
  // as it was.
  EXPECT_THAT(run.out, HasSubstr("5\t\t\tS\t1234\t1360\t"));
  // Only item 1 differs from a run without steps: it is saved as 100, not 110.
  EXPECT_EQ(SavedPrices(s.recordedNames[6]),
            (std::vector<std::string>{"1=100 EUR 10", "2=13,6 EUR 10", "3=99999 EUR 10",
                                      "4=12a EUR 10", "5=1360 EUR 10", "6=1,2,3 EUR 10"}));
  EXPECT_FALSE(paradox::FindTableFile(update_, "KVTRounding")) << "steps are never saved";
  EXPECT_EQ(clitest::DirectoryBytes(kvt_), database);
}

TEST_F(PriceCommandsTest, RefusedInputsWriteNothing) {
  const sampledb::SeriesInfo& s = HandPricedSeries();
  const struct {
    std::vector<std::string> options;
    int code;
    const char* err;
  } cases[] = {
      {{"--percent", "ten"}, app::kExitFailure, "'ten' is not a valid percentage"},
      {{"--amount", "1,2,3"}, app::kExitFailure, "'1,2,3' is not a valid amount"},
      {{"--percent", "5", "--rows", "PARTTYPE <"}, app::kExitFailure, "--rows 'PARTTYPE <'"},
      {{"--percent", "5", "--rounding", "missing.txt"}, app::kExitFailure, "cannot be read"},
      {{"--percent", "5", "--rounding", "bad-line"}, app::kExitFailure, "not RANGE DECIMALS"},
      {{"--percent", "5", "--rounding", "new-step"}, app::kExitFailure, "were not taken"},
      {{"--currency", "USD"}, app::kExitUsage, "--currency"},
  };
  // Files for two cases, written under root_ before the snapshots are taken; the cases name them
  // by placeholder.
  const std::string badLine = WriteFile("bad-line", "100\n");
  const std::string newStep = WriteFile("new-step", "50 1\n");
  const auto database = clitest::DirectoryBytes(kvt_);
  const auto update = clitest::DirectoryBytes(update_);
  for (const auto& c : cases) {
    std::vector<std::string> options = c.options;
    // Placeholders become real paths; missing.txt gets a path under root_ where no file is ever
    // written.
    for (std::string& option : options) {
      if (option == "bad-line") option = badLine;
      if (option == "new-step") option = newStep;
      if (option == "missing.txt") option = root_ + option;
    }
    // The last option names the case: the value, filter or file that is refused.
    SCOPED_TRACE(options.back());
    const CliRun run = clitest::RunCommand(Reprice(s, options));
    // Only the --currency USD case expects kExitUsage; every other refusal expects kExitFailure.
    EXPECT_EQ(run.code, c.code) << run.out;
    EXPECT_THAT(run.err, HasSubstr(c.err));
    EXPECT_THAT(run.out, Not(HasSubstr("saved")));
    // After every case, both directories are compared with the snapshots taken before the first
    // one.
    EXPECT_EQ(clitest::DirectoryBytes(kvt_), database);
    EXPECT_EQ(clitest::DirectoryBytes(update_), update);
  }
}

}  // namespace
