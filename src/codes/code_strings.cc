#include "codes/code_strings.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "codes/failure.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"

namespace codes {

namespace {

// Walks the fields of a code filter string without copying; past the end every field is empty.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view str) : rest_(str), done_(false) {}

  std::string_view Next() {
    if (done_) return {};
    const std::size_t sep = rest_.find(';');
    std::string_view field;
    if (sep == std::string_view::npos) {
      field = rest_;
      rest_ = {};
      done_ = true;
    } else {
      field = rest_.substr(0, sep);
      rest_ = rest_.substr(sep + 1);
    }
    return field;
  }
  bool Done() const { return done_; }

 private:
  std::string_view rest_;
  bool done_;
};

// A group number as the filters write it: optional blanks, an optional sign and decimal digits.
// Anything else is no number (nullopt). Huge values are clamped: every caller only asks whether a
// value lies in a small range.
std::optional<std::int64_t> ToNumber(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000'000);
  }
  return negative ? -value : value;
}

// Calls visit with every comma-separated item of a group list, empty items included, until visit
// returns false; returns whether every item was visited.
template <class Visit>
bool ForEachGroupItem(std::string_view list, Visit&& visit) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (!visit(list.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// The number of an item, -1 for anything that is no number.
std::int64_t GroupNumberOrMinus1(std::string_view s) {
  return ToNumber(s).value_or(-1);
}

struct FieldParts {
  bool hasGroups = false;
  std::string_view groups;
  std::string_view codes;
};

FieldParts SplitAtColon(std::string_view field) {
  FieldParts parts;
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) {
    parts.codes = field;
  } else {
    parts.hasGroups = true;
    parts.groups = field.substr(0, colon);
    parts.codes = field.substr(colon + 1);
  }
  return parts;
}

bool HasRange(std::string_view groups) {
  return groups.find("..") != std::string_view::npos;
}

// A range is written lower ".." upper with a one-character lower bound; the upper bound is all
// that follows the two dots' places.
std::int64_t RangeLower(std::string_view groups) {
  return GroupNumberOrMinus1(text::CharSubstr(groups, 0, 1));
}
std::int64_t RangeUpper(std::string_view groups) {
  return text::CharCount(groups) > 3 ? GroupNumberOrMinus1(text::CharSubstr(groups, 3)) : -1;
}
bool IsFilterGroup(std::int64_t g) {
  return g >= 0 && g <= 99;
}

// The groups of a range as a filter may name them: both bounds in 0..99, in order.
std::optional<GroupSet> FilterRange(std::string_view groups) {
  const std::int64_t lower = RangeLower(groups);
  const std::int64_t upper = RangeUpper(groups);
  if (!IsFilterGroup(lower) || !IsFilterGroup(upper) || upper < lower) return std::nullopt;
  return GroupSet::Range(static_cast<int>(lower), static_cast<int>(upper));
}

bool IsSoleGroupUsable(const SeriesCodeState& state, int k) {
  return !state.PosMultiGroup(k) && IsFilterGroup(state.PosSoleGroup(k));
}

// Group 0 in a filter means the position's own group when it has only one.
void ReplaceOwnGroup(const SeriesCodeState& state, int k, GroupSet& groups) {
  if (groups.Contains(0) && IsSoleGroupUsable(state, k)) {
    groups.Remove(0);
    groups.Add(state.PosSoleGroup(k));
  }
}

// A field without groups means the position's own group, or group 0 (any) where it has several.
void DefaultGroups(const SeriesCodeState& state, int k, GroupSet& groups) {
  if (state.PosMultiGroup(k)) {
    groups = GroupSet::Of(0);
    return;
  }
  if (IsFilterGroup(state.PosSoleGroup(k))) groups.Add(state.PosSoleGroup(k));
  if (groups.Empty()) groups = GroupSet::Of(1);
}

ParsedCodeField ParseField(const SeriesCodeState& state, int k, std::string_view field) {
  if (k < 1 || k > kCodePositions) return {false, {}, {}};
  const FieldParts parts = SplitAtColon(field);
  GroupSet groups;
  if (parts.hasGroups && !parts.groups.empty() && parts.groups != "*") {
    if (!HasRange(parts.groups)) {
      const bool valid = ForEachGroupItem(parts.groups, [&](std::string_view item) {
        const std::int64_t g = GroupNumberOrMinus1(item);
        if (IsFilterGroup(g)) groups.Add(static_cast<int>(g));
        return IsFilterGroup(g);
      });
      if (!valid) return {false, {}, {}};
    } else {
      const std::optional<GroupSet> range = FilterRange(parts.groups);
      if (!range) return {false, {}, {}};
      groups = *range;
    }
  }
  std::string_view codes = parts.codes;
  if (codes == "*" || codes == "0") {
    if (groups.Empty()) codes = {};
  } else if (codes.empty() && !groups.Empty()) {
    codes = "*";
  }
  const SignSet signs = SignSet::FromText(codes);
  ReplaceOwnGroup(state, k, groups);
  if (groups.Empty() && !signs.Empty()) DefaultGroups(state, k, groups);
  return {true, groups, signs};
}

std::string QuotedField(std::string_view field) {
  std::string quoted;
  quoted.reserve(field.size() + 2);
  quoted.append(1, '"').append(field).append(1, '"');
  return quoted;
}

}  // namespace

