// Pricing the products of the make-price page on a series of a generated database: sums,
// disagreeing items, the limits and the question, cancelling, filters nobody can read, and the
// priced products saved and read back.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "series_fixture.h"
#include "services/messages.h"
#include "tests/support/pxlib_rows.h"

namespace datamodule::test {
namespace {

namespace fs = std::filesystem;

// PriceRow is one row for memKVTPrice. codes is its filter, and x900 marks a row of the X kind.
struct PriceRow {
  int partType;
  std::string amount;
  std::string currency;
  std::string discount;
  std::string codes;
  bool x900 = false;
};

// Product has code as a suffix appended to the series code. price is the Price value the product
// starts with.
struct Product {
  std::string code;
  bool selected = true;
  std::string price;  // a price left from an earlier run
};

class PriceMakeTest : public SeriesTest {
 protected:
  // Each test starts with the first series of a generated database open and the update directory
  // in use, so saved products are written under update_. The reports of the open are discarded.
  void SetUp() override {
    SeriesTest::SetUp();
    const sampledb::Summary summary = Generate("kvt");
    info_ = summary.series.front();
    update_ = NewDir("update");
    SetOption("UpdateDir", update_);
    Opt().SetUseUpdate(true);
    ASSERT_TRUE(Open(Dir("kvt"), info_.centre, info_.series, info_.accValidFor));
    TakeReports();
  }

  db::MemTable& Products() { return Data().Model.memKVTProducts; }
  db::MemTable& Prices() { return Data().Model.memKVTPrice; }

  // UsePrices replaces all price rows. The model's common events are off while appending and are
  // turned back on afterwards.
  void UsePrices(const std::vector<PriceRow>& rows) {
    db::MemTable& price = Prices();
    Data().Model.MemCommonEventsDisable(price);
    price.EmptyTable();
    for (const PriceRow& r : rows) {
      price.Append();
      price.FieldByName("PROCENTR").SetValue(db::Value(info_.centre));
      price.FieldByName("PUMPSERIE").SetValue(db::Value(info_.series));
      price.FieldByName("PARTTYPE").SetValue(db::Value(r.partType));
      price.FieldByName("AMOUNT").SetValue(db::Value(r.amount));
      price.FieldByName("CURRENCY").SetValue(db::Value(r.currency));
      price.FieldByName("DISCOUNT").SetValue(db::Value(r.discount));
      price.FieldByName("CODES").SetValue(db::Value(r.codes));
      price.FieldByName("_X900").SetValue(db::Value(r.x900));
      price.Post();
    }
    Data().Model.MemCommonEventsEnable(price);
  }

  // Products of the open series: the series code followed by each suffix.
  void UseProducts(const std::vector<Product>& products) {
    db::MemTable& memory = Products();
    memory.EmptyTable();
    for (const Product& p : products) {
      memory.Append();
      // Each product code is the series code followed by the suffix, e.g. series "QQ" and suffix
      // "A" give "QQA".
      memory.FieldByName("Code").SetValue(db::Value(info_.series + p.code));
      memory.FieldByName("Supplier").SetValue(db::Value(info_.centre));
      memory.FieldByName("Series").SetValue(db::Value(info_.series));
      memory.FieldByName("_Valid").SetValue(db::Value(true));
      memory.FieldByName("_Selected").SetValue(db::Value(p.selected));
      memory.FieldByName("Price").SetValue(db::Value(p.price));
      memory.Post();
    }
  }

  // UseProductCount fills count valid, selected products with codes from series+"100000" upward.
  // These products have no supplier, series or price. Controls are disabled during the fill.
  void UseProductCount(int count) {
    db::MemTable& memory = Products();
    memory.DisableControls();
    memory.EmptyTable();
    for (int i = 0; i < count; ++i) {
      memory.Append();
      memory.FieldByName("Code").SetValue(db::Value(info_.series + std::to_string(100000 + i)));
      memory.FieldByName("_Valid").SetValue(db::Value(true));
      memory.FieldByName("_Selected").SetValue(db::Value(true));
      memory.Post();
    }
    memory.EnableControls();
  }

