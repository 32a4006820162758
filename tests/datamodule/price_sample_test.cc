// The priceable sample database priced as the make-price page prices it: every series within the
// generation limits gives products that are mostly valid, and the series whose price items mix
// currencies gives products that say why they are not.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "series_fixture.h"
#include "services/messages.h"

namespace datamodule::test {
namespace {

using ::testing::HasSubstr;

class PriceSampleTest : public SeriesTest {};

TEST_F(PriceSampleTest, SeriesWithinTheLimitsAreMostlyValidAndTheCurrencyClashIsNot) {
  sampledb::Options options;
  options.priceable = true;
  const sampledb::Summary summary = Generate("priceable", options);
  ASSERT_GE(summary.series.size(), 4U);
  for (std::size_t index = 0; index < summary.series.size(); ++index) {
    // The second series is above 10,000 products on purpose: nothing to price.
    if (index == 1) continue;
    const sampledb::SeriesInfo& s = summary.series[index];
    SCOPED_TRACE(s.centre + "/" + s.series);
    data_ = std::make_unique<TfrmData>();
    ASSERT_TRUE(Open(Dir("priceable"), s.centre, s.series));
    dialogs_.SetDefaultAnswer(services::kBtnYes);
    ASSERT_TRUE(Data().LoadMemMakePriceProducts(services::GetMsgTxt("4001")));
    ASSERT_TRUE(Data().LoadMemMakePricePrices(services::GetMsgTxt("4001")));
    db::MemTable& products = Data().Model.memKVTProducts;
    ASSERT_TRUE(products.Active());
    const int total = products.RecordCount();
    ASSERT_GT(total, 0);
    int valid = 0;
    for (int row = 0; row < total; ++row) {
      if (products.ValueAt(row, products.FieldByName("_Valid")).AsBoolean()) {
        ++valid;
        continue;
      }
      const std::string preview = MemText(products, row, "_PreView");
      if (index == 2) {
        EXPECT_THAT(preview, HasSubstr("Not valid: currency")) << row;
      }
    }
    if (index == 2) {
      EXPECT_EQ(valid, 0) << "of " << total;
    } else {
      EXPECT_GE(valid * 10, total * 9) << valid << " of " << total << " valid";
    }
    dialogs_.Clear();
    CloseSeries();
  }
}

}  // namespace
}  // namespace datamodule::test
