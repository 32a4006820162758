// tavros-cli products --prices --save: the products of a series priced and the valid, selected
// ones saved into the update directory, never into the product database itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_internal.h"
#include "app/cli_session.h"
#include "platform/db/table.h"
#include "tests/app/cli_support.h"
#include "tools/sample_db/generator.h"

namespace {

namespace fs = std::filesystem;
using app::detail::CliSeriesSession;
using app::detail::CommandLine;
using clitest::FileBytes;

// Prices a series through a session opened directly rather than through the command line, filling
// its in-memory price and product tables by hand before PriceAndSaveProducts runs.
class PriceCliTest : public clitest::CliRootTest {
 protected:
  void SetUp() override {
    CliRootTest::SetUp();
    sampledb::Options options;
    options.series = 2;
    options.centres = 1;
    // Two series at one centre; the loop keeps the first one not marked accessory, and the
    // empty-name check stops a later series from replacing it.
    const sampledb::Summary summary = sampledb::Generate(root_ + "kvt", options);
    for (const sampledb::SeriesInfo& s : summary.series)
      if (!s.accessory && series_.series.empty()) series_ = s;
    // Stops here if every generated series was an accessory one, since each line_ field below is
    // read from series_.
    ASSERT_FALSE(series_.series.empty());
    // The command line as products --prices --save would fill it; each test sets the update
    // directory itself.
    line_.command = "products";
    line_.dir = root_ + "kvt/";
    line_.centre = series_.centre;
    line_.series = series_.series;
    line_.prices = true;
    line_.save = true;
  }
  // Two price items that agree for the product ending in A and clash for the one ending in B.
  void FillSeries(datamodule::TfrmData& data) {
    db::MemTable& price = data.Model.memKVTPrice;
    data.Model.MemCommonEventsDisable(price);
    // The price table is emptied first, so only the three rows below price the series.
    price.EmptyTable();
    // Item 1 (100 EUR, no codes) counts for both products. Item 2 has one row per product, chosen
    // by its codes: 5 EUR for A, giving 100 + 5 = 105 EUR, and 7 SEK for B, whose currency differs
    // from item 1's EUR.
    const struct {
      int item;
      const char* amount;
      const char* currency;
      const char* codes;
    } rows[] = {{1, "100", "EUR", ""}, {2, "5", "EUR", ";;A"}, {2, "7", "SEK", ";;B"}};
    for (const auto& r : rows) {
      price.Append();
      price.FieldByName("PROCENTR").SetValue(db::Value(series_.centre));
      price.FieldByName("PUMPSERIE").SetValue(db::Value(series_.series));
      price.FieldByName("PARTTYPE").SetValue(db::Value(r.item));
      price.FieldByName("AMOUNT").SetValue(db::Value(std::string(r.amount)));
      price.FieldByName("CURRENCY").SetValue(db::Value(std::string(r.currency)));
      price.FieldByName("DISCOUNT").SetValue(db::Value(std::string("1")));
      price.FieldByName("CODES").SetValue(db::Value(std::string(r.codes)));
      price.FieldByName("_X900").SetValue(db::Value(false));
      price.Post();
    }
    db::MemTable& products = data.Model.memKVTProducts;
    products.EmptyTable();
    // Two products, the series name plus A and plus B. Both are valid and selected, so only the
    // price rows set them apart.
    for (const char* suffix : {"A", "B"}) {
      products.Append();
      products.FieldByName("Code").SetValue(db::Value(series_.series + suffix));
      products.FieldByName("Supplier").SetValue(db::Value(series_.centre));
      products.FieldByName("Series").SetValue(db::Value(series_.series));
      products.FieldByName("_Valid").SetValue(db::Value(true));
      products.FieldByName("_Selected").SetValue(db::Value(true));
      products.Post();
    }
  }

  sampledb::SeriesInfo series_;
  CommandLine line_;
};

TEST_F(PriceCliTest, PricesAndSavesTheValidSelectedProducts) {
  // A directory apart from line_.dir, so the save is allowed to go ahead.
  line_.update = root_ + "upd/";
  std::ostringstream out;
  std::ostringstream err;
  {
    // The block ends the session before the output and the saved table are checked, so the reads
    // see the state left once it is gone.
    CliSeriesSession session(line_, 6, 0, err);
    ASSERT_TRUE(session.Open()) << err.str();
    FillSeries(session.Data());
    EXPECT_TRUE(app::detail::PriceAndSaveProducts(session, line_, out, err)) << err.str();
  }
  // One product only: B's clashing currencies keep it out of the save.
  EXPECT_EQ(out.str(), "saved 1 products of " + series_.centre + "/" + series_.series + " into " +
                           line_.update + "\n");
  db::Table table;
  table.SetDatabaseName(line_.update);
  table.SetTableName("KVTProducts");
  table.Open();
  std::vector<std::string> saved;
  for (table.First(); !table.Eof(); table.Next()) {
    // Rows of other series are skipped, so only this series' codes are compared.
    if (table.FieldByName("Series").AsString() == series_.series)
      saved.push_back(table.FieldByName("Code").AsString() + "=" +
                      table.FieldByName("Price").AsString() + " " +
                      table.FieldByName("Currency").AsString());
  }
  table.Close();
  EXPECT_EQ(saved, std::vector<std::string>{series_.series + "A=105 EUR"});
}

TEST_F(PriceCliTest, SavingIntoTheProductDatabaseItselfIsRefusedAndChangesNothing) {
  // The update directory is the product directory itself, the case the command must refuse.
  line_.update = line_.dir;
  // The bytes of every file in the product directory before the attempt, compared file by file at
  // the end.
  std::vector<std::pair<fs::path, std::string>> before;
  for (const auto& entry : fs::directory_iterator(line_.dir))
    before.emplace_back(entry.path(), FileBytes(entry.path()));
  std::ostringstream out;
  std::ostringstream err;
  {
    CliSeriesSession session(line_, 6, 0, err);
    ASSERT_TRUE(session.Open()) << err.str();
    FillSeries(session.Data());
    // The refusal is a thrown CliFailure, with its reason on err and nothing printed on out.
    EXPECT_THROW(app::detail::PriceAndSaveProducts(session, line_, out, err),
                 app::detail::CliFailure);
  }
  EXPECT_NE(err.str().find("product database itself"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
  // Each file that was there before still holds the same bytes.
  for (const auto& [path, bytes] : before) EXPECT_EQ(FileBytes(path), bytes) << path;
}

}  // namespace
