// Merging a product centre or one series from one KVT database into another: the parts of the
// merge that need no data module. The order of the shared-table steps, the row filters, the
// key-word rule of the text tables, the stale series, the renumbering of the catalogue's import
// order and the record of what a merge did (which a dry run prints).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/templates.h"

namespace merge {

// The rows of the merged centre (and series) in KVTMain, KVTHeader and KVTProdInfo.
std::string MainFilter(const std::string& centre, const std::string& series);
// The same rows in the language tables that carry the series key.
std::string LanguageFilter(const std::string& centre, const std::string& series);

// Whether a source text row with this key word is copied. A 9-character key word of a known
// centre names one series' item or item-number text: it is copied only for the merged centre and
// a series the destination held before the merge (destinationSeries: its series joined by ";").
bool KeyWordPasses(std::string_view keyWord, std::string_view centre,
                   std::string_view destinationSeries);

enum class Routine { kShared, kLanguage };
enum class StepFilter { kNone, kMain, kLanguage };

// One of the 26 steps that merge the shared tables, in the order they run.
struct SharedStep {
  int number;
  const char* table;
  Routine routine;
  StepFilter filter;
  bool copy;               // rows of the source are copied (the keep flag of a text table)
  const char* staleField;  // the series field the stale series are removed by; null: none
  storage::TableKind templ;
};
const std::array<SharedStep, 26>& SharedSteps();

// The series of the merged centre (or the merged series) that the destination holds and the
// source lacks, upper case, sorted.
std::vector<std::string> StaleSeries(const std::vector<std::string>& destinationSeries,
                                     const std::vector<std::string>& sourceSeries);
// Upper case, sorted, joined by ";".
std::string SeriesText(const std::vector<std::string>& series);

// A catalogue row as the renumbering sees it, in primary-key order.
struct ImportRow {
  bool isAcc = false;
  std::optional<std::int64_t> value;  // none for an empty IMPORTORDER
};
struct Renumbering {
  std::vector<std::int64_t> destination;  // the new IMPORTORDER of every destination row
  std::vector<std::int64_t> source;       // of every source row, none equal to a destination's
};
// No number up to 1000 could be given to a row.
struct RenumberOverflow : std::runtime_error {
  explicit RenumberOverflow(bool inSource)
      : std::runtime_error("import order overflow"), source(inSource) {}
  bool source;
};
// Numbers the destination's rows and then the source's from one counter, each row taking the
// first number from the counter on that no other row of its own table holds at that moment
// (the unique index) and, for the source, that no destination row holds. The destination's
// numbers can therefore be written row by row in order without a key violation.
Renumbering RenumberImportOrders(const std::vector<ImportRow>& destination,
                                 const std::vector<ImportRow>& source);

// What one step did (or, in a dry run, would do) to the destination.
struct StepReport {
  std::string name;      // "KVTHeader", or "QZ DBPARTS" for a series table
  std::string table;     // the destination table
  std::string action;    // "replaced", "emptied", "created", "deleted", "updated"
  int removed = 0;       // rows of the merged centre or series removed first
  int staleRemoved = 0;  // rows of the stale series removed
  int copied = 0;        // rows copied from the source
  int kept = 0;          // text rows whose translations the language update kept (same English)
  int restored = 0;      // translations it put back where the source's row had none
  int invalid = 0;       // text rows deleted as invalid
};
struct MergeReport {
  std::string centre;
  std::string series;               // empty for a whole centre
  std::vector<std::string> merged;  // the series taken from the source
  std::vector<std::string> stale;
  int renumbered = 0;  // destination catalogue rows whose IMPORTORDER changed
  std::vector<StepReport> steps;
  std::vector<std::string> filesWritten;  // destination files the commit replaces or adds
  std::vector<std::string> filesRemoved;  // destination files the commit removes
  std::uint64_t bytesWritten = 0;
  // The commit was decided: the destination gets the whole merge, even after a failure that
  // came later (the next opening of the destination then finishes it).
  bool committed = false;
};
void PrintReport(const MergeReport& report, std::ostream& out);

}  // namespace merge
