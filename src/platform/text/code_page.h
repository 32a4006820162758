#pragma once

// Conversion between the Windows code page 1252 that older files were written in and the UTF-8
// this program works in. Every one of the 256 bytes has a UTF-8 form (the five bytes 1252 leaves
// undefined, 0x81 0x8D 0x8F 0x90 0x9D, map to the control characters U+0081 ... U+009D), so a
// file read as 1252 is written back byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// True when bytes is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Every byte of a 1252 text to UTF-8. Never fails.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 to 1252. A character 1252 cannot hold, and every byte of malformed UTF-8, becomes '?';
// *lossy (when given) tells whether that happened, so writers can refuse to lose text.
std::string Utf8ToCp1252(std::string_view utf8, bool* lossy = nullptr);

// The 1252 byte of a Unicode code point; false when there is none.
bool CodePointToCp1252(char32_t codePoint, unsigned char& byte);
// The Unicode code point of a 1252 byte.
char32_t Cp1252ToCodePoint(unsigned char byte);

// UTF-16 (for files saved as "Unicode" by Windows editors). The little-endian and big-endian
// forms take bytes without a byte order mark; malformed input (odd length, lone surrogates) makes
// the result false and leaves out nothing silently: out then holds U+FFFD for each bad unit.
bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string& out);
std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian);

// Decodes one code point of UTF-8 at pos and advances pos; a malformed sequence yields its first
// byte read as 1252 and advances by one, so that scanning never stops on bad input.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);
// Appends the UTF-8 form of a code point (invalid code points as U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace text
