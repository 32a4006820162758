#pragma once

// The rules that combine the selection data of a series: multiple selections (flags, their
// combination signs and which flags dominate), item categories and numbers, and the dependent
// positions of an item number.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codes/series_code_state.h"
#include "codes/sign_set.h"

namespace codes {

// The five flags of a multiple position, as signs.
inline constexpr SignSet kFlagSigns = SignSet::FromText("1248G");
// The flags together with "0" (no flag).
inline constexpr SignSet kFlagSignsAndZero = SignSet::FromText("01248G");

// Every sign that a selection with the flags of selected can take part in, given the dominant
// flags.
SignSet ExpandMulCodes(const SignSet& selected, const SignSet& dominant);
// The flags that the multiple-selection signs of the set stand for.
SignSet GetMultipleCodeBases(const SignSet& signs);
bool IsMultipleSelectionDominant(const SignSet& a, const SignSet& b);
// The flags of the set that dominate.
SignSet GetMultipleCodeDominantSet(const SignSet& signs);

// Item categories 1..6 and item numbers 1..25.
inline constexpr int kCategoryCount = 6;
inline constexpr int kItemNumberCount = 25;
bool IsValidCategory(int category);
bool IsValidItemNo(int itemNo);
bool IsValidCategoryItem(int category, int itemNo);
// The display name of a category, or the "Unknown category" text.
std::string GetCategoryName(int category);

// A dependent-position mask with every code position set.
inline constexpr std::int32_t kAllPositionsMask = 0xFFFF;

// Clears the fields 3..16 whose position is not in the mask (a negative mask changes nothing); the
// result has 16 fields. A failure is reported and leaves the string as it was.
std::string AdjustItemCodeStr(const SeriesCodeState& state, std::string_view str,
                              std::int32_t mask);

// May an item restrict position k (0..16) under the mask? Positions 1 and 2 always may on the
// CODES tab of the item set-up page (read from the main window's host port, when there is one). A
// position outside 0..16 is reported and gives false.
bool IsDependent(int k, std::int32_t mask);

// Holders of item codes used by product and price generation.
struct TKVTCode {
  static constexpr std::size_t kMaxNameLength = 20;
  // Throws KvtError when the name is longer than 20 characters.
  TKVTCode(std::string name, std::string data);
  std::string name;
  std::string data;
};

struct TKVTCodes {
  TKVTCodes(const std::array<SignSet, kCodePositions>& positionCodes, std::string dataText)
      : codes(positionCodes), data(std::move(dataText)) {}
  std::array<SignSet, kCodePositions> codes;
  std::string data;
};

struct TKVTStrings {
  TKVTStrings(std::array<std::string, kCodePositions> positionStrings, std::string dataText)
      : strings(std::move(positionStrings)), data(std::move(dataText)) {}
  std::array<std::string, kCodePositions> strings;
  std::string data;
};

class TKVTAllItemCodes {
 public:
  TKVTAllItemCodes() = default;
  // The list of item number n (1..25); throws KvtError for another number.
  std::vector<TKVTCodes>& Items(int itemNo);
  const std::vector<TKVTCodes>& Items(int itemNo) const;

 private:
  std::array<std::vector<TKVTCodes>, kItemNumberCount> lists_;
};

}  // namespace codes
