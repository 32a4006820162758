#include "pricing/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "../services/services_fixture.h"
#include "services/kvt_error.h"

namespace pricing {

void PrintTo(const TRangeInfo& info, std::ostream* os) {
  *os << "(" << info.Range << ", " << info.Decimals << ")";
}

namespace {

TEST(RoundPriceTest, RoundsByTheStepOfTheRange) {
  const TRoundingList whole = {{0, 0}};
  const TRoundingList brelin = {{0, 2}, {100, 0}, {1000, -1}};
  const TRoundingList hundreds = {{0, -2}};
  const TRoundingList fromTen = {{10, 0}, {100, -1}};
  struct Case {
    const TRoundingList* list;
    double x;
    double expected;
  } cases[] = {
      {&whole, 135.3, 135},     {&whole, 102.5, 102},       {&whole, 103.5, 104},
      {&whole, -2.5, -2},       {&whole, -3.5, -4},         {&whole, 0.4, 0},
      {&brelin, 57.126, 57.13}, {&brelin, 1234.4, 1230},    {&brelin, 100, 100},
      {&brelin, 99.99, 99.99},  {&brelin, 99.9999995, 100}, {&brelin, 1025, 1020},
      {&brelin, 1035, 1040},    {&brelin, 999.996, 1000},   {&hundreds, 150, 200},
      {&hundreds, 250, 200},    {&hundreds, 49, 0},         {&fromTen, 5.55, 6},
      {&fromTen, -3.7, -4},     {&fromTen, 155, 160},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(RoundPrice(*c.list, c.x), c.expected) << c.x << " with " << c.list->size();
}

TEST(RoundPriceTest, DecimalsBeyondTheLimitsAndHugeValuesStaySound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int decimals;
    double x;
    double expected;
  } cases[] = {
      {40, 1.23456, 1.23456},  // clamped to 37: too fine to round, kept
      {20, 1.5, 1.5},          // 1.5e20 hundredths do not fit a 64-bit whole number
      {-40, 1234, 0},          // clamped to -37
      {-37, 5e36, 0},          // 0.5 steps of 10^37: ties to even
      {-37, 1.5e37, 2e37},    {0, 1e300, 1e300}, {0, -inf, -inf}, {7, 0.00000004, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(RoundPrice({{0, c.decimals}}, c.x), c.expected) << c.decimals << " " << c.x;
  EXPECT_TRUE(std::isnan(RoundPrice({{0, 0}}, nan)));
}

TEST(RoundPriceTest, AnEmptyListIsAListIndexError) {
  try {
    RoundPrice({}, 12.5);
    ADD_FAILURE() << "an empty list rounded";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

class BuildRoundingListTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    memory_.AddRunTimeField({"Range", db::FieldType::kSmallInt});
    memory_.AddRunTimeField({"Decimals", db::FieldType::kSmallInt});
    memory_.AddRunTimeField({"_Order", db::FieldType::kInteger});
  }

  void Add(int range, int decimals) {
    memory_.Append();
    memory_.FieldByName("Range").SetAsInteger(range);
    memory_.FieldByName("Decimals").SetAsInteger(decimals);
    memory_.Post();
  }

  db::MemTable memory_{"memKVTRounding"};
  TRoundingList list_ = {{5, 5}};
};

TEST_F(BuildRoundingListTest, MissingOrClosedTableIsAnInitializationError) {
  struct Case {
    const char* what;
    db::MemTable* memory;
    TRoundingList* list;
  } cases[] = {{"closed table", &memory_, &list_},
               {"no table", nullptr, &list_},
               {"no list", &memory_, nullptr}};
  for (const Case& c : cases) {
    if (std::string(c.what) == "no list") memory_.Open();
    try {
      BuildRoundingList(c.memory, c.list);
      ADD_FAILURE() << c.what;
    } catch (const services::KvtError& e) {
      EXPECT_EQ(e.Number(), "2002") << c.what;
    }
    EXPECT_EQ(list_, (TRoundingList{{5, 5}})) << c.what;
  }
}

TEST_F(BuildRoundingListTest, SortsTheTableAndReplacesTheList) {
  memory_.Open();
  Add(1000, -1);
  Add(0, 2);
  Add(100, 0);
  memory_.First();
  memory_.Next();  // the step of range 0 in the order of entry
  ASSERT_TRUE(BuildRoundingList(&memory_, &list_));
  EXPECT_EQ(list_, (TRoundingList{{0, 2}, {100, 0}, {1000, -1}}));
  EXPECT_EQ(memory_.SortedField(), "Range");
  EXPECT_EQ(memory_.FieldByName("Range").AsInteger(), 0) << "the cursor stays on its row";

  memory_.EmptyTable();
  ASSERT_TRUE(BuildRoundingList(&memory_, &list_));
  EXPECT_TRUE(list_.empty());
}

TEST_F(BuildRoundingListTest, PostsAPendingEditFirst) {
  memory_.Open();
  Add(0, 2);
  Add(100, 0);
  memory_.First();
  memory_.Edit();
  memory_.FieldByName("Decimals").SetAsInteger(1);
  ASSERT_TRUE(BuildRoundingList(&memory_, &list_));
  EXPECT_EQ(list_, (TRoundingList{{0, 1}, {100, 0}}));
  EXPECT_FALSE(memory_.IsEditing());

  memory_.Append();
  memory_.FieldByName("Range").SetAsInteger(50);
  memory_.FieldByName("Decimals").SetAsInteger(-1);
  ASSERT_TRUE(BuildRoundingList(&memory_, &list_));
  EXPECT_EQ(list_, (TRoundingList{{0, 1}, {50, -1}, {100, 0}}));

  // A new row that nobody filled in is not made a step of range 0.
  memory_.Append();
  ASSERT_TRUE(BuildRoundingList(&memory_, &list_));
  EXPECT_EQ(list_.size(), 3U);
  EXPECT_EQ(memory_.RecordCount(), 3);
}

}  // namespace
}  // namespace pricing
