#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes_fixture.h"

namespace codes::testing {
namespace {

TEST_F(CodesTest, CheckCodeValid) {
  ValidCodeTable valid{};
  valid[0] = Signs("A");
  valid[2] = Signs("B");
  struct Case {
    GroupSet restriction;
    int g;
    std::string code;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, 2, "A", true},  // admitted in every group
      {{}, 2, "B", true},           {{}, 3, "B", false},          {{}, 2, "C", false},
      {{}, 2, "b", true},           {{}, 2, "", false},           {{}, 2, "AB", false},
      {{}, 2, "I", false},          {{}, 0, "A", true},           {Groups({2}), 2, "A", true},
      {Groups({2}), 3, "A", false}, {Groups({5}), 2, "B", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckCodeValid(valid, c.restriction, c.g, c.code), c.expected)
        << c.g << " " << c.code;
  EXPECT_TRUE(TakeReports().empty());
  for (int g : {-1, 100}) {
    EXPECT_FALSE(CheckCodeValid(valid, {}, g, "A"));
    EXPECT_EQ(TakeReports(), One("KVT.CheckCodeValid : Illegal groupvalue " + std::to_string(g),
                                 "KVT", "CheckCodeValid"));
  }
}

TEST_F(CodesTest, GetCode) {
  const SignSet alphabet = SignSet::All();
  const SignSet flags = Signs("1248G");
  struct Case {
    std::string used;
    SignSet legal;
    std::string candidates;
    std::string expected;
    std::string reported;  // the character named in the report, if any
  };
  const std::vector<Case> cases = {
      {"A", alphabet, "AB", "B", ""},
      {"AB", alphabet, "AB", "", ""},
      {"", flags, "1248G", "1", ""},
      {"1", flags, "1248G", "2", ""},
      {"A", alphabet, "ab", "B", ""},
      {"", alphabet, "BI", "B", ""},  // the answer is found before the bad character
      {"", alphabet, "", "", ""},
      {"", alphabet, "IA", "", "I"},
      {"", flags, "3", "", "3"},
      {"", alphabet, "%", "", "%"},
      {"", alphabet, "\xC3\xA9", "", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetCode(Signs(c.used), c.legal, c.candidates), c.expected) << c.candidates;
    std::vector<Report> expected;
    if (!c.reported.empty())
      expected.push_back({c.reported + ": Illegal codesign! ", "Common", "GetCode"});
    EXPECT_EQ(TakeReports(), expected) << c.candidates;
  }
}

TEST_F(CodesTest, GetCodeStrings) {
  std::array<SignSet, kCodePositions> sets{};
  ASSERT_TRUE(GetCodeStrings("Q;Z;2:AB;*;;0:0;1:I a;2:*", "ABC", sets));
  const std::vector<std::string> expected = {"Q", "Z", "AB", "ABC", "", "0", "A", "ABC"};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sets[i], Signs(expected[i])) << i + 1;
  for (std::size_t i = expected.size(); i < sets.size(); ++i) EXPECT_TRUE(sets[i].Empty()) << i + 1;

  ASSERT_TRUE(GetCodeStrings("", "ABC", sets));
  for (const SignSet& s : sets) EXPECT_TRUE(s.Empty());
  // An empty 17th field is harmless.
  ASSERT_TRUE(GetCodeStrings(std::string(15, ';') + "A;", "ABC", sets));
  EXPECT_EQ(sets[15], Signs("A"));
  EXPECT_TRUE(TakeReports().empty());

  // A restricting 17th field belongs to no position.
  EXPECT_FALSE(GetCodeStrings("A" + std::string(16, ';') + "B", "ABC", sets));
  for (const SignSet& s : sets) EXPECT_TRUE(s.Empty());
  EXPECT_EQ(TakeReports(), One("Initialization error!", "Common", "GetCodeStrings"));
}

}  // namespace
}  // namespace codes::testing
