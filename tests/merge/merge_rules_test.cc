// The rules of a merge that need no database: which text rows travel, which series are stale,
// how the import order is renumbered and in which order the shared tables are merged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/merge.h"

namespace {

TEST(KeyWordPasses, FollowsTheCentreAndTheDestinationSeries) {
  struct Case {
    const char* keyWord;
    const char* centre;
    const char* destinationSeries;
    bool passes;
  };
  const Case cases[] = {
      {"HXBQZ0001", "HXA", "QY;QZ", false},  // another listed centre
      {"HXAQZ0001", "HXA", "QY;QZ", true},   // the merged centre, a series the destination had
      {"HXAQZ0001", "HXA", "QY", false},     // a series the destination did not have
      {"hxaqz0001", "HXA", "QZ", true},      // letter case aside
      {"ZZZQZ0001", "HXA", "", true},        // a centre outside the list always travels
      {"HXAQZ001", "HXA", "", true},         // not an item key word
      {"CF0101", "HXA", "", true},          {"HXAQZ00012", "HXA", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge::KeyWordPasses(c.keyWord, c.centre, c.destinationSeries), c.passes)
        << c.keyWord << " " << c.centre << " " << c.destinationSeries;
  }
}

TEST(StaleSeries, AreTheDestinationsSeriesTheSourceLacks) {
  EXPECT_EQ(merge::StaleSeries({"QZ", "qy", "QX"}, {"qz", "QW"}),
            (std::vector<std::string>{"QX", "QY"}));
  EXPECT_EQ(merge::SeriesText({"qz", "QY"}), "QY;QZ");
  EXPECT_EQ(merge::MainFilter("HXA", ""), "(PROCENTR='HXA')");
  EXPECT_EQ(merge::LanguageFilter("H'A", "QZ"), "(ProdCentr='H''A') AND (ProdSerie='QZ')");
}

TEST(RenumberImportOrders, NumbersTheSourceAfterTheDestination) {
  using Rows = std::vector<merge::ImportRow>;
  using Numbers = std::vector<std::int64_t>;
  struct Case {
    const char* name;
    Rows destination;
    Rows source;
    Numbers destinationAfter;
    Numbers sourceAfter;
  };
  const Case cases[] = {
      {"three destination rows keep their numbers",
       {{false, 10001}, {false, 10002}, {false, 10003}},
       {{false, 10001}, {true, 10002}},
       {10001, 10002, 10003},
       {10004, 20005}},
      {"a number held by a later row is passed over, and that row moves on",
       {{false, 10005}, {false, 10001}, {false, std::nullopt}},
       {{false, std::nullopt}},
       {10002, 10003, 10004},
       {10005}},
      {"a source number the destination holds is skipped",
       {{true, 20002}},
       {{false, 10001}, {true, 20009}},
       {20001},
       {10002, 20003}},
  };
  for (const Case& c : cases) {
    const merge::Renumbering numbers = merge::RenumberImportOrders(c.destination, c.source);
    EXPECT_EQ(numbers.destination, c.destinationAfter) << c.name;
    EXPECT_EQ(numbers.source, c.sourceAfter) << c.name;
  }
}

TEST(RenumberImportOrders, GivesUpBeyondAThousandRows) {
  std::vector<merge::ImportRow> destination(1000);
  try {
    merge::RenumberImportOrders(destination, {merge::ImportRow{}});
    FAIL() << "the 1001st row got a number";
  } catch (const merge::RenumberOverflow& overflow) {
    EXPECT_TRUE(overflow.source);
  }
}

TEST(SharedSteps, RunInTheOrderOfTheCatalogueLast) {
  const auto& steps = merge::SharedSteps();
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].number, int(i) + 1);
  EXPECT_STREQ(steps[0].table, "KVTHeader");
  EXPECT_STREQ(steps[24].table, "KVTMain");
  EXPECT_STREQ(steps[25].table, "LangKVTMain");
  // Only the series tables of the catalogue, headers and product information lose stale series.
  std::vector<std::string> stale;
  for (const auto& step : steps) {
    if (step.staleField != nullptr) stale.push_back(step.table);
  }
  EXPECT_EQ(stale, (std::vector<std::string>{"KVTHeader", "KVTProdInfo", "LangKVTHeader",
                                             "LangKVTProdInfo", "KVTMain", "LangKVTMain"}));
}

}  // namespace
