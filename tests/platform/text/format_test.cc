#include "platform/text/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using text::Arg;
using text::Args;
using text::Format;
using text::FormatError;

struct FormatCase {
  const char* fmt;
  Args args;
  const char* expected;
};

TEST(FormatTest, FillsPlaceholdersAsTheTextsExpect) {
  const FormatCase cases[] = {
      {"plain text", {}, "plain text"},
      {"", {}, ""},
      {"%s: Path error!", {"Merge from"}, "Merge from: Path error!"},
      {"_%s_%s", {"SelText", "UK"}, "_SelText_UK"},
      {"%s=%s", {"PROCENTR", "ProdCentr"}, "PROCENTR=ProdCentr"},
      {"Unknown page index (%d)!", {7}, "Unknown page index (7)!"},
      {"%d", {-42}, "-42"},
      {"%d", {0}, "0"},
      {"%.2d", {5}, "05"},
      {"%.2d", {123}, "123"},
      {"%.4d", {7}, "0007"},
      {"%.4d", {-7}, "-0007"},
      {"%.0d", {0}, "0"},
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%05d", {42}, "   42"},
      {"%6.3d", {4}, "   004"},
      {"%5s|", {"ab"}, "   ab|"},
      {"%-5s|", {"ab"}, "ab   |"},
      {"%2s", {"abcdef"}, "abcdef"},
      {"%.3s", {"abcdef"}, "abc"},
      {"%.3s", {"ab"}, "ab"},
      {"%.0s|", {"abc"}, "|"},
      {"%-6.2s|", {"abcdef"}, "ab    |"},
      {"%.2s", {"äöü"}, "äö"},
      {"%4s", {"äö"}, "  äö"},
      {"100%%", {}, "100%"},
      {"%%s", {"unused"}, "%s"},
      {"%s %s", {"a", "b", "c", 4}, "a b"},
      {"%S", {"upper conversion letter"}, "upper conversion letter"},
      {"%u", {42u}, "42"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%s", {std::string("std::string")}, "std::string"},
      {"%s", {std::string_view("view")}, "view"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%u", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {"%s.%s: %s", {"Data", "OpenKVT", "\r\n\r\nerror"}, "Data.OpenKVT: \r\n\r\nerror"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.args), c.expected) << "format \"" << c.fmt << "\"";
  }
}

struct FailureCase {
  const char* fmt;
  Args args;
  const char* messagePart;  // the message must name what went wrong
};

TEST(FormatTest, RejectsTextsThatDoNotMatchTheirArguments) {
  const FailureCase cases[] = {
      {"%s", {}, "no argument for placeholder 1"},
      {"%s and %s", {"one"}, "no argument for placeholder 2"},
      {"%d", {"text"}, "needs an integer"},
      {"%s", {42}, "needs a text"},
      {"%.4d", {"0042"}, "needs an integer"},
      {"%u", {-1}, "non-negative"},
      {"%x", {-1}, "non-negative"},
      {"%q", {"x"}, "unknown conversion \"%q\""},
      {"%f", {1}, "unknown conversion"},
      {"%\u00E4", {"x"}, "unknown conversion \"%\u00E4\""},
      {"%5", {1}, "without conversion"},
      {"%-", {"x"}, "without conversion"},
      {"50%", {}, "lone '%'"},
      {"%*d", {5, 1}, "'*'"},
      {"%.*s", {2, "abc"}, "'*'"},
      {"%0:s", {"x"}, "index"},
      {"%99999s", {"x"}, "width too large"},
      {"%.99999d", {1}, "precision too large"},
  };
  for (const FailureCase& c : cases) {
    try {
      const std::string result = Format(c.fmt, c.args);
      ADD_FAILURE() << "format \"" << c.fmt << "\" gave \"" << result << "\"";
    } catch (const FormatError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.messagePart), std::string::npos)
          << "format \"" << c.fmt << "\" message: " << message;
      EXPECT_NE(message.find(c.fmt), std::string::npos) << "message names the format: " << message;
    }
  }
}

TEST(FormatTest, ErrorIsARuntimeError) {
  EXPECT_THROW(Format("%d", {}), std::runtime_error);
}

TEST(ArgTest, KeepsKindAndValue) {
  const Arg text("abc");
  EXPECT_TRUE(text.IsText());
  EXPECT_EQ(text.ToString(), "abc");
  const Arg null(static_cast<const char*>(nullptr));
  EXPECT_EQ(null.Text(), "");
  const Arg negative(-5);
  EXPECT_TRUE(negative.IsInteger());
  EXPECT_TRUE(negative.IsNegative());
  EXPECT_EQ(negative.Magnitude(), 5u);
  EXPECT_EQ(negative.ToString(), "-5");
  const Arg small(static_cast<short>(-3));
  EXPECT_EQ(small.ToString(), "-3");
  const Arg unsignedValue(static_cast<std::size_t>(12));
  EXPECT_EQ(unsignedValue.ToString(), "12");
}

}  // namespace
