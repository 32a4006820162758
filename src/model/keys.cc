#include "model/keys.h"

#include <charconv>
#include <cstdio>

#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace model {

namespace {

// "%.<digits>d": a negative number keeps its sign before the padded digits.
std::string Digits(long long value, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*lld", digits, value);
  return buffer;
}

std::string D2(int value) {
  return Digits(value, 2);
}

// The number a text spells, 0 for none (also when it does not fit).
std::int64_t ToNumber(const std::string& digits) {
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

std::string Upper(std::string_view s) {
  return text::UpperCase(s);
}

// The character code of the character at `pos` (advanced past it): its UTF-16 code unit, as the
// codes were counted where these orders were defined, so that every code keeps to five digits.
// Characters beyond U+FFFF give their first unit.
long long CharacterCode(std::string_view s, std::size_t& pos) {
  const char32_t c = text::NextCodePoint(s, pos);
  if (c <= 0xFFFF) return c;
  return 0xD800 + ((c - 0x10000) >> 10);
}

}  // namespace

std::int64_t MakeOrderValKVTMain(int n) {
  return n;
}
std::int64_t MakeOrderValKVTRounding(int n) {
  return n;
}
std::int64_t MakeKeyValKVTSelectionImportOrder(int n) {
  return n;
}

std::int64_t MakeOrderValKVTSeries(std::string_view series) {
  const std::string upper = Upper(series);
  std::string digits;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    // A missing character counts as code 0, so one-letter series still order before the others.
    const long long code = pos < upper.size() ? CharacterCode(upper, pos) : 0;
    digits += Digits(code, 5);
  }
  return ToNumber(digits);
}

int PartTypeFromSortOrder(std::string_view sortOrder) {
  if (text::CharCount(sortOrder) < 4) return 0;
  std::int32_t value = 0;
  return text::TryStrToInt(text::CharSubstr(sortOrder, 2, 2), value) ? value : 0;
}

std::int64_t MakeOrderValKVTHeader(int position, int group) {
  return ToNumber(D2(position) + D2(group));
}

std::int64_t MakeOrderValKVTHeaderDescription(int position) {
  return ToNumber(D2(position));
}

std::int64_t MakeOrderValKVTSelection(int /*position*/, int n, std::string_view code,
                                      bool multiplePosition) {
  std::size_t pos = 0;
  const std::string sign = multiplePosition && text::CharCount(code) == 1
                               ? Digits(CharacterCode(code, pos), 4)
                               : std::string("0000");
  return ToNumber(sign + Digits(n, 4));
}

std::int64_t MakeOrderValKVTProdInfo(int category, int number) {
  return ToNumber(D2(category) + D2(number));
}

std::int64_t MakeOrderValKVTItem(int category, int number, bool x900, int n) {
  return ToNumber(std::string(x900 ? "2" : "1") + D2(category) + D2(number) + D2(n));
}

std::int64_t MakeCombCatItemNo(int category, int number) {
  return ToNumber(std::to_string(category) + std::to_string(number));
}

std::int64_t MakeKeyValKVTMainImportOrder(int n, bool isAcc) {
  return ToNumber(std::string(isAcc ? "2" : "1") + Digits(n, 4));
}

std::string MakeKeyValKVTItemSortOrder(int category, int number, int n) {
  return Digits(category, 2) + D2(number) + Digits(n, 5);
}

std::string MakeKeyValKVTPartSortOrder(int number, int n) {
  return MakeKeyValKVTItemSortOrder(1, number, n);
}
std::string MakeKeyValKVTDocumentSortOrder(int number, int n) {
  return MakeKeyValKVTItemSortOrder(2, number, n);
}
std::string MakeKeyValKVTPriceSortOrder(int number, int n) {
  return MakeKeyValKVTItemSortOrder(3, number, n);
}
std::string MakeKeyValKVTCommentSortOrder(int number, int n) {
  return MakeKeyValKVTItemSortOrder(4, number, n);
}
std::string MakeKeyValKVTNoteSortOrder(int number, int n) {
  return MakeKeyValKVTItemSortOrder(5, number, n);
}
std::string MakeKeyValKVTInfoSortOrder(int number, int n) {
  return MakeKeyValKVTItemSortOrder(6, number, n);
}

std::string MakeKeyValKVTMainLang1(std::string_view centre, std::string_view series) {
  return Upper(std::string(centre) + std::string(series));
}

std::string MakeKeyValKVTHeaderLang1(std::string_view series, int position, int group) {
  return Upper(std::string(series) + D2(position) + D2(group));
}

std::string MakeKeyValKVTHeaderDescriptionLang1(std::string_view series, int position) {
  return Upper(std::string(series) + D2(position));
}

std::string MakeKeyValKVTSelectionLang1(std::string_view series, std::string_view code, int group,
                                        int position) {
  return Upper(std::string(series) + D2(position) + D2(group) + std::string(code));
}

std::string MakeKeyValKVTProdInfoLang1(std::string_view centre, std::string_view series, int number,
                                       int category) {
  return Upper(std::string(centre) + std::string(series) + D2(category) + D2(number));
}

std::string MakeKeyValKVTItemLang1(std::string_view centre, std::string_view series, int n) {
  return Upper(std::string(centre) + std::string(series) + Digits(n, 4));
}

std::string MakeKeyValKVTPartLang1(std::string_view centre, std::string_view series, int n) {
  return MakeKeyValKVTItemLang1(centre, series, n);
}
std::string MakeKeyValKVTDocumentLang1(std::string_view centre, std::string_view series, int n) {
  return MakeKeyValKVTItemLang1(centre, series, n);
}
std::string MakeKeyValKVTPriceLang1(std::string_view centre, std::string_view series, int n) {
  return MakeKeyValKVTItemLang1(centre, series, n);
}
std::string MakeKeyValKVTCommentLang1(std::string_view centre, std::string_view series, int n) {
  return MakeKeyValKVTItemLang1(centre, series, n);
}
std::string MakeKeyValKVTNoteLang1(std::string_view centre, std::string_view series, int n) {
  return MakeKeyValKVTItemLang1(centre, series, n);
}
std::string MakeKeyValKVTInfoLang1(std::string_view centre, std::string_view series, int n) {
  return MakeKeyValKVTItemLang1(centre, series, n);
}

}  // namespace model
