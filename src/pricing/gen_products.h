#pragma once

// The steps of product generation that work on sign sets alone: narrowing a part's code sets to
// its dependent positions, combining the item numbers into product records, the sign strings,
// the product count and the expansion into product codes. The data module feeds them from the
// memory tables; keeping them free of datasets lets tests write whole product lists by hand.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codes/sign_set.h"

namespace pricing {

inline constexpr int kItemNumbers = 25;
// Counts from here on are asked about; counts above kRefuseProducts are never expanded.
inline constexpr std::int64_t kAskProducts = 5001;
inline constexpr std::int64_t kRefuseProducts = 10000;

using SignSets = std::array<codes::SignSet, codes::kCodePositions>;

struct TKVTCodes {
  SignSets sets;
  std::string description;
};

// The lists of item numbers 1..25, index i - 1.
using TKVTAllItemCodes = std::array<std::vector<TKVTCodes>, kItemNumbers>;

struct TKVTStrings {
  std::array<std::string, codes::kCodePositions> strings;
  std::string description;
};

struct TKVTCode {
  std::string code;
  std::string description;
};

// Position k (1..16) is dependent for a mask above 0 with bit k - 1 set.
constexpr bool IsDependentPosition(std::int32_t mask, int k) {
  return mask > 0 && ((mask >> (k - 1)) & 1) != 0;
}

// Keeps a part's sets only at its dependent positions, narrowed to the chosen sets where those
// are not empty. False when the part offers nothing at a dependent position: it cannot take part.
bool RestrictPartCodes(SignSets& sets, std::int32_t mask, const SignSets& chosen);

// Merges the lists of the required item numbers (ascending, at least one) into the product
// records of the first one. masks[i - 1] is the mask of item number i.
std::vector<TKVTCodes> CombineItemNumbers(const TKVTAllItemCodes& all,
                                          const std::array<std::int32_t, kItemNumbers>& masks,
                                          const std::vector<int>& required);

// One record per entry: a position's signs, or the chosen signs where the entry has none.
std::vector<TKVTStrings> BuildSignStrings(const std::vector<TKVTCodes>& entries,
                                          const SignSets& chosen);

// The number of products the records expand to. Saturates instead of wrapping, so that a huge
// selection can never pass for a small one.
std::int64_t CountProducts(const std::vector<TKVTStrings>& records);

// The codes of one record: the series, then one sign of each position 3..positions whose string
// is not empty, in the order the list grows.
void ExpandProductCodes(const TKVTStrings& record, const std::string& series, int positions,
                        std::vector<TKVTCode>& out);

}  // namespace pricing
