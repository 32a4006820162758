// Product generation on a series whose parts, item numbers and selections the test writes itself,
// so that every expected product can be written down.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "series_fixture.h"

namespace datamodule::test {
namespace {

using ::testing::HasSubstr;

// The 33 signs a selection can offer: the alphabet without "X", which means "none".
const std::string kSigns = "0123456789ABCDEFGHJKLMNPQRSTUVWYZ";

// One row of the part table: item goes to PARTTYPE, codes to CODES and cls to CLASS. The default
// class "A" lets the class-set check in the first test admit or drop a part.
struct Part {
  int item;
  std::string codes;
  std::string description;
  std::string cls = "A";
};

// A CODES text restricting positions 3 and 4.
std::string Codes34(const std::string& pos3, const std::string& pos4) {
  // The text has semicolon-separated fields with the first two left empty. For example,
  // Codes34("21", "A") gives ";;0:21;0:A", which offers signs 2 and 1 at position 3 and A at
  // position 4.
  return ";;0:" + pos3 + ";0:" + pos4;
}

class GenProductsTest : public SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    // Picks the first generated series that is not an accessory and has at least four positions.
    // The ASSERTs in SetUp stop the test when no such series exists or it fails to open.
    const sampledb::Summary summary = Generate("gen");
    const sampledb::SeriesInfo* chosen = nullptr;
    for (const sampledb::SeriesInfo& s : summary.series)
      if (!s.accessory && s.Positions() >= 4) {
        chosen = &s;
        break;
      }
    ASSERT_NE(chosen, nullptr);
    series_ = chosen->series;
    ASSERT_TRUE(Open(Dir("gen"), chosen->centre, series_));
    // Drains the reports left by opening, so a later TakeReports().empty() only covers product
    // generation.
    TakeReports();
    // Only positions 1..4 offer codes; the later ones add nothing to a product.
    Data().Selection().CodePositions = 4;
  }

  model::EditModel& M() { return Data().Model; }

  // Replaces the rows of a memory table; its edit-time and load-time events stay out of it.
  void Refill(db::MemTable& table, const std::vector<FieldValues>& rows) {
    // Event handlers and BeforePost are switched off before any Append, so the rows land exactly
    // as written. Filtering is switched off as well, so the emptied table is refilled in full.
    M().MemCommonEventsDisable(table);
    table.BeforePost = nullptr;
    table.SetFiltered(false);
    table.EmptyTable();
    for (const FieldValues& row : rows) {
      table.Append();
      // Each row is a list of field-name and value pairs, set by name on the appended record.
      for (const auto& [field, value] : row) table.FieldByName(field).SetValue(value);
      table.Post();
    }
  }

  // Item 1 required with positions 3 and 4 dependent; item 2 not required; the given parts;
  // selections offering kSigns at positions 3 and 4 (with "X"), named at position 3.
  void Build(const std::vector<Part>& parts, const std::string& required2 = "N") {
    // Items 1 and 3 are required and item 2 follows required2, so a test can change which items
    // count as required.
    Refill(M().memKVTProdInfo,
           {{{"PNO", 1}, {"CATEGORY", 1}, {"REQUIRED", "Y"}, {"DepPoses", 12}},
            {{"PNO", 2}, {"CATEGORY", 1}, {"REQUIRED", required2}, {"DepPoses", 12}},
            {{"PNO", 3}, {"CATEGORY", 2}, {"REQUIRED", "Y"}, {"DepPoses", 12}}});
    std::vector<FieldValues> partRows;
    for (const Part& p : parts)
      partRows.push_back({{"PARTTYPE", p.item},
                          {"CODES", p.codes},
                          {"DESCRIPTION", p.description},
                          {"CLASS", p.cls},
                          {"_X900", false}});
    Refill(M().memKVTPart, partRows);
    // Positions 1 and 2 each offer one sign, the series' first and second character. Every product
    // code therefore starts with series_, as in series_ + "1A".
    std::vector<FieldValues> selections = {
        {{"PUMPSERIE", series_}, {"CODEPOS", 1}, {"CODE", series_.substr(0, 1)}},
        {{"PUMPSERIE", series_}, {"CODEPOS", 2}, {"CODE", series_.substr(1, 1)}}};
    // Positions 3 and 4 offer all 33 signs plus "X", each named "name " followed by the sign. With
    // PUMPNAMEPOS 3, the code series_ + "1A" gets the name "name 1".
    for (int k = 3; k <= 4; ++k)
      for (char c : kSigns + "X")
        selections.push_back({{"PUMPSERIE", series_},
                              {"CODEPOS", k},
                              {"CODE", std::string(1, c)},
                              {"_SELTEXT_UK", std::string("name ") + c}});
    Refill(M().memKVTSelection, selections);
    M().memKVTMain.Edit();
    M().memKVTMain.FieldByName("PUMPNAMEPOS").SetValue(3);
    M().memKVTMain.Post();
    // Clears the code tree so no nodes from an earlier Build or test narrow the positions.
    Data().Trees.treeMakePriceDataCodes.Clear();
  }

