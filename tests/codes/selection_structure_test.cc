#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes/selection_structure.h"
#include "codes_fixture.h"
#include "services/kvt_error.h"

namespace codes::testing {
namespace {

// The flags of a flag value 0..31 as a sign set.
SignSet FlagsOf(int value) {
  SignSet s;
  for (int bit = 0; bit < 5; ++bit)
    if (value & (1 << bit)) s.Add(MulValueToSign(1 << bit));
  return s;
}

TEST(ExpandMulCodesTest, Cases) {
  struct Case {
    std::string selected, dominant, expected;
  };
  const std::vector<Case> cases = {
      {"*", "", "*"},     {"*", "14", "*"},      {"0", "", "0"},
      {"", "1", ""},      {"G", "", "0G"},       {"14", "", "0145"},
      {"14", "1", "015"}, {"124", "4", "04567"}, {"14", "0", "0"},  // no flag active
      {"1*", "", "01"},   {"18", "G", "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandMulCodes(Signs(c.selected), Signs(c.dominant)), Signs(c.expected))
        << c.selected << " / " << c.dominant;
  EXPECT_EQ(ExpandMulCodes(Signs("1248G"), {}).ToText(), kSignAlphabet.substr(0, 32));
}

TEST(ExpandMulCodesTest, EveryFlagSetAndDominantFlag) {
  for (int present = 1; present < 32; ++present) {
    SignSet all = Signs("0");
    for (int t = 1; t < 32; ++t)
      if ((t & ~present) == 0) all.Add(MulValueToSign(t));
    EXPECT_EQ(ExpandMulCodes(FlagsOf(present), {}), all) << present;
    for (int bit = 0; bit < 5; ++bit) {
      SignSet withFlag = Signs("0");
      for (int t = 1; t < 32; ++t)
        if ((t & ~present) == 0 && (t & (1 << bit))) withFlag.Add(MulValueToSign(t));
      EXPECT_EQ(ExpandMulCodes(FlagsOf(present), FlagsOf(1 << bit)), withFlag)
          << present << " dominant " << (1 << bit);
    }
  }
}

TEST_F(CodesTest, GetMultipleCodeBases) {
  struct Case {
    std::string signs, expected;
  };
  const std::vector<Case> cases = {
      {"", ""},      {"*", "01248G"}, {"A*", "01248G"}, {"7", "124"},
      {"3H", "12G"}, {"0", ""},       {"X", "1248G"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetMultipleCodeBases(Signs(c.signs)), Signs(c.expected)) << c.signs;
  for (int v = 0; v < 32; ++v)
    EXPECT_EQ(GetMultipleCodeBases(SignSet::Of(MulValueToSign(v))), FlagsOf(v)) << v;
  EXPECT_TRUE(TakeReports().empty());

  // No multiple-selection sign: reported, and the set comes back as it was.
  for (const std::string bad : {"Y", "AZ", "1I"}) {
    EXPECT_EQ(GetMultipleCodeBases(Signs(bad)), Signs(bad)) << bad;
    EXPECT_EQ(TakeReports(), One("Initialization error!", "Common", "GetMultipleCodeBases"));
  }
}

TEST(DominanceTest, IsMultipleSelectionDominant) {
  struct Case {
    std::string a, b;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"1", "1", false}, {"1", "13", true}, {"13", "1", false}, {"13", "3", true}, {"", "1", false},
      {"1", "", false},  {"1", "2", false}, {"01", "0", false}, {"1", "1*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsMultipleSelectionDominant(Signs(c.a), Signs(c.b)), c.expected)
        << c.a << " / " << c.b;
}

TEST(DominanceTest, GetMultipleCodeDominantSet) {
  struct Case {
    std::string signs, expected;
  };
  const std::vector<Case> cases = {
      {"1", ""}, {"13", "1"},     {"01", "1"},  {"3", ""},
      {"", ""},  {"*", "01248G"}, {"12", "12"}, {"1G5", "1G"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetMultipleCodeDominantSet(Signs(c.signs)), Signs(c.expected)) << c.signs;
}

TEST_F(CodesTest, CategoriesAndItemNumbers) {
  for (int c = -1; c <= 8; ++c) EXPECT_EQ(IsValidCategory(c), c >= 1 && c <= 6) << c;
  for (int n = -1; n <= 27; ++n) EXPECT_EQ(IsValidItemNo(n), n >= 1 && n <= 25) << n;
  EXPECT_TRUE(IsValidCategoryItem(6, 25));
  EXPECT_FALSE(IsValidCategoryItem(7, 1));
  EXPECT_FALSE(IsValidCategoryItem(1, 26));

  const char* names[] = {"Part", "Document", "Price", "Comment", "Note", "Info"};
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(GetCategoryName(c), names[c - 1]);
  EXPECT_EQ(GetCategoryName(0), "Unknown category (0)!");
  EXPECT_EQ(GetCategoryName(7), "Unknown category (7)!");
  EXPECT_TRUE(TakeReports().empty());
}

class AdjustTest : public CodesTest {
 protected:
  void SetUp() override {
    CodesTest::SetUp();
    state_.selection1 = 6;
    state_.selection2 = 3;
  }
};

TEST_F(AdjustTest, ClearsPositionsOutsideTheMask) {
  const std::string full = "Q;Z;3;4;5;6;7;8;9;10;11;12;13;14;15;16";
  struct Case {
    std::string input;
    std::int32_t mask;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"A;B;C;D", 5, "A;B;C" + std::string(13, ';')},
      {"A;B;C;D", -1, "A;B;C;D"},
      {"A;B;C;D", 0, "A;B" + std::string(14, ';')},  // the series letters stay
      {full, kAllPositionsMask, full},
      {full + ";17", kAllPositionsMask, full},
      {full, 0x8004, "Q;Z;3" + std::string(13, ';') + "16"},
      {"", 0xFFFF, std::string(15, ';')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdjustItemCodeStr(state_, c.input, c.mask), c.expected) << c.input << " " << c.mask;
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(AdjustTest, PositionsWithoutKindInAnOddSeriesFail) {
  HeaderRows headers;
  for (int k = 1; k <= 16; ++k)
    if (k != 10) headers.rows.push_back({k, 0, "S"});
  state_.SetHeaderSource(&headers);
  // Nine positions in use: the missing header of position 10 does not matter.
  EXPECT_EQ(AdjustItemCodeStr(state_, "A;B;C;D", 5), "A;B;C" + std::string(13, ';'));
  state_.selection1 = 10;
  state_.selection2 = 6;
  EXPECT_EQ(AdjustItemCodeStr(state_, "A;B;C;D", 5), "A;B;C;D");  // left as it was
  EXPECT_EQ(TakeReports(), One("Initialization error!", "Common", "AdjustItemCodeStr"));
  headers.rows.push_back({10, 0, "M"});
  EXPECT_EQ(AdjustItemCodeStr(state_, "A;B;C;D", 5), "A;B;C" + std::string(13, ';'));
}

TEST_F(CodesTest, IsDependentGeneralRule) {
  struct Case {
    int k;
    std::int32_t mask;
    bool expected;
  };
  const std::vector<Case> cases = {
      {5, 0, true},       {5, 16, true}, {4, 16, false}, {0, 0, true},  {0, 5, false},
      {16, 0x8000, true}, {1, 4, false}, {2, 2, true},   {3, -1, true},
  };
  host_.activePage = 1;
  for (const Case& c : cases)
    EXPECT_EQ(IsDependent(c.k, c.mask), c.expected) << c.k << " " << c.mask;
  (*runtime_)->host = nullptr;
  for (const Case& c : cases)
    EXPECT_EQ(IsDependent(c.k, c.mask), c.expected) << c.k << " " << c.mask;
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(CodesTest, IsDependentSeriesLettersOnTheCodesTab) {
  struct Case {
    int page, tab, k;
    bool expected;
  };
  const std::vector<Case> cases = {
      {2, 0, 1, true},  {2, 0, 2, true},  {2, 0, 3, true},  {2, 0, 4, false},
      {2, 1, 1, false}, {2, 2, 2, false}, {3, 0, 1, false},
  };
  for (const Case& c : cases) {
    host_.activePage = c.page;
    host_.activeCodeTab = c.tab;
    EXPECT_EQ(IsDependent(c.k, 4), c.expected) << c.page << "/" << c.tab << " k=" << c.k;
  }
}

TEST_F(CodesTest, IsDependentReportsPositionsOutside0To16) {
  for (int k : {-1, 17}) {
    EXPECT_FALSE(IsDependent(k, 0));
    EXPECT_EQ(TakeReports(), One("Initialization error!", "Common", "IsDependent"));
  }
}

TEST_F(CodesTest, Holders) {
  const TKVTCode code("QZ12345678901234ABCD", "text");
  EXPECT_EQ(code.name, "QZ12345678901234ABCD");
  EXPECT_EQ(code.data, "text");
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "\xC3\xA9";
  EXPECT_NO_THROW(TKVTCode(accented, ""));
  EXPECT_THROW(TKVTCode("QZ12345678901234ABCDE", ""), services::KvtError);

  std::array<SignSet, kCodePositions> sets{};
  sets[2] = Signs("AB");
  const TKVTCodes codes(sets, "descr");
  EXPECT_EQ(codes.codes[2], Signs("AB"));
  EXPECT_EQ(codes.data, "descr");

  std::array<std::string, kCodePositions> strings{};
  strings[15] = "XY";
  const TKVTStrings texts(strings, "d");
  EXPECT_EQ(texts.strings[15], "XY");

  TKVTAllItemCodes all;
  for (int n = 1; n <= 25; ++n) EXPECT_TRUE(all.Items(n).empty()) << n;
  all.Items(25).push_back(codes);
  EXPECT_EQ(all.Items(25).size(), 1U);
  EXPECT_TRUE(all.Items(24).empty());
  EXPECT_THROW(all.Items(0), services::KvtError);
  EXPECT_THROW(all.Items(26), services::KvtError);
}

}  // namespace
}  // namespace codes::testing
