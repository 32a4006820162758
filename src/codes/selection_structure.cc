/*
 * Helpers around code selections: converting sets of flag signs into combination signs and back,
 * deciding dominance between sign sets, checking category and item numbers, and clearing code
 * positions that a bit mask does not keep. A flag sign sits at alphabet index 1, 2, 4, 8 or 16,
 * and a combination sign sits at the index equal to the sum of its flags. FlagValues and
 * FlagsOfValue therefore convert between a sign set and a 5-bit value. Errors are either reported
 * through ReportError with a fallback result or thrown to the caller as KvtError 2002.
 */
#include "codes/selection_structure.h"

#include "codes/code_strings.h"
#include "codes/failure.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/runtime.h"

namespace codes {

namespace {

// The flags as a 5-bit value mask (1, 2, 4, 8, 16): a flag's sign stands at the alphabet index of
// its value, so the value of a set of flags is also the index of its combination sign.
unsigned FlagValues(const SignSet& signs) {
  unsigned values = 0;
  for (unsigned bit = 0; bit < 5; ++bit)
    if (signs.ContainsIndex(1 << bit)) values |= 1U << bit;
  return values;
}

SignSet FlagsOfValue(unsigned values) {
  std::uint64_t bits = 0;
  for (unsigned bit = 0; bit < 5; ++bit)
    if (values & (1U << bit)) bits |= std::uint64_t{1} << (1U << bit);
  return SignSet::FromBits(bits);
}

constexpr int kItemSetupPage = 2;
constexpr int kCodesTab = 0;

}  // namespace

SignSet ExpandMulCodes(const SignSet& selected, const SignSet& dominant) {
  if (selected.Empty() || selected == SignSet::Of('0') || selected == SignSet::Any())
    return selected;
  const unsigned present = FlagValues(selected);
  const unsigned active = dominant.Empty() ? present : FlagValues(dominant);
  std::uint64_t bits = 1;  // "0": no flag
  // Walks every nonempty subset of the present flags and keeps only combinations that share a flag
  // with an active one. With present 3 and active 1, the subsets 3, 2 and 1 give the indices 0, 1
  // and 3.
  for (unsigned subset = present; subset != 0; subset = (subset - 1) & present)
    if (subset & active) bits |= std::uint64_t{1} << subset;
  return SignSet::FromBits(bits);
}

SignSet GetMultipleCodeBases(const SignSet& signs) {
  if (signs.Empty()) return {};
  if (signs.HasAny()) return kFlagSignsAndZero;
  // "Y", "Z" and foreign characters stand for no set of flags.
  if (signs.HasForeign() || signs.ContainsIndex(32) || signs.ContainsIndex(33)) {
    ReportError(services::KvtError("2002").what(), kUnitCommon, "GetMultipleCodeBases");
    return signs;
  }
  unsigned values = 0;
  // ORs the indices of all combination signs into one flag value. For example, indices 3 and 4
  // give 7, hence the flags at 1, 2 and 4; index 0 adds nothing.
  for (unsigned index = 1; index < 32; ++index)
    if (signs.ContainsIndex(static_cast<int>(index))) values |= index;
  return FlagsOfValue(values);
}

bool IsMultipleSelectionDominant(const SignSet& a, const SignSet& b) {
  if (a.Empty() || b.Empty()) return false;
  // The foreign bit alone does not count as a shared sign.
  const SignSet shared =
      SignSet::FromBits(a.Bits() & b.Bits() & ~(std::uint64_t{1} << SignSet::kForeignBit));
  if (shared.Empty()) return false;
  // b dominates when it shares a sign with a and also holds a sign outside a. If b lies wholly
  // inside a, it dominates only when it holds a sign outside the flags and zero.
  if (!(b - a).Empty()) return true;
  return !(b - kFlagSignsAndZero).Empty();
}

SignSet GetMultipleCodeDominantSet(const SignSet& signs) {
  if (signs.Empty()) return {};
  if (signs.HasAny()) return kFlagSignsAndZero;
  SignSet result;
  for (char flag : {'1', '2', '4', '8', 'G'})
    if (IsMultipleSelectionDominant(SignSet::Of(flag), signs)) result.Add(flag);
  return result;
}

bool IsValidCategory(int category) {
  return category >= 1 && category <= kCategoryCount;
}
bool IsValidItemNo(int itemNo) {
  return itemNo >= 1 && itemNo <= kItemNumberCount;
}
bool IsValidCategoryItem(int category, int itemNo) {
  return IsValidCategory(category) && IsValidItemNo(itemNo);
}

std::string GetCategoryName(int category) {
  if (IsValidCategory(category)) return services::GetMsgTxt(std::to_string(5010 + category));
  return services::FormatMessageText(services::GetMsgTxt("2036"), {category});
}

// A mask of 0 keeps no position here; a stored mask of 0 means "not determined" (every position),
// so callers holding one leave the string alone instead of passing it on.
std::string AdjustItemCodeStr(const SeriesCodeState& state, std::string_view str,
                              std::int32_t mask) {
  if (mask < 0) return std::string(str);
  return services::Guard(kUnitCommon, "AdjustItemCodeStr", std::string(str), [&] {
    // The sum is taken in 64 bits so that two large selections cannot overflow.
    const std::int64_t used = std::int64_t{state.selection1} + state.selection2;
    std::string result(str);
    for (int k = 3; k <= kCodePositions; ++k) {
      const std::optional<std::string> kind = state.HeaderKindText(k);
      // A position whose header kind is not a single character is rejected, unless the two
      // selections together count from 1 to 15.
      if ((!kind || kind->size() != 1) && (used < 1 || used > 15)) throw services::KvtError("2002");
      // Bit k-1 keeps position k, so mask 4 keeps position 3 and empties every later one;
      // positions 1 and 2 are never touched.
      const bool keep = (static_cast<std::uint32_t>(mask) >> (k - 1)) & 1U;
      const std::string field = keep ? std::string(GetCodeField(result, k)) : std::string();
      result = SetCodeField(field, result, k);
    }
    return result;
  });
}

bool IsDependent(int k, std::int32_t mask) {
  if (k < 0 || k > kCodePositions) {
    ReportError(services::KvtError("2002").what(), kUnitCommon, "IsDependent");
    return false;
  }
  // On the item set-up page's codes tab, positions 1 and 2 count as dependent whatever the mask.
  if (k == 1 || k == 2) {
    services::HostPort* host = services::Host();
    if (host != nullptr && host->ActivePageIndex() == kItemSetupPage &&
        host->ActiveCodeTab() == kCodesTab)
      return true;
  }
  if (mask == 0) return true;
  // Position 0 is dependent only when the mask is 0.
  if (k == 0) return false;
  return (static_cast<std::uint32_t>(mask) >> (k - 1)) & 1U;
}

TKVTCode::TKVTCode(std::string nameText, std::string dataText)
    : name(std::move(nameText)), data(std::move(dataText)) {
  std::size_t characters = 0;
  // Steps by CharLengthAt, so the length limit counts characters rather than bytes.
  for (std::size_t i = 0; i < name.size(); i += CharLengthAt(name, i)) ++characters;
  if (characters > kMaxNameLength) throw services::KvtError("2002");
}

std::vector<TKVTCodes>& TKVTAllItemCodes::Items(int itemNo) {
  if (!IsValidItemNo(itemNo)) throw services::KvtError("2002");
  // Item numbers are 1-based, and the range check above keeps the index inside lists_.
  return lists_[static_cast<std::size_t>(itemNo - 1)];
}

const std::vector<TKVTCodes>& TKVTAllItemCodes::Items(int itemNo) const {
  if (!IsValidItemNo(itemNo)) throw services::KvtError("2002");
  return lists_[static_cast<std::size_t>(itemNo - 1)];
}

}  // namespace codes