  // Reads one field as text from every product row, in record order, so whole columns can be
  // compared at once.
  std::vector<std::string> Column(const std::string& field) {
    std::vector<std::string> out;
    db::MemTable& p = M().memKVTProducts;
    for (int row = 0; row < p.RecordCount(); ++row) out.push_back(MemText(p, row, field));
    return out;
  }

  // Parts whose counts add up to total: windows of 10 x 10 signs, then one part of 1 x rest.
  std::vector<Part> PartsFor(int total) {
    // Worked case for total 5001: the loop makes 50 window parts for n = 0..49, with a = n % 24
    // and b = n / 24, so b reaches 2. Then rest 1 adds Codes34("Z", "0"). Keeping a at 23 or below
    // keeps kSigns.substr(a, 10) at a full ten signs, since 23 + 10 = 33.
    std::vector<Part> parts;
    int n = 0;
    for (; total >= 100; total -= 100, ++n) {
      const int a = n % 24;
      const int b = n / 24;
      parts.push_back({1, Codes34(kSigns.substr(a, 10), kSigns.substr(b, 10)), "w"});
    }
    if (total > 0) parts.push_back({1, Codes34("Z", kSigns.substr(0, total)), "r"});
    return parts;
  }

  // Name of the chosen series. Build takes the codes for positions 1 and 2 from its first two
  // characters.
  std::string series_;
};

TEST_F(GenProductsTest, ProductsOfHandWrittenPartsWithNamesAndDuplicatesOnce) {
  // Three parts share the CODES text ";;0:21;0:A", yet codes 1A and 2A appear once each, described
  // by the first part, "first". The item 2 part adds nothing of its own. The part "3"/"BX" gives
  // only 3B, and the part with an empty position 4 gives no product.
  Build({{1, Codes34("21", "A"), "first"},
         {2, Codes34("21", "A"), "same text under item 2"},
         {1, Codes34("21", "A"), "same text again"},
         {1, Codes34("3", "BX"), "second", "B"},
         {1, Codes34("4", ""), "nothing at position 4"}});
  ASSERT_TRUE(Data().LoadMemMakePriceProducts("Loading: %s"));
  EXPECT_TRUE(TakeReports().empty());
  const std::string s = series_;
  EXPECT_EQ(Column("Code"), (std::vector<std::string>{s + "1A", s + "2A", s + "3B"}));
  EXPECT_EQ(Column("Name"), (std::vector<std::string>{"name 1", "name 2", "name 3"}));
  EXPECT_EQ(Column("Description"), (std::vector<std::string>{"first", "first", "second"}));
  EXPECT_EQ(Column("Series"), (std::vector<std::string>(3, s)));
  db::MemTable& p = M().memKVTProducts;
  for (int row = 0; row < p.RecordCount(); ++row) {
    EXPECT_TRUE(p.ValueAt(row, p.FieldByName("_Valid")).AsBoolean());
    EXPECT_TRUE(p.ValueAt(row, p.FieldByName("_Selected")).AsBoolean());
  }
  EXPECT_FALSE(host_.priceVisible);
  EXPECT_FALSE(host_.progressVisible);

  // The class set admits only parts of its classes.
  M().MakePriceClassSet = "B";
  // Only the "second" part has class "B", so a rerun with that class set leaves the single code
  // 3B.
  ASSERT_TRUE(Data().LoadMemMakePriceProducts("Loading: %s"));
  EXPECT_EQ(Column("Code"), (std::vector<std::string>{s + "3B"}));
}

