#pragma once

// The memory tables that hold the open series, with their design fields, and the operations that
// create a new record of each kind with its defaults.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codes/series_code_state.h"
#include "platform/db/memtable.h"

namespace model {

// What the user is working on. The selection trees and pages set it; the edit-time events and the
// record filters read it. 0 / empty means none.
struct EditCursor {
  int position = 0;  // code position 1..16
  int group = 0;     // selection group
  std::string code;  // a code sign of the current position
  int category = 0;  // item category 1..6
  int itemNo = 0;    // PNO of the current category
};

// The series chosen in the open dialog, as the record defaults need it.
struct CurrentSelection {
  std::string centre;
  std::string series;
  std::string accValidFor;
  bool isAcc = false;
  bool isPumpDependent = false;
  bool isAccDependent = false;
};

class EditModel {
 public:
  using SelectionSource = std::function<CurrentSelection()>;

  // Without a source the selection is the one set with SetSelection.
  explicit EditModel(SelectionSource source = {});
  ~EditModel();
  EditModel(const EditModel&) = delete;
  EditModel& operator=(const EditModel&) = delete;

  CurrentSelection Selection() const;
  void SetSelection(CurrentSelection selection) { selection_ = std::move(selection); }

  // ---- state of the open series -------------------------------------------------------------
  EditCursor Cursor;
  // Set whenever a header or selection row is added or deleted; the set-up pages rebuild their
  // selection trees when they find it set, and clear it.
  bool StructureChanged = false;
  // The codes already used in the current position and group, collected before a selection is
  // inserted.
  std::string UsedCodes;
  // Numbers the rows of one load 1, 2, 3, ...; each loader resets it.
  int LoadCounter = 0;
  // Position kinds, group summary and series figures of the open series.
  codes::SeriesCodeState CodeState;

  db::MemTable memKVTMain{"memKVTMain"};
  db::MemTable memKVTSeries{"memKVTSeries"};
  db::MemTable memKVTHeader{"memKVTHeader"};
  db::MemTable memKVTHeaderDescription{"memKVTHeaderDescription"};
  db::MemTable memKVTHeaderDescr{"memKVTHeaderDescr"};
  db::MemTable memKVTSelection{"memKVTSelection"};
  db::MemTable memKVTProdInfo{"memKVTProdInfo"};
  db::MemTable memKVTPart{"memKVTPart"};
  db::MemTable memKVTDocument{"memKVTDocument"};
  db::MemTable memKVTPrice{"memKVTPrice"};
  db::MemTable memKVTComment{"memKVTComment"};
  db::MemTable memKVTNote{"memKVTNote"};
  db::MemTable memKVTInfo{"memKVTInfo"};
  db::MemTable memKVTItemPreview{"memKVTItemPreview"};
  db::MemTable memKVTItemOverview{"memKVTItemOverview"};
  db::MemTable memKVTProducts{"memKVTProducts"};
  db::MemTable memKVTCodes{"memKVTCodes"};
  db::MemTable memKVTRounding{"memKVTRounding"};
  db::MemTable memMergeLang{"memMergeLang"};

  // Every table above in declaration order, for registration with the data module.
  std::vector<db::MemTable*> Tables();
  // The item table of category 1..6; null for another category.
  db::MemTable* ItemTable(int category);

  // ---- record creation (unit "Data"; false after a reported failure) -------------------------
  bool InitMemKVTMainRecord(db::MemTable& memory);
  bool InitMemKVTSeriesRecord(db::MemTable& memory, const std::string& id, bool keepPosition,
                              bool isAcc, const std::string& series, const std::string& centre);
  bool InitMemKVTHeaderRecord(db::MemTable& memory, const std::string& centre, int position,
                              const std::string& series);
  bool InitMemKVTProdInfoRecord(db::MemTable& memory, const std::string& centre, int number,
                                int category, const std::string& series);
  bool InitMemKVTItemRecord(db::MemTable& memory, const std::string& centre, int number,
                            int category, const std::string& series);
  // Throws its failures to the caller (after cancelling the record it appended): 2002 without
  // the main window, with a closed table or an unknown position, 2024 / 2025 for a missing
  // position or group. Position kinds come from the series' code state.
  void InitMemKVTSelectionRecord(db::MemTable& memory, const std::string& centre, int group,
                                 int position, const std::string& series,
                                 codes::SeriesCodeState& codeState);

  // Appends the preview or overview row of the current row of an item table of category 1..6.
  bool InitMemKVTItemRecordInfo(int category, db::MemTable& item, db::MemTable& target);
  bool InitMemKVTItemRecordInfoPart(db::MemTable& item, db::MemTable& target);
  bool InitMemKVTItemRecordInfoDocument(db::MemTable& item, db::MemTable& target);
  bool InitMemKVTItemRecordInfoPrice(db::MemTable& item, db::MemTable& target);
  bool InitMemKVTItemRecordInfoComment(db::MemTable& item, db::MemTable& target);
  bool InitMemKVTItemRecordInfoNote(db::MemTable& item, db::MemTable& target);
  bool InitMemKVTItemRecordInfoInfo(db::MemTable& item, db::MemTable& target);

