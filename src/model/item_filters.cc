/*
 * Implements the item and price filters over the series' code state and the product selection page
 * state. The filter events pick a rule by table name or item category, either MatchPart or
 * MatchMemItem. Those rules split the record's CODES field by position and compare each field with
 * the matching sign of state_.selectedCode through SignPasses. The dependency step reads the
 * host's active page and compares PUMPCODES and ACCECODES with the preview or overview code
 * strings through CodeStringsAgree. The page state is only read, except that MatchClassLookAhead
 * clears groupMatching for the length of one call. The price filter uses state_.priceProductCode
 * and none of the selection rules.
 */
#include "model/item_filters.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "codes/product_code.h"
#include "platform/text/format.h"
#include "services/kvt_error.h"
#include "services/runtime.h"

namespace model {

namespace {

constexpr int kFirstItemPosition = 3;  // positions 1 and 2 are the series code
// When group matching applies, a preset group above this value matches only a field that lists
// group 0. For example, preset 104 fails a field with groups {104}.
constexpr int kLastKeptGroup = 103;
// Host page indexes. An index outside 0..kLastPage raises 2032 in qfOnFilterRecordMemDependensies,
// and only the preview and overview pages apply a dependency filter.
constexpr int kPreviewPage = 3;
constexpr int kOverviewPage = 4;
constexpr int kLastPage = 6;

// Used for fields every filtered table carries, such as CODES. Unlike OptionalText, it does not
// check FindField first.
std::string Text(db::Dataset& record, std::string_view field) {
  return record.FieldByName(field).AsString();
}

// Fields an item table may lack read as empty.
std::string OptionalText(db::Dataset& record, std::string_view field) {
  const db::Field* f = record.FindField(field);
  return f != nullptr ? f->AsString() : std::string();
}

bool Is900Row(db::Dataset& record) {
  return record.FieldByName("_X900").AsBoolean();
}

// Only c goes through UpperSign; the sign list is searched exactly as it is stored.
bool Contains(std::string_view signs, char c) {
  return signs.find(codes::UpperSign(c)) != std::string_view::npos;
}

// A whole decimal number, nothing else; nullopt for anything that is not one or does not fit.
std::optional<long long> WholeNumber(std::string_view text) {
  // The leading '+' is skipped by hand because from_chars does not accept it. For example, "+12"
  // gives 12, "-3" gives -3, and "", "+", "12a" or an out-of-range number give nullopt.
  long long value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

// Runs with the group matching flag switched off and restores it, also on failure.
class GroupMatchingOff {
 public:
  // MatchClassLookAhead creates one on the stack, so the saved flag comes back on every return and
  // on a throw.
  explicit GroupMatchingOff(ProductSelectionState& state)
      : state_(state), saved_(state.groupMatching) {
    state_.groupMatching = false;
  }
  ~GroupMatchingOff() { state_.groupMatching = saved_; }
  GroupMatchingOff(const GroupMatchingOff&) = delete;
  GroupMatchingOff& operator=(const GroupMatchingOff&) = delete;

 private:
  ProductSelectionState& state_;
  bool saved_;
};

}  // namespace

char ItemFilters::SelectedSign(int k) const {
  // k counts from 1. With selectedCode "AB?", k = 3 gives '?', while k = 4 or k = 0 give '\0'.
  if (k < 1 || k > static_cast<int>(state_.selectedCode.size())) return '\0';
  return state_.selectedCode[static_cast<std::size_t>(k - 1)];
}

bool ItemFilters::TrySplit(int k, std::string_view filter, codes::SplitCode& out) const {
  // Only KvtError is turned into false; any other exception from SplitCodeStr still reaches the
  // caller.
  try {
    codes::SplitCodeStr(codes_, k, filter, out);
    return true;
  } catch (const services::KvtError&) {
    return false;
  }
}

bool ItemFilters::SignPasses(int k, char c, const codes::SplitCode& field) const {
  // An empty or "*" field is unrestricted. Groups are compared only when group matching is on and
  // the position allows several groups. For example, preset 5 passes groups {2,5}, fails {2}, and
  // any preset passes a field that lists 0.
  if (field.codes.empty() || field.codes == "*") return true;
  if (!Contains(field.codes, c)) return false;
  if (!state_.groupMatching || !codes_.PosMultiGroup(k)) return true;
  const int preset = state_.presetGroups[static_cast<std::size_t>(k - 1)];
  return field.groups.Contains(0) || preset == -1 ||
         (preset <= kLastKeptGroup && field.groups.Contains(preset));
}

bool ItemFilters::ChosenSignPasses(int k, char c, const codes::SplitCode& field) const {
  // A "?" fails a "*" field, because only an empty field counts as unrestricted here.
  return c == '?' ? field.codes.empty() : SignPasses(k, c, field);
}

bool ItemFilters::SpecialPasses(db::Dataset& record) const {
  // A table without a SPECIAL column passes; otherwise a non-empty SPECIAL text hides the row
  // unless showSpecial is set.
  if (state_.showSpecial) return true;
  const db::Field* special = record.FindField("SPECIAL");
  return special == nullptr || special->AsString().empty();
}

bool ItemFilters::DependenciesPass(db::Dataset& record) const {
  // Starts as true because the dependency filters can only clear accept.
  bool accept = true;
  qfOnFilterRecordMemDependensies(record, accept);
  return accept;
}

bool ItemFilters::MatchCodeString(std::string_view code, std::string_view filter) const {
  // Only positions present in both the code and the sign range are checked, so code "AB" tests
  // positions 1 and 2. Fields that cannot be split are skipped, not rejected.
  if (filter.empty()) return true;
  const int last = std::min(static_cast<int>(code.size()), codes::kCodePositions);
  codes::SplitCode field;
  for (int k = 1; k <= last; ++k) {
    if (!TrySplit(k, filter, field)) continue;
    const char c = code[static_cast<std::size_t>(k - 1)];
    if (!ChosenSignPasses(k, c, field)) return false;
  }
  return true;
}

bool ItemFilters::MatchCodesFrom(db::Dataset& record, int first, std::string_view filter,
                                 int end) const {
  if (filter.empty()) return true;
  codes::SplitCode field;
  // A missing sign, a "?" or a field that cannot be split all count as passing.
  const auto positionPasses = [&](int k) {
    const char c = SelectedSign(k);
    if (c == '\0' || c == '?' || !TrySplit(k, filter, field)) return true;
    return SignPasses(k, c, field);
  };
  bool passes = true;
  // Positions first .. end-1 are checked. With first 3 and end 6, that is positions 3 to 5, and
  // position 6 is also checked when lookAhead is set and lastPosToCheck is 6.
  for (int k = std::max(first, 1); passes && k < end && k <= codes::kCodePositions; ++k)
    passes = positionPasses(k);
  if (passes && state_.lookAhead && end == state_.lastPosToCheck && end >= 1 &&
      end <= codes::kCodePositions)
    passes = positionPasses(end);
  // An empty filter returns true earlier and so skips this SPECIAL test.
  return passes && SpecialPasses(record);
}

bool ItemFilters::MatchItemCodes(db::Dataset& record, bool strict) const {
  const std::string filter = Text(record, "CODES");
  // An empty CODES field accepts the row before the SPECIAL and dependency tests run.
  if (filter.empty()) return true;
  codes::SplitCode field;
  const int last = std::min(state_.lastPosToCheck, codes::kCodePositions);
  for (int k = kFirstItemPosition; k <= last; ++k) {
    const char c = SelectedSign(k);
    if (c == '\0' || !TrySplit(k, filter, field)) continue;
    // Without strict, a "?" skips the position. With strict, a "?" needs an empty field.
    if ((strict || c != '?') && !ChosenSignPasses(k, c, field)) return false;
  }
  if (!SpecialPasses(record)) return false;
  // The dependency test runs only when the page asks for it.
  return !state_.dependency || DependenciesPass(record);
}

bool ItemFilters::MatchItemCodesStrict(db::Dataset& record) const {
  const std::string filter = Text(record, "CODES");
  if (filter.empty()) return true;
  codes::SplitCode field;
  const int last = std::min(state_.lastPosToCheck, codes::kCodePositions);
  for (int k = kFirstItemPosition; k <= last; ++k) {
    const char c = SelectedSign(k);
    // Unlike MatchItemCodes, a selected code shorter than the last position to check rejects the
    // row. This rule has no SPECIAL test.
    if (c == '\0') return false;
    if (!TrySplit(k, filter, field)) continue;
    if (!ChosenSignPasses(k, c, field)) return false;
  }
  return !state_.dependency || DependenciesPass(record);
}

bool ItemFilters::MatchItemCodesFromEnd(db::Dataset& record) const {
  const std::string filter = Text(record, "CODES");
  if (filter.empty()) return true;
  codes::SplitCode field;
  bool foundRestricted = false;
  // Any field that cannot be split rejects the row. For example, with restricted fields at 5 and
  // 8, position 8 is skipped and positions 7 down to 3 are tested, and empty fields among them
  // pass.
  for (int k = codes::kCodePositions; k >= kFirstItemPosition; --k) {
    if (!TrySplit(k, filter, field)) return false;
    if (!foundRestricted) {
      // The rightmost restricted field is the position the X part ends at; it is not tested.
      foundRestricted = !field.codes.empty();
      continue;
    }
    const char c = SelectedSign(k);
    if (c == '\0') return false;
    if (!ChosenSignPasses(k, c, field)) return false;
  }
  // A row with CODES but no restricted field at positions 3..16 is rejected.
  return foundRestricted && SpecialPasses(record);
}

bool ItemFilters::MatchClassLookAhead(std::string_view pumpFilter, std::string_view accFilter) {
  if (!state_.dependency) return true;
  // Preset groups are ignored for every code tested here, since these are the page's own codes and
  // not the selection.
  GroupMatchingOff off(state_);
  if (state_.pagePumpDependency &&
      (state_.pagePumpCode.empty() || !MatchCodeString(state_.pagePumpCode, pumpFilter)))
    return false;
  if (!state_.pageAccDependency) return true;
  // An empty accessory code list rejects the row when accessory dependency is on.
  return std::any_of(
      state_.pageAccCodes.begin(), state_.pageAccCodes.end(), [&](const std::string& accCode) {
        return MatchCodeString(codes::CleanProductCodeStr(codes_, accCode), accFilter);
      });
}

bool ItemFilters::IsVersion14OrLater(std::string_view version) {
  if (version.empty()) return false;
  const std::size_t dot = version.find('.');
  const std::string_view majorText = version.substr(0, dot);
  const std::string_view minorText =
      dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  // For example, "1.4" and "1.04" give true; "2" (no minor part) and "1.4.2" (minor part not a
  // whole number) both become 0.0 and give false; "10.0" gives true because "10" > "1" as text.
  std::optional<long long> major = WholeNumber(majorText);
  std::optional<long long> minor = WholeNumber(minorText);
  if (!major || !minor) major = minor = 0;
  // The parts compare as texts, which the callers rely on: 1.10 does not count as above 1.4.
  const std::string majorDecimal = std::to_string(*major);
  const std::string minorDecimal = std::to_string(*minor);
  return majorDecimal > "1" || (majorDecimal == "1" && minorDecimal >= "4");
}

bool ItemFilters::MatchPart(db::Dataset& record, bool checkPlainRows) const {
  // The 900 view accepts only _X900 rows, and partVariant2 picks the strict rule over the
  // right-to-left rule.
  if (state_.view900) {
    if (!Is900Row(record)) return false;
    return state_.partVariant2 ? MatchItemCodesStrict(record) : MatchItemCodesFromEnd(record);
  }
  // The table filter passes checkPlainRows so that the plain view hides 900 rows; the memory part
  // filter does not.
  if (checkPlainRows && Is900Row(record)) return false;
  if (state_.partVariant1) return MatchItemCodes(record, true);
  // Without the first variant, positions 3 .. startPos-1 are checked against CODES, plus startPos
  // under look-ahead.
  return MatchCodesFrom(record, kFirstItemPosition, Text(record, "CODES"), state_.startPos);
}

bool ItemFilters::MatchMemItem(db::Dataset& record) const {
  const bool codesPass = state_.view900 ? Is900Row(record) && MatchItemCodesStrict(record)
                                        : MatchItemCodes(record, true);
  // The dependency test is applied whatever state_.dependency says.
  return codesPass && DependenciesPass(record);
}

void ItemFilters::qfOnFilterRecordTblItem(db::Dataset& dataset, bool& accept) const {
  // Guard reports failures under "DataKVT" and then yields false, which rejects the record.
  accept = services::Guard("DataKVT", "qfOnFilterRecordTblItem", false, [&] {
    static constexpr std::string_view kOtherItemTables[] = {
        "memKVTDocument", "memKVTPrice",       "memKVTComment",     "memKVTNote",
        "memKVTInfo",     "memKVTItemPreview", "memKVTItemOverview"};
    const std::string& name = dataset.Name();
    if (name == "memKVTPart") return MatchPart(dataset, true);
    if (std::find(std::begin(kOtherItemTables), std::end(kOtherItemTables), name) ==
        std::end(kOtherItemTables))
      throw services::KvtError::WithText("2041", text::Format("Unexpected dataset: %s", {name}));
    // In the other item tables a row must belong to the current view: X900 rows in the 900 view
    // and plain rows otherwise.
    if (state_.view900 != Is900Row(dataset)) return false;
    return state_.view900 ? MatchItemCodesStrict(dataset) : MatchItemCodes(dataset, true);
  });
}

void ItemFilters::qfOnFilterRecordMemPart(db::Dataset& dataset, bool& accept) const {
  accept = MatchPart(dataset, false) && DependenciesPass(dataset);
}

void ItemFilters::qfOnFilterRecordMemDocument(db::Dataset& dataset, bool& accept) const {
  accept = MatchMemItem(dataset);
}

void ItemFilters::qfOnFilterRecordMemPrice(db::Dataset& dataset, bool& accept) const {
  accept = MatchMemItem(dataset);
}

void ItemFilters::qfOnFilterRecordMemComment(db::Dataset& dataset, bool& accept) const {
  accept = MatchMemItem(dataset);
}

void ItemFilters::qfOnFilterRecordMemNote(db::Dataset& dataset, bool& accept) const {
  accept = MatchMemItem(dataset);
}

void ItemFilters::qfOnFilterRecordMemInfo(db::Dataset& dataset, bool& accept) const {
  accept = MatchMemItem(dataset);
}

db::FilterRecordEvent ItemFilters::MemItemFilter(int category) const {
  using Member = void (ItemFilters::*)(db::Dataset&, bool&) const;
  // Indexed by category - 1: part, document, price, comment, note, info. The returned event keeps
  // this, so the object must outlive the event.
  static constexpr Member kFilters[] = {
      &ItemFilters::qfOnFilterRecordMemPart,  &ItemFilters::qfOnFilterRecordMemDocument,
      &ItemFilters::qfOnFilterRecordMemPrice, &ItemFilters::qfOnFilterRecordMemComment,
      &ItemFilters::qfOnFilterRecordMemNote,  &ItemFilters::qfOnFilterRecordMemInfo};
  if (category < 1 || category > static_cast<int>(std::size(kFilters)))
    throw services::KvtError("2002");
  const Member filter = kFilters[category - 1];
  return [this, filter](db::Dataset& dataset, bool& accept) { (this->*filter)(dataset, accept); };
}

void ItemFilters::qfOnFilterRecordMemDependensies(db::Dataset& dataset, bool& accept) const {
  services::HostPort* host = services::Host();
  // Without a host, page 0 is used, so neither dependency filter runs and accept is left
  // unchanged.
  const int page = host != nullptr ? host->ActivePageIndex() : 0;
  if (page < 0 || page > kLastPage) throw services::KvtError("2032", {page});
  if (page == kPreviewPage) memOnFilterRecordKVTPreView(dataset, accept);
  if (page == kOverviewPage) memOnFilterRecordKVTOverView(dataset, accept);
}

void ItemFilters::PumpAndAccessory(db::Dataset& record, bool& accept, std::string_view pumpCodes,
                                   std::string_view accCodes) const {
  // Each test runs only while accept is still true and only when the series has that dependency. A
  // table without the column reads as empty, and an empty value is accepted.
  if (accept && state_.IsPumpDependent)
    memOnFilterRecordKVTDependensies(record, accept, pumpCodes, OptionalText(record, "PUMPCODES"));
  if (accept && state_.IsAccDependent)
    memOnFilterRecordKVTDependensies(record, accept, accCodes, OptionalText(record, "ACCECODES"));
}

void ItemFilters::memOnFilterRecordKVTPreView(db::Dataset& dataset, bool& accept) const {
  PumpAndAccessory(dataset, accept, state_.previewPumpCodes, state_.previewAccCodes);
}

void ItemFilters::memOnFilterRecordKVTOverView(db::Dataset& dataset, bool& accept) const {
  // On the overview, positions 3..16 of CODES must agree with the overview selection before the
  // pump and accessory test runs.
  if (accept)
    accept = CodeStringsAgree(Text(dataset, "CODES"), state_.overviewCodes, kFirstItemPosition,
                              codes::kCodePositions);
  PumpAndAccessory(dataset, accept, state_.overviewPumpCodes, state_.overviewAccCodes);
}

void ItemFilters::memOnFilterRecordKVTDependensies(db::Dataset& /*record*/, bool& accept,
                                                   std::string_view pageCodes,
                                                   std::string_view recordCodes) const {
  // A record with no dependency codes is kept; otherwise all positions 1..16 are compared.
  if (!accept || recordCodes.empty()) return;
  accept = CodeStringsAgree(recordCodes, pageCodes, 1, codes::kCodePositions);
}

bool ItemFilters::CodeStringsAgree(std::string_view recordCodes, std::string_view pageCodes,
                                   int first, int last) const {
  // A position is skipped when either string leaves it without signs. A field that cannot be
  // parsed on either side raises 2002 instead of rejecting.
  for (int k = first; k <= last; ++k) {
    const codes::ParsedCodeField mine = codes::ParseCodeField(codes_, k, recordCodes);
    if (!mine.ok) throw services::KvtError("2002");
    if (mine.signs.Empty()) continue;
    const codes::ParsedCodeField page = codes::ParseCodeField(codes_, k, pageCodes);
    if (!page.ok) throw services::KvtError("2002");
    if (page.signs.Empty()) continue;
    if (!codes::CodeFieldsMatch(mine.groups, page.groups, mine.signs, page.signs)) return false;
  }
  return true;
}

void ItemFilters::memOnFilterRecordKVTMakePrices(db::Dataset& dataset, bool& accept) const {
  const std::string filter = Text(dataset, "CODES");
  // An empty CODES field accepts the row, including 900 rows; only 900 rows with CODES are
  // rejected.
  if (filter.empty()) {
    accept = true;
    return;
  }
  if (Is900Row(dataset)) {
    accept = false;
    return;
  }
  const std::string& code = state_.priceProductCode;
  const int last = std::min(static_cast<int>(code.size()), codes::kCodePositions);
  codes::SplitCode field;
  accept = true;
  // Every restricted position from 3 to the code's length must hold the product code's sign, and a
  // "?" there rejects. Here SplitCodeStr errors reach the caller, since TrySplit is not used.
  for (int k = kFirstItemPosition; accept && k <= last; ++k) {
    codes::SplitCodeStr(codes_, k, filter, field);
    if (field.codes.empty()) continue;
    const char c = code[static_cast<std::size_t>(k - 1)];
    accept = c != '?' && Contains(field.codes, c);
  }
}

}  // namespace model
