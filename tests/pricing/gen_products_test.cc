/*
 * Tests product-code generation: narrowing one part's sign sets to its dependent positions and a
 * user's choice, combining the part lists of several item numbers, turning parts into one sign
 * string per position with a product count, and expanding such a record into product codes. The
 * helpers Sets, Text and Mask let cases name positions from 1 while SignSets and the masks index
 * from 0.
 */
#include "pricing/gen_products.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pricing {
namespace {

using codes::SignSet;

// Position k lands in slot k - 1; positions not named keep their default, which the tests read
// back as an empty set.
SignSets Sets(std::initializer_list<std::pair<int, const char*>> fields) {
  SignSets sets{};
  for (const auto& [k, signs] : fields)
    sets[static_cast<std::size_t>(k - 1)] = SignSet::FromText(signs);
  return sets;
}

std::string Text(const SignSets& sets, int k) {
  return sets[static_cast<std::size_t>(k - 1)].ToText();
}

// Each position k sets bit k - 1, so Mask({3, 4}) is 4 | 8 = 12.
constexpr std::int32_t Mask(std::initializer_list<int> positions) {
  std::int32_t mask = 0;
  for (int k : positions) mask |= std::int32_t{1} << (k - 1);
  return mask;
}

// RestrictPartCodes clears every position outside the mask, intersects a dependent position with
// the choice where the choice there is not empty, and returns false once a dependent position ends
// up empty; "123" against "23X" keeps "23".
TEST(GenProducts, RestrictPartCodesKeepsOnlyDependentPositionsNarrowedToTheChoice) {
  struct Case {
    const char* name;
    SignSets part;
    std::int32_t mask;
    SignSets chosen;
    bool kept;
    std::vector<std::pair<int, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"non-dependent positions are emptied",
       Sets({{3, "12"}, {4, "AB"}}),
       Mask({3}),
       {},
       true,
       {{3, "12"}, {4, ""}}},
      {"chosen signs narrow", Sets({{3, "123"}}), Mask({3}), Sets({{3, "23X"}}), true, {{3, "23"}}},
      {"empty choice leaves the part alone",
       Sets({{3, "123"}}),
       Mask({3}),
       Sets({{4, "A"}}),
       true,
       {{3, "123"}}},
      {"nothing left at a dependent position drops it",
       Sets({{3, "12"}, {4, "A"}}),
       Mask({3, 4}),
       Sets({{4, "B"}}),
       false,
       {}},
      {"an empty field at a dependent position drops it",
       Sets({{3, "12"}}),
       Mask({3, 4}),
       {},
       false,
       {}},
      {"a negative mask has no dependent position", Sets({{3, "12"}}), -1, {}, true, {{3, ""}}},
  };
  for (const Case& c : cases) {
    // RestrictPartCodes works in place, so each case narrows its own copy.
    SignSets sets = c.part;
    EXPECT_EQ(RestrictPartCodes(sets, c.mask, c.chosen), c.kept) << c.name;
    for (const auto& [k, text] : c.expected) EXPECT_EQ(Text(sets, k), text) << c.name << " " << k;
  }
}

TEST(GenProducts, CombineKeepsEntriesWithACompatiblePartOfEveryRequiredItem) {
  TKVTAllItemCodes all;
  all[0] = {{Sets({{3, "A"}, {4, "12"}}), "x1"},
            {Sets({{3, "B"}, {4, "3"}}), "x2"},
            {Sets({{3, "C"}, {4, "1"}}), "x3"}};
  all[1] = {{Sets({{4, "1"}, {5, "7"}}), "y1"}, {Sets({{4, "2"}, {5, "8"}}), "y2"}};
  std::array<std::int32_t, kItemNumbers> masks{};
  // -1 marks an item number with no dependent position, as in the last restriction case.
  masks.fill(-1);
  masks[0] = Mask({3, 4});
  masks[1] = Mask({4, 5});

  // Item numbers are given from 1; the parts of the first required item form the base that the
  // later ones must match.
  const std::vector<TKVTCodes> out = CombineItemNumbers(all, masks, {1, 2});
  // x2 shares no sign with any part of item 2 at position 4 and goes; position 4 belongs to item
  // 1, so item 2 narrows it; position 5 had no owner, so item 2 adds to it.
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out[0].description, "x1");
  EXPECT_EQ(Text(out[0].sets, 3), "A");
  EXPECT_EQ(Text(out[0].sets, 4), "1");
  EXPECT_EQ(Text(out[0].sets, 5), "7");
  EXPECT_EQ(out[1].description, "x3");
  EXPECT_EQ(Text(out[1].sets, 4), "1");
  EXPECT_EQ(Text(out[1].sets, 5), "7");

  // A single required item number gives its own list back.
  EXPECT_EQ(CombineItemNumbers(all, masks, {1}).size(), 3U);
  // With no required item number there is nothing to combine.
  EXPECT_TRUE(CombineItemNumbers(all, masks, {}).empty());
}

// Each part becomes one string per position holding its own signs sorted; where the part has none,
// the choice supplies them. CountProducts multiplies the lengths of the non-empty strings: 1 * 1 *
// 2 * 2 = 4.
TEST(GenProducts, SignStringsFallBackOnTheChoiceAndTheCountSaturates) {
  const std::vector<TKVTStrings> records = BuildSignStrings(
      {{Sets({{3, "21"}}), "d"}}, Sets({{1, "A"}, {2, "B"}, {3, "9"}, {4, "XY*"}}));
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].strings[0], "A");
  EXPECT_EQ(records[0].strings[2], "12");  // own signs, in alphabet order
  EXPECT_EQ(records[0].strings[3], "XY");  // "*" is no sign of a product
  EXPECT_EQ(records[0].strings[4], "");
  EXPECT_EQ(CountProducts(records), 4);

  TKVTStrings huge;
  for (std::string& s : huge.strings) s = std::string(codes::kSignAlphabet);
  // Two records full at every position far exceed int64, and the count stops at its maximum
  // instead of wrapping.
  EXPECT_EQ(CountProducts({huge, huge}), std::numeric_limits<std::int64_t>::max());
  // No record means no product.
  EXPECT_EQ(CountProducts({}), 0);
}

// The series fills the first positions, each further non-empty position adds one sign, and an
// earlier position varies fastest; the empty position 4 adds nothing, so codes are four characters
// long.
TEST(GenProducts, ExpansionAppendsTheFurtherSignsAtTheEndOfTheList) {
  TKVTStrings record;
  record.description = "d";
  record.strings[2] = "12";
  record.strings[4] = "XY";
  record.strings[5] = "Z";  // beyond the series' positions
  std::vector<TKVTCode> out;
  ExpandProductCodes(record, "AB", 5, out);
  std::vector<std::string> codesOut;
  for (const TKVTCode& c : out) {
    codesOut.push_back(c.code);
    EXPECT_EQ(c.description, "d");
  }
  EXPECT_EQ(codesOut, (std::vector<std::string>{"AB1X", "AB2X", "AB1Y", "AB2Y"}));

  // Two positions: the series alone.
  out.clear();
  // With only two positions no string is read and the series is the single code.
  ExpandProductCodes(record, "AB", 2, out);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].code, "AB");
}

}  // namespace
}  // namespace pricing
