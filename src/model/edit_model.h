#pragma once

// The memory tables that hold the open series, with their design fields, and the operations that
// create a new record of each kind with its defaults.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/memtable.h"

namespace codes {
class SeriesCodeState;
}

namespace model {

// The series chosen in the open dialog, as the record defaults need it.
struct CurrentSelection {
  std::string centre;
  std::string series;
  std::string accValidFor;
  bool isAcc = false;
};

class EditModel {
 public:
  using SelectionSource = std::function<CurrentSelection()>;

  // Without a source the selection is the one set with SetSelection.
  explicit EditModel(SelectionSource source = {});
  EditModel(const EditModel&) = delete;
  EditModel& operator=(const EditModel&) = delete;

  CurrentSelection Selection() const;
  void SetSelection(CurrentSelection selection) { selection_ = std::move(selection); }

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

  // Code positions 1 and 2 must exist in the header and the selections of the open series.
  bool ChkRequiredNodesMemKVTHeader();
  bool ChkRequiredNodesMemKVTSelection(codes::SeriesCodeState& codeState);

 private:
  void CreateFields();

  SelectionSource source_;
  CurrentSelection selection_;
};

// The text field of a language: "_" + prefix + "_" + language.
std::string LangField(const std::string& prefix, const std::string& language);
// The text of the record in a language: _<prefix>_<lang>, then optionally _<prefix>_UK, then
// optionally the keyword field <prefix>. Absent fields read as empty.
// The display name of a product centre as the first selection shows it; empty for others.
std::string CentreDisplayName(const std::string& centre, bool isAcc);

std::string GetLangTxtMem(const db::Dataset& memory, const std::string& prefix,
                          const std::string& language, bool fallbackEnglish, bool fallbackKeyword);

}  // namespace model
