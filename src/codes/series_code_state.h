#pragma once

// What the code operations know about the open series: the position kinds, the position group
// summary, the figures of the product code's two sections and the zero-multiple options. One object
// per open series, so that a second open database or a test cannot disturb another's answers.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codes/sign_set.h"

namespace codes {

// The fields of a KVTHeader row that the position kinds are read from.
struct HeaderRow {
  int codePos = 0;        // CODEPOS
  int selGroup = 0;       // SELGROUP
  std::string singleSel;  // SINGLESEL, as stored
};

// Where the lazily filled kind cache reads the header table of the open series. The dataset layer
// implements it over the header memory table; tests and tools use HeaderRows.
class HeaderKindSource {
 public:
  virtual ~HeaderKindSource() = default;
  // The header record while the header table is being edited or inserted; nullopt otherwise.
  virtual std::optional<HeaderRow> EditedHeaderRow() const = 0;
  // Visits the header rows of the open series in table order until visit returns false.
  virtual void ForEachHeaderRow(const std::function<bool(const HeaderRow&)>& visit) const = 0;
  // The selection group of the edit cursor; anything outside 1..99 means none is set.
  virtual int CurrentSelectionGroup() const = 0;
};

// Header rows held in memory, given by the caller.
class HeaderRows : public HeaderKindSource {
 public:
  std::vector<HeaderRow> rows;
  std::optional<HeaderRow> edited;
  int currentGroup = 0;

  std::optional<HeaderRow> EditedHeaderRow() const override { return edited; }
  void ForEachHeaderRow(const std::function<bool(const HeaderRow&)>& visit) const override;
  int CurrentSelectionGroup() const override { return currentGroup; }
};

// A selection row as the group summary needs it.
struct SelectionGroupRow {
  int codePos = 0;   // CODEPOS
  int selGroup = 0;  // SELGROUP; a negative group counts as 1
};

class SeriesCodeState {
 public:
  SeriesCodeState();

  // --- KVTPosKind: the kinds the product selection page read when it was initialised. ---
  // 'S', 'Z', 'M' or '\0' (position not used); positions outside 1..16 have none.
  char PosKind(int k) const;
  bool IsMultiplePos(int k) const { return PosKind(k) == 'M'; }
  // Stores the first character of a SINGLESEL text, upper-cased; empty clears the position.
  void SetPosKind(int k, std::string_view singleSel);
  void ClearPosKinds();
  // The kinds from header rows: the first row of each position decides.
  void SetPosKindsFromHeaders(std::span<const HeaderRow> rows);

  // --- Position group summary: KVTPosMultiGroup and KVTPosSoleGroup. ---
  bool PosMultiGroup(int k) const;
  // The only group of the position; may lie outside 0..99 when the data says so.
  int PosSoleGroup(int k) const;
  // The state before the first set-up: no position has several groups, and the sole group comes
  // from the page's per-position group list (entry k-1 for position k), 1 where it has none.
  void InitGroupSummary(std::span<const int> perPositionGroups = {});
  // Recomputes the summary from every selection row of the series. A position without rows keeps
  // its entries; several groups leave the sole group as it was.
  void SetGroupSummaryFromSelections(std::span<const SelectionGroupRow> rows);
  // The summary of one position from the groups its selections use.
  void SetPosGroups(int k, std::span<const int> groups);

  // --- Series figures read when the product selection page was initialised. ---
  int selection1 = 0;  // SELECTION1
  int selection2 = 0;  // SELECTION2
  // The pump series code of the open series.
  std::string seriesCode;

  // --- Options \OptionsKVT\ZeroMultiple and \OptionsKVT\ZeroMultipleSeries. ---
  bool zeroMultiple = false;
  std::string zeroMultipleSeries;
  // Whether the zero-multiple rule applies to the open series.
  bool ZeroMultipleApplies() const;

  // --- The kind cache of the edit-time code (GetPositionKind / SetPositionKind). ---
  // The source is not owned; it must outlive its use here. Changing it empties the cache.
  void SetHeaderSource(const HeaderKindSource* source);
  const HeaderKindSource* HeaderSource() const { return headerSource_; }
  // Stores the kind of position k (1..16) and returns it. An empty kind is read from the header
  // record being edited, else from the header row of the position (and of the current selection
  // group when one is set); a kind that is not one character long becomes "S". Throws KvtError
  // (2002) for another kind or a position outside 1..16.
  std::string SetPositionKind(int k, std::string_view kind = {});
  // The cached kind, filled on first use; empty for positions outside 1..16. Throws like
  // SetPositionKind when the header holds an unknown kind.
  std::string GetPositionKind(int k);
  void ClearPositionKindCache();

  // The SINGLESEL text of the first header row of position k, nullopt without such a row or source.
  std::optional<std::string> HeaderKindText(int k) const;

 private:
  std::array<char, kCodePositions> posKind_{};
  std::array<bool, kCodePositions> posMultiGroup_{};
  std::array<int, kCodePositions> posSoleGroup_{};
  std::array<char, kCodePositions> kindCache_{};
  const HeaderKindSource* headerSource_ = nullptr;
};

}  // namespace codes