  // ---- edit-time events ----------------------------------------------------------------------
  // Installs / removes the eight edit-time events of a memory table. Bulk work (loading, saving,
  // generating, rebuilding trees, deleting all rows) removes them first, so that the per-row
  // rules below only see rows edited one at a time.
  void MemCommonEventsEnable(db::Dataset& dataset);
  void MemCommonEventsDisable(db::Dataset& dataset);
  void memAfterCancel(db::Dataset& dataset);
  void memAfterDelete(db::Dataset& dataset);
  void memAfterEdit(db::Dataset& dataset);
  void memAfterInsert(db::Dataset& dataset);
  void memAfterPost(db::Dataset& dataset);
  void memBeforeInsert(db::Dataset& dataset);
  void memBeforePost(db::Dataset& dataset);
  void memOnNewRecord(db::Dataset& dataset);
  // Delete cascades; the two before-delete handlers stay installed while the model exists.
  void memBeforeDeleteKVTHeader(db::Dataset& dataset);
  void memBeforeDeleteKVTProdInfo(db::Dataset& dataset);
  void memDeleteKVTSelectionRecords(int position, int group);

  // ---- load-time handlers (before-post of the table being filled) ----------------------------
  // The language table rows of one load and the languages whose texts are copied.
  struct LoadTexts {
    db::Dataset* table = nullptr;
    const std::vector<std::string>* languages = nullptr;
  };
  void memLoadBeforePostKVTMain(db::Dataset& row, const LoadTexts& texts);
  void memLoadBeforePostKVTHeader(db::Dataset& row, const LoadTexts& texts);
  void memLoadBeforePostKVTHeaderDescription(db::Dataset& row, const LoadTexts& texts);
  void memLoadBeforePostKVTSelection(db::Dataset& row, const LoadTexts& texts);
  void memLoadBeforePostKVTProdInfo(db::Dataset& row, const LoadTexts& texts);
  // The plain (x900 false) and X table (x900 true) handlers of the item kinds 1..6.
  void memLoadBeforePostKVTItem(int category, bool x900, db::Dataset& row, const LoadTexts& texts);
  void memLoadBeforePostKVTProducts(db::Dataset& row);
  void tblLoadOnFilterRecordLangKVTPart(db::Dataset& dataset, bool& accept);

  // ---- dependent positions of the items (unit "Common") ---------------------------------------
  // The UK name of an item number by its combined category and item number.
  std::string GetItemDescription(int combined);
  std::int32_t ComputeItemDepPoses(int category, int number, const std::string& field,
                                   bool allIfEmpty);
  // kind: 0 CODES, 1 PUMPCODES, 2 ACCECODES.
  std::int32_t ComputeCategoryDepPoses(int category, int kind);
  bool SetDependensiesCategory();
  bool SetDependensiesAccessory(bool& pumpDependent, bool& accDependent);
  // Applies the masks of the current product information row to the items of (category, number).
  bool AdjustAllItemCodes(int category, int number);

  // ---- record filters on the edit cursor and the series ------------------------------------
  void memOnFilterRecordKVTHeaderPos(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordKVTSelectionPos(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordKVTSelectionPosGroup(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordKVTSelectionPosCode(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordKVTSelectionPosGroupCode(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordKVTProdInfoCategory(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordKVTItemCategoryPartNo(db::Dataset& dataset, bool& accept);
  void memKVTHeaderGetHeaderStr(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordKVTPartX900PartTypeClass(db::Dataset& dataset, bool& accept);
  void memOnFilterRecordSupplierSeries(db::Dataset& dataset, bool& accept);
  // The position whose header text memKVTHeaderGetHeaderStr selects.
  int HeaderStrPosition = 0;
  // The class set of the make-price page (upper-case letters); empty: every class.
  std::string MakePriceClassSet;

  // Code positions 1 and 2 must exist in the header and the selections of the open series.
  bool ChkRequiredNodesMemKVTHeader();
  bool ChkRequiredNodesMemKVTSelection(codes::SeriesCodeState& codeState);

 private:
  void CreateFields();
  void InstallPermanentEvents();
  // Runs fn on dataset with its filter event and filter flag, edit-time events and (optionally)
  // controls set aside, restoring them whatever happens.
  void WithFilter(db::Dataset& dataset, db::FilterRecordEvent filter, bool disableControls,
                  const std::function<void()>& fn);
  // Runs fn with the rows of one category and item number of an item table selected, the edit
  // cursor's category and item number, the table's filter and its position restored afterwards.
  void WithItemRows(db::MemTable& items, int category, int number, bool disableControls,
                    const std::function<void()>& fn);
  bool HasCommonEvents(const db::Dataset& dataset) const;
  void CopyTexts(db::Dataset& row, const std::string& keywordField, const std::string& prefix,
                 const LoadTexts& texts, bool item);

  SelectionSource source_;
  class HeaderSource;
  std::unique_ptr<HeaderSource> headerSource_;
  CurrentSelection selection_;
};

// The text field of a language: "_" + prefix + "_" + language.
std::string LangField(const std::string& prefix, const std::string& language);
// Beside the texts of a row: the version fields of the language row they were read from.
inline constexpr char kLangDBVerField[] = "_LangDBVer";
inline constexpr char kLangKVTVerField[] = "_LangKVTVer";
// The text of the record in a language: _<prefix>_<lang>, then optionally _<prefix>_UK, then
// optionally the keyword field <prefix>. Absent fields read as empty.
// The display name of a product centre as the first selection shows it; empty for others.
std::string CentreDisplayName(const std::string& centre, bool isAcc);

std::string GetLangTxtMem(const db::Dataset& memory, const std::string& prefix,
                          const std::string& language, bool fallbackEnglish, bool fallbackKeyword);

}  // namespace model
