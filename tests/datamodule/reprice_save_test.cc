// Saving updated prices into the update database: what Apply proposed is what the files hold,
// pxlib reads them alike, nothing is written before the save, and a failed save leaves every
// file and every price row as before.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/paradox/fault.h"
#include "series_fixture.h"
#include "tests/support/pxlib_rows.h"

namespace datamodule::test {
namespace {

namespace fs = std::filesystem;

// SavePrices works only while the host shows this page; the last test switches to page 0 and
// expects the save to be refused.
constexpr int kUpdatePricesPage = 5;

// Each test starts from the first series of a freshly generated "kvt" sample, opened with update
// use on and pointed at an empty update directory, so any file found there was written by a save
// under test.
class RepriceSaveTest : public SeriesTest {
 protected:
  // The update directory and page are set before Open, so the series opens with them already in
  // place; the two-row minimum is needed by the chooser test, which treats rows 0 and 1
  // differently from the rest.
  void SetUp() override {
    SeriesTest::SetUp();
    update_ = NewDir("update");
    SetOption("UpdateDir", update_);
    Opt().SetUseUpdate(true);
    host_.activePage = kUpdatePricesPage;
    const sampledb::Summary summary = Generate("kvt");
    info_ = summary.series.front();
    ASSERT_TRUE(Open(Dir("kvt"), info_.centre, info_.series, info_.accValidFor))
        << ::testing::PrintToString(TakeReports());
    ASSERT_GE(Data().Model.memKVTPrice.RecordCount(), 2);
  }

  // A snapshot of every file's bytes keyed by file name; an empty map means nothing was written,
  // and equal snapshots mean a save touched no byte.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(update_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      out[entry.path().filename().string()] =
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return out;
  }

  // The text of one field for each price row, in record order, so whole columns can be compared
  // before and after a save.
  std::vector<std::string> Column(const char* field) {
    db::MemTable& price = Data().Model.memKVTPrice;
    std::vector<std::string> out;
    for (int row = 0; row < price.RecordCount(); ++row) out.push_back(MemText(price, row, field));
    return out;
  }

  // The stored amounts of the update database's price tables, with the program's separator.
  std::multiset<std::string> StoredAmounts() {
    // Each amount is kept as stored and only its comma is swapped, e.g. "12,50" becomes "12.50",
    // to match the strings MemText gives; a multiset ignores file row order but still counts
    // duplicates.
    std::multiset<std::string> out;
    for (const std::string& name : {info_.recordedNames[6], info_.recordedNames[7]}) {
      for (const Row& row : ReadRows(update_, name)) {
        std::string amount = Text(row, "AMOUNT");
        std::replace(amount.begin(), amount.end(), ',', '.');
        out.insert(amount);
      }
    }
    return out;
  }

  std::string update_;
  sampledb::SeriesInfo info_;
};

// The pass that computes proposals must leave the update directory empty; only SavePrices copies
// them into the stored columns, and reopening the series must bring back the same amounts.
TEST_F(RepriceSaveTest, ApplyWritesNothingAndTheSaveLoadsBackThroughEveryReader) {
  pricing::RepriceOutcome outcome;
  ASSERT_TRUE(Data().UpdatePricesApply("10", "0.5", "EUR", "3", {}, &outcome))
      << ::testing::PrintToString(TakeReports());
  EXPECT_GT(outcome.recalculated, 0);
  EXPECT_TRUE(Files().empty()) << "applying is not saving";
  const std::vector<std::string> proposed = Column("_AmountNew");
  EXPECT_NE(proposed, Column("AMOUNT"));

  ASSERT_TRUE(Data().SavePrices({})) << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(Column("AMOUNT"), proposed);
  for (const std::string& currency : Column("CURRENCY")) EXPECT_EQ(currency, "EUR");
  for (const std::string& discount : Column("DISCOUNT")) EXPECT_EQ(discount, "3");
  for (const auto& [name, bytes] : Files()) {
    if (text::UpperCase(fs::path(name).extension().string()) == ".DB") {
      testsupport::ExpectPxlibReadsLikeTheEngine(fs::path(update_) / name);
    }
  }
  // Compared as a multiset because the tables need not hold rows in grid order.
  const std::multiset<std::string> expected(proposed.begin(), proposed.end());
  EXPECT_EQ(StoredAmounts(), expected);

  CloseSeries();
  ASSERT_TRUE(Open(Dir("kvt"), info_.centre, info_.series, info_.accValidFor));
  const std::vector<std::string> loaded = Column("AMOUNT");
  EXPECT_EQ(std::multiset<std::string>(loaded.begin(), loaded.end()), expected);
  // After a reopen no proposal is pending, so _AmountNew starts equal to the stored AMOUNT.
  EXPECT_EQ(Column("_AmountNew"), loaded) << "proposals start from the stored amounts";
  EXPECT_EQ(TakeReports(), std::vector<Report>{});
}

// The first save creates the files, so each failed save must leave existing files byte for byte
// unchanged, not merely absent.
TEST_F(RepriceSaveTest, AFailedSaveLeavesTheFilesAndTheRowsAsBefore) {
  ASSERT_TRUE(Data().SavePrices({})) << ::testing::PrintToString(TakeReports());
  ASSERT_TRUE(Data().UpdatePricesApply("-20", "", "GBP", "", {}));
  const std::map<std::string, std::string> files = Files();
  const std::vector<std::string> amounts = Column("AMOUNT");
  const std::vector<std::string> proposed = Column("_AmountNew");
  int failures = 0;
  // The failure is injected at steps 1, 3, 9, 27 and so on; once the step lies beyond the save's
  // last step the save succeeds and the loop ends, and the final checks require at least three
  // failed attempts before that.
  for (std::int64_t step = 1;; step *= 3) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    paradox::fault::SetFailureAt(step, ENOSPC);
    const bool saved = Data().SavePrices({});
    // Cleared straight after the save, so the checks and the next attempt run without the injected
    // failure.
    paradox::fault::SetFailureAt(0, 0);
    if (saved) break;
    ++failures;
    EXPECT_FALSE(TakeReports().empty());
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(Column("AMOUNT"), amounts);
    EXPECT_EQ(Column("_AmountNew"), proposed) << "the proposals wait for the next try";
  }
  EXPECT_GT(failures, 2);
  EXPECT_EQ(Column("AMOUNT"), proposed);
  EXPECT_NE(Files(), files);
}