  // Field values of the product with the code's suffix.
  std::string Field(const std::string& suffix, const std::string& field) {
    const db::Value v = Products().Lookup("Code", db::Value(info_.series + suffix), field);
    // A product or field that is absent or null reads as an empty string.
    return v.IsNull() ? std::string() : v.AsString();
  }
  bool Flag(const std::string& suffix, const std::string& field) {
    return Products().Lookup("Code", db::Value(info_.series + suffix), field).AsBoolean();
  }

  // Price runs the pricing with the text of message 4001 and returns whether it succeeded.
  bool Price() { return Data().LoadMemMakePricePrices(services::GetMsgTxt("4001")); }

  sampledb::SeriesInfo info_;
  std::string update_;
};

TEST_F(PriceMakeTest, SumsAgreeingItemsMarksDisagreeingOnesAndSavesValidSelectedProducts) {
  // Row 1 has no filter, so it adds 100 EUR to every product. A gets 100+20=120, since "EUR" and
  // "eur" agree. B meets EUR and SEK and is marked invalid. C gets 100+5.5=105.5, and row 4's
  // empty discount leaves 1.
  UsePrices({
      {1, "100", "EUR", "1", ""},
      {2, "20", "eur", "1", ";;A"},
      {2, "30", "SEK", "1", ";;B"},
      {3, "5.5", "EUR", "", ";;C"},
      {3, "2", "EUR", "4", ";;D", true},  // "900" with a filter: never
  });
  // D is not selected, so its earlier price of "9" is replaced by "0" and it stays valid.
  UseProducts({{"A"}, {"B"}, {"C"}, {"D", false, "9"}});
  ASSERT_TRUE(Price());
  EXPECT_TRUE(TakeReports().empty());

  struct Expect {
    std::string code;
    bool valid;
    bool selected;
    std::string price;
    std::string currency;
    std::string discount;
  } expected[] = {
      {"A", true, true, "120", "EUR", "1"},
      {"B", false, false, "0", "", ""},
      {"C", true, true, "105.5", "EUR", "1"},
      {"D", true, false, "0", "", ""},
  };
  for (const Expect& e : expected) {
    EXPECT_EQ(Flag(e.code, "_Valid"), e.valid) << e.code;
    EXPECT_EQ(Flag(e.code, "_Selected"), e.selected) << e.code;
    EXPECT_EQ(Field(e.code, "Price"), e.price) << e.code;
    EXPECT_EQ(Field(e.code, "Currency"), e.currency) << e.code;
    EXPECT_EQ(Field(e.code, "Discount"), e.discount) << e.code;
  }
  const std::string invalid = Field("B", "_PreView");
  // The invalid product's preview lists the disagreeing row's values and names the row and the
  // item number.
  EXPECT_NE(invalid.find("(30; SEK; 1)"), std::string::npos) << invalid;
  EXPECT_NE(invalid.find("Not valid: currency SEK of price row 3, item 2"), std::string::npos)
      << invalid;
  EXPECT_EQ(Field("D", "_PreView"), "");
  // After pricing, the products are sorted by Code.
  EXPECT_EQ(Products().SortedField(), "Code");

  // Only valid, selected products are saved: A and C, but not invalid B or unselected D.
  ASSERT_TRUE(Data().SaveMakePriceProducts(services::GetMsgTxt("4002")));
  EXPECT_TRUE(TakeReports().empty());
  std::vector<std::string> saved;
  for (const Row& row : ReadRows(update_, "KVTProducts")) {
    if (Text(row, "SUPPLIER") == info_.centre && Text(row, "SERIES") == info_.series)
      saved.push_back(Text(row, "CODE") + "=" + Text(row, "PRICE") + " " + Text(row, "CURRENCY") +
                      " " + Text(row, "DISCOUNT"));
  }
  EXPECT_EQ(saved, (std::vector<std::string>{info_.series + "A=120 EUR 1",
                                             info_.series + "C=105.5 EUR 1"}));
  for (const auto& entry : fs::directory_iterator(update_)) {
    // The saved file is found by its upper-cased name and checked with the pxlib reader.
    if (text::UpperCase(entry.path().filename().string()) == "KVTPRODUCTS.DB")
      testsupport::ExpectPxlibReadsLikeTheEngine(entry.path());
  }
}

TEST_F(PriceMakeTest, CommaDecimalsAreSummedInTheSystemsFormat) {
  services::SetDecimalSeparator(',');
  UsePrices({{1, "12,50", "EUR", "2", ""}, {2, "0,25", "EUR", "3", ";;A"}});
  UseProducts({{"A"}, {"B"}});
  ASSERT_TRUE(Price());
  // 12,50 is no whole number, so its discount is not compared with the other item's.
  EXPECT_EQ(Field("A", "Price"), "12,75");
  EXPECT_TRUE(Flag("A", "_Valid"));
  EXPECT_EQ(Field("B", "Price"), "12,5");

  services::SetDecimalSeparator('.');
  ASSERT_TRUE(Price());
  // With a dot separator, "12,50" does not parse, so A becomes invalid with price "0" and a
  // preview naming row 1's amount.
  EXPECT_FALSE(Flag("A", "_Valid"));
  EXPECT_EQ(Field("A", "Price"), "0");
  EXPECT_NE(Field("A", "_PreView").find("amount \"12,50\" of price row 1"), std::string::npos);
}

TEST_F(PriceMakeTest, AFilterThatDoesNotParseStopsBeforeAnyProductChanges) {
  // ";;x:A" is a filter that does not parse.
  UsePrices({{1, "100", "EUR", "1", ""}, {2, "5", "EUR", "1", ";;x:A"}});
  UseProducts({{"A", true, "77"}});
  EXPECT_FALSE(Price());
  const auto reports = TakeReports();
  // Exactly one report comes from the pricing. It names the price row and item, while A keeps its
  // price of 77 and its valid flag, and the price page stays hidden.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].operation, "LoadMemMakePricePrices");
  EXPECT_NE(reports[0].text.find("Price row 2 (item 2)"), std::string::npos) << reports[0].text;
  EXPECT_EQ(Field("A", "Price"), "77");
  EXPECT_TRUE(Flag("A", "_Valid"));
  EXPECT_FALSE(host_.priceVisible);
}

TEST_F(PriceMakeTest, CountLimitsAndTheQuestion) {
  UsePrices({{1, "1", "EUR", "1", ""}});
  struct Case {
    int count;
    std::optional<int> answer;  // the answer to the question; none: no question expected
    bool priced;
    bool ok;
  } cases[] = {
      {5000, std::nullopt, true, true},
      {5001, services::kBtnNo, false, true},
      {10000, services::kBtnYes, true, true},
      {10001, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    UseProductCount(c.count);
    if (c.answer) dialogs_.QueueAnswer(*c.answer);
    EXPECT_EQ(Price(), c.ok) << c.count;
    int questions = 0;
    std::string refusal;
    for (const auto& m : dialogs_.Messages()) {
      if (m.kind == services::kMsgConfirmation) ++questions;
      if (m.kind == services::kMsgError) refusal = m.text;
    }
    // Clearing the dialog log keeps each case's messages apart.
    dialogs_.Clear();
    EXPECT_EQ(questions, c.answer ? 1 : 0) << c.count;
    EXPECT_EQ(!refusal.empty(), !c.ok) << c.count << " " << refusal;
    if (!c.ok) {
      EXPECT_NE(refusal.find("10001"), std::string::npos) << refusal;
    }
    const std::string first =
        Products().Lookup("Code", db::Value(info_.series + "100000"), "Price").AsString();
    // The products are made without a price, so an unpriced first product reads as empty.
    EXPECT_EQ(first, c.priced ? "1" : "") << c.count;
  }
}

TEST_F(PriceMakeTest, CancellingKeepsTheProductsPricedSoFar) {
  UsePrices({{1, "10", "EUR", "1", ""}});
  UseProducts({{"A", true, "1"}, {"B", true, "1"}, {"C", true, "1"}, {"D", true, "1"}});
  // With cancelAfter set to 2, the pricing stops after the first two products. A and B get 10,
  // while C and D keep 1.
  host_.cancelAfter = 2;
  EXPECT_FALSE(Price());
  const auto reports = TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  // The single report is the text of message 3017, and both the price page and the progress
  // display end hidden.
  EXPECT_EQ(reports[0].text, services::GetMsgTxt("3017"));
  EXPECT_EQ(Field("A", "Price"), "10");
  EXPECT_EQ(Field("B", "Price"), "10");
  EXPECT_EQ(Field("C", "Price"), "1");
  EXPECT_EQ(Field("D", "Price"), "1");
  EXPECT_FALSE(host_.priceVisible);
  EXPECT_FALSE(host_.progressVisible);
}

TEST_F(PriceMakeTest, ItemNamesFollowTheAppLanguageWithFallBacks) {
  db::MemTable& info = Data().Model.memKVTProdInfo;
  // With the filter off, Locate can reach every item number.
  info.SetFiltered(false);
  ASSERT_TRUE(info.Locate("CATEGORY", db::Value(3)));
  const int pno = static_cast<int>(info.FieldByName("PNO").AsInteger());
  Opt().SetAppLanguage("SE");
  info.Edit();
  info.FieldByName("_PNONAME_SE").SetValue(db::Value(std::string("Grundpris")));
  info.FieldByName("_PNONAME_UK").SetValue(db::Value(std::string("Base price")));
  info.Post();
  // The names are indexed by PNO. The name for app language SE comes first, then the UK name, then
  // PNONAME when both are empty.
  EXPECT_EQ(Data().MakePriceItemNames()[static_cast<std::size_t>(pno)], "Grundpris");
  info.Edit();
  info.FieldByName("_PNONAME_SE").SetValue(db::Value(std::string()));
  info.Post();
  EXPECT_EQ(Data().MakePriceItemNames()[static_cast<std::size_t>(pno)], "Base price");
  info.Edit();
  info.FieldByName("_PNONAME_UK").SetValue(db::Value(std::string()));
  info.Post();
  EXPECT_EQ(Data().MakePriceItemNames()[static_cast<std::size_t>(pno)],
            info.FieldByName("PNONAME").AsString());

  UsePrices({{pno, "3", "EUR", "", ""}});
  UseProducts({{"A"}});
  ASSERT_TRUE(Price());
  // The preview line is the item name followed by amount, currency and discount. An empty discount
  // leaves nothing after the last "; ".
  EXPECT_EQ(Field("A", "_PreView"), info.FieldByName("PNONAME").AsString() + " (3; EUR; )");
}

TEST_F(PriceMakeTest, CompiledFiltersAnswerAsThePriceFilterOnTheGeneratedPrices) {
  // Every generated price row against product codes made of each sign at each position.
  pricing::TPriceSummer summer = Data().MakePriceSummer();
  db::MemTable& price = Prices();
  price.SetFiltered(false);
  ASSERT_EQ(static_cast<int>(summer.Items().size()), price.RecordCount());
  std::vector<std::string> productCodes;
  for (const char* signs : {"A", "B", "1", "2", "X", "?"}) {
    // Six signs at lengths 2, 5, 8, 11 and 14 make 30 codes, and one mixed code makes 31.
    for (int length = 2; length <= 16; length += 3)
      productCodes.push_back(info_.series + std::string(static_cast<std::size_t>(length), *signs));
  }
  productCodes.push_back(info_.series + "AB12CD34EF56GH78");
  int compared = 0;
  for (const std::string& code : productCodes) {
    Data().ProductSelection.priceProductCode = code;
    int row = 0;
    for (price.First(); !price.Eof(); price.Next(), ++row) {
      bool accept = false;
      Data().ItemFilter.memOnFilterRecordKVTMakePrices(price, accept);
      // For every code and price row, the record filter must accept exactly when pricing::Admits
      // does.
      EXPECT_EQ(pricing::Admits(summer.Items()[static_cast<std::size_t>(row)], code), accept)
          << code << " / " << price.FieldByName("CODES").AsString();
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace datamodule::test
