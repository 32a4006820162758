#pragma once

// The rounding steps of price updates: each step names the lower bound of a price range and the
// number of decimals prices of that range are rounded to. Prices are always rounded with a list
// built from the rounding table, so that edits of the table take effect only when it is rebuilt.

#include <vector>

#include "platform/db/memtable.h"

namespace pricing {

struct TRangeInfo {
  int Range = 0;     // lower bound of the price range
  int Decimals = 0;  // decimals to round to; negative values round to tens, hundreds, ...
  friend bool operator==(const TRangeInfo&, const TRangeInfo&) = default;
};

// Rounding steps in ascending order of Range.
using TRoundingList = std::vector<TRangeInfo>;

// The decimals a step can round to; values beyond are taken as these bounds.
inline constexpr int kMinDecimals = -37;
inline constexpr int kMaxDecimals = 37;

// x rounded by the step with the largest Range not above x (one millionth of tolerance), or by the
// first step when x lies below every range; ties go to the even number. x is returned unchanged
// when it is not finite or too large to be rounded at the step. Throws std::out_of_range for an
// empty list.
double RoundPrice(const TRoundingList& list, double x);

// Refills list from the rounding memory table, which it sorts on "Range": a pending edit is posted
// first. Throws KvtError (2002) when the table is missing or closed or the list is missing; the
// list keeps its old steps when reading the table fails.
bool BuildRoundingList(db::MemTable* memory, TRoundingList* list);

}  // namespace pricing
