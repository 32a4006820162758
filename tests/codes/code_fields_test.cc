#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes_fixture.h"
#include "services/kvt_error.h"

namespace codes::testing {
namespace {

const std::string k16Empty(15, ';');

std::string Fields(std::initializer_list<std::string> fields) {
  std::string out;
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) out.push_back(';');
    out += f;
    first = false;
  }
  return out;
}

TEST(GetCodeFieldTest, FieldsByPosition) {
  struct Case {
    std::string str;
    int k;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"A;B;C", 1, "A"},
      {"A;B;C", 2, "B"},
      {"A;B;C", 3, "C"},
      {"A;B;C", 4, ""},
      {"A;B;C;", 4, ""},
      {"", 1, ""},
      {";;2:AB;", 3, "2:AB"},
      {"A;B", 0, ""},
      {"A;B", -3, ""},
      {k16Empty + "Z", 16, "Z"},
      {k16Empty + ";Y", 17, "Y"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetCodeField(c.str, c.k), c.expected) << c.str << " k=" << c.k;
}

TEST(SetCodeFieldTest, ReplacesOneField) {
  struct Case {
    std::string value;
    std::string str;
    int k;
    std::string expected;
  };
  const std::string sixteen = Fields(
      {"Q", "Z", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"});
  const std::vector<Case> cases = {
      // An empty string stands for sixteen empty fields.
      {"X", "", 3, ";;X" + std::string(13, ';')},
      {"X", "", 1, "X" + k16Empty},
      {"X", "", 16, k16Empty + "X"},
      // k 0 puts the value in front of everything, so the string grows by one field.
      {"X", "", 0, "X;" + k16Empty},
      {"X", "A;B", 0, "X;A;B"},
      // k 15 keeps field 16, k 16 drops whatever follows.
      {"X", sixteen, 15,
       Fields(
           {"Q", "Z", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "X", "16"})},
      {"X", sixteen, 16,
       Fields(
           {"Q", "Z", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "X"})},
      {"X", sixteen + ";17;18", 16,
       Fields(
           {"Q", "Z", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "X"})},
      // A shorter string is extended up to field k; with exactly k fields one empty field follows.
      {"X", "A", 3, "A;;X;"},
      {"X", "A;B;C", 3, "A;B;X;"},
      {"X", "A;B;C;D", 3, "A;B;X;D"},
      {"", "A;B;C;D", 2, "A;;C;D"},
      {"X", "A;B", 16, "A;B" + std::string(14, ';') + "X"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SetCodeField(c.value, c.str, c.k), c.expected)
        << "value=" << c.value << " str=" << c.str << " k=" << c.k;
}

TEST_F(CodesTest, SetCodeFieldRefusesPositionsOutside0To16WithoutReporting) {
  for (int k : {-1, 17, 1000}) {
    try {
      SetCodeField("X", "A;B", k);
      ADD_FAILURE() << "k=" << k << " accepted";
    } catch (const services::KvtError& e) {
      EXPECT_EQ(e.Number(), "2002");
      EXPECT_EQ(std::string(e.what()), Msg("2002"));
    }
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST(GroupSetToTextTest, AscendingCommaList) {
  EXPECT_EQ(GroupSetToText(Groups({})), "");
  EXPECT_EQ(GroupSetToText(Groups({12, 3, 0, 99})), "0,3,12,99");
  // The page's groups above 99 are no filter groups.
  EXPECT_EQ(GroupSetToText(Groups({5, 100, 103})), "5");
}

TEST(KeepSignsInSetTest, KeepsOrderAndDuplicates) {
  EXPECT_EQ(KeepSignsInSet("BAAC", Signs("AB")), "BAA");
  EXPECT_EQ(KeepSignsInSet(kSignAlphabet, Signs("X05")), "05X");
  EXPECT_EQ(KeepSignsInSet("A*B", Signs("*")), "*");
  // A character that is no sign is never a member, even where the set holds foreign characters.
  EXPECT_EQ(KeepSignsInSet("I#A", Signs("I#A")), "A");
  EXPECT_EQ(KeepSignsInSet("", Signs("AB")), "");
}

TEST(MakeAnyCodeStrTest, OneFieldPerPosition) {
  const std::vector<std::string> kinds = {"Z", "Z", "S", "m", "M", "", "S"};
  struct Case {
    int last;
    bool fill;
    std::string expected;
  };
  std::string allAny = "0:*";
  for (int i = 1; i < 16; ++i) allAny += ";0:*";
  const std::vector<Case> cases = {
      {-1, true, allAny},
      {-1, false, ""},
      {4, false, "0:*;0:*;0:*;0:0;0:0"},
      {6, true, "0:*;0:*;0:*;0:0;0:0;0:*;0:*;0:*;0:*;0:*;0:*;0:*;0:*;0:*;0:*;0:*"},
      // Kinds for fewer positions than asked for: nothing usable is built.
      {7, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeAnyCodeStr(kinds, c.last, c.fill), c.expected) << c.last << " " << c.fill;
}

// The sign table of multiple selections: sign, flags.
struct SignRow {
  char sign;
  const char* flags;
};
constexpr SignRow kSignTable[] = {
    {'0', ""},     {'1', "1"},     {'2', "2"},   {'3', "12"},   {'4', "4"},   {'5', "14"},
    {'6', "24"},   {'7', "124"},   {'8', "8"},   {'9', "18"},   {'A', "28"},  {'B', "128"},
    {'C', "48"},   {'D', "148"},   {'E', "248"}, {'F', "1248"}, {'G', "G"},   {'H', "1G"},
    {'J', "2G"},   {'K', "12G"},   {'L', "4G"},  {'M', "14G"},  {'N', "24G"}, {'P', "124G"},
    {'Q', "8G"},   {'R', "18G"},   {'S', "28G"}, {'T', "128G"}, {'U', "48G"}, {'V', "148G"},
    {'W', "248G"}, {'X', "1248G"},
};

TEST(MultipleSignsTest, SignTable) {
  int value = 0;
  for (const SignRow& row : kSignTable) {
    EXPECT_EQ(MulValueToSign(value), row.sign) << value;
    EXPECT_EQ(MulSignToBases(row.sign), row.flags) << row.sign;
    ++value;
  }
  EXPECT_EQ(MulSignToBases('h'), "1G");
}

TEST_F(CodesTest, MultipleSignsOutsideTheTableFail) {
  for (int v : {-1, 32, 33, 1 << 20}) {
    EXPECT_THROW(MulValueToSign(v), services::KvtError) << v;
  }
  for (char c : {'Y', 'Z', 'I', '*', '?', ' '}) {
    EXPECT_THROW(MulSignToBases(c), services::KvtError) << c;
  }
}

}  // namespace
}  // namespace codes::testing
