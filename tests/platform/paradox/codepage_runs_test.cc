// Text conversion scans eight bytes at a time: characters above 0x7F must be found wherever they
// fall relative to those words, in text of any length.
#include <gtest/gtest.h>

#include <string>

#include "platform/paradox/codepage.h"

namespace paradox {
namespace {

// The same text converted one byte at a time, where no word scanning happens.
std::string ByteByByte(const std::string& bytes, std::uint16_t codePage) {
  std::string out;
  for (char c : bytes) AppendUtf8(std::string_view(&c, 1), codePage, out);
  return out;
}

TEST(CodePageRunsTest, NonAsciiBytesAreConvertedAtEveryPosition) {
  for (const std::uint16_t codePage : {1252, 437, 850}) {
    for (std::size_t length = 1; length <= 26; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (const char high : {'\x80', '\xE9', '\xFF'}) {
          std::string text(length, 'a');
          text[at] = high;
          if (at + 9 < length) text[at + 9] = '\xC4';  // a second one, in the next word
          const std::string expected = ByteByByte(text, codePage);
          EXPECT_EQ(ToUtf8(text, codePage), expected) << codePage << " " << length << " " << at;
          std::string appended = "x";
          AppendUtf8(text, codePage, appended);
          EXPECT_EQ(appended, "x" + expected);
        }
      }
    }
  }
}

TEST(CodePageRunsTest, AsciiTextIsCopiedUnchanged) {
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(1 + (i * 37) % 127);
    EXPECT_EQ(ToUtf8(text, 1252), text);
  }
}

}  // namespace
}  // namespace paradox