TEST_F(GenProductsTest, CheckedCodeNodesOfTheTreeNarrowThePositions) {
  // The one part offers 3 x 2 = 6 codes. After only sign 2 and sign B are checked, one code
  // remains.
  Build({{1, Codes34("123", "AB"), "p"}});
  codes::SelTree& tree = Data().Trees.treeMakePriceDataCodes;
  ASSERT_TRUE(Data().Trees.BuildTree(tree));
  ASSERT_FALSE(tree.Empty());
  // Check only sign 2 at position 3 and B at position 4.
  for (const auto& root : tree.Roots())
    for (const auto& position : root->children)
      for (const auto& node : position->children) {
        const std::string signs = node->data.signs.ToText();
        const bool wanted = (node->data.position == 3 && signs == "2") ||
                            (node->data.position == 4 && signs == "B");
        // Every sign node under each position gets an image, and only the checked ones take part
        // in the rerun.
        node->data.image = wanted ? codes::kImgChecked : codes::kImgUnchecked;
      }
  ASSERT_TRUE(Data().LoadMemMakePriceProducts("Loading: %s"));
  EXPECT_EQ(Column("Code"), (std::vector<std::string>{series_ + "2B"}));
}

TEST_F(GenProductsTest, CountLimitsAskAndRefuseBeforeAnythingIsBuilt) {
  struct Case {
    int total;
    std::optional<int> answer;  // the question's answer; none: no question expected
    bool ok;
    int rows;
    const char* message;
  };
  // The table traces the limits. 5000 passes without a question. 5001 and 10000 ask a
  // confirmation, and "No" still returns true but leaves 0 rows. 10001 is refused with an error
  // and returns false. A rows value of -1 means the table is not inspected.
  const std::vector<Case> cases = {
      {5000, std::nullopt, true, 5000, nullptr}, {5001, services::kBtnYes, true, 5001, "5001"},
      {5001, services::kBtnNo, true, 0, "5001"}, {10000, services::kBtnYes, true, 10000, "10000"},
      {10001, std::nullopt, false, -1, "10001"},
  };
  for (const Case& c : cases) {
    Build(PartsFor(c.total));
    // The products table is opened before each case, so the cases with rows of 0 or more can
    // require it to be active afterwards.
    M().memKVTProducts.Open();
    // An answer is queued only where a question is expected. Each shown message must contain the
    // total.
    if (c.answer) dialogs_.QueueAnswer(*c.answer);
    EXPECT_EQ(Data().LoadMemMakePriceProducts("Loading: %s"), c.ok) << c.total;
    const auto& shown = dialogs_.Messages();
    if (c.message == nullptr) {
      EXPECT_TRUE(shown.empty()) << c.total;
    } else {
      ASSERT_EQ(shown.size(), 1U) << c.total;
      // A refusal is expected as an error message, and a question as a confirmation.
      EXPECT_THAT(shown[0].text, HasSubstr(c.message));
      EXPECT_EQ(shown[0].kind, c.ok ? services::kMsgConfirmation : services::kMsgError);
    }
    dialogs_.Clear();
    if (c.rows >= 0) {
      ASSERT_TRUE(M().memKVTProducts.Active()) << c.total;
      EXPECT_EQ(M().memKVTProducts.RecordCount(), c.rows) << c.total;
    }
  }
}

TEST_F(GenProductsTest, CancellingAtTheKthProductClosesTheProducts) {
  // The part offers 3 x 3 = 9 products, and cancelAfter 4 stops the run before all of them are
  // built.
  Build({{1, Codes34("123", "ABC"), "p"}});
  host_.cancelAfter = 4;
  EXPECT_FALSE(Data().LoadMemMakePriceProducts("Loading: %s"));
  const std::vector<Report> reports = TakeReports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_THAT(reports[0].text, HasSubstr("aborted"));
  EXPECT_EQ(reports[0].operation, "LoadMemMakePriceProducts");
  EXPECT_FALSE(M().memKVTProducts.Active());
  EXPECT_FALSE(host_.priceVisible);
  // The part table got its filter and events back untouched.
  EXPECT_EQ(M().memKVTPart.RecordCount(), 1);
}