std::string_view GetCodeField(std::string_view str, int k) {
  if (k < 1) return {};
  FieldCursor cursor(str);
  for (int i = 1; i < k; ++i) {
    cursor.Next();
    if (cursor.Done()) return {};
  }
  return cursor.Next();
}

std::string SetCodeField(std::string_view value, std::string_view str, int k) {
  if (k < 0 || k > kCodePositions) throw services::KvtError("2002");
  static constexpr std::string_view kEmptyFields = ";;;;;;;;;;;;;;;";
  const std::string_view input = str.empty() ? kEmptyFields : str;
  std::string result;
  result.reserve(input.size() + value.size() + kCodePositions);
  if (k == 0) {
    result.append(value).append(";").append(input);
    return result;
  }
  // Find where field k starts; a shorter string is extended with empty fields up to field k.
  std::size_t start = 0;
  int field = 1;
  while (field < k) {
    const std::size_t sep = input.find(';', start);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
    ++field;
  }
  std::string_view rest;
  if (field == k) {
    result.append(input.substr(0, start));
    const std::size_t end = input.find(';', start);
    if (end != std::string_view::npos) rest = input.substr(end + 1);
  } else {
    result.append(input).append(static_cast<std::size_t>(k - field), ';');
  }
  result.append(value);
  if (k < kCodePositions) result.append(";").append(rest);
  return result;
}

ParsedCodeField ParseCodeField(const SeriesCodeState& state, int k, std::string_view str) {
  return ParseField(state, k, GetCodeField(str, k));
}

