#include "platform/db/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/error.h"
#include "platform/db/field.h"

namespace db {
namespace {

// nullopt: the conversion throws ConversionError.
struct ConversionCase {
  const char* label;
  Value value;
  std::string asString;
  std::optional<std::int64_t> asInteger;
  std::optional<double> asFloat;
  std::optional<bool> asBoolean;
};

TEST(ValueTest, ConvertsLikeTheEngine) {
  const auto no = std::nullopt;
  const ConversionCase cases[] = {
      {"null", Value(), "", 0, 0.0, false},
      {"integer", Value(42), "42", 42, 42.0, true},
      {"negative integer", Value(-7), "-7", -7, -7.0, true},
      {"zero", Value(0), "0", 0, 0.0, false},
      {"true", Value(true), "True", 1, 1.0, true},
      {"false", Value(false), "False", 0, 0.0, false},
      {"float", Value(2.5), "2.5", 3, 2.5, true},
      {"negative float rounds away from zero", Value(-2.5), "-2.5", -3, -2.5, true},
      {"whole float", Value(3.0), "3", 3, 3.0, true},
      {"number text with blanks", Value(" 12 "), " 12 ", 12, 12.0, true},
      {"decimal text", Value("0.25"), "0.25", no, 0.25, false},
      {"empty text", Value(""), "", 0, 0.0, false},
      {"true text", Value("True"), "True", no, no, true},
      {"yes text", Value("y"), "y", no, no, true},
      {"false text", Value("F"), "F", no, no, false},
      {"other text", Value("maybe"), "maybe", no, no, no},
      {"text with number tail", Value("12abc"), "12abc", no, no, true},
      {"infinity text", Value("inf"), "inf", no, no, no},
      {"huge float", Value(1e300), "1E300", no, 1e300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.value.AsString(), c.asString);
    if (c.asInteger) {
      EXPECT_EQ(c.value.AsInteger(), *c.asInteger);
    } else {
      EXPECT_THROW(c.value.AsInteger(), ConversionError);
    }
    if (c.asFloat) {
      EXPECT_DOUBLE_EQ(c.value.AsFloat(), *c.asFloat);
    } else {
      EXPECT_THROW(c.value.AsFloat(), ConversionError);
    }
    if (c.asBoolean) {
      EXPECT_EQ(c.value.AsBoolean(), *c.asBoolean);
    } else {
      EXPECT_THROW(c.value.AsBoolean(), ConversionError);
    }
  }
}

TEST(ValueTest, NamesTheTextItCannotConvert) {
  try {
    Value("x1").AsInteger();
    FAIL() << "no exception";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
  }
}

TEST(ValueTest, FormatsFloatsWithFifteenDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"},   {1.0 / 3.0, "0.333333333333333"}, {1e20, "1E20"},
               {1e-5, "1E-5"}, {123456.789, "123456.789"},       {-0.0, "0"},
               {100.0, "100"}};
  for (const auto& c : cases) EXPECT_EQ(FloatToText(c.value), c.text) << c.value;
}

TEST(ValueTest, ComparesAcrossKindsAndLetterCase) {
  const struct {
    Value a;
    Value b;
    bool caseInsensitive;
    int expected;
  } cases[] = {
      {Value(), Value(), false, 0},
      {Value(), Value(""), false, -1},
      {Value(1), Value(), false, 1},
      {Value(1), Value(1.0), false, 0},
      {Value(1), Value(2), false, -1},
      {Value(2.5), Value(2), false, 1},
      {Value(true), Value(1), false, 0},
      {Value("abc"), Value("ABC"), false, 1},
      {Value("abc"), Value("ABC"), true, 0},
      {Value("\xC3\xA4pfel"), Value("\xC3\x84PFEL"), true, 0},  // äpfel / ÄPFEL
      {Value("10"), Value(9), false, 1},  // numeric text against a number: numerically
      {Value("x"), Value(9), false, 1},   // other text: as texts
      {Value(9), Value("10"), false, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value::Compare(c.a, c.b, c.caseInsensitive), c.expected)
        << c.a.AsString() << " vs " << c.b.AsString();
    EXPECT_EQ(Value::Compare(c.b, c.a, c.caseInsensitive), -c.expected)
        << c.b.AsString() << " vs " << c.a.AsString();
  }
  EXPECT_EQ(Value("a"), Value("a"));
  EXPECT_FALSE(Value("a") == Value("A"));
}

TEST(FieldCoerceTest, StoresValuesInTheFieldsType) {
  const FieldDef text{"T", FieldType::kString, 5};
  const FieldDef small{"S", FieldType::kSmallInt};
  const FieldDef number{"F", FieldType::kFloat};
  const FieldDef flag{"B", FieldType::kBoolean};

  EXPECT_EQ(Field::Coerce(text, Value(12)).Text(), "12");
  EXPECT_TRUE(Field::Coerce(text, Value("")).IsNull()) << "empty text is no text";
  EXPECT_EQ(Field::Coerce(small, Value("17")).Kind(), ValueKind::kInteger);
  EXPECT_EQ(Field::Coerce(small, Value(32767)).AsInteger(), 32767);
  EXPECT_THROW(Field::Coerce(small, Value(32768)), ConversionError);
  EXPECT_THROW(Field::Coerce(small, Value("x")), ConversionError);
  EXPECT_EQ(Field::Coerce(number, Value(3)).Kind(), ValueKind::kFloat);
  EXPECT_EQ(Field::Coerce(flag, Value("T")).Kind(), ValueKind::kBoolean);
  EXPECT_TRUE(Field::Coerce(flag, Value()).IsNull());
}

TEST(FieldNamesTest, SplitsSemicolonListsAndIgnoresBlanks) {
  EXPECT_EQ(SplitFieldNames("PROCENTR;PUMPSERIE"),
            (std::vector<std::string>{"PROCENTR", "PUMPSERIE"}));
  EXPECT_EQ(SplitFieldNames(" A ; ;B;"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(SplitFieldNames("").empty());

  FieldDefList defs;
  defs.Add("Code", FieldType::kString, 3);
  defs.Add("CODE", FieldType::kInteger);  // same name: replaced in place
  ASSERT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs[0].type, FieldType::kInteger);
  EXPECT_EQ(defs.IndexOf("code"), 0);
}

}  // namespace
}  // namespace db
