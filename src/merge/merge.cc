/*
 * Supports merging one centre's rows, optionally of one series, from a source into a destination.
 * It builds the filter strings that select those rows, holds the fixed table of 26 copy steps over
 * the shared and language tables, decides which item key words pass, and works out which
 * destination series are stale. RenumberImportOrders gives import-order numbers to destination
 * rows first and then to source rows from the same running counter, so no source number repeats a
 * destination one. PrintReport writes the result of a merge as plain text lines.
 */
#include "merge/merge.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "model/keys.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace merge {

namespace {

// A value inside a quoted filter literal.
std::string Quoted(const std::string& value) {
  // Each single quote is doubled so the value can stand inside '...' in a filter; "O'B" becomes
  // "O''B".
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// The centres whose item texts carry their series in the key word.
constexpr std::string_view kKeyWordCentres = "HXA;HXB;HXC;HXD";
// KeyWordPasses inspects only key words of exactly this many characters; any other length passes.
constexpr std::size_t kItemKeyWordLength = 9;
// The renumbering gives up on a row after this number.
constexpr int kLastImportNumber = 1000;

using K = storage::TableKind;
constexpr const char* kPumpSerie = "PUMPSERIE";
constexpr const char* kProdSerie = "ProdSerie";

// Steps are listed by number, with KVTMain and LangKVTMain last. Every kMain step names PUMPSERIE
// as its series column, and every kLanguage step names ProdSerie except LangKVTInfo, which names
// none.
constexpr std::array<SharedStep, 26> kSharedSteps = {{
    {1, "KVTHeader", Routine::kShared, StepFilter::kMain, true, kPumpSerie, K::kKVTHeader},
    {2, "KVTProdInfo", Routine::kShared, StepFilter::kMain, true, kPumpSerie, K::kKVTProdInfo},
    {3, "KVTSelection", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTSelection},
    {4, "KVTParts", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTPart},
    {5, "KVTPartsX", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTPartX},
    {6, "KVTDocs", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTDoc},
    {7, "KVTDocsX", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTDocX},
    {8, "KVTPrices", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTPrice},
    {9, "KVTPricesX", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTPriceX},
    {10, "KVTComm", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTComment},
    {11, "KVTCommX", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTCommentX},
    {12, "KVTNote", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTNote},
    {13, "KVTNoteX", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTNoteX},
    {14, "KVTInfo", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTInfo},
    {15, "KVTInfoX", Routine::kShared, StepFilter::kNone, false, nullptr, K::kKVTInfoX},
    {16, "LangKVTHeader", Routine::kLanguage, StepFilter::kLanguage, true, kProdSerie,
     K::kLangKVTHeader},
    {17, "LangKVTSelection", Routine::kLanguage, StepFilter::kNone, false, nullptr,
     K::kLangKVTSelection},
    {18, "LangKVTProdInfo", Routine::kLanguage, StepFilter::kLanguage, true, kProdSerie,
     K::kLangKVTProdInfo},
    {19, "LangKVTParts", Routine::kLanguage, StepFilter::kNone, true, nullptr, K::kLangKVTPart},
    {20, "LangKVTDocs", Routine::kLanguage, StepFilter::kNone, true, nullptr, K::kLangKVTDoc},
    {21, "LangKVTPrices", Routine::kLanguage, StepFilter::kNone, true, nullptr, K::kLangKVTPrice},
    {22, "LangKVTComments", Routine::kLanguage, StepFilter::kNone, true, nullptr,
     K::kLangKVTComment},
    {23, "LangKVTNotes", Routine::kLanguage, StepFilter::kNone, true, nullptr, K::kLangKVTNote},
    {24, "LangKVTInfo", Routine::kLanguage, StepFilter::kLanguage, true, nullptr, K::kLangKVTInfo},
    {25, "KVTMain", Routine::kShared, StepFilter::kMain, true, kPumpSerie, K::kKVTMain},
    {26, "LangKVTMain", Routine::kLanguage, StepFilter::kLanguage, true, kProdSerie,
     K::kLangKVTMain},
}};

// Values held by the rows of one table at a moment of the renumbering.
class HeldValues {
 public:
  // Counts how many rows hold each value, since several rows may share one; rows with no value are
  // not counted.
  explicit HeldValues(const std::vector<ImportRow>& rows) {
    for (const ImportRow& row : rows) {
      if (row.value) ++count_[*row.value];
    }
  }
  bool Holds(std::int64_t value) const { return count_.count(value) != 0; }
  // The old value stays held while another row still has it: with two rows at 5, replacing one
  // leaves 5 held once.
  void Replace(const std::optional<std::int64_t>& old, std::int64_t value) {
    if (old) {
      auto it = count_.find(*old);
      if (it != count_.end() && --it->second == 0) count_.erase(it);
    }
    ++count_[value];
  }

 private:
  std::map<std::int64_t, int> count_;
};

// The first number from `counter` on that `free` accepts for the row; the row keeps its own value
// when that is the one reached first.
std::int64_t NextNumber(int counter, const ImportRow& row, HeldValues& held, bool inSource,
                        const std::set<std::int64_t>* destination) {
  // The row's own value is checked before Holds, because Holds would otherwise reject the value
  // the row itself holds.
  for (int n = counter; n <= kLastImportNumber; ++n) {
    const std::int64_t value = model::MakeKeyValKVTMainImportOrder(n, row.isAcc);
    if (destination != nullptr && destination->count(value) != 0) continue;
    if (row.value && *row.value == value) return value;
    if (held.Holds(value)) continue;
    held.Replace(row.value, value);
    return value;
  }
  // No free number up to the limit; inSource tells whether a source or a destination row ran out.
  throw RenumberOverflow(inSource);
}

}  // namespace

// An empty series selects the whole centre: centre "A'B" gives (PROCENTR='A''B').
std::string MainFilter(const std::string& centre, const std::string& series) {
  if (series.empty()) return text::Format("(PROCENTR='%s')", {Quoted(centre)});
  return text::Format("(PROCENTR='%s') AND (PUMPSERIE='%s')", {Quoted(centre), Quoted(series)});
}

std::string LanguageFilter(const std::string& centre, const std::string& series) {
  if (series.empty()) return text::Format("(ProdCentr='%s')", {Quoted(centre)});
  return text::Format("(ProdCentr='%s') AND (ProdSerie='%s')", {Quoted(centre), Quoted(series)});
}

// Only a nine-character key word whose prefix is found in the centre list is tested. The list is
// searched case-sensitively, but the prefix is compared with the centre ignoring case. Characters
// 3 and 4 must then occur in destinationSeries: "HXAX1...." with centre "hxa" and series "X1;Y2"
// passes.
bool KeyWordPasses(std::string_view keyWord, std::string_view centre,
                   std::string_view destinationSeries) {
  if (text::CharCount(keyWord) != kItemKeyWordLength) return true;
  const std::string_view prefix = text::CharSubstr(keyWord, 0, 3);
  if (kKeyWordCentres.find(prefix) == std::string_view::npos) return true;
  if (text::UpperCase(prefix) != text::UpperCase(centre)) return false;
  const std::string series = text::UpperCase(text::CharSubstr(keyWord, 3, 2));
  return text::UpperCase(destinationSeries).find(series) != std::string::npos;
}

const std::array<SharedStep, 26>& SharedSteps() {
  return kSharedSteps;
}

// The set upper-cases, sorts and de-duplicates, so destination {"a1","B2"} with source {"A1"}
// gives {"B2"}.
std::vector<std::string> StaleSeries(const std::vector<std::string>& destinationSeries,
                                     const std::vector<std::string>& sourceSeries) {
  std::set<std::string> stale;
  for (const std::string& series : destinationSeries) stale.insert(text::UpperCase(series));
  for (const std::string& series : sourceSeries) stale.erase(text::UpperCase(series));
  return {stale.begin(), stale.end()};
}

// Upper-cased, sorted and de-duplicated before joining with ";": {"b2","A1","a1"} gives "A1;B2".
std::string SeriesText(const std::vector<std::string>& series) {
  std::set<std::string> sorted;
  for (const std::string& s : series) sorted.insert(text::UpperCase(s));
  std::string joined;
  text::JoinText({sorted.begin(), sorted.end()}, ";", joined);
  return joined;
}

// The counter rises by one per row across both lists, so with two destination rows the first
// source row starts searching at 3. A row that skips ahead does not move the counter, so the next
// row searches from just after the previous row's start.
Renumbering RenumberImportOrders(const std::vector<ImportRow>& destination,
                                 const std::vector<ImportRow>& source) {
  Renumbering result;
  int counter = 0;
  HeldValues destinationHeld(destination);
  for (const ImportRow& row : destination) {
    ++counter;
    result.destination.push_back(NextNumber(counter, row, destinationHeld, false, nullptr));
  }
  // Built only after every destination row is numbered, so no source row can take a destination
  // number.
  const std::set<std::int64_t> taken(result.destination.begin(), result.destination.end());
  HeldValues sourceHeld(source);
  for (const ImportRow& row : source) {
    ++counter;
    result.source.push_back(NextNumber(counter, row, sourceHeld, true, &taken));
  }
  return result;
}

void PrintReport(const MergeReport& report, std::ostream& out) {
  // The series part is omitted when empty, giving "merge of ABC".
  out << "merge of " << report.centre << (report.series.empty() ? "" : "/" + report.series) << '\n';
  std::string merged;
  text::JoinText(report.merged, " ", merged);
  std::string stale;
  text::JoinText(report.stale, " ", stale);
  out << "series from the source: " << (merged.empty() ? "(none)" : merged) << '\n';
  out << "stale series removed: " << (stale.empty() ? "(none)" : stale) << '\n';
  out << "KVTMain rows renumbered: " << report.renumbered << '\n';
  for (const StepReport& step : report.steps) {
    out << "  " << step.name << ": " << step.table << ' ' << step.action << ", removed "
        << step.removed << ", stale removed " << step.staleRemoved << ", copied " << step.copied;
    // Translation counts appear only for steps that kept or deleted something.
    if (step.kept != 0 || step.invalid != 0) {
      out << ", translations kept " << step.kept << " (" << step.restored
          << " texts put back), invalid deleted " << step.invalid;
    }
    out << '\n';
  }
  out << "files written: " << report.filesWritten.size() << " (" << report.bytesWritten
      << " bytes), files removed: " << report.filesRemoved.size() << '\n';
  for (const std::string& file : report.filesRemoved) out << "  removed " << file << '\n';
}

}  // namespace merge
