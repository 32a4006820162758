#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codes/product_code.h"
#include "codes_fixture.h"
#include "platform/text/strings.h"

namespace codes::testing {
namespace {

// Combo boxes of the product selection page, as far as the code translations read them.
class FakeEditors : public ProductCodeEditors {
 public:
  std::set<int> unavailable;
  std::vector<char> chosen = std::vector<char>(17, '\0');

  bool ShownEntryUnavailable(int k) const override { return unavailable.count(k) > 0; }
  char ChosenSelectionSign(int k) const override { return chosen[static_cast<std::size_t>(k)]; }
};

// Positions 1 and 2 "Z", 3..6 "S", 7 "M", 8 "S", 9 "M", 10..16 unused.
class ProductCodeTest : public CodesTest {
 protected:
  void SetUp() override {
    CodesTest::SetUp();
    const char* kinds[] = {"Z", "Z", "S", "S", "S", "S", "M", "S", "m"};
    for (int k = 1; k <= 9; ++k) state_.SetPosKind(k, kinds[k - 1]);
  }

  Report KvtReport(const std::string& text, const char* operation) {
    return {text, "KVT", operation};
  }

  FakeEditors editors_;
};

TEST_F(ProductCodeTest, CleanProductSerieStr) {
  struct Case {
    std::string input;
    std::string expected;
    std::string reported;  // empty: nothing reported
  };
  const std::string exactly2 = "String for productseries must contain exactly 2 characters!";
  const std::vector<Case> cases = {
      {" ab ", "AB", ""},
      {"a1", "A1", ""},
      {"", "", ""},
      {"   ", "", ""},
      {"A", "", exactly2},
      {"A ", "", exactly2},
      {"ABC", "", exactly2},
      // The offending character is not named.
      {"A-", "", "?: Unknown type!"},
      {"I1", "", "?: Unknown type!"},
      {"\xC3\xA9", "", exactly2},  // one character, two bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanProductSerieStr(c.input), c.expected) << c.input;
    std::vector<Report> expected;
    if (!c.reported.empty()) expected.push_back(KvtReport(c.reported, "CleanProductSerieStr"));
    EXPECT_EQ(TakeReports(), expected) << c.input;
  }
}

// Limits and positions count characters: a letter outside ASCII is one character, not the two
// or three bytes of its UTF-8 form.
TEST_F(ProductCodeTest, LengthsCountCharactersNotBytes) {
  struct Case {
    const char* what;
    std::string (*operation)(std::string_view);
    std::string input;
    std::string expected;
    std::string reported;  // empty: nothing reported
  };
  const std::string exactly2 = "String for productseries must contain exactly 2 characters!";
  const std::string unknown = "?: Unknown type!";
  const std::vector<Case> cases = {
      {"two characters, three bytes", CleanProductSerieStr, "A\xC3\xA4", "", unknown},
      {"two characters, four bytes", CleanProductSerieStr, "\xC3\xA4\xC3\xB6", "", unknown},
      {"two characters, euro sign", CleanProductSerieStr,
       " \xE2\x82\xAC"
       "1 ",
       "", unknown},
      {"one character, two bytes", CleanProductSerieStr, "\xC3\xA4", "", exactly2},
      {"three characters, four bytes", CleanProductSerieStr, "AB\xC3\xA4", "", exactly2},
      {"series of a code: one character", FirstSeriesOfCode, " \xC3\xA4", "", exactly2},
      {"series of a code: two characters", FirstSeriesOfCode, "\xC3\xA4 b12", "", unknown},
      {"series of a code: ASCII after it", FirstSeriesOfCode, "A \xC3\xA4Z", "", unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.operation(c.input), c.expected);
    std::vector<Report> expected;
    if (!c.reported.empty()) expected.push_back(KvtReport(c.reported, "CleanProductSerieStr"));
    EXPECT_EQ(TakeReports(), expected);
  }
}

TEST_F(ProductCodeTest, CleanProductCodeStr) {
  struct Case {
    std::string input;
    std::string expected;
    std::vector<std::string> illegal;  // characters reported, in order
  };
  const std::vector<Case> cases = {
      {"ab-12.3", "AB123?0?0???????", {}},
      {"", "", {}},
      {"  ", "", {}},
      {"QZ#1", "QZ?1??0?0???????", {}},
      {"QZ????1", "QZ????1?0???????", {}},
      {"QZ12345??", "QZ12345?0???????", {}},
      {"QZ123456789ABCDEFGH", "QZ123456789ABCDE", {}},
      {"---", "??????0?0???????", {}},
      {"QZI1", "QZ?1??0?0???????", {"I"}},
      {"QZ%1o", "QZ?1??0?0???????", {"%", "O"}},
      {"QZ\xC3\xA9"
       "1",
       "QZ?1??0?0???????",
       {"\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanProductCodeStr(state_, c.input), c.expected) << c.input;
    std::vector<Report> expected;
    const std::string upper = text::UpperCase(text::Trim(c.input));
    for (const std::string& ch : c.illegal)
      expected.push_back(
          KvtReport("Found illegal codesign (" + ch + ") in code: \"" + upper + "\"!",
                    "CleanProductCodeStr"));
    EXPECT_EQ(TakeReports(), expected) << c.input;
  }
}

TEST_F(ProductCodeTest, TransProdCodeToEdit) {
  struct Case {
    std::set<int> unavailable;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "QZ12", "QZ12??0?0???????"},
      {{}, "qz.1-2 3", "QZ123?0?0???????"},
      {{3}, "QZ12", "QZ#2??0?0???????"},
      {{7}, "QZ12345", "QZ12345?0???????"},  // multiple positions show their sign
      {{}, "QZ#", "QZ#???0?0???????"},
      {{}, "", ""},
      {{}, "QZ123456A", "QZ123456A???????"},
      {{}, "QZ123456AB", ""},  // a sign at an unused position
      {{}, "??12", ""},        // no series
  };
  for (const Case& c : cases) {
    editors_.unavailable = c.unavailable;
    EXPECT_EQ(TransProdCodeToEdit(state_, editors_, c.input), c.expected) << c.input;
    EXPECT_TRUE(TakeReports().empty()) << c.input;
  }
}

TEST_F(ProductCodeTest, TransProdCodeToEditReports) {
  EXPECT_EQ(TransProdCodeToEdit(state_, editors_, "QZ1%"), "");
  EXPECT_EQ(TakeReports(),
            std::vector<Report>(1, KvtReport("Found illegal codesign (%) in code: \"QZ1%\"!",
                                             "TransProdCodeToEdit")));
  // The series check goes through the series cleaning, which names its own failure.
  EXPECT_EQ(TransProdCodeToEdit(state_, editors_, "Q?12"), "");
  EXPECT_EQ(TakeReports(),
            std::vector<Report>(
                1, KvtReport("String for productseries must contain exactly 2 characters!",
                             "CleanProductSerieStr")));
}

TEST_F(ProductCodeTest, TransProdCodeFromEdit) {
  editors_.chosen[3] = 'c';
  editors_.chosen[5] = 'I';  // an entry that stands for no usable selection
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"QZ#2", "QZC2??0?0???????"},     {"QZ1#", "QZ1???0?0???????"},
      {"QZ12#", "QZ12??0?0???????"},    {"qz.1-2 3", "QZ123?0?0???????"},
      {"QZ12345?", "QZ12345?0???????"}, {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TransProdCodeFromEdit(state_, editors_, c.input), c.expected) << c.input;
  EXPECT_TRUE(TakeReports().empty());

  EXPECT_EQ(TransProdCodeFromEdit(state_, editors_, "QZ!"), "");
  EXPECT_EQ(TakeReports(),
            std::vector<Report>(1, KvtReport("Found illegal codesign (!) in code: \"QZ!\"!",
                                             "TransProdCodeFromEdit")));
}

TEST_F(ProductCodeTest, FormatProductCode) {
  for (int k = 3; k <= 9; ++k) state_.SetPosKind(k, "S");
  struct Case {
    int s1, s2;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {6, 3, "AB120X4G0", "AB1.20X-4G0"},
      {6, 0, "AB120X4G0", "AB1.20X"},
      {4, 2, "AB120X4G0", "AB1.2-0X"},
      {3, 3, "AB120X4G0", "AB1-20X"},
      {2, 0, "AB120X4G0", "AB"},
      {0, 5, "AB120X4G0", "AB120X4G0"},  // no first section: the code as given
      {6, -9, "AB120X4G0", "AB120X4G0"},
      // Figures beyond the code reach only as far as the code.
      {16, 4, "AB120X4G0", "AB1.20X.4G0.???.???.?-"},
      {6, 3, "AB%", ""},
  };
  for (const Case& c : cases) {
    state_.selection1 = c.s1;
    state_.selection2 = c.s2;
    EXPECT_EQ(FormatProductCode(state_, editors_, c.input), c.expected)
        << c.s1 << "+" << c.s2 << " " << c.input;
  }
}

TEST_F(ProductCodeTest, SeriesOfCode) {
  EXPECT_EQ(FirstSeriesOfCode("  qz123"), "QZ");
  EXPECT_EQ(FirstSeriesOfCode(" q z1"), "QZ");
  EXPECT_EQ(FirstSeriesOfCode(""), "");
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_EQ(FirstSeriesOfCode("Q"), "");
  EXPECT_EQ(TakeReports().size(), 1U);

  EXPECT_TRUE(ProductSerieMatchProductCode("", "AB1"));
  EXPECT_TRUE(ProductSerieMatchProductCode("QZ", ""));
  EXPECT_TRUE(ProductSerieMatchProductCode("QZ", "QZ123"));
  EXPECT_TRUE(ProductSerieMatchProductCode("qz", "Q Z1"));
  EXPECT_TRUE(TakeReports().empty());

  EXPECT_FALSE(ProductSerieMatchProductCode("QZ", "QA123"));
  EXPECT_EQ(TakeReports(),
            std::vector<Report>(1, KvtReport("QZ: Table name error!\n\rQA123: Table load error!",
                                             "ProductSerieMatchProductCode")));
  // A code too short for a series is refused; the cleaning names why.
  EXPECT_FALSE(ProductSerieMatchProductCode("QZ", "Q"));
  EXPECT_EQ(TakeReports().size(), 1U);
}

}  // namespace
}  // namespace codes::testing
