/*
 * Tests price summing: compiling a price row into a TPriceItem with its code filter, what that
 * filter admits for a product code, reading and printing amounts with the system's decimal
 * separator, and TPriceSummer, which totals the admitted items of a product into a TProductPrice.
 * The fixture compiles rows in order, numbering them from 1, so that errors and preview lines can
 * name the price row, and it gives part types 1 to 3 display names. A product is valid only while
 * the counted items agree on currency and discount, every amount reads as a number and the sum
 * stays finite.
 */
#include "pricing/price_sum.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/kvt_error.h"

namespace pricing {
namespace {

// One price row as the table holds it, all as text; x900 flags the "900" kind of item that the
// summing treats apart.
struct Row {
  int partType;
  std::string amount;
  std::string currency;
  std::string discount;
  std::string codes;
  bool x900 = false;
};

class PriceSumTest : public ::testing::Test {
 protected:
  // Rows get running numbers from 1 in the order given; names are indexed by part type, so slot 0
  // stays unused and types beyond 3 have no name, as the "item 9" reason shows.
  TPriceSummer Summer(const std::vector<Row>& rows, char separator = '.') {
    std::vector<TPriceItem> items;
    int n = 0;
    for (const Row& r : rows) {
      items.push_back(CompilePriceItem(state_, ++n, r.partType, r.amount, r.currency, r.discount,
                                       r.codes, r.x900));
    }
    std::vector<std::string> names(kPriceItemNumbers + 1);
    names[1] = "Base";
    names[2] = "Motor";
    names[3] = "Option";
    return TPriceSummer(std::move(items), std::move(names), separator);
  }