TEST_F(RepriceSaveTest, OnlyChosenSelectedRowsAreSavedAndNoneStillWritesTheTables) {
  db::MemTable& price = Data().Model.memKVTPrice;
  const std::vector<std::string> amounts = Column("AMOUNT");
  ASSERT_TRUE(Data().UpdatePricesApply("100", "", "", "", {}));
  const std::vector<std::string> proposed = Column("_AmountNew");
  // The grid shows every row but the first; the second is taken out of the choice.
  const std::string firstId = MemText(price, 0, "ID");
  // The chooser passes every row but the one whose ID is in row 0, like a grid hiding that row.
  const pricing::RowChooser shown = [firstId](db::Dataset& row) {
    return row.FieldByName("ID").AsString() != firstId;
  };
  // Record numbers here start at 1 (see the loop below), so record 2 is row index 1: rows 0 and 1
  // keep their old amounts, and every later row takes its proposal.
  price.SetRecNo(2);
  price.Edit();
  price.FieldByName("_Selected").SetAsBoolean(false);
  price.Post();
  ASSERT_TRUE(Data().SavePrices(shown)) << ::testing::PrintToString(TakeReports());
  const std::vector<std::string> saved = Column("AMOUNT");
  for (std::size_t row = 0; row < saved.size(); ++row) {
    EXPECT_EQ(saved[row], row < 2 ? amounts[row] : proposed[row]) << row;
  }
  EXPECT_EQ(StoredAmounts(), std::multiset<std::string>(saved.begin(), saved.end()));

  for (int row = 1; row <= price.RecordCount(); ++row) {
    price.SetRecNo(row);
    price.Edit();
    price.FieldByName("_Selected").SetAsBoolean(false);
    price.Post();
  }
  // The directory is wiped so this save must rewrite the tables; with no row selected they must
  // hold exactly the amounts already saved.
  fs::remove_all(update_);
  fs::create_directories(update_);
  ASSERT_TRUE(Data().SavePrices({})) << ::testing::PrintToString(TakeReports());
  EXPECT_EQ(StoredAmounts(), std::multiset<std::string>(saved.begin(), saved.end()));
}

TEST_F(RepriceSaveTest, MalformedProposalsAndOtherPagesWriteNothing) {
  db::MemTable& price = Data().Model.memKVTPrice;
  const std::vector<std::string> amounts = Column("AMOUNT");
  // Each bad text goes into the last row; the single report must name it as "row N" with N equal
  // to the record count, and must quote the bad value.
  for (const char* bad : {"12a", "1.2.3", "1e999", "99999999999999999999"}) {
    price.Last();
    price.Edit();
    price.FieldByName("_AmountNew").SetAsString(bad);
    price.Post();
    EXPECT_FALSE(Data().SavePrices({})) << bad;
    const std::vector<Report> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1U) << bad;
    EXPECT_NE(reports.front().text.find("row " + std::to_string(price.RecordCount())),
              std::string::npos)
        << reports.front().text;
    EXPECT_NE(reports.front().text.find(bad), std::string::npos) << reports.front().text;
    EXPECT_TRUE(Files().empty()) << bad;
    EXPECT_EQ(Column("AMOUNT"), amounts) << bad;
  }
  // Cancelling resets every proposal to the stored amount, as the check on _AmountNew below shows.
  ASSERT_TRUE(Data().UpdatePricesCancel({}));
  host_.activePage = 0;
  EXPECT_FALSE(Data().SavePrices({})) << "only from the update-prices page";
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Column("_AmountNew"), amounts);
  EXPECT_FALSE(Data().UpdatePricesApply("ten", "", "", "", {}));
  EXPECT_EQ(TakeReports().size(), 1U);
  EXPECT_EQ(Column("_AmountNew"), amounts);
}

}  // namespace
}  // namespace datamodule::test
