#include "pricing/rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "services/kvt_error.h"
#include "storage/qf_table.h"

namespace pricing {

namespace {

constexpr double kRangeTolerance = 0.000001;
// Whole numbers from here on do not fit a 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

// q rounded to the nearest whole number, ties to the even one, whatever the rounding mode.
double RoundHalfEven(double q) {
  double whole = std::floor(q);
  const double rest = q - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return whole;
}

int ToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// Keeps the dataset's position and views as they were around a walk, also after a failure.
class WalkGuard {
 public:
  explicit WalkGuard(db::Dataset& dataset) : dataset_(dataset) {
    dataset_.DisableControls();
    bookmark_ = dataset_.GetBookmark();
  }
  ~WalkGuard() {
    storage::RestoreBookmark(&dataset_, bookmark_, true);
    dataset_.EnableControls();
  }
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;

 private:
  db::Dataset& dataset_;
  db::Bookmark bookmark_ = db::kNoBookmark;
};

}  // namespace

double RoundPrice(const TRoundingList& list, double x) {
  if (list.empty()) throw std::out_of_range("List index out of bounds (0)");
  auto step = std::find_if(list.rbegin(), list.rend(), [x](const TRangeInfo& info) {
    return info.Range - x < kRangeTolerance;
  });
  const TRangeInfo& info = step != list.rend() ? *step : list.front();
  if (!std::isfinite(x)) return x;
  const int decimals = std::clamp(info.Decimals, kMinDecimals, kMaxDecimals);
  // The power of ten is exact up to 10^22, so dividing by it for decimals (rather than
  // multiplying by its inexact reciprocal) keeps 57.126 at two decimals 57.13.
  const double scale = std::pow(10.0, std::abs(decimals));
  const double q = decimals >= 0 ? x * scale : x / scale;
  if (!(std::fabs(q) < kInt64Limit)) return x;
  const double whole = RoundHalfEven(q);
  return decimals >= 0 ? whole / scale : whole * scale;
}

bool BuildRoundingList(db::MemTable* memory, TRoundingList* list) {
  if (memory == nullptr || list == nullptr || !memory->Active()) throw services::KvtError("2002");
  if (memory->IsEditing()) {
    // A row nobody filled in is dropped, as leaving it in the grid would.
    if (memory->Modified()) {
      memory->Post();
    } else {
      memory->Cancel();
    }
  }
  memory->SetSortedField("Range");
  TRoundingList steps;
  {
    WalkGuard guard(*memory);
    const db::Field& range = memory->FieldByName("Range");
    const db::Field& decimals = memory->FieldByName("Decimals");
    for (memory->First(); !memory->Eof(); memory->Next()) {
      steps.push_back({ToInt(range.AsInteger()), ToInt(decimals.AsInteger())});
    }
  }
  *list = std::move(steps);
  return true;
}

}  // namespace pricing
