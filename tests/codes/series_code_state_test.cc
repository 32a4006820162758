#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/series_code_state.h"
#include "codes_fixture.h"
#include "services/kvt_error.h"

namespace codes::testing {
namespace {

TEST(GroupSummaryTest, StartsWithTheSoleGroupOne) {
  SeriesCodeState state;
  for (int k = 1; k <= 16; ++k) {
    EXPECT_FALSE(state.PosMultiGroup(k)) << k;
    EXPECT_EQ(state.PosSoleGroup(k), 1) << k;
  }
  EXPECT_EQ(state.PosSoleGroup(0), -1);
  EXPECT_EQ(state.PosSoleGroup(17), -1);
  EXPECT_FALSE(state.PosMultiGroup(17));

  const int pageGroups[] = {4, 5};
  state.InitGroupSummary(pageGroups);
  EXPECT_EQ(state.PosSoleGroup(1), 4);
  EXPECT_EQ(state.PosSoleGroup(2), 5);
  EXPECT_EQ(state.PosSoleGroup(3), 1);
}

TEST(GroupSummaryTest, RecomputedFromSelections) {
  SeriesCodeState state;
  const int pageGroups[] = {1, 1, 1, 7, 1, 9};
  state.InitGroupSummary(pageGroups);
  const std::vector<SelectionGroupRow> rows = {
      {3, 2},  {3, 2},            // one group
      {4, 1},  {4, 3},            // several: the sole group stays as it was
      {5, -3},                    // a negative group counts as 1
      {5, 1},                     //
      {0, 4},  {17, 4}, {-2, 4},  // no positions
  };
  state.SetGroupSummaryFromSelections(rows);
  EXPECT_FALSE(state.PosMultiGroup(3));
  EXPECT_EQ(state.PosSoleGroup(3), 2);
  EXPECT_TRUE(state.PosMultiGroup(4));
  EXPECT_EQ(state.PosSoleGroup(4), 7);
  EXPECT_FALSE(state.PosMultiGroup(5));
  EXPECT_EQ(state.PosSoleGroup(5), 1);
  // A position without selections keeps its entries.
  EXPECT_EQ(state.PosSoleGroup(6), 9);

  const std::vector<SelectionGroupRow> later = {{4, 5}, {4, 5}};
  state.SetGroupSummaryFromSelections(later);
  EXPECT_FALSE(state.PosMultiGroup(4));
  EXPECT_EQ(state.PosSoleGroup(4), 5);
  EXPECT_EQ(state.PosSoleGroup(3), 2);
}

class PositionKindTest : public CodesTest {
 protected:
  void SetUp() override {
    CodesTest::SetUp();
    headers_.rows = {{1, 1, "Z"}, {3, 0, "S"},  {4, 0, "M"}, {4, 1, "S"},
                     {5, 0, ""},  {6, 0, "SS"}, {7, 0, "x"}, {8, 0, "m"}};
    state_.SetHeaderSource(&headers_);
  }

  HeaderRows headers_;
};

TEST_F(PositionKindTest, ReadFromTheHeaderRows) {
  struct Case {
    int k;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {1, "Z"}, {3, "S"}, {4, "M"}, {5, "S"},  // no kind in the header
      {6, "S"},                                // not one character
      {8, "M"}, {9, "S"},                      // no header row
      {0, ""},  {17, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(state_.GetPositionKind(c.k), c.kind) << c.k;
  try {
    state_.GetPositionKind(7);
    ADD_FAILURE() << "kind x accepted";
  } catch (const services::KvtError& e) {
    EXPECT_EQ(e.Number(), "2002");
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(PositionKindTest, CurrentGroupAndEditedRecord) {
  headers_.currentGroup = 1;
  EXPECT_EQ(state_.GetPositionKind(4), "S");
  headers_.currentGroup = 100;  // no group set
  state_.ClearPositionKindCache();
  EXPECT_EQ(state_.GetPositionKind(4), "M");

  // While the header table is being edited its record decides, and the cache keeps the answer.
  headers_.edited = HeaderRow{4, 0, "z"};
  EXPECT_EQ(state_.SetPositionKind(4), "Z");
  headers_.edited.reset();
  EXPECT_EQ(state_.GetPositionKind(4), "Z");
}

TEST_F(PositionKindTest, SetExplicitly) {
  EXPECT_EQ(state_.SetPositionKind(3, "M"), "M");
  EXPECT_EQ(state_.GetPositionKind(3), "M");
  EXPECT_EQ(state_.SetPositionKind(3, "SZ"), "S");
  for (const auto& [k, kind] :
       std::vector<std::pair<int, std::string>>{{3, "Q"}, {0, "S"}, {17, "S"}})
    EXPECT_THROW(state_.SetPositionKind(k, kind), services::KvtError) << k << kind;
  // A new source starts a new cache.
  HeaderRows other;
  other.rows = {{3, 0, "Z"}};
  state_.SetHeaderSource(&other);
  EXPECT_EQ(state_.GetPositionKind(3), "Z");
  state_.SetHeaderSource(nullptr);
  EXPECT_EQ(state_.GetPositionKind(3), "S");
}

TEST_F(PositionKindTest, EachOpenSeriesHasItsOwnKinds) {
  SeriesCodeState second;
  HeaderRows secondHeaders;
  secondHeaders.rows = {{4, 0, "S"}};
  second.SetHeaderSource(&secondHeaders);
  EXPECT_EQ(state_.GetPositionKind(4), "M");
  EXPECT_EQ(second.GetPositionKind(4), "S");
  second.SetPositionKind(3, "Z");
  EXPECT_EQ(state_.GetPositionKind(3), "S");
}

TEST_F(PositionKindTest, PageKindsFromTheFirstRowOfEachPosition) {
  state_.SetPosKindsFromHeaders(headers_.rows);
  const char expected[] = {'Z', '\0', 'S', 'M', '\0', 'S', 'X', 'M', '\0'};
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(state_.PosKind(k), expected[k - 1]) << k;
  EXPECT_TRUE(state_.IsMultiplePos(8));
  EXPECT_EQ(state_.PosKind(0), '\0');
  EXPECT_EQ(state_.HeaderKindText(4), "M");
  EXPECT_EQ(state_.HeaderKindText(2), std::nullopt);
}

}  // namespace
}  // namespace codes::testing
