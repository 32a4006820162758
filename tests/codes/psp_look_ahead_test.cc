// The look-ahead tables of the product selection page: what the recorded parts leave each
// position to offer, and the classes along the code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes/psp_look_ahead.h"
#include "codes_fixture.h"

namespace codes::testing {
namespace {

class PspLookAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Positions 3..6 used; position 5 has two groups, the others one.
    for (int k = 1; k <= 6; ++k) {
      const std::vector<int> groups = k == 5 ? std::vector<int>{1, 2} : std::vector<int>{1};
      state_.SetPosGroups(k, groups);
    }
  }

  void Require(int n) {
    PspPartEntry* e = look_.Entry(n);
    ASSERT_NE(e, nullptr);
    e->number = n;
    e->required = true;
  }

  // A plain part of item number n whose field at position q is `field` (written as in CODES).
  void Record(int n, int q, const std::string& field) {
    std::string filter;
    for (int k = 1; k < q; ++k) filter += ';';
    look_.RecordField(state_, n, q, SplitCodeStr(state_, q, filter + field));
  }

  SeriesCodeState state_;
  PspLookAhead look_;
};

TEST_F(PspLookAheadTest, WithoutRequiredItemNumbersGroupZeroOffersEverySignUpToTheLastPosition) {
  look_.Reset(state_, 3);
  look_.ComputeValidCodes(state_, 3, 6);
  for (int k = 3; k <= 6; ++k) EXPECT_EQ(look_.Valid(k)[0], SignSet::All()) << k;
  for (int k = 7; k <= 16; ++k) EXPECT_TRUE(look_.Valid(k)[0].Empty()) << k;
  // Only the group restriction limits a selection then.
  EXPECT_TRUE(CheckCodeValid(look_.Valid(4), look_.Restriction(4), 1, "Q"));
  EXPECT_FALSE(CheckCodeValid(look_.Valid(4), look_.Restriction(4), 2, "Q"));
}

TEST_F(PspLookAheadTest, RequiredItemNumbersOfferOnlyTheSignsTheyAllAdmit) {
  Require(1);
  Require(2);
  look_.Reset(state_, 3);
  Record(1, 4, "ABC");
  Record(2, 4, "BCD");
  // An item number that is not required changes nothing.
  Record(3, 4, "Z");
  look_.ComputeValidCodes(state_, 3, 6);
  EXPECT_EQ(look_.Valid(4)[1], Signs("BC"));
  EXPECT_TRUE(CheckCodeValid(look_.Valid(4), look_.Restriction(4), 1, "B"));
  EXPECT_FALSE(CheckCodeValid(look_.Valid(4), look_.Restriction(4), 1, "A"));
  EXPECT_FALSE(CheckCodeValid(look_.Valid(4), look_.Restriction(4), 1, "Z"));
}

TEST_F(PspLookAheadTest, XPartsAddTheirSignsAtThePositionTheyEndAt) {
  Require(1);
  look_.Reset(state_, 3);
  Record(1, 4, "A");
  look_.RecordXPart(state_, 1, 4, SplitCodeStr(state_, 4, ";;;K"), '?', 2);
  look_.ComputeValidCodes(state_, 3, 6);
  EXPECT_EQ(look_.Valid(4)[1], Signs("AK"));
}

// Every plain part is intersected first and every X part added after, whatever the item order,
// so a later item number's plain parts never take back the signs an X part added.
TEST_F(PspLookAheadTest, XPartsOfEveryItemNumberAreAddedAfterAllPlainParts) {
  struct Part {
    int n;
    const char* field;
    bool x;
  };
  struct Case {
    std::vector<Part> parts;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{{1, "A", false}, {1, "B", true}, {2, "AC", false}}, "AB"},
      {{{1, "AC", false}, {2, "A", false}, {2, "B", true}}, "AB"},
      {{{1, "A", false}, {1, "K", true}, {2, "AC", false}, {2, "L", true}}, "AKL"},
      {{{1, "A", false}, {1, "K", true}, {2, "C", false}, {2, "L", true}}, "KL"},
  };
  Require(1);
  Require(2);
  for (const Case& c : cases) {
    look_.Reset(state_, 3);
    std::string shown;
    for (const Part& p : c.parts) {
      shown += std::to_string(p.n) + (p.x ? "x" : "") + ":" + p.field + " ";
      if (p.x)
        look_.RecordXPart(state_, p.n, 4, SplitCodeStr(state_, 4, std::string(";;;") + p.field),
                          '?', 2);
      else
        Record(p.n, 4, p.field);
    }
    look_.ComputeValidCodes(state_, 3, 6);
    EXPECT_EQ(look_.Valid(4)[1], Signs(c.want)) << shown;
  }
}

