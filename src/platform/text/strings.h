#pragma once

// Small text helpers with the behaviour the program's own texts and files rely on. All texts are
// UTF-8; case rules cover ASCII and the Latin letters of code page 1252, which is every letter the
// program's tables and language files use.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// ASCII letters only: the program uses it for codes and keys that must not change length or
// meaning with the user's language.
// Upper case of one code point: ASCII and the Latin letters of code page 1252.
char32_t UpperCodePoint(char32_t c);

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// ASCII and the Latin letters of code page 1252 (à → À, ÿ → Ÿ, š → Š, œ → Œ, ž → Ž; ß stays).
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// Case-insensitive comparison over ASCII and 1252 Latin letters; CompareText orders by the
// upper-cased code points and returns <0, 0 or >0.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);

// Length of a UTF-8 text in characters, for the limits and positions the program's texts count
// in characters. A byte that starts no well-formed sequence counts as one character, as
// NextCodePoint reads it.
std::size_t CharCount(std::string_view s);
// The `count` characters of s from character `first` (0-based), counted as CharCount does;
// shorter or empty where s ends first.
std::string_view CharSubstr(std::string_view s, std::size_t first,
                            std::size_t count = std::string_view::npos);

// Removes characters up to and including the blank (control characters too) from both ends or one.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Splits text at every occurrence of separator into list (replacing its contents). Returns the
// number of pieces, empty pieces included; an empty text gives one empty piece. An empty
// separator is a failure: -1, list emptied.
int SplitText(std::string_view text, std::string_view separator, std::vector<std::string>& list);

// Joins list with separator into out and returns the length of out in bytes (or -1 on failure,
// which leaves out empty; a length beyond what int holds is a failure).
int JoinText(const std::vector<std::string>& list, std::string_view separator, std::string& out);

// Adds a backslash when the last character is none (also to an empty text, giving "\"). This is
// the helper for registry paths and texts in the system's own Windows notation; file system paths
// use sys::IncludeTrailingPathDelimiter.
std::string IncludeTrailingBackslash(std::string_view path);
// Removes one trailing backslash when there is one.
std::string ExcludeTrailingBackslash(std::string_view path);

// Whole-number parsing as the settings store needs it: leading blanks, an optional sign, decimal
// digits, or hexadecimal digits after "$" or "0x"; nothing else (an empty text is no number).
// Decimal values must fit into 32 bits; hexadecimal values up to FFFFFFFF are taken as their
// 32-bit two's-complement value. Returns false (value unchanged) for anything else.
bool TryStrToInt(std::string_view s, std::int32_t& value);

// Replaces every occurrence of from with to (from must not be empty; else s is returned as is).
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// True when s starts / ends with the given text, letter case ignored as in SameText.
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);

}  // namespace text
