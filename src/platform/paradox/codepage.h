// Conversion between the single-byte code pages of Paradox tables and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace paradox {

// Code pages with their own table: 437, 850, 852, 857, 860, 861, 863, 865, 866, 1250, 1251, 1252.
// Text of any other code page is treated as 1252 (see EffectiveCodePage).
bool IsSupportedCodePage(std::uint16_t codePage);
std::uint16_t EffectiveCodePage(std::uint16_t codePage);

// Unicode code point of byte `b` in the code page (bytes below 0x80 are ASCII).
char32_t CodePageToUnicode(std::uint16_t codePage, std::uint8_t b);

// Appends the UTF-8 form of `bytes` to `out`.
void AppendUtf8(std::string_view bytes, std::uint16_t codePage, std::string& out);
std::string ToUtf8(std::string_view bytes, std::uint16_t codePage);

// Converts UTF-8 text to the code page. std::nullopt when the text is not valid UTF-8 or holds
// a character the code page cannot represent; `badChar` then receives that character (or
// U+FFFD for invalid UTF-8). A NUL character is never representable: it ends Alpha values.
std::optional<std::string> FromUtf8(std::string_view utf8, std::uint16_t codePage,
                                    char32_t* badChar = nullptr);

}  // namespace paradox
