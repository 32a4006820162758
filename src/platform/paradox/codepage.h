// Conversion between the code pages of Paradox tables and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace paradox {

// Code pages 437, 850, 852, 857, 860, 861, 863, 865, 866, 1250, 1251 and 1252 have tables of
// their own; every other code page the C library's iconv offers (single-byte ones such as 1255,
// multi-byte ones such as 932, 936, 949, 950) is converted through iconv. Text of a code page
// neither knows is treated as 1252 (see EffectiveCodePage).
bool IsSupportedCodePage(std::uint16_t codePage);
std::uint16_t EffectiveCodePage(std::uint16_t codePage);
// True for supported code pages whose characters may take more than one byte.
bool IsMultiByteCodePage(std::uint16_t codePage);

// Unicode code point of byte `b` in the code page (bytes below 0x80 are ASCII). A byte that is
// no character of its own stands for itself: a byte a single-byte code page leaves undefined
// gives the C1 control of the same value below 0xA0 and U+F700 + b above; a lead byte of a
// multi-byte code page gives a private-use character of a range that code page does not use.
char32_t CodePageToUnicode(std::uint16_t codePage, std::uint8_t b);

// Appends the UTF-8 form of `bytes` to `out`. Never fails and never reads beyond `bytes`: a byte
// that starts no character of the code page, or a multi-byte character cut off by the end of the
// value, gives its bytes one by one as CodePageToUnicode does, so that writing the text back
// restores them. For multi-byte code pages the text is converted as a whole (trail bytes may
// look like ASCII).
void AppendUtf8(std::string_view bytes, std::uint16_t codePage, std::string& out);
std::string ToUtf8(std::string_view bytes, std::uint16_t codePage);

// Converts UTF-8 text to the code page. std::nullopt when the text is not valid UTF-8 or holds
// a character the code page cannot represent; `badChar` then receives that character (or
// U+FFFD for invalid UTF-8). A NUL character is never representable: it ends Alpha values.
std::optional<std::string> FromUtf8(std::string_view utf8, std::uint16_t codePage,
                                    char32_t* badChar = nullptr);

}  // namespace paradox