  // One code state is shared by every CompilePriceItem call of a test.
  codes::SeriesCodeState state_;
};

// Positions of the filter are separated by ";" and an empty position admits any sign; an empty
// filter admits with x900 set or not, while ";;3" admits only without it.
TEST_F(PriceSumTest, CompiledFilterAdmitsWhatThePriceFilterAdmits) {
  // The same cases the record filter of the page is pinned by, for the product code "AB3?5".
  struct Case {
    std::string codes;
    bool x900;
    bool expected;
  } cases[] = {
      {"", true, true},         {"", false, true},      {";;3", true, false},
      {";;3", false, true},     {";;4", false, false},  {";;3;7", false, false},
      {";;3;;5", false, true},  {";;*", false, true},   {";;;*", false, false},
      {";;3;;;9", false, true}, {"A;B;3", false, true}, {";;1:34;;5", false, true},
  };
  for (const Case& c : cases) {
    const TPriceItem item = CompilePriceItem(state_, 1, 1, "1", "", "", c.codes, c.x900);
    EXPECT_EQ(Admits(item, "AB3?5"), c.expected) << c.codes << " 900 " << c.x900;
  }
  // Lower-case signs of the product code are compared as the filter compares them.
  EXPECT_TRUE(Admits(CompilePriceItem(state_, 1, 1, "1", "", "", ";;A", false), "QZa"));
}

TEST_F(PriceSumTest, AFilterThatDoesNotParseIsRefusedNamingTheRow) {
  try {
    // Row 7 and part type 4 passed here are what the error message must name.
    CompilePriceItem(state_, 7, 4, "1", "", "", ";;x:3", false);
    FAIL() << "no error";
  } catch (const services::KvtError& error) {
    // 2002 is the number the error carries for a filter that does not parse.
    EXPECT_EQ(error.Number(), "2002");
    EXPECT_NE(std::string(error.what()).find("Price row 7 (item 4)"), std::string::npos)
        << error.what();
  }
}

// ParsePriceAmount takes only the given separator, blanks around the number, a sign and an
// exponent; a grouping blank, a second separator, a bare exponent and an overflowing value such as
// 1e400 all give no value.
TEST_F(PriceSumTest, AmountsInTheSystemsFormat) {
  struct Case {
    std::string text;
    char separator;
    std::optional<double> expected;
  } cases[] = {
      {"12.50", '.', 12.5},
      {"12,50", ',', 12.5},
      {"12,50", '.', std::nullopt},
      {"12.50", ',', std::nullopt},
      {" 7 ", '.', 7.0},
      {"-3.5", '.', -3.5},
      {"+4", '.', 4.0},
      {".5", '.', 0.5},
      {"1e3", '.', 1000.0},
      {"", '.', std::nullopt},
      {"abc", '.', std::nullopt},
      {"12a", '.', std::nullopt},
      {"1.2.3", '.', std::nullopt},
      {"1,2,3", ',', std::nullopt},
      {"1e", '.', std::nullopt},
      {"1e400", '.', std::nullopt},
      {"-", '.', std::nullopt},
      {"1 000", '.', std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePriceAmount(c.text, c.separator), c.expected)
        << "\"" << c.text << "\" with " << c.separator;
  }
  // WholePriceAmount accepts only non-negative whole numbers that fit its type; a fraction, a
  // minus sign or twenty digits give no value.
  EXPECT_EQ(WholePriceAmount("12"), 12);
  EXPECT_EQ(WholePriceAmount("+12"), 12);
  EXPECT_EQ(WholePriceAmount("12.50"), std::nullopt);
  EXPECT_EQ(WholePriceAmount("-3"), std::nullopt);
  EXPECT_EQ(WholePriceAmount("99999999999999999999"), std::nullopt);
  // Amounts print in their shortest form with the given separator: 0.1 + 0.2 shows "0.3", -0.0
  // shows "0", fifteen digits stay plain and 1e20 switches to an exponent.
  EXPECT_EQ(FormatPriceAmount(12.5, ','), "12,5");
  EXPECT_EQ(FormatPriceAmount(0.1 + 0.2, '.'), "0.3");
  EXPECT_EQ(FormatPriceAmount(1250, ','), "1250");
  EXPECT_EQ(FormatPriceAmount(-0.0, '.'), "0");
  EXPECT_EQ(FormatPriceAmount(-7.25, '.'), "-7.25");
  EXPECT_EQ(FormatPriceAmount(0.0001, '.'), "0.0001");
  EXPECT_EQ(FormatPriceAmount(123456789012345.0, '.'), "123456789012345");
  EXPECT_EQ(FormatPriceAmount(1e20, '.'), "1e+20");
}

// For "QZA" the sum is 100 + 12.5 + 3 = 115.5: the ";;B" row misses the A at position 3, and the
// "900" row with a filter is left out even though its filter matches.
TEST_F(PriceSumTest, AdmittedItemsAreSummedAndListed) {
  const TPriceSummer summer = Summer({
      {1, "100", "eur ", "2", ""},
      {2, "12.5", "EUR", "2", ";;A"},
      {3, "7", "SEK", "1", ";;B"},    // not admitted: no clash
      {3, "1", "", "", ";;A", true},  // a "900" item with a filter never counts
      {3, "3", "", "", "", true},     // without one it counts for every product
  });
  const TProductPrice price = summer.Price("QZA");
  EXPECT_TRUE(price.ok);
  EXPECT_DOUBLE_EQ(price.sum, 115.5);
  // The currency "eur " counts as EUR, trimmed and upper-cased.
  EXPECT_EQ(price.currency, "EUR");
  EXPECT_EQ(price.discount, "2");
  // One preview line per counted item, "name (amount; currency; discount)" with empty fields left
  // empty, joined by CRLF.
  EXPECT_EQ(price.preview, "Base (100; EUR; 2)\r\nMotor (12.5; EUR; 2)\r\nOption (3; ; )");
  // Every row is evaluated once, counted or not, so five rows give five evaluations.
  EXPECT_EQ(summer.Evaluations(), 5u);
}

TEST_F(PriceSumTest, DisagreeingOrBrokenItemsMakeTheProductInvalidAndSayWhy) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    char separator;
    bool ok;
    double sum;
    std::string currency;
    std::string discount;
    std::string reason;  // the last preview line of an invalid product
  } cases[] = {
      {"currency clash",
       {{1, "100", "EUR", "1", ""}, {2, "50", "SEK", "1", ""}, {3, "5", "EUR", "1", ""}},
       '.',
       false,
       0,
       "",
       "",
       "Not valid: currency SEK of price row 2, item 2 \"Motor\" differs from EUR"},
      {"empty currency and discount agree with anything",
       {{1, "100", "EUR", "1", ""}, {2, "50", "", "", ""}},
       '.',
       true,
       150,
       "EUR",
       "1",
       ""},
      {"discount clash between whole amounts",
       {{1, "100", "EUR", "1", ""}, {2, "50", "EUR", "3", ""}},
       '.',
       false,
       0,
       "",
       "",
       "Not valid: discount 3 of price row 2, item 2 \"Motor\" differs from 1"},
      {"discount of an amount that is not whole is not compared",
       {{1, "100", "EUR", "1", ""}, {2, "12.50", "EUR", "3", ""}},
       '.',
       true,
       112.5,
       "EUR",
       "1",
       ""},
      {"comma decimals with a comma separator",
       {{1, "12,50", "EUR", "", ""}, {2, "0,25", "EUR", "", ""}},
       ',',
       true,
       12.75,
       "EUR",
       "",
       ""},
      {"comma decimals with a point separator are no number",
       {{1, "12,50", "EUR", "", ""}},
       '.',
       false,
       0,
       "",
       "",
       "Not valid: amount \"12,50\" of price row 1, item 1 \"Base\" is not a number"},
      {"letters",
       {{9, "12x", "EUR", "", ""}},
       '.',
       false,
       0,
       "",
       "",
       "Not valid: amount \"12x\" of price row 1, item 9 is not a number"},
      {"overflowing sum",
       {{1, "1e308", "", "", ""}, {2, "1e308", "", "", ""}},
       '.',
       false,
       0,
       "",
       "",
       "Not valid: the sum is out of range at price row 2, item 2 \"Motor\""},
  };
  for (const auto& c : cases) {
    const TProductPrice price = Summer(c.rows, c.separator).Price("QZA");
    EXPECT_EQ(price.ok, c.ok) << c.what;
    EXPECT_DOUBLE_EQ(price.sum, c.sum) << c.what;
    EXPECT_EQ(price.currency, c.currency) << c.what;
    EXPECT_EQ(price.discount, c.discount) << c.what;
    // Every row gets a preview line even after the product became invalid, and an invalid product
    // adds one reason line; its sum is 0 and its currency and discount empty.
    const std::size_t lines = c.rows.size() + (c.ok ? 0 : 1);
    std::size_t breaks = 0;
    // Breaks are counted without overlap by resuming two characters past each CRLF found.
    for (std::size_t at = price.preview.find("\r\n"); at != std::string::npos;
         at = price.preview.find("\r\n", at + 2))
      ++breaks;
    EXPECT_EQ(breaks + 1, lines) << c.what << ": " << price.preview;
    if (!c.ok) {
      const std::size_t last = price.preview.rfind("\r\n");
      // The reason is the text after the last CRLF, or the whole preview if there is none.
      EXPECT_EQ(price.preview.substr(last == std::string::npos ? 0 : last + 2), c.reason) << c.what;
    }
  }
}

}  // namespace
}  // namespace pricing
