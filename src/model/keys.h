#pragma once

// Order values and keywords of the rows of the memory tables. Numbers are written in decimal,
// "d2" at least two digits; an integer result is the number the concatenated digits spell, 0
// when they spell none.

#include <cstdint>
#include <string>
#include <string_view>

namespace model {

std::int64_t MakeOrderValKVTMain(int n);
std::int64_t MakeOrderValKVTRounding(int n);
std::int64_t MakeKeyValKVTSelectionImportOrder(int n);
// The character codes of the first two characters of the upper-cased series, five digits each
// (ä counts as its code 228, not as the bytes of its UTF-8 form).
std::int64_t MakeOrderValKVTSeries(std::string_view series);
std::int64_t MakeOrderValKVTHeader(int position, int group);
std::int64_t MakeOrderValKVTHeaderDescription(int position);
// The code's character code (four digits) counts only at a multiple-selection position.
std::int64_t MakeOrderValKVTSelection(int position, int n, std::string_view code,
                                      bool multiplePosition);
std::int64_t MakeOrderValKVTProdInfo(int category, int number);
std::int64_t MakeOrderValKVTItem(int category, int number, bool x900, int n);
std::int64_t MakeCombCatItemNo(int category, int number);
// PARTTYPE kept in SORTORDER: its 3rd and 4th characters read as a number; 0 when it has fewer
// than four characters or they are no number.
int PartTypeFromSortOrder(std::string_view sortOrder);
std::int64_t MakeKeyValKVTMainImportOrder(int n, bool isAcc);

std::string MakeKeyValKVTPartSortOrder(int number, int n);
std::string MakeKeyValKVTDocumentSortOrder(int number, int n);
std::string MakeKeyValKVTPriceSortOrder(int number, int n);
std::string MakeKeyValKVTCommentSortOrder(int number, int n);
std::string MakeKeyValKVTNoteSortOrder(int number, int n);
std::string MakeKeyValKVTInfoSortOrder(int number, int n);
// The sort order of an item of category 1..6.
std::string MakeKeyValKVTItemSortOrder(int category, int number, int n);

std::string MakeKeyValKVTMainLang1(std::string_view centre, std::string_view series);
std::string MakeKeyValKVTHeaderLang1(std::string_view series, int position, int group);
std::string MakeKeyValKVTHeaderDescriptionLang1(std::string_view series, int position);
std::string MakeKeyValKVTSelectionLang1(std::string_view series, std::string_view code, int group,
                                        int position);
std::string MakeKeyValKVTProdInfoLang1(std::string_view centre, std::string_view series, int number,
                                       int category);
// The text key word of an item of any kind.
std::string MakeKeyValKVTItemLang1(std::string_view centre, std::string_view series, int n);
std::string MakeKeyValKVTPartLang1(std::string_view centre, std::string_view series, int n);
std::string MakeKeyValKVTDocumentLang1(std::string_view centre, std::string_view series, int n);
std::string MakeKeyValKVTPriceLang1(std::string_view centre, std::string_view series, int n);
std::string MakeKeyValKVTCommentLang1(std::string_view centre, std::string_view series, int n);
std::string MakeKeyValKVTNoteLang1(std::string_view centre, std::string_view series, int n);
std::string MakeKeyValKVTInfoLang1(std::string_view centre, std::string_view series, int n);

}  // namespace model