TEST_F(GenProductsTest, NoRequiredItemAndAnEmptyPartTable) {
  Build({{1, Codes34("1", "A"), "p"}});
  // Item 1 alone, marked "n", leaves the run with no valid required item, so it fails with one
  // report.
  Refill(M().memKVTProdInfo, {{{"PNO", 1}, {"CATEGORY", 1}, {"REQUIRED", "n"}, {"DepPoses", 12}}});
  EXPECT_FALSE(Data().LoadMemMakePriceProducts("Loading: %s"));
  const std::vector<Report> reports = TakeReports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_THAT(reports[0].text, HasSubstr("no valid required items"));

  // Without parts nothing changes, and that is no failure.
  Build({{1, Codes34("1", "A"), "p"}});
  ASSERT_TRUE(Data().LoadMemMakePriceProducts("Loading: %s"));
  ASSERT_EQ(M().memKVTProducts.RecordCount(), 1);
  Refill(M().memKVTPart, {});
  EXPECT_TRUE(Data().LoadMemMakePriceProducts("Loading: %s"));
  EXPECT_EQ(M().memKVTProducts.RecordCount(), 1);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(GenProductsTest, ABadNamePositionIsReportedNotGuessed) {
  Build({{1, Codes34("1", "A"), "p"}});
  M().memKVTMain.Edit();
  // 9 lies past the four code positions set in SetUp. The run must fail with one report and leave
  // the products closed.
  M().memKVTMain.FieldByName("PUMPNAMEPOS").SetValue(9);
  M().memKVTMain.Post();
  EXPECT_FALSE(Data().LoadMemMakePriceProducts("Loading: %s"));
  EXPECT_EQ(TakeReports().size(), 1U);
  EXPECT_FALSE(M().memKVTProducts.Active());
}

}  // namespace
}  // namespace datamodule::test

namespace datamodule::test {
namespace {

class GenPriceableSampleTest : public SeriesTest {};

// The generator's priceable series build products without a narrowed tree; on purpose the second
// series refuses and the fourth asks.
TEST_F(GenPriceableSampleTest, PumpSeriesGenerateWithinTheLimitsButTheTwoExceptions) {
  // Generates a sample with priceable series and no narrowed code tree.
  sampledb::Options options;
  options.priceable = true;
  const sampledb::Summary summary = Generate("priceable", options);
  // At least four series are needed, because indexes 1 and 3 carry their own expectations.
  ASSERT_GE(summary.series.size(), 4U);
  for (std::size_t index = 0; index < summary.series.size(); ++index) {
    const sampledb::SeriesInfo& s = summary.series[index];
    // A fresh TfrmData for each series keeps tables and tree state from carrying over between
    // series.
    data_ = std::make_unique<TfrmData>();
    ASSERT_TRUE(Open(Dir("priceable"), s.centre, s.series)) << s.series;
    // Every confirmation is answered Yes, so a series between 5001 and 10000 products still
    // builds.
    dialogs_.SetDefaultAnswer(services::kBtnYes);
    const bool ok = Data().LoadMemMakePriceProducts("Loading: %s");
    // A closed products table counts as zero rows.
    const int rows =
        Data().Model.memKVTProducts.Active() ? Data().Model.memKVTProducts.RecordCount() : 0;
    const bool asked = !dialogs_.Messages().empty() &&
                       dialogs_.Messages().front().kind == services::kMsgConfirmation;
    // Index 1 must fail. Index 3 must ask and then build 5001 to 10000 rows. Every other series
    // must build rows without a question.
    if (index == 1) {
      EXPECT_FALSE(ok) << s.series;
    } else if (index == 3) {
      EXPECT_TRUE(ok && asked && rows > 5000 && rows <= 10000) << s.series << ": " << rows;
    } else {
      EXPECT_TRUE(ok && !asked && rows > 0) << s.series << ": " << rows;
    }
    dialogs_.Clear();
    // The series is closed before the next one is opened into the new data object.
    CloseSeries();
  }
}

}  // namespace
}  // namespace datamodule::test
