#pragma once

// The record filters that decide which items of the open series are valid for a product code: the
// item filters of the product selection page (preview and overview) and the price filter of price
// generation. They read the page state and the series' code state and never change a table.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "codes/code_strings.h"
#include "codes/series_code_state.h"
#include "codes/sign_set.h"
#include "platform/db/dataset.h"

namespace model {

// What the product selection page and price generation tell the filters.
struct ProductSelectionState {
  ProductSelectionState() { presetGroups.fill(-1); }

  // The product code being composed: one sign or "?" per position.
  std::string selectedCode;
  // The last position the part filters check, and the first one the look-ahead recomputes.
  int lastPosToCheck = codes::kCodePositions;
  int startPos = 3;
  // Show the "900" rows instead of the plain ones.
  bool view900 = false;
  // The matching rule for parts: the first variant in the plain view, the second in the 900 view.
  bool partVariant1 = false;
  bool partVariant2 = false;
  // Compare the groups of a field with the preset group at multiple-group positions.
  bool groupMatching = false;
  // The group chosen at position k (entry k-1), -1 for none.
  std::array<int, codes::kCodePositions> presetGroups{};
  // Keep items with a SPECIAL text.
  bool showSpecial = false;
  // Apply the pump and accessory dependency of the active page.
  bool dependency = false;
  // Also check the last position to check in the plain view.
  bool lookAhead = false;

  // The code strings of the preview page's pump and accessory trees.
  std::string previewPumpCodes;
  std::string previewAccCodes;
  // The code strings of the overview page's selection, pump and accessory trees.
  std::string overviewCodes;
  std::string overviewPumpCodes;
  std::string overviewAccCodes;

  // What the hosting page passes for the dependency test of the class look-ahead.
  bool pagePumpDependency = false;
  bool pageAccDependency = false;
  std::string pagePumpCode;
  std::vector<std::string> pageAccCodes;

  // The product code whose price rows price generation sums.
  std::string priceProductCode;

  // ISPUMPDEPENDENT and ISACCDEPENDENT of the open series.
  bool IsPumpDependent = false;
  bool IsAccDependent = false;
};

// The filters over one series' code state and one page state; both must outlive this object and
// every filter event taken from it.
class ItemFilters {
 public:
  ItemFilters(const codes::SeriesCodeState& codeState, ProductSelectionState& state)
      : codes_(codeState), state_(state) {}

  // ---- predicates -------------------------------------------------------------------------
  // Does the product code (one sign per position) satisfy the code filter string?
  bool MatchCodeString(std::string_view code, std::string_view filter) const;
  // Positions first .. end-1 of the filter against the selected code, end as well with the
  // look-ahead at the last position to check, then the SPECIAL rule of the record.
  bool MatchCodesFrom(db::Dataset& record, int first, std::string_view filter, int end) const;
  // CODES of the record over positions 3 .. last position to check; a "?" requires an
  // unrestricted field only when strict is set.
  bool MatchItemCodes(db::Dataset& record, bool strict) const;
  bool MatchItemCodesStrict(db::Dataset& record) const;
  // Every field left of the rightmost restricted one admits the selected code.
  bool MatchItemCodesFromEnd(db::Dataset& record) const;
  // The page's pump code and accessory codes against a part's PUMPCODES and ACCECODES.
  bool MatchClassLookAhead(std::string_view pumpFilter, std::string_view accFilter);
  static bool IsVersion14OrLater(std::string_view version);

  // ---- filter events ------------------------------------------------------------------------
  // Reports its own failures (unit "DataKVT") and then rejects the record.
  void qfOnFilterRecordTblItem(db::Dataset& dataset, bool& accept) const;
  void qfOnFilterRecordMemPart(db::Dataset& dataset, bool& accept) const;
  void qfOnFilterRecordMemDocument(db::Dataset& dataset, bool& accept) const;
  void qfOnFilterRecordMemPrice(db::Dataset& dataset, bool& accept) const;
  void qfOnFilterRecordMemComment(db::Dataset& dataset, bool& accept) const;
  void qfOnFilterRecordMemNote(db::Dataset& dataset, bool& accept) const;
  void qfOnFilterRecordMemInfo(db::Dataset& dataset, bool& accept) const;
  // The dependency filters only ever clear accept.
  void qfOnFilterRecordMemDependensies(db::Dataset& dataset, bool& accept) const;
  void memOnFilterRecordKVTPreView(db::Dataset& dataset, bool& accept) const;
  void memOnFilterRecordKVTOverView(db::Dataset& dataset, bool& accept) const;
  void memOnFilterRecordKVTDependensies(db::Dataset& record, bool& accept,
                                        std::string_view pageCodes,
                                        std::string_view recordCodes) const;
  // The price rows that apply to the product code being priced.
  void memOnFilterRecordKVTMakePrices(db::Dataset& dataset, bool& accept) const;

  // qfOnFilterRecordMemPart .. qfOnFilterRecordMemInfo for category 1..6; KvtError (2002) for
  // another category.
  db::FilterRecordEvent MemItemFilter(int category) const;

 private:
  // The sign test of sign c at position k against a split field.
  bool SignPasses(int k, char c, const codes::SplitCode& field) const;
  // A "?" (nothing chosen) passes only an unrestricted field; a sign must pass the sign test.
  bool ChosenSignPasses(int k, char c, const codes::SplitCode& field) const;
  // SplitCodeStr that answers false for a field that cannot be split.
  bool TrySplit(int k, std::string_view filter, codes::SplitCode& out) const;
  // The selected code's sign at position k, '\0' beyond its end.
  char SelectedSign(int k) const;
  bool SpecialPasses(db::Dataset& record) const;
  bool DependenciesPass(db::Dataset& record) const;
  // The positions first..last of two code strings admit a common choice; KvtError (2002) for a
  // field that cannot be parsed.
  bool CodeStringsAgree(std::string_view recordCodes, std::string_view pageCodes, int first,
                        int last) const;
  void PumpAndAccessory(db::Dataset& record, bool& accept, std::string_view pumpCodes,
                        std::string_view accCodes) const;
  bool MatchMemItem(db::Dataset& record) const;
  bool MatchPart(db::Dataset& record, bool checkPlainRows) const;

  const codes::SeriesCodeState& codes_;
  ProductSelectionState& state_;
};

}  // namespace model