void SplitCodeStr(const SeriesCodeState& state, int k, std::string_view str, SplitCode& out) {
  const std::string_view field = GetCodeField(str, k);
  const FieldParts parts = SplitAtColon(field);
  GroupSet groups;
  // The page keeps groups up to 103; larger numbers up to 255 are tolerated and dropped. Anything
  // else in a group list makes the field unusable, and the calling operation must say so.
  constexpr std::int64_t kLastKeptGroup = 103;
  constexpr std::int64_t kLastToleratedGroup = 255;
  if (parts.hasGroups && !parts.groups.empty() && parts.groups != "*") {
    if (!HasRange(parts.groups)) {
      ForEachGroupItem(parts.groups, [&](std::string_view item) {
        const std::optional<std::int64_t> g = ToNumber(item);
        if (!g)
          throw services::KvtError::WithText(
              "2002", text::Format("Group \"%s\" of the code field %s is not a number!",
                                   {std::string(item), QuotedField(field)}));
        if (*g < 0 || *g > kLastToleratedGroup)
          throw services::KvtError::WithText(
              "2002", text::Format("Group %s of the code field %s is out of range!",
                                   {std::string(item), QuotedField(field)}));
        if (*g <= kLastKeptGroup) groups.Add(static_cast<int>(*g));
        return true;
      });
    } else {
      const std::int64_t lower = RangeLower(parts.groups);
      const std::int64_t upper = RangeUpper(parts.groups);
      if (lower >= 0 && upper >= lower) {
        groups |= GroupSet::Range(static_cast<int>(lower),
                                  static_cast<int>(std::min(upper, kLastKeptGroup)));
        if (upper > kLastToleratedGroup)
          throw services::KvtError::WithText(
              "2002", text::Format("Group range %s of the code field %s is out of range!",
                                   {std::string(parts.groups), QuotedField(field)}));
      }
    }
  }
  out.codes.clear();
  if (parts.codes == "*") {
    out.codes.assign(kSignAlphabet);
  } else {
    out.codes.reserve(parts.codes.size());
    for (char c : parts.codes) out.codes.push_back(UpperSign(c));
    if (out.codes.size() > 1 && state.ZeroMultipleApplies()) {
      const std::size_t zero = out.codes.find('0');
      if (zero != std::string::npos) out.codes.erase(zero, 1);
    }
  }
  ReplaceOwnGroup(state, k, groups);
  if (groups.Empty()) DefaultGroups(state, k, groups);
  out.groups = groups;
}

SplitCode SplitCodeStr(const SeriesCodeState& state, int k, std::string_view str) {
  SplitCode out;
  SplitCodeStr(state, k, str, out);
  return out;
}

CodeFieldText SplitCodeFieldText(int k, std::string_view str) {
  const FieldParts parts = SplitAtColon(GetCodeField(str, k));
  CodeFieldText result;
  if (parts.hasGroups && parts.groups != "*" && HasRange(parts.groups)) {
    const std::optional<GroupSet> range = FilterRange(parts.groups);
    if (!range) return {false, {}, {}};
    result.groups = GroupSetToText(*range);
  } else {
    result.groups.assign(parts.groups);
  }
  if (parts.codes == "*") {
    result.codes.assign(kSignAlphabet);
  } else if (parts.codes != "0") {
    for (char c : parts.codes) result.codes.push_back(UpperSign(c));
  }
  const bool namesGroup0 = !ForEachGroupItem(
      result.groups, [](std::string_view item) { return GroupNumberOrMinus1(item) != 0; });
  if (namesGroup0) result.groups.clear();
  return result;
}

bool CodeFieldsMatch(const GroupSet& g1, const GroupSet& g2, const SignSet& c1, const SignSet& c2) {
  if (!g1.Contains(0) && !g2.Contains(0) && (g1 & g2).Empty()) return false;
  if (c1.HasAny() || c2.HasAny()) return true;
  return (c1.SignBits() & c2.SignBits()) != 0;
}

bool CodeStrMatches(const SeriesCodeState& state, std::string_view itemStr,
                    std::string_view selectionStr) {
  if (selectionStr.empty()) return true;
  FieldCursor selectionFields(selectionStr);
  FieldCursor itemFields(itemStr);
  for (int k = 1; k <= kCodePositions; ++k) {
    const std::string_view selectionField = selectionFields.Next();
    const std::string_view itemField = itemFields.Next();
    if (selectionField.empty()) continue;  // no restriction, and nothing that could fail to parse
    const ParsedCodeField selection = ParseField(state, k, selectionField);
    if (!selection.ok) throw services::KvtError("2002");
    if (selection.signs.Empty()) continue;
    const ParsedCodeField item = ParseField(state, k, itemField);
    if (!item.ok) throw services::KvtError("2002");
    if (item.signs.Empty()) continue;
    if (!CodeFieldsMatch(item.groups, selection.groups, item.signs, selection.signs)) return false;
  }
  return true;
}

