#include "platform/text/code_page.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePageTest, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string utf8 = text::Cp1252ToUtf8(all);
  EXPECT_TRUE(text::IsValidUtf8(utf8));
  bool lossy = true;
  EXPECT_EQ(text::Utf8ToCp1252(utf8, &lossy), all);
  EXPECT_FALSE(lossy);
  for (int byte = 0; byte < 256; ++byte) {
    unsigned char back = 0;
    ASSERT_TRUE(
        text::CodePointToCp1252(text::Cp1252ToCodePoint(static_cast<unsigned char>(byte)), back))
        << byte;
    EXPECT_EQ(back, byte);
  }
}

TEST(CodePageTest, MapsTheSpecialBytes) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x41, "A"},      {0x80, "\u20AC"}, {0x8A, "\u0160"}, {0x8C, "\u0152"}, {0x9F, "\u0178"},
      {0x99, "\u2122"}, {0x81, "\u0081"}, {0x8D, "\u008D"}, {0x8F, "\u008F"}, {0x90, "\u0090"},
      {0x9D, "\u009D"}, {0xA0, "\u00A0"}, {0xC4, "\u00C4"}, {0xE9, "\u00E9"}, {0xFF, "\u00FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::Cp1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8)
        << static_cast<int>(c.byte);
  }
}

TEST(CodePageTest, UnrepresentableCharactersBecomeQuestionMarksAndAreReported) {
  struct Case {
    const char* utf8;
    const char* cp1252;
    bool lossy;
  };
  const Case cases[] = {
      {"K\u00F6ln", "K\xF6ln", false},
      {"\u0141\u00F3d\u017A",
       "?\xF3"
       "d?",
       true},  // Polish letters outside 1252
      {"\u4E2D", "?", true},
      {"a\xFF"
       "b",
       "a?b", true},  // malformed UTF-8
      {"", "", false},
  };
  for (const Case& c : cases) {
    bool lossy = !c.lossy;
    EXPECT_EQ(text::Utf8ToCp1252(c.utf8, &lossy), c.cp1252) << c.utf8;
    EXPECT_EQ(lossy, c.lossy) << c.utf8;
  }
  EXPECT_EQ(text::Utf8ToCp1252("\u4E2D"), "?");  // the flag is optional
}

TEST(CodePageTest, RecognisesValidUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ASCII", true},
      {"\u00E4\u20AC\U0001F600", true},
      {"\xC3", false},              // cut off
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation byte
      {"K\xF6ln", false},           // 1252 text
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) EXPECT_EQ(text::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(CodePageTest, Utf16RoundTripInBothByteOrders) {
  const std::string utf8 = "Gr\u00FC\u00DFe \u20AC \U0001F600";
  for (const bool bigEndian : {false, true}) {
    const std::string utf16 = text::Utf8ToUtf16(utf8, bigEndian);
    std::string back;
    EXPECT_TRUE(text::Utf16ToUtf8(utf16, bigEndian, back));
    EXPECT_EQ(back, utf8);
  }
  EXPECT_EQ(text::Utf8ToUtf16("A", false), std::string("A\0", 2));
  EXPECT_EQ(text::Utf8ToUtf16("A", true), std::string("\0A", 2));
}

TEST(CodePageTest, MalformedUtf16IsReportedAndMarked) {
  std::string out;
  EXPECT_FALSE(text::Utf16ToUtf8(std::string("A\0\x00\xD8", 4), false, out));  // lone surrogate
  EXPECT_EQ(out, "A\uFFFD");
  EXPECT_FALSE(text::Utf16ToUtf8(std::string("A\0B", 3), false, out));  // odd length
  EXPECT_EQ(out, "A\uFFFD");
}

TEST(CodePageTest, NextCodePointNeverStops) {
  const std::string mixed = "a\xE4\u00E4";
  std::size_t pos = 0;
  EXPECT_EQ(text::NextCodePoint(mixed, pos), U'a');
  EXPECT_EQ(text::NextCodePoint(mixed, pos), U'\u00E4');  // bad byte read as 1252
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(text::NextCodePoint(mixed, pos), U'\u00E4');
  EXPECT_EQ(pos, mixed.size());
}

}  // namespace
