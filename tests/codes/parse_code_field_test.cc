#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes_fixture.h"
#include "services/kvt_error.h"

namespace codes::testing {
namespace {

// Position 3 has the sole group 3, position 4 several groups, position 5 reports a sole group
// outside 0..99; every other position has the sole group 1.
class ParseTest : public CodesTest {
 protected:
  void SetUp() override {
    CodesTest::SetUp();
    const int three[] = {3, 3};
    const int several[] = {1, 2};
    const int outside[] = {150};
    state_.SetPosGroups(3, three);
    state_.SetPosGroups(4, several);
    state_.SetPosGroups(5, outside);
  }

  // The string with the field at position k.
  static std::string At(int k, const std::string& field) { return SetCodeField(field, "", k); }
};

struct ParseCase {
  int k;
  std::string field;
  bool ok;
  GroupSet groups;
  std::string signs;  // as SignSet::FromText
};

TEST_F(ParseTest, ParseCodeFieldCases) {
  const std::vector<ParseCase> cases = {
      {6, "2:*", true, Groups({2}), "*"},
      {6, "*", true, Groups({}), ""},
      {3, ":AB", true, Groups({3}), "AB"},
      {4, "AB", true, Groups({0}), "AB"},
      {6, "1..12:A", true, GroupSet::Range(1, 12), "A"},
      {6, "12..14:A", false, {}, ""},  // the lower bound is one character
      {6, "100:A", false, {}, ""},
      {6, "0..99:A", true, GroupSet::Range(1, 99), "A"},  // 0 becomes the sole group 1
      // Group 0 is the position's own group where it has only one.
      {3, "0:*", true, Groups({3}), "*"},
      {4, "0:*", true, Groups({0}), "*"},
      {3, "0:0", true, Groups({3}), "0"},
      {3, "0,7:A", true, Groups({3, 7}), "A"},
      {5, "0:A", true, Groups({0}), "A"},  // a sole group outside 0..99 replaces nothing
      // Without groups "*" and "0" restrict nothing.
      {6, "0", true, Groups({}), ""},
      {6, "", true, Groups({}), ""},
      {6, ":", true, Groups({}), ""},
      // Groups without codes admit any code of them.
      {6, "2:", true, Groups({2}), "*"},
      {3, "0:", true, Groups({3}), "*"},
      // Codes without groups take the position's group, 1 when it has none in 0..99.
      {6, "ab", true, Groups({1}), "AB"},
      {3, "AB", true, Groups({3}), "AB"},
      {5, "AB", true, Groups({1}), "AB"},
      {6, "*:AB", true, Groups({1}), "AB"},
      {6, "1,3:AB", true, Groups({1, 3}), "AB"},
      {6, " 5 :A", true, Groups({5}), "A"},
      {6, "A*", true, Groups({1}), "A*"},
      // Bad group lists.
      {6, "1,,3:A", false, {}, ""},
      {6, "1,:A", false, {}, ""},
      {6, "x:A", false, {}, ""},
      {6, "-1:A", false, {}, ""},
      {6, "5..3:A", false, {}, ""},
      {6, "1..:A", false, {}, ""},
      {6, "..5:A", false, {}, ""},
      {6, "1..100:A", false, {}, ""},
      {6, "99999999999999999999:A", false, {}, ""},
  };
  for (const ParseCase& c : cases) {
    const ParsedCodeField r = ParseCodeField(state_, c.k, At(c.k, c.field));
    EXPECT_EQ(r.ok, c.ok) << c.field << " at " << c.k;
    EXPECT_EQ(r.groups, c.groups) << c.field << " at " << c.k << ": " << GroupSetToText(r.groups);
    EXPECT_EQ(r.signs, Signs(c.signs)) << c.field << " at " << c.k << ": " << r.signs.ToText();
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ParseTest, CharactersOutsideTheAlphabetStillRestrict) {
  // An "I" is no code sign; the field must not turn into "no restriction".
  const ParsedCodeField r = ParseCodeField(state_, 6, At(6, "I"));
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.signs.Empty());
  EXPECT_TRUE(r.signs.HasForeign());
  EXPECT_FALSE(CodeFieldsMatch(r.groups, r.groups, r.signs, r.signs));
}

TEST_F(ParseTest, PositionsOutside1To16AreInvalid) {
  for (int k : {0, -1, 17}) {
    EXPECT_FALSE(ParseCodeField(state_, k, "A;B;C;D;E;F;G;H;J;K;L;M;N;P;Q;R;S;T").ok) << k;
  }
}

struct SplitCase {
  int k;
  std::string field;
  GroupSet groups;
  std::string codes;
};

TEST_F(ParseTest, SplitCodeStrCases) {
  const std::string all(kSignAlphabet);
  const std::vector<SplitCase> cases = {
      {6, "2:AB", Groups({2}), "AB"},
      {6, "*", Groups({1}), all},
      {3, "0:*", Groups({3}), all},
      {4, "0:*", Groups({0}), all},
      {4, "AB", Groups({0}), "AB"},
      {3, "", Groups({3}), ""},
      {6, "ab", Groups({1}), "AB"},
      {6, "0145", Groups({1}), "0145"},
      // Groups above 103 are dropped, up to 255 without complaint.
      {6, "103,104,255:A", Groups({103}), "A"},
      {6, "1..150:A", GroupSet::Range(1, 103), "A"},
      // A bad range adds nothing.
      {6, "9..3:A", Groups({1}), "A"},
      {6, "12..14:A", Groups({1}), "A"},
      {5, "0:A", Groups({0}), "A"},
  };
  for (const SplitCase& c : cases) {
    const SplitCode r = SplitCodeStr(state_, c.k, At(c.k, c.field));
    EXPECT_EQ(r.groups, c.groups) << c.field << " at " << c.k << ": " << GroupSetToText(r.groups);
    EXPECT_EQ(r.codes, c.codes) << c.field << " at " << c.k;
  }
}

TEST_F(ParseTest, SplitCodeStrFailsTheCallerOnBadGroupNumbers) {
  for (const std::string field : {"abc:A", "256:A", "-1:A", "1,,2:A", "1..300:A", "2,x:A"}) {
    try {
      SplitCodeStr(state_, 6, At(6, field));
      ADD_FAILURE() << field << " accepted";
    } catch (const services::KvtError& e) {
      // The text names the field so that the user can find the damaged filter.
      EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(ParseTest, ZeroMultipleDropsTheFirstZeroOfListedSeries) {
  struct Case {
    bool on;
    std::string listed;
    std::string field;
    std::string codes;
  };
  const std::vector<Case> cases = {
      {true, "QZ", "0145", "145"},    {true, "QZ", "2:1045", "145"},
      {true, "QZ", "0", "0"},  // a lone "0" stays
      {true, "QZ", "00", "0"},        {true, "QZ", "*", std::string(kSignAlphabet)},
      {true, "QA,QZ", "0145", "145"}, {true, "qa qz", "0145", "145"},
      {true, "Q", "0145", "145"},  // a part of the code names every series containing it
      {true, "QA", "0145", "0145"},   {true, "", "0145", "0145"},
      {false, "QZ", "0145", "0145"},
  };
  state_.seriesCode = "qz";
  for (const Case& c : cases) {
    state_.zeroMultiple = c.on;
    state_.zeroMultipleSeries = c.listed;
    EXPECT_EQ(SplitCodeStr(state_, 6, At(6, c.field)).codes, c.codes)
        << c.on << " '" << c.listed << "' " << c.field;
  }
}

TEST(SplitCodeFieldTextTest, DisplayTexts) {
  struct Case {
    std::string field;
    bool ok;
    std::string groups;
    std::string codes;
  };
  const std::vector<Case> cases = {
      {"1..4:*", true, "1,2,3,4", std::string(kSignAlphabet)},
      {"0,5:AB", true, "", "AB"},
      {"5,00:AB", true, "", "AB"},
      {"0:0", true, "", ""},
      {"0..2:A", true, "", "A"},
      {"*:ab", true, "*", "AB"},
      {"2,7:B", true, "2,7", "B"},
      {"AB", true, "", "AB"},
      {"", true, "", ""},
      {"9..3:A", false, "", ""},
      {"12..14:A", false, "", ""},
      {"1..100:A", false, "", ""},
  };
  for (const Case& c : cases) {
    const CodeFieldText r = SplitCodeFieldText(3, "Q;Z;" + c.field);
    EXPECT_EQ(r.ok, c.ok) << c.field;
    EXPECT_EQ(r.groups, c.groups) << c.field;
    EXPECT_EQ(r.codes, c.codes) << c.field;
  }
}

TEST(CodeFieldsMatchTest, Cases) {
  struct Case {
    GroupSet g1, g2;
    std::string c1, c2;
    bool expected;
  };
  const std::vector<Case> cases = {
      // Group 0 on one side: only the signs count.
      {Groups({0}), Groups({5}), "A", "B", false},
      {Groups({0}), Groups({5}), "A", "AB", true},
      {Groups({1}), Groups({2}), "*", "A", false},
      {Groups({1}), Groups({1}), "*", "A", true},
      {Groups({1, 2}), Groups({2, 3}), "AC", "BC", true},
      {Groups({1}), Groups({1}), "A", "B", false},
      {Groups({1}), Groups({1}), "", "*", true},
      {Groups({}), Groups({}), "A", "A", false},    // no common group
      {Groups({1}), Groups({1}), "I", "I", false},  // unknown characters never match
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeFieldsMatch(c.g1, c.g2, Signs(c.c1), Signs(c.c2)), c.expected)
        << c.c1 << " / " << c.c2;
    EXPECT_EQ(CodeFieldsMatch(c.g2, c.g1, Signs(c.c2), Signs(c.c1)), c.expected)
        << "swapped " << c.c1 << " / " << c.c2;
  }
}

TEST_F(ParseTest, CodeStrMatchesCases) {
  struct Case {
    std::string item;
    std::string selection;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Q;Z;;;;A", "", true},
      {"Q;Z;100:A", "", true},  // an empty selection matches even a damaged filter
      {"Q;Z;;;;A", "Q;Z;;;;A", true},
      {"Q;Z;;;;A", "Q;Z;;;;B", false},
      {"Q;Z;;;;AB", "Q;Z;;;;B", true},
      {"Q;Z;;;;1:A", "Q;Z;;;;2:A", false},
      {"Q;Z;;;;1:A", "Q;Z;;;;0:A", true},  // group 0 is the sole group 1
      {"Q;Z;;2:A", "Q;Z;;A", true},        // several groups at 4: "A" is of group 0, not compared
      {"Q;Z;;2:A", "Q;Z;;1:A", false},
      {"Q;Z;;;;A", "Q;Z;;;;*", true},
      {"Q;Z;;;;2:A", "Q;Z;;;;*", true},  // "*" without groups restricts nothing
      {"Q;Z;;;;2:A", "Q;Z;;;;0:*", false},
      {"Q;Z;;;;A", "0:*;0:*;0:*;0:*;0:*;0:*", true},
      {"Q;Z;;;;", "Q;Z;;;;B", true},   // the item does not restrict position 6
      {"Q;Z;;;;0", "Q;Z;;;;B", true},  // nor does a lone "0"
      {"A;Z", "B;Z", false},
      {"A;Z", "a;z", true},
      // Fields beyond position 16 are no positions.
      {std::string(16, ';') + "A", std::string(16, ';') + "B", true},
      // An item field that fails to parse is only looked at where the selection restricts.
      {"Q;Z;100:A;A", "Q;Z;;B", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeStrMatches(state_, c.item, c.selection), c.expected)
        << c.item << " / " << c.selection;
}

TEST_F(ParseTest, CodeStrMatchesAbortsOnFieldsThatDoNotParse) {
  for (const auto& [item, selection] : std::vector<std::pair<std::string, std::string>>{
           {"Q;Z;A", "Q;Z;100:A"}, {"Q;Z;100:A", "Q;Z;A"}, {"Q;Z;A", "Q;Z;9..1:A"}}) {
    try {
      CodeStrMatches(state_, item, selection);
      ADD_FAILURE() << item << " / " << selection;
    } catch (const services::KvtError& e) {
      EXPECT_EQ(e.Number(), "2002");
    }
  }
  // The filter decides how the failure surfaces; nothing is shown here.
  EXPECT_TRUE(TakeReports().empty());
}

}  // namespace
}  // namespace codes::testing