TEST_F(PspLookAheadTest, AGroupOneRequiredItemNumberCannotReachIsDroppedAtAMultipleGroupPosition) {
  Require(1);
  Require(2);
  look_.Reset(state_, 3);
  Record(1, 5, "1:AB");
  Record(1, 5, "2:CD");
  Record(2, 5, "2:C");
  look_.ComputeValidCodes(state_, 3, 6);
  EXPECT_TRUE(look_.Valid(5)[1].Empty());
  EXPECT_EQ(look_.Valid(5)[2], Signs("C"));
  EXPECT_EQ(look_.Restriction(5), Groups({1, 2}));
  EXPECT_FALSE(CheckCodeValid(look_.Valid(5), look_.Restriction(5), 1, "A"));
  EXPECT_TRUE(CheckCodeValid(look_.Valid(5), look_.Restriction(5), 2, "C"));
}

TEST_F(PspLookAheadTest, PositionThreeLeftOpenOffersEverything) {
  Require(1);
  look_.Reset(state_, 3);
  look_.OpenPosition3(state_, 1);
  look_.ComputeValidCodes(state_, 3, 6);
  EXPECT_EQ(look_.Valid(3)[0], SignSet::All());
}

TEST_F(PspLookAheadTest, PositionsBeforeTheStartKeepWhatTheyOffered) {
  Require(1);
  look_.Reset(state_, 3);
  Record(1, 4, "AB");
  Record(1, 5, "1:C");
  look_.ComputeValidCodes(state_, 3, 6);
  const ValidCodeTable four = look_.Valid(4);
  look_.Reset(state_, 5);
  Record(1, 5, "1:D");
  look_.ComputeValidCodes(state_, 5, 6);
  EXPECT_EQ(look_.Valid(4), four);
  EXPECT_EQ(look_.Valid(5)[1], Signs("D"));
}

TEST_F(PspLookAheadTest, ClassesRiseAlongTheCodeAndFillTheClassString) {
  Require(1);
  look_.Reset(state_, 3);
  look_.CountClass(1, 3, 2);
  look_.CountClass(1, 4, 1);
  look_.CountClass(1, 5, 4);
  look_.CountClass(1, 5, 3);  // the lowest class admitting the code counts
  look_.CountClass(1, 6, 1);
  look_.ComputeClasses(3, 6);
  EXPECT_EQ(look_.ClassString(), "AABBCCAAAAAAAAAA");
  EXPECT_EQ(look_.PositionClass(4), 2);
  EXPECT_EQ(look_.PositionClass(6), 3);
}

TEST_F(PspLookAheadTest, APositionNoPartCountedTakesTheXClass) {
  Require(1);
  Require(2);
  look_.Reset(state_, 3);
  look_.CountClass(1, 3, 1);
  look_.CountClass(2, 3, 1);
  look_.RecordXPart(state_, 2, 3, SplitCodeStr(state_, 3, ";;A"), 'A', 5);
  look_.ComputeClasses(3, 3);
  EXPECT_EQ(look_.ClassString().substr(0, 4), "AAAA");
  look_.Reset(state_, 3);
  look_.CountClass(1, 3, 1);
  look_.RecordXPart(state_, 2, 3, SplitCodeStr(state_, 3, ";;A"), 'A', 5);
  look_.ComputeClasses(3, 3);
  EXPECT_EQ(look_.ClassString()[2], 'E');
}

TEST(PspClassTest, ClassTextsAndLetters) {
  struct Case {
    const char* text;
    int cls;
  };
  for (const Case& c : {Case{"A", 1}, Case{"b", 2}, Case{"F", 6}, Case{"Fx", 6}, Case{"G", 0},
                        Case{"", 0}, Case{"1", 0}}) {
    EXPECT_EQ(PspClassOf(c.text), c.cls) << c.text;
  }
  EXPECT_EQ(PspClassLetter(1), 'A');
  EXPECT_EQ(PspClassLetter(6), 'F');
  EXPECT_EQ(PspClassLetter(0), 'X');
  EXPECT_EQ(PspClassLetter(7), 'X');
  EXPECT_TRUE(PspIsRequiredText("Y"));
  EXPECT_TRUE(PspIsRequiredText("x"));
  EXPECT_FALSE(PspIsRequiredText("N"));
  EXPECT_FALSE(PspIsRequiredText(""));
}

TEST(PspLookAheadBounds, ItemNumbersAndPositionsOutsideTheTablesAreIgnored) {
  SeriesCodeState state;
  PspLookAhead look;
  EXPECT_EQ(look.Entry(0), nullptr);
  EXPECT_EQ(look.Entry(26), nullptr);
  look.Reset(state, -4);
  look.RecordField(state, 0, 3, SplitCodeStr(state, 3, ";;A"));
  look.RecordField(state, 1, 17, SplitCodeStr(state, 3, ";;A"));
  look.RecordXPart(state, 99, 3, SplitCodeStr(state, 3, ";;A"), 'A', 1);
  look.CountClass(1, 0, 1);
  look.CountClass(1, 40, 1);
  look.ComputeValidCodes(state, -3, 99);
  look.ComputeClasses(-3, 99);
  EXPECT_EQ(look.ClassString().size(), 16U);
}

}  // namespace
}  // namespace codes::testing
