/*
 * Turns the sign sets of item numbers into product codes, step by step. RestrictPartCodes keeps a
 * part's sets only at the positions its mask marks. CombineItemNumbers folds the lists of the
 * later required item numbers into the records of the first. BuildSignStrings fills the gaps with
 * the chosen signs and makes one string of signs per position, which CountProducts sizes and
 * ExpandProductCodes spells out as codes. SignsOnly is applied wherever a set's emptiness decides
 * something, so marks that are not signs never keep a record alive.
 */
#include "pricing/gen_products.h"

#include <limits>

namespace pricing {

namespace {

using codes::SignSet;

// Only real signs make codes: a "*" or a foreign mark in a tree set is no sign of a product.
SignSet SignsOnly(SignSet set) {
  return SignSet::FromBits(set.SignBits());
}

}  // namespace

// Walks positions 1..kCodePositions in order and returns at the first dependent position left
// without a real sign, so after a false return the later positions are still as passed in. An
// empty chosen set leaves the part's own set as it is.
bool RestrictPartCodes(SignSets& sets, std::int32_t mask, const SignSets& chosen) {
  for (int k = 1; k <= codes::kCodePositions; ++k) {
    SignSet& set = sets[static_cast<std::size_t>(k - 1)];
    if (!IsDependentPosition(mask, k)) {
      set = SignSet{};
      continue;
    }
    const SignSet& wanted = chosen[static_cast<std::size_t>(k - 1)];
    if (!wanted.Empty()) set = set & wanted;
    if (SignsOnly(set).Empty()) return false;
  }
  return true;
}

std::vector<TKVTCodes> CombineItemNumbers(const TKVTAllItemCodes& all,
                                          const std::array<std::int32_t, kItemNumbers>& masks,
                                          const std::vector<int>& required) {
  if (required.empty()) return {};
  const int first = required.front();
  const std::int32_t maskF = masks[static_cast<std::size_t>(first - 1)];
  // The first required list is copied and then only narrowed or merged. owner[i] names the item
  // number whose signs fill position i, starting with the first item's dependent positions. It is
  // shared by all records, so a position claimed while merging one record is merged by union for
  // the following records too.
  std::vector<TKVTCodes> list = all[static_cast<std::size_t>(first - 1)];
  std::array<int, codes::kCodePositions> owner{};
  for (int k = 1; k <= codes::kCodePositions; ++k)
    owner[static_cast<std::size_t>(k - 1)] = IsDependentPosition(maskF, k) ? first : -1;

  for (std::size_t r = 1; r < required.size(); ++r) {
    const int j = required[r];
    const std::int32_t maskJ = masks[static_cast<std::size_t>(j - 1)];
    const std::vector<TKVTCodes>& others = all[static_cast<std::size_t>(j - 1)];
    std::vector<TKVTCodes> kept;
    kept.reserve(list.size());
    for (TKVTCodes& x : list) {
      bool found = false;
      bool scan = true;
      for (std::size_t y = 0; y < others.size() && scan; ++y) {
        const SignSets& ySets = others[y].sets;
        bool compatible = true;
        // A candidate y matches x when every position dependent for both the first item and j has
        // a real sign in common; positions only one of them depends on are not compared.
        for (int k = 1; k <= codes::kCodePositions && compatible; ++k) {
          const auto i = static_cast<std::size_t>(k - 1);
          if (IsDependentPosition(maskF, k) && IsDependentPosition(maskJ, k))
            compatible = !SignsOnly(x.sets[i] & ySets[i]).Empty();
        }
        if (!compatible) continue;
        found = true;
        for (int k = 1; k <= codes::kCodePositions && scan; ++k) {
          const auto i = static_cast<std::size_t>(k - 1);
          const bool depJ = IsDependentPosition(maskJ, k);
          // At j's positions, a position already owned by j gathers the union of all matching
          // candidates, one owned by another item keeps only the signs both agree on, and a free
          // one is claimed by j with y's signs when y has any.
          if (depJ) {
            if (owner[i] != -1) {
              x.sets[i] = owner[i] == j ? (x.sets[i] | ySets[i]) : (x.sets[i] & ySets[i]);
            } else if (!ySets[i].Empty()) {
              x.sets[i] |= ySets[i];
              owner[i] = j;
            }
          }
          // Scanning further candidates stops once a merge leaves an owned position empty; the
          // record still counts as found.
          if (IsDependentPosition(maskF, k) && owner[i] != -1) scan = !x.sets[i].Empty();
          if (scan && depJ && owner[i] != -1) scan = !x.sets[i].Empty();
        }
      }
      // Records with no matching candidate in j's list are dropped, so an empty list for any
      // required item leaves no records at all.
      if (found) kept.push_back(std::move(x));
    }
    list = std::move(kept);
  }
  return list;
}

std::vector<TKVTStrings> BuildSignStrings(const std::vector<TKVTCodes>& entries,
                                          const SignSets& chosen) {
  std::vector<TKVTStrings> records;
  records.reserve(entries.size());
  for (const TKVTCodes& entry : entries) {
    TKVTStrings record;
    record.description = entry.description;
    for (std::size_t i = 0; i < record.strings.size(); ++i) {
      const SignSet own = SignsOnly(entry.sets[i]);
      // The chosen signs are used only where the entry has no real sign; when both are empty the
      // string is empty.
      record.strings[i] = (own.Empty() ? SignsOnly(chosen[i]) : own).ToText();
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::int64_t CountProducts(const std::vector<TKVTStrings>& records) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  for (const TKVTStrings& record : records) {
    std::int64_t product = 1;
    for (const std::string& s : record.strings) {
      if (s.empty()) continue;
      const auto length = static_cast<std::int64_t>(s.size());
      // Each non-empty string multiplies the count by its length and an empty one leaves it
      // unchanged: "AB", "XYZ" and "" give 2 × 3 = 6. A factor that would pass the int64 maximum
      // clamps to it.
      product = product > kMax / length ? kMax : product * length;
    }
    // The running total clamps the same way, so one huge record keeps the whole count at the
    // maximum.
    total = total > kMax - product ? kMax : total + product;
  }
  return total;
}

void ExpandProductCodes(const TKVTStrings& record, const std::string& series, int positions,
                        std::vector<TKVTCode>& out) {
  std::vector<std::string> list{series};
  // Positions beyond kCodePositions are ignored; below 3 only the series itself is produced.
  const int last = positions < codes::kCodePositions ? positions : codes::kCodePositions;
  for (int p = 3; p <= last; ++p) {
    const std::string& signs = record.strings[static_cast<std::size_t>(p - 1)];
    if (signs.empty()) continue;
    const std::size_t count = list.size();
    list.reserve(count * signs.size());
    // Each existing code keeps signs[0] in place and gets a copy for each further sign appended at
    // the end. Series "AB" with "xy" at 3 and "12" at 4 gives ABx, ABy, then ABx1, ABy1, ABx2,
    // ABy2. The reserve above matches that final size of count × length.
    for (std::size_t c = 0; c < count; ++c) {
      for (std::size_t s = 1; s < signs.size(); ++s) list.push_back(list[c] + signs[s]);
      list[c].push_back(signs[0]);
    }
  }
  out.reserve(out.size() + list.size());
  for (std::string& code : list) out.push_back({std::move(code), record.description});
}

}  // namespace pricing
