/*
 * Tests repricing of a price table: ParseAmountText for typed amounts with either separator,
 * FormatProposalAmount for proposal text, ParseRepriceInputs for the dialog's four inputs,
 * RepricedAmount with its rounding steps, and, on an in-memory table, ApplyPriceUpdate,
 * CancelPriceUpdate, CopyChosenProposals, RestoreStoredPrices and the rounding-step edits. Each
 * table row holds stored columns and underscore-prefixed proposal columns; Apply fills proposals
 * of the rows that are both chosen and selected, Cancel sets them back to the stored values, Copy
 * writes them into the stored columns and returns the old ones so Restore can undo a save that
 * failed. The fixture sets ',' as the system separator, which Copy uses for the stored text.
 */
#include "pricing/reprice_update.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../services/services_fixture.h"
#include "pricing/price_sum.h"
#include "services/runtime.h"

namespace pricing {
namespace {

// Either "." or "," is taken as the one decimal separator, with blanks and a sign; mixed or
// repeated separators, exponents and values as large as sixteen digits give no value.
TEST(ParseAmountTextTest, AcceptsOneSeparatorAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"123", 123.0},
      {" 12,50 ", 12.5},
      {"12.5", 12.5},
      {"-3", -3.0},
      {"+4", 4.0},
      {",5", 0.5},
      {"0", 0.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,2.3", std::nullopt},
      {"1e5", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1-2", std::nullopt},
      {"1000000000000000", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> value = ParseAmountText(c.text);
    EXPECT_EQ(value.has_value(), c.expected.has_value()) << c.text;
    // Values are compared only when both sides have one, so a wrong presence fails once instead of
    // twice.
    if (value && c.expected) {
      EXPECT_DOUBLE_EQ(*value, *c.expected) << c.text;
    }
  }
}

TEST(FormatProposalAmountTest, OneDecimalAtMostAndNoLeadingZero) {
  struct Case {
    double n;
    const char* expected;
  } cases[] = {
      {135, "135"},   {57.13, "57,1"}, {0.5, ",5"},  {-0.5, "-,5"}, {102.0, "102"},
      {1230, "1230"}, {0.04, "0"},     {-0.04, "0"}, {12.96, "13"}, {-7.25, "-7,2"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProposalAmount(c.n, ','), c.expected) << c.n;
  // The separator is a parameter, so the same value prints "57.1" with a point.
  EXPECT_EQ(FormatProposalAmount(57.13, '.'), "57.1");
}

TEST(ParseRepriceInputsTest, EmptyIsZeroAndMalformedThrows) {
  // The inputs are percent, amount, currency and discount; empty or blank numbers read as 0, the
  // currency is upper-cased, and the discount "x" here also reads as 0.
  const RepriceInputs inputs = ParseRepriceInputs("", " ", "eur", "x");
  EXPECT_EQ(inputs.percent, 0);
  EXPECT_EQ(inputs.amount, 0);
  EXPECT_EQ(inputs.currency, "EUR");
  EXPECT_EQ(inputs.discount, 0);
  EXPECT_EQ(ParseRepriceInputs("10,5", "-2", "", "3").discount, 3);
  EXPECT_DOUBLE_EQ(ParseRepriceInputs("10,5", "-2", "", "").percent, 10.5);
  // A malformed percent or amount throws invalid_argument, exponents included, since amounts take
  // none.
  for (const char* bad : {"ten", "1..2", "1,2,3", "1e400"}) {
    EXPECT_THROW(ParseRepriceInputs(bad, "", "", ""), std::invalid_argument) << bad;
    EXPECT_THROW(ParseRepriceInputs("", bad, "", ""), std::invalid_argument) << bad;
  }
  // A currency of four letters is refused.
  EXPECT_THROW(ParseRepriceInputs("", "", "EURO", ""), std::invalid_argument);
}

TEST(RepricedAmountTest, StepBoundariesOnJustBelowAndJustAbove) {
  // Each step is {range, decimals}: from 0 two decimals, from 100 whole numbers, from 1000 tens,
  // the negative count rounding left of the point.
  const TRoundingList steps = {{0, 2}, {100, 0}, {1000, -1}};
  // Default inputs change nothing, so these cases test the rounding alone.
  const RepriceInputs none;
  struct Case {
    const char* old;
    double expected;
  } cases[] = {
      {"100", 100},       // exactly on the step of 100
      {"99,995", 100},    // just below, a tie at two decimals: to the even 100.00
      {"99,985", 99.98},  // the same tie below an even hundredth stays down
      {"99,994", 99.99},  // just below: two decimals, down
      {"99,996", 100},    // just below: two decimals, up onto the step
      {"99,99", 99.99},   // below: two decimals kept
      {"100,4", 100},     // just above: whole numbers
      {"1000", 1000},     // exactly on the step of 1000
      {"999,996", 1000},  // just below: rounds to hundredths
      {"1004", 1000},     // just above: tens
      {"1005", 1000},     // a tie goes to the even ten
      {"1015", 1020},     // and here too
      {"57,126", 57.13}, {"5", 5},
  };
  for (const Case& c : cases) {
    const std::optional<double> n = RepricedAmount(steps, none, c.old);
    ASSERT_TRUE(n.has_value()) << c.old;
    EXPECT_EQ(*n, c.expected) << c.old;
  }
  // Below the smallest range: the first step.
  EXPECT_DOUBLE_EQ(*RepricedAmount({{10, 0}, {100, -1}}, none, "5,55"), 6);
  // 123 plus 10 percent is 135.3, which rounds to 135 at whole numbers.
  EXPECT_DOUBLE_EQ(*RepricedAmount({{0, 0}}, {10, 0, "", 0}, "123"), 135);
  // 100 plus 2.5 is 102.5, a tie that goes to the even 102.
  EXPECT_DOUBLE_EQ(*RepricedAmount({{0, 0}}, {0, 2.5, "", 0}, "100"), 102);
  EXPECT_DOUBLE_EQ(*RepricedAmount({{0, 0}}, {-100, 0, "", 0}, "123"), 0);
  // The amount may push a price below zero: 100 - 150 = -50.
  EXPECT_DOUBLE_EQ(*RepricedAmount({{0, 0}}, {0, -150, "", 0}, "100"), -50);
  EXPECT_DOUBLE_EQ(*RepricedAmount({{0, 7}}, {0, -0.00000004, "", 0}, "0"), 0);
  // Each of these gives no value with these inputs; the last two do not even parse.
  for (const char* never : {"99999", "1999990", "99999,5", "abc", "1,2,3"})
    EXPECT_FALSE(RepricedAmount({{0, 0}}, {10, 1, "", 0}, never).has_value()) << never;
  // With no step at all RepricedAmount throws out_of_range.
  EXPECT_THROW(RepricedAmount({}, none, "5"), std::out_of_range);
}

class RepriceTableTest : public services::testing::ServicesTest {
 protected:
  // Fields are added before Open, and ',' becomes the system separator for every test unless it
  // sets another.
  void SetUp() override {
    ServicesTest::SetUp();
    services::SetDecimalSeparator(',');
    for (const db::FieldDef& def :
         std::vector<db::FieldDef>{{"ID", db::FieldType::kString, 20},
                                   {"PARTTYPE", db::FieldType::kSmallInt},
                                   {"CODES", db::FieldType::kString, 40},
                                   {"AMOUNT", db::FieldType::kString, 30},
                                   {"CURRENCY", db::FieldType::kString, 3},
                                   {"DISCOUNT", db::FieldType::kString, 3},
                                   {"_Selected", db::FieldType::kBoolean},
                                   {"_AmountNewCalc", db::FieldType::kFloat},
                                   {"_AmountNew", db::FieldType::kString, 30},
                                   {"_CurrencyNew", db::FieldType::kString, 3},
                                   {"_DiscountNew", db::FieldType::kInteger}}) {
      price_.AddRunTimeField(def);
    }
    price_.Open();
  }

  // A new row starts with proposals equal to its stored values and a calculated amount of 0; its
  // ID is "R" plus its count, and the discount must be whole digits because std::stoi reads it.
  void Add(const std::string& amount, bool selected = true, const std::string& currency = "SEK",
           const std::string& discount = "1") {
    price_.Append();
    ++added_;
    price_.FieldByName("ID").SetAsString("R" + std::to_string(added_));
    price_.FieldByName("PARTTYPE").SetAsInteger(added_);
    price_.FieldByName("CODES").SetAsString("A");
    price_.FieldByName("AMOUNT").SetAsString(amount);
    price_.FieldByName("CURRENCY").SetAsString(currency);
    price_.FieldByName("DISCOUNT").SetAsString(discount);
    price_.FieldByName("_Selected").SetAsBoolean(selected);
    price_.FieldByName("_AmountNewCalc").SetAsFloat(0.0);
    price_.FieldByName("_AmountNew").SetAsString(amount);
    price_.FieldByName("_CurrencyNew").SetAsString(currency);
    price_.FieldByName("_DiscountNew").SetAsInteger(std::stoi(discount));
    price_.Post();
  }

  // Rows are addressed from 0 here, while RecNo and issue rows count from 1.
  std::string At(int row, const char* field) {
    return price_.ValueAt(row, price_.FieldByName(field)).AsString();
  }
  double CalcAt(int row) {
    return price_.ValueAt(row, price_.FieldByName("_AmountNewCalc")).AsFloat();
  }

  db::MemTable price_{"memKVTPrice"};
  int added_ = 0;
  TRoundingList steps_ = {{0, 2}, {100, 0}, {1000, -1}};
};

TEST_F(RepriceTableTest, ApplyFillsProposalsOfChosenRowsOnly) {
  Add("123");
  Add("99999");
  Add("abc");
  Add("50", false, "DEM", "2");
  Add("1000");
  Add("0,5");
  price_.SetRecNo(3);
  // The chooser excludes R6, so five rows are concerned, the unselected R4 among them.
  const RowChooser notTheLast = [](db::Dataset& row) {
    return row.FieldByName("ID").AsString() != "R6";
  };
  const RepriceOutcome outcome =
      ApplyPriceUpdate(price_, steps_, ParseRepriceInputs("10", "0,126", "eur", "4"), notTheLast);
  EXPECT_EQ(outcome.concerned, 5);
  EXPECT_EQ(outcome.recalculated, 2);
  ASSERT_EQ(outcome.issues.size(), 1U);
  // The issue names "abc" by its row from 1, the third row; 99999 is not recalculated yet raises
  // no issue.
  EXPECT_EQ(outcome.issues[0].row, 3);
  EXPECT_NE(DescribeIssue(outcome.issues[0]).find("'abc'"), std::string::npos);
  EXPECT_EQ(price_.RecNo(), 3) << "the current row stays";

  EXPECT_DOUBLE_EQ(CalcAt(0), 135);  // 135.426 at whole numbers
  EXPECT_EQ(At(0, "_AmountNew"), "135");
  EXPECT_EQ(At(0, "_CurrencyNew"), "EUR");
  EXPECT_EQ(At(0, "_DiscountNew"), "4");
  for (int row : {1, 2}) {
    EXPECT_EQ(CalcAt(row), 0);
    EXPECT_EQ(At(row, "_AmountNew"), At(row, "AMOUNT")) << "never recalculated";
    EXPECT_EQ(At(row, "_CurrencyNew"), "EUR") << "the currency still changes";
  }
  // Not selected: proposals as they were.
  EXPECT_EQ(At(3, "_AmountNew"), "50");
  EXPECT_EQ(At(3, "_CurrencyNew"), "DEM");
  EXPECT_EQ(At(3, "_DiscountNew"), "2");
  EXPECT_DOUBLE_EQ(CalcAt(4), 1100);
  EXPECT_EQ(At(5, "_AmountNew"), "0,5") << "not chosen: untouched";
  EXPECT_EQ(At(5, "_CurrencyNew"), "SEK");
  // Apply never writes the stored AMOUNT column; only row 0 holds "123".
  for (int row = 0; row < 6; ++row) EXPECT_EQ(At(row, "AMOUNT") == "123", row == 0);
}

TEST_F(RepriceTableTest, TwoDecimalsKeptInCalcOneInTextAndZeroAndCurrencyOnly) {
  Add("51,9");
  Add("0,4");
  Add("7");
  // An empty chooser takes every row; 51.9 * 1.1 keeps 57.09 in the calculated column while its
  // text shows one decimal, "57,1", and 0.44 shows ",4".
  ApplyPriceUpdate(price_, steps_, ParseRepriceInputs("10", "", "", ""), {});
  EXPECT_DOUBLE_EQ(CalcAt(0), 57.09);
  EXPECT_EQ(At(0, "_AmountNew"), "57,1");
  EXPECT_DOUBLE_EQ(CalcAt(1), 0.44);
  EXPECT_EQ(At(1, "_AmountNew"), ",4");
  // Minus 100 percent makes every amount 0, and its text "0".
  ApplyPriceUpdate(price_, steps_, ParseRepriceInputs("-100", "", "", ""), {});
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(CalcAt(row), 0);
    EXPECT_EQ(At(row, "_AmountNew"), "0");
  }
  // A currency change only: amounts recalculated as they are, currency new, discount kept.
  ApplyPriceUpdate(price_, steps_, ParseRepriceInputs("", "", "GBP", ""), {});
  EXPECT_EQ(At(2, "_AmountNew"), "7");
  EXPECT_EQ(At(2, "_CurrencyNew"), "GBP");
  EXPECT_EQ(At(2, "_DiscountNew"), "1");
}

TEST_F(RepriceTableTest, AnEmptyRoundingListStopsAtTheFirstRowAndEarlierRowsKeepTheirs) {
  Add("99999");
  Add("10");
  Add("20");
  // The first row, whose amount is never recalculated, already has its new currency when the empty
  // list throws on the second row; that row and the third keep theirs and no edit stays open.
  EXPECT_THROW(ApplyPriceUpdate(price_, {}, ParseRepriceInputs("10", "", "EUR", ""), {}),
               std::out_of_range);
  EXPECT_EQ(At(0, "_CurrencyNew"), "EUR");
  EXPECT_EQ(At(1, "_CurrencyNew"), "SEK");
  EXPECT_EQ(At(2, "_AmountNew"), "20");
  EXPECT_FALSE(price_.IsEditing());
}

TEST_F(RepriceTableTest, CancelResetsAndCopyStoresTheChosenProposals) {
  Add("100");
  Add("200", false);
  Add("300");
  // Only R1 and R3 are selected, so R1 gets 150 and R3 450 while R2 keeps 200.
  ApplyPriceUpdate(price_, steps_, ParseRepriceInputs("50", "", "EUR", "5"), {});
  price_.SetRecNo(2);
  price_.Edit();
  price_.FieldByName("_Selected").SetAsBoolean(true);
  price_.Post();
  // Cancel of one row: selected or not, it is back to its stored values.
  CancelPriceUpdate(price_,
                    [](db::Dataset& row) { return row.FieldByName("ID").AsString() == "R3"; });
  EXPECT_EQ(At(2, "_AmountNew"), "300");
  EXPECT_EQ(At(2, "_CurrencyNew"), "SEK");
  EXPECT_EQ(At(0, "_AmountNew"), "150");

  // Copy returns one stored price per copied row; R2, selected after Apply, stores its proposal,
  // which was still its own amount.
  const std::vector<StoredPrice> stored = CopyChosenProposals(price_, {});
  EXPECT_EQ(stored.size(), 3U);
  EXPECT_EQ(At(0, "AMOUNT"), "150");
  EXPECT_EQ(At(0, "CURRENCY"), "EUR");
  EXPECT_EQ(At(0, "DISCOUNT"), "5");
  EXPECT_EQ(At(1, "AMOUNT"), "200") << "the proposal of the row was its stored amount";
  EXPECT_EQ(At(2, "AMOUNT"), "300");
  // Restore puts the old stored values back and leaves the proposals as they are.
  RestoreStoredPrices(price_, stored);
  EXPECT_EQ(At(0, "AMOUNT"), "100");
  EXPECT_EQ(At(0, "CURRENCY"), "SEK");
  EXPECT_EQ(At(0, "_AmountNew"), "150") << "the proposal survives a save that failed";
}

// A typed proposal with either separator is stored with the system's one, trimmed, and without a
// leading zero added: "-.5" becomes "-,5".
TEST_F(RepriceTableTest, ATypedProposalIsStoredWithTheSystemSeparator) {
  struct Case {
    char separator;
    const char* typed;
    const char* stored;
  } cases[] = {
      {',', "12.5", "12,5"}, {',', " 7.25 ", "7,25"}, {',', "12,5", "12,5"}, {',', "-.5", "-,5"},
      {'.', "12,5", "12.5"}, {'.', "12.5", "12.5"},   {'.', "40", "40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.separator) + " " + c.typed);
    services::SetDecimalSeparator(c.separator);
    // Each case starts from an empty table with a single row.
    price_.EmptyTable();
    Add("100");
    price_.Edit();
    price_.FieldByName("_AmountNew").SetAsString(c.typed);
    price_.Post();
    CopyChosenProposals(price_, {});
    EXPECT_EQ(At(0, "AMOUNT"), c.stored);
    EXPECT_EQ(At(0, "_AmountNew"), c.stored);
    // Pricing reads stored amounts in the system's format only.
    EXPECT_TRUE(ParsePriceAmount(At(0, "AMOUNT"), c.separator).has_value());
  }
}

TEST_F(RepriceTableTest, AMalformedProposalNamesItsRowAndNothingIsCopied) {
  Add("100");
  Add("200");
  // Row 2 gets a malformed proposal and row 1 a valid one; the copy must refuse naming row 2 and
  // leave both stored amounts as they were, so nothing is written before every proposal has been
  // read.
  for (const char* bad : {"12a", "1,2,3", "1e999", "1000000000000000000"}) {
    price_.SetRecNo(2);
    price_.Edit();
    price_.FieldByName("_AmountNew").SetAsString(bad);
    price_.Post();
    price_.First();
    price_.Edit();
    price_.FieldByName("_AmountNew").SetAsString("111");
    price_.Post();
    try {
      CopyChosenProposals(price_, {});
      ADD_FAILURE() << bad << " was copied";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("row 2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(At(0, "AMOUNT"), "100") << bad;
    EXPECT_EQ(At(1, "AMOUNT"), "200") << bad;
  }
}

TEST_F(RepriceTableTest, RoundingStepsOnlyChangeTheirDecimals) {
  db::MemTable rounding{"memKVTRounding"};
  rounding.AddRunTimeField({"Range", db::FieldType::kSmallInt});
  rounding.AddRunTimeField({"Decimals", db::FieldType::kSmallInt});
  rounding.Open();
  for (const auto& [range, decimals] : {std::pair{0, 2}, std::pair{100, 0}}) {
    rounding.Append();
    rounding.FieldByName("Range").SetAsInteger(range);
    rounding.FieldByName("Decimals").SetAsInteger(decimals);
    rounding.Post();
  }
  // Edits may change only the decimals of existing steps: the range 50 is none of them, and the
  // batch is refused as a whole, so the {100, -1} before it does not land either.
  EXPECT_THROW(EditRoundingSteps(rounding, {{100, -1}, {50, 1}}), std::invalid_argument);
  // 38 decimals is out of bounds.
  EXPECT_THROW(EditRoundingSteps(rounding, {{100, 38}}), std::invalid_argument);
  TRoundingList list;
  ASSERT_TRUE(BuildRoundingList(&rounding, &list));
  EXPECT_EQ(list, (TRoundingList{{0, 2}, {100, 0}})) << "a refused edit changes nothing";
  // ParseRoundingEdits reads one "range decimals" pair per line, separated by a blank or a tab,
  // skipping "#" lines and empty lines and accepting CRLF.
  EditRoundingSteps(rounding, ParseRoundingEdits("# steps\n100 -1\r\n\n0\t1\n"));
  // The list is a separate copy and changes only when BuildRoundingList is called again.
  EXPECT_EQ(list, (TRoundingList{{0, 2}, {100, 0}})) << "the list waits for its rebuild";
  ASSERT_TRUE(BuildRoundingList(&rounding, &list));
  EXPECT_EQ(list, (TRoundingList{{0, 1}, {100, -1}}));
  // Edits add no row; the table still has its two steps.
  EXPECT_EQ(rounding.RecordCount(), 2);
  // A line without decimals, or with decimals that are not a number, is refused.
  EXPECT_THROW(ParseRoundingEdits("100"), std::invalid_argument);
  EXPECT_THROW(ParseRoundingEdits("100 x"), std::invalid_argument);
}

}  // namespace
}  // namespace pricing
