/*
 * Pins the behaviour of the text helpers: case mapping limited to ASCII or widened to the letters
 * of code page 1252, case-insensitive comparison and prefix or suffix tests, counting and cutting
 * UTF-8 strings by character, trimming, splitting and joining, trailing backslashes, integer
 * parsing and replacement. Most tests are tables of cases run in a loop, with the input streamed
 * into the failure message so that a failing row names itself. SplitText and JoinText are checked
 * as inverses: every split list, joined with the same separator, gives the input back.
 */
#include "platform/text/strings.h"

#include <gtest/gtest.h>

namespace {

// Only a to z and A to Z change; the non-ASCII letters, digits and punctuation come back byte for
// byte.
TEST(CaseTest, UpperCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(text::UpperCase("abc xyz \u00E4\u00F6 1;"), "ABC XYZ \u00E4\u00F6 1;");
  EXPECT_EQ(text::LowerCase("ABC \u00C4"), "abc \u00C4");
}

TEST(CaseTest, AnsiUpperCaseCoversTheLatinLettersOf1252) {
  struct Case {
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"abc", "ABC"},
      {"\u00E0\u00E9\u00EE\u00F5\u00FC\u00FE", "\u00C0\u00C9\u00CE\u00D5\u00DC\u00DE"},
      {"\u00FF", "\u0178"},
      {"\u0161\u0153\u017E", "\u0160\u0152\u017D"},
      {"c:\\kvt\\", "C:\\KVT\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::AnsiUpperCase(c.lower), c.upper) << c.lower;
    EXPECT_EQ(text::AnsiLowerCase(c.upper), c.lower) << c.upper;
  }
  // Characters without a capital in 1252 stay as they are.
  EXPECT_EQ(text::AnsiUpperCase("\u00DF\u00F7\u00B5"), "\u00DF\u00F7\u00B5");
  // The multiplication sign has no lower-case partner, so lowering leaves it alone.
  EXPECT_EQ(text::AnsiLowerCase("\u00D7"), "\u00D7");
  // Malformed bytes are copied, not replaced.
  EXPECT_EQ(text::AnsiUpperCase("a\xE4z"), "A\xE4Z");
}

TEST(CaseTest, SameTextAndCompareText) {
  struct Case {
    const char* a;
    const char* b;
    // Expected sign only, -1, 0 or 1, since CompareText may return any magnitude.
    int order;  // sign of CompareText
  };
  const Case cases[] = {
      {"Directories\\NetDir", "DIRECTORIES\\netdir", 0},
      {"\u00C4rger", "\u00E4RGER", 0},
      {"a", "b", -1},
      {"B", "a", 1},
      {"ab", "a", 1},
      {"", "", 0},
      {"", "x", -1},
      {"\u00E4", "z", 1},  // Latin letters order after ASCII
  };
  for (const Case& c : cases) {
    const int result = text::CompareText(c.a, c.b);
    // (result > 0) - (result < 0) folds any int into its sign: a result of 7 gives 1 - 0 = 1, and
    // -3 gives 0 - 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), c.order) << c.a << " / " << c.b;
    // SameText must agree with CompareText being zero on every row, including two empty strings.
    EXPECT_EQ(text::SameText(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
  }
  // The prefix comes first and the text second; case is ignored on both.
  EXPECT_TRUE(text::StartsText("software\\", "Software\\Quillfen"));
  // A prefix longer than the text never matches.
  EXPECT_FALSE(text::StartsText("Software\\Quillfen\\", "Software"));
  EXPECT_TRUE(text::EndsText(".lang", "UK.LANG"));
  // The whole suffix, separator dot included, must be found at the end.
  EXPECT_FALSE(text::EndsText(".lang", "LANG"));
}

// CharCount counts characters, not bytes, and CharSubstr takes a zero-based first character and a
// length in characters; a length running past the end stops at the end, and a first past the end
// gives an empty string.
TEST(CharCountTest, CountsCharactersAndCutsAtCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
    std::size_t first;
    std::size_t length;
    std::string cut;
  };
  // For example "A" followed by a two-byte sequence counts 2, and a cut from character 1 of length
  // 1 returns both of its bytes together.
  const Case cases[] = {
      {"", 0, 0, 1, ""},
      {"abc", 3, 1, 1, "b"},
      {"A\xC3\xA4", 2, 1, 1, "\xC3\xA4"},
      {"\xE2\x82\xAC"
       "12",
       3, 1, 5, "12"},
      {"x\xF0\x9F\x98\x80y", 3, 0, 2, "x\xF0\x9F\x98\x80"},
      {"\xC3\xA4\xC3\xB6"
       "17",
       4, 2, 2, "17"},
      {"ab", 2, 5, 1, ""},
      // A broken sequence counts byte by byte, as it is read.
      {"a\xC3", 2, 1, 1, "\xC3"},
      {"\xE2\x82z", 3, 2, 1, "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::CharCount(c.text), c.count);
    EXPECT_EQ(text::CharSubstr(c.text, c.first, c.length), c.cut);
  }
  // Without a length the cut runs to the end of the text.
  EXPECT_EQ(text::CharSubstr("A\xC3\xA4xyz", 1), "\xC3\xA4xyz");
}

// Blanks, tabs, CR and LF go from the ends only; the blank between a and b stays.
TEST(TrimTest, RemovesBlanksAndControlCharacters) {
  EXPECT_EQ(text::Trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(text::Trim(" \t "), "");
  EXPECT_EQ(text::TrimLeft("  a "), "a ");
  EXPECT_EQ(text::TrimRight("  a "), "  a");
  // U+00A0 is not stripped, since only ASCII blanks and control characters are trimmed.
  EXPECT_EQ(text::Trim("\u00A0x\u00A0"), "\u00A0x\u00A0");  // no-break spaces are text
}

// n separators always give n + 1 pieces, so an empty text is one empty piece and a trailing
// separator adds an empty last piece.
TEST(SplitTextTest, CountsEveryPieceIncludingEmptyOnes) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"HXA;HXB;HXC;HXD", ";", {"HXA", "HXB", "HXC", "HXD"}},
      {"", ";", {""}},
      {";", ";", {"", ""}},
      {"a;;b;", ";", {"a", "", "b", ""}},
      {"no separator", ";", {"no separator"}},
      {"a, b, c", ", ", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    // Starting from "stale" proves SplitText replaces the list instead of appending to it.
    std::vector<std::string> list = {"stale"};
    EXPECT_EQ(text::SplitText(c.text, c.separator, list), static_cast<int>(c.pieces.size()))
        << c.text;
    EXPECT_EQ(list, c.pieces) << c.text;
    std::string joined = "stale";
    // JoinText returns the length of the joined text, which here must equal the byte length of the
    // original.
    EXPECT_EQ(text::JoinText(list, c.separator, joined),
              static_cast<int>(std::string(c.text).size()));
    EXPECT_EQ(joined, c.text);
  }
}

TEST(SplitTextTest, EmptySeparatorFails) {
  std::vector<std::string> list = {"stale"};
  // An empty separator is refused with -1, and the list is still cleared.
  EXPECT_EQ(text::SplitText("abc", "", list), -1);
  EXPECT_TRUE(list.empty());
}

TEST(JoinTextTest, JoinsWithSeparator) {
  std::string out;
  // An empty list joins to an empty text and returns length 0.
  EXPECT_EQ(text::JoinText({}, ";", out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(text::JoinText({"a"}, ";", out), 1);
  // An empty separator simply concatenates, so "a" and "b" give "ab" of length 2.
  EXPECT_EQ(text::JoinText({"a", "b"}, "", out), 2);
  EXPECT_EQ(out, "ab");
}

TEST(BackslashTest, AddsAndRemovesOneTrailingBackslash) {
  EXPECT_EQ(text::IncludeTrailingBackslash("C:\\KVT"), "C:\\KVT\\");
  EXPECT_EQ(text::IncludeTrailingBackslash("C:\\KVT\\"), "C:\\KVT\\");
  // An empty path becomes a lone backslash.
  EXPECT_EQ(text::IncludeTrailingBackslash(""), "\\");
  EXPECT_EQ(text::ExcludeTrailingBackslash("C:\\KVT\\"), "C:\\KVT");
  EXPECT_EQ(text::ExcludeTrailingBackslash("C:\\KVT"), "C:\\KVT");
}

// TryStrToInt takes leading blanks, an optional sign, decimal digits or hex after "$" or "0x"; hex
// is read as a 32-bit pattern, so $FFFFFFFF is -1, while decimal beyond the int32 range, trailing
// blanks, fractions and exponents fail.
TEST(TryStrToIntTest, AcceptsTheWholeNumberForms) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"0042", true, 42},
      {"  7", true, 7},
      {"-15", true, -15},
      {"+3", true, 3},
      {"$1F", true, 31},
      {"0x1f", true, 31},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"12 ", false, 0},
      {"1.5", false, 0},
      {"C:\\KVT\\", false, 0},
      {"1e3", false, 0},
  };
  for (const Case& c : cases) {
    // The value starts at 99 so that every failing parse must be seen to leave it untouched.
    std::int32_t value = 99;
    EXPECT_EQ(text::TryStrToInt(c.text, value), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(value, c.ok ? c.value : 99) << "\"" << c.text << "\"";
  }
}

TEST(ReplaceAllTest, ReplacesEveryOccurrence) {
  EXPECT_EQ(text::ReplaceAll("a\\b\\c", "\\", "/"), "a/b/c");
  // Matches are taken left to right without overlap: "aaa" yields one "aa" then a lone "a", giving
  // "ba".
  EXPECT_EQ(text::ReplaceAll("aaa", "aa", "b"), "ba");
  // An empty pattern replaces nothing.
  EXPECT_EQ(text::ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