std::string GroupSetToText(const GroupSet& groups) {
  std::string out;
  for (int g = 0; g <= 99; ++g) {
    if (!groups.Contains(g)) continue;
    if (!out.empty()) out.push_back(',');
    out.append(std::to_string(g));
  }
  return out;
}

std::string KeepSignsInSet(std::string_view text, const SignSet& set) {
  std::string out;
  for (char c : text)
    if (set.Contains(c)) out.push_back(c);
  return out;
}

std::string MakeAnyCodeStr(std::span<const std::string> kinds, int last, bool fill) {
  std::string out;
  for (int k = 1; k <= kCodePositions; ++k) {
    std::string_view field;
    if (static_cast<std::int64_t>(k) <= static_cast<std::int64_t>(last) + 1) {
      const auto index = static_cast<std::size_t>(k - 1);
      if (index >= kinds.size()) return {};
      field = text::SameText(kinds[index], "M") ? "0:0" : "0:*";
    } else if (fill) {
      field = "0:*";
    }
    if (field.empty()) continue;
    if (!out.empty()) out.push_back(';');
    out.append(field);
  }
  return out;
}

char MulValueToSign(int value) {
  if (value < 0 || value > 31) throw services::KvtError("2002");
  return kSignAlphabet[static_cast<std::size_t>(value)];
}

std::string MulSignToBases(char sign) {
  const int value = SignIndex(sign);
  if (value < 0 || value > 31) throw services::KvtError("2002");
  static constexpr char kFlagSigns[] = {'1', '2', '4', '8', 'G'};
  std::string out;
  for (int bit = 0; bit < 5; ++bit)
    if (value & (1 << bit)) out.push_back(kFlagSigns[bit]);
  return out;
}

bool CheckCodeValid(const ValidCodeTable& valid, const GroupSet& restriction, int g,
                    std::string_view code) {
  if (g < 0 || g > 99) {
    ReportError(text::Format("%s.%s : Illegal groupvalue %d", {kUnitKVT, "CheckCodeValid", g}),
                kUnitKVT, "CheckCodeValid");
    return false;
  }
  if (code.size() != 1 || !IsSign(code[0])) return false;
  const char sign = code[0];
  if (!valid[0].Contains(sign) && !valid[static_cast<std::size_t>(g)].Contains(sign)) return false;
  if (!restriction.Empty()) return restriction.Contains(g);
  return true;
}

std::string GetCode(const SignSet& used, const SignSet& legal, std::string_view candidates) {
  for (std::size_t i = 0; i < candidates.size();) {
    const std::size_t length = CharLengthAt(candidates, i);
    const char c = candidates[i];
    if (length != 1 || !legal.Contains(c)) {
      ReportError(services::KvtError("2050", {std::string(candidates.substr(i, length))}).what(),
                  kUnitCommon, "GetCode");
      return {};
    }
    if (!used.Contains(c)) return std::string(1, UpperSign(c));
    i += length;
  }
  return {};
}

bool GetCodeStrings(std::string_view str, std::string_view allSigns,
                    std::array<SignSet, kCodePositions>& sets) {
  sets.fill(SignSet{});
  const bool ok = services::Guard(kUnitCommon, "GetCodeStrings", false, [&] {
    FieldCursor fields(str);
    for (int i = 1; !fields.Done(); ++i) {
      const std::string_view field = fields.Next();
      if (field.empty()) continue;
      // A 17th restricting field belongs to no position: a damaged filter, not one to guess at.
      if (i > kCodePositions) throw services::KvtError("2002");
      std::string_view codes = allSigns;
      if (field.find('*') == std::string_view::npos) {
        const std::size_t colon = field.find(':');
        codes = colon == std::string_view::npos ? field : field.substr(colon + 1);
      }
      SignSet& set = sets[static_cast<std::size_t>(i - 1)];
      for (char c : codes)
        if (IsSign(c)) set.Add(c);
    }
    return true;
  });
  if (!ok) sets.fill(SignSet{});
  return ok;
}

}  // namespace codes
