// The handlers that keep an open series consistent while the user edits it one row at a time,
// the handlers that complete each row as a series is loaded, and the record filters the pages,
// trees and generators install on the memory tables.

#include <algorithm>
#include <array>
#include <string_view>

#include "codes/selection_structure.h"
#include "model/edit_model.h"
#include "model/field_values.h"
#include "model/keys.h"
#include "model/record_id.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "storage/templates.h"

namespace model {

namespace {

// Implements the events of the edit model's memory tables. The header source and the two delete
// cascades are installed once and stay on, while the common events (navigator refresh, _Order on
// post, new-row setup, the selection count check) are switched on and off per table. WithFilter
// turns the common events off around its work, so the rows it edits, inserts or deletes run none
// of them. The load handlers number each loaded row from LoadCounter, fill its derived fields,
// copy its texts from a language row and give it a new ID. The record filters compare row fields
// with Cursor, so a caller sets the cursor before filtering and puts it back afterwards.
constexpr std::string_view kFlagSigns = "1248G";
// Paired with kFlagSigns by index: field i tells whether sign kFlagSigns[i] is one of a
// multiple-selection row's values.
constexpr std::array<const char*, 5> kMulValFields = {"_MulVal1", "_MulVal2", "_MulVal4",
                                                      "_MulVal8", "_MulValG"};
// The maximum number of selections in one group of a multiple-selection position.
constexpr int kMaxMultipleSelections = 5;

// The keyword field of an item's texts and the language table it comes from, by category 1..6.
constexpr std::array<const char*, 6> kItemKeywordFields = {"SPECIAL", "DESCR", "DESCRIPTION",
                                                           "NAME",    "NAME",  "NAME"};

void SetField(db::Dataset& dataset, std::string_view field, const db::Value& value) {
  dataset.FieldByName(field).SetValue(value);
}

// A table without _Order never counts as missing, and an order that is already set is kept, so
// memBeforePost numbers only rows whose order is null or 0.
bool OrderMissing(const db::Dataset& dataset) {
  const db::Field* order = dataset.FindField("_Order");
  return order != nullptr && (order->IsNull() || order->AsFloat() == 0);
}

// Does nothing when no host is attached.
void RefreshNavigator() {
  if (services::HostPort* host = services::Host()) host->RefreshNavigator();
}

}  // namespace

// ---- header kinds read from the header memory table -------------------------------------------

class EditModel::HeaderSource : public codes::HeaderKindSource {
 public:
  // Lets the code state read this model's header rows: the row being edited, every row in turn,
  // and the cursor's selection group.
  explicit HeaderSource(EditModel& model) : model_(model) {}

  // Reports the header row in edit, including values not yet posted, and nothing while no row is
  // in edit.
  std::optional<codes::HeaderRow> EditedHeaderRow() const override {
    const db::MemTable& header = model_.memKVTHeader;
    if (!header.IsEditing()) return std::nullopt;
    return codes::HeaderRow{IntOf(header, "CODEPOS"), IntOf(header, "SELGROUP"),
                            TextOf(header, "SINGLESEL")};
  }
  // Reads the rows by index through ValueAt, so the header's current row does not move. A closed
  // table or a missing field visits nothing, and visit returning false stops the walk.
  void ForEachHeaderRow(const std::function<bool(const codes::HeaderRow&)>& visit) const override {
    const db::MemTable& header = model_.memKVTHeader;
    if (!header.Active()) return;
    const db::Field* codePos = header.FindField("CODEPOS");
    const db::Field* group = header.FindField("SELGROUP");
    const db::Field* kind = header.FindField("SINGLESEL");
    if (codePos == nullptr || group == nullptr || kind == nullptr) return;
    const int count = header.RecordCount();
    for (int row = 0; row < count; ++row) {
      const codes::HeaderRow entry{static_cast<int>(header.ValueAt(row, *codePos).AsInteger()),
                                   static_cast<int>(header.ValueAt(row, *group).AsInteger()),
                                   header.ValueAt(row, *kind).AsString()};
      if (!visit(entry)) return;
    }
  }
  int CurrentSelectionGroup() const override { return model_.Cursor.group; }

 private:
  EditModel& model_;
};

EditModel::EditModel(SelectionSource source) : source_(std::move(source)) {
  CreateFields();
  InstallPermanentEvents();
}

// Clears the code state's pointer before headerSource_ is destroyed along with the members, so the
// pointer never refers to a freed source.
EditModel::~EditModel() {
  CodeState.SetHeaderSource(nullptr);
}

// The BeforeDelete cascades are kept apart from the common events, so MemCommonEventsDisable
// leaves them on and a delete made inside WithFilter still cascades.
void EditModel::InstallPermanentEvents() {
  headerSource_ = std::make_unique<HeaderSource>(*this);
  CodeState.SetHeaderSource(headerSource_.get());
  memKVTHeader.BeforeDelete = [this](db::Dataset& d) { memBeforeDeleteKVTHeader(d); };
  memKVTProdInfo.BeforeDelete = [this](db::Dataset& d) { memBeforeDeleteKVTProdInfo(d); };
}

// ---- edit-time events ------------------------------------------------------------------------

void EditModel::MemCommonEventsEnable(db::Dataset& dataset) {
  // Each assignment replaces any earlier handler, and disabling sets all eight to null rather than
  // back to what was there before.
  dataset.AfterClose = [this](db::Dataset& d) { memAfterCancel(d); };
  dataset.BeforeInsert = [this](db::Dataset& d) { memBeforeInsert(d); };
  dataset.AfterInsert = [this](db::Dataset& d) { memAfterInsert(d); };
  dataset.AfterEdit = [this](db::Dataset& d) { memAfterEdit(d); };
  dataset.BeforePost = [this](db::Dataset& d) { memBeforePost(d); };
  dataset.AfterPost = [this](db::Dataset& d) { memAfterPost(d); };
  dataset.AfterDelete = [this](db::Dataset& d) { memAfterDelete(d); };
  dataset.OnNewRecord = [this](db::Dataset& d) { memOnNewRecord(d); };
}

void EditModel::MemCommonEventsDisable(db::Dataset& dataset) {
  dataset.AfterClose = nullptr;
  dataset.BeforeInsert = nullptr;
  dataset.AfterInsert = nullptr;
  dataset.AfterEdit = nullptr;
  dataset.BeforePost = nullptr;
  dataset.AfterPost = nullptr;
  dataset.AfterDelete = nullptr;
  dataset.OnNewRecord = nullptr;
}

// Only BeforePost and OnNewRecord are checked. WithFilter and SetDependensiesCategory use this to
// switch the events back on only for a table that had them.
bool EditModel::HasCommonEvents(const db::Dataset& dataset) const {
  return static_cast<bool>(dataset.BeforePost) || static_cast<bool>(dataset.OnNewRecord);
}

// Saves the table's filter handler, its filtered flag and whether its common events were on,
// installs filter and runs fn, then puts all three back, also when fn throws. Nested calls on one
// table each restore what they found. The current row is not restored here; callers that need it
// keep a bookmark.
void EditModel::WithFilter(db::Dataset& dataset, db::FilterRecordEvent filter, bool disableControls,
                           const std::function<void()>& fn) {
  const db::FilterRecordEvent savedFilter = dataset.OnFilterRecord.Get();
  const bool savedFiltered = dataset.Filtered();
  const bool hadEvents = HasCommonEvents(dataset);
  if (disableControls) dataset.DisableControls();
  MemCommonEventsDisable(dataset);
  auto restore = [&] {
    dataset.OnFilterRecord = savedFilter;
    dataset.SetFiltered(savedFiltered);
    if (hadEvents) MemCommonEventsEnable(dataset);
    if (disableControls) dataset.EnableControls();
  };
  try {
    dataset.OnFilterRecord = std::move(filter);
    dataset.SetFiltered(true);
    fn();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void EditModel::memAfterCancel(db::Dataset& /*dataset*/) {
  RefreshNavigator();
}
void EditModel::memAfterEdit(db::Dataset& /*dataset*/) {
  RefreshNavigator();
}
void EditModel::memAfterInsert(db::Dataset& /*dataset*/) {
  RefreshNavigator();
}
void EditModel::memAfterPost(db::Dataset& /*dataset*/) {
  RefreshNavigator();
}

// Emptying the header resets the cursor's position and group, and emptying the product information
// resets its category and item number. Deletes in the header and selection tables mark the
// structure changed.
void EditModel::memAfterDelete(db::Dataset& dataset) {
  RefreshNavigator();
  if (&dataset == &memKVTHeader) {
    if (dataset.IsEmpty()) {
      Cursor.position = 0;
      Cursor.group = 0;
    }
    StructureChanged = true;
    dataset.Refresh();
  } else if (&dataset == &memKVTSelection) {
    StructureChanged = true;
    dataset.Refresh();
  } else if (&dataset == &memKVTProdInfo) {
    if (dataset.IsEmpty()) {
      Cursor.category = 0;
      Cursor.itemNo = 0;
    }
    dataset.Refresh();
  }
}

// Only inserts into the selection table are checked. UsedCodes is cleared first, so after a
// refused insert it is empty; otherwise it holds the codes of the cursor's position and group in
// row order, so rows "A" and "B" give "AB".
void EditModel::memBeforeInsert(db::Dataset& dataset) {
  if (&dataset != &memKVTSelection) return;
  UsedCodes.clear();
  WithFilter(
      dataset,
      [this](db::Dataset& d, bool& accept) { memOnFilterRecordKVTSelectionPosGroup(d, accept); },
      false,
      [&] {
        // The rows counted are the filtered ones, so only this group's rows count against
        // kMaxMultipleSelections. A pending edit is cancelled before the error.
        if (CodeState.GetPositionKind(Cursor.position) == "M" &&
            dataset.RecordCount() >= kMaxMultipleSelections) {
          if (dataset.IsEditing()) dataset.Cancel();
          throw services::KvtError("2058", {kMaxMultipleSelections});
        }
        std::string used;
        for (dataset.First(); !dataset.Eof(); dataset.Next()) {
          const std::string code = TextOf(dataset, "CODE");
          // Every code must be exactly one character; any other length stops the insert.
          if (text::CharCount(code) != 1) throw services::KvtError("2002");
          used += code;
        }
        UsedCodes = used;
      });
}

// recNo is read before any field is set. The order is written only when OrderMissing holds, while
// a multiple-selection row's flags are turned into MULSELVAL on every post.
void EditModel::memBeforePost(db::Dataset& dataset) {
  const bool missing = OrderMissing(dataset);
  const int recNo = dataset.RecNo();
  auto setOrder = [&](std::int64_t order) {
    if (missing) SetField(dataset, "_Order", static_cast<long long>(order));
  };
  if (&dataset == &memKVTMain) {
    setOrder(MakeOrderValKVTMain(recNo));
  } else if (&dataset == &memKVTSeries) {
    setOrder(MakeOrderValKVTSeries(TextOf(dataset, "PUMPSERIE")));
  } else if (&dataset == &memKVTHeader) {
    setOrder(MakeOrderValKVTHeader(IntOf(dataset, "CODEPOS"), IntOf(dataset, "SELGROUP")));
  } else if (&dataset == &memKVTSelection) {
    const int position = IntOf(dataset, "CODEPOS");
    const bool multiple = CodeState.GetPositionKind(Cursor.position) == "M";
    setOrder(MakeOrderValKVTSelection(position, recNo, TextOf(dataset, "CODE"),
                                      CodeState.GetPositionKind(position) == "M"));
    if (multiple) {
      codes::SignSet flags;
      for (std::size_t i = 0; i < kMulValFields.size(); ++i) {
        const db::Field& flag = dataset.FieldByName(kMulValFields[i]);
        // A null flag counts as set. The load clears the flag of the row's own sign, so that sign
        // is always among the values written back. For example, _MulVal1 true, _MulVal2 false and
        // the rest null give the signs 1, 4, 8 and G.
        if (flag.IsNull() || flag.AsBoolean()) flags.Add(kFlagSigns[i]);
      }
      SetField(dataset, "MULSELVAL", codes::ExpandMulCodes(flags, codes::SignSet()).ToText());
    }
  } else if (&dataset == &memKVTProdInfo) {
    setOrder(MakeOrderValKVTProdInfo(IntOf(dataset, "CATEGORY"), IntOf(dataset, "PNO")));
  } else if (&dataset == &memKVTRounding) {
    setOrder(MakeOrderValKVTRounding(recNo));
  } else {
    // An item table is recognised by comparing it with ItemTable for each category 1..6.
    for (int category = 1; category <= 6; ++category) {
      if (&dataset != ItemTable(category)) continue;
      setOrder(MakeOrderValKVTItem(IntOf(dataset, "_Category"), IntOf(dataset, "PARTTYPE"),
                                   BoolOf(dataset, "_X900"), recNo));
    }
  }
}

// Acts only on memory tables in insert state. New rows take the selection's centre and series. A
// header row also takes its own CODEPOS, a selection row the cursor's group and position, and
// product information and item rows the cursor's item number and category. New header and
// selection rows mark the structure changed.
void EditModel::memOnNewRecord(db::Dataset& dataset) {
  auto* memory = dynamic_cast<db::MemTable*>(&dataset);
  if (memory == nullptr || dataset.State() != db::DatasetState::kInsert) return;
  const CurrentSelection selection = Selection();
  if (memory == &memKVTHeader) {
    InitMemKVTHeaderRecord(*memory, selection.centre, IntOf(dataset, "CODEPOS"), selection.series);
    StructureChanged = true;
  } else if (memory == &memKVTSelection) {
    InitMemKVTSelectionRecord(*memory, selection.centre, Cursor.group, Cursor.position,
                              selection.series, CodeState);
    StructureChanged = true;
  } else if (memory == &memKVTProdInfo) {
    InitMemKVTProdInfoRecord(*memory, selection.centre, Cursor.itemNo, Cursor.category,
                             selection.series);
  } else {
    for (int category = 1; category <= 6; ++category) {
      if (memory == ItemTable(category)) {
        InitMemKVTItemRecord(*memory, selection.centre, Cursor.itemNo, Cursor.category,
                             selection.series);
      }
    }
  }
}

// ---- delete cascades ---------------------------------------------------------------------------

void EditModel::memBeforeDeleteKVTHeader(db::Dataset& dataset) {
  // Deleting a header row first deletes the selection rows of its position and group.
  if (memKVTSelection.Active()) {
    memDeleteKVTSelectionRecords(IntOf(dataset, "CODEPOS"), IntOf(dataset, "SELGROUP"));
  }
}

// The cursor is pointed at the position and group so that the filter shows only their rows, and
// deleting while the view is not empty removes them all. The common events are off inside
// WithFilter, so memAfterDelete does not run for these rows; Refresh follows once the cursor is
// put back.
void EditModel::memDeleteKVTSelectionRecords(int position, int group) {
  if (!memKVTSelection.Active()) return;
  const EditCursor saved = Cursor;
  Cursor.position = position;
  Cursor.group = group;
  try {
    WithFilter(
        memKVTSelection,
        [this](db::Dataset& d, bool& accept) { memOnFilterRecordKVTSelectionPosGroup(d, accept); },
        false,
        [&] {
          memKVTSelection.First();
          while (!memKVTSelection.IsEmpty()) memKVTSelection.Delete();
        });
  } catch (...) {
    Cursor.position = saved.position;
    Cursor.group = saved.group;
    memKVTSelection.Refresh();
    throw;
  }
  Cursor.position = saved.position;
  Cursor.group = saved.group;
  memKVTSelection.Refresh();
}

// Deleting a product information row first deletes every item row of its category and item number
// from the table ItemTable gives for that category. A missing or closed table deletes nothing.
void EditModel::memBeforeDeleteKVTProdInfo(db::Dataset& dataset) {
  const EditCursor saved = Cursor;
  Cursor.category = IntOf(dataset, "CATEGORY");
  Cursor.itemNo = IntOf(dataset, "PNO");
  auto restore = [&] {
    Cursor.category = saved.category;
    Cursor.itemNo = saved.itemNo;
  };
  try {
    db::MemTable* items = ItemTable(Cursor.category);
    if (items != nullptr && items->Active()) {
      WithFilter(
          *items,
          [this](db::Dataset& d, bool& accept) {
            memOnFilterRecordKVTItemCategoryPartNo(d, accept);
          },
          true,
          [&] {
            items->First();
            while (!items->IsEmpty()) items->Delete();
          });
      items->Refresh();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- load-time handlers ------------------------------------------------------------------------

void EditModel::CopyTexts(db::Dataset& row, const std::string& keywordField,
                          const std::string& prefix, const LoadTexts& texts, bool item) {
  // Finds the language row whose KeyWord equals the row's keyword, ignoring case only for items.
  // It copies that row's DBVer and KVTVer, then each listed language's column into the field that
  // LangField(prefix, code) names. A field missing on either side is skipped, and no match copies
  // nothing.
  db::Dataset* language = texts.table;
  if (language == nullptr || !language->Active()) {
    // Items say so; the other tables quietly keep their rows without texts.
    if (item) services::Dialogs().ShowPlainMessage(services::GetMsgTxt("2002"));
    return;
  }
  const std::string keyword = TextOf(row, keywordField);
  // An item without a keyword is not looked up; the other tables look up even an empty keyword.
  if (item && keyword.empty()) return;
  db::LocateOptions options;
  options.caseInsensitive = item;
  if (!language->Locate("KeyWord", db::Value(keyword), options)) return;
  // The text row's own versions go back with it when the series is saved.
  for (const auto& [from, to] :
       {std::pair{"DBVer", kLangDBVerField}, std::pair{"KVTVer", kLangKVTVerField}}) {
    const db::Field* source = language->FindField(from);
    db::Field* target = row.FindField(to);
    if (source != nullptr && target != nullptr) target->SetValue(source->GetValue());
  }
  if (texts.languages == nullptr) return;
  for (const std::string& code : *texts.languages) {
    const db::Field* source = language->FindField(code);
    if (source == nullptr) continue;
    db::Field* target = row.FindField(LangField(prefix, code));
    if (target != nullptr) target->SetValue(source->GetValue());
  }
}

// LoadCounter advances in every memLoad handler, so the orders made from it follow the load order
// across all tables. The series row is created after the main row gets its new ID, and it receives
// that ID.
void EditModel::memLoadBeforePostKVTMain(db::Dataset& row, const LoadTexts& texts) {
  ++LoadCounter;
  SetField(row, "_Order", static_cast<long long>(MakeOrderValKVTMain(LoadCounter)));
  CopyTexts(row, "PUMPTEXT", "PUMPTEXT", texts, false);
  const std::string id = NewRecordID();
  SetField(row, "ID", id);
  // Reports its own failure; the main row loads all the same.
  InitMemKVTSeriesRecord(memKVTSeries, id, false, BoolOf(row, "ISACC"), TextOf(row, "PUMPSERIE"),
                         TextOf(row, "PROCENTR"));
}

void EditModel::memLoadBeforePostKVTHeader(db::Dataset& row, const LoadTexts& texts) {
  ++LoadCounter;
  const int position = IntOf(row, "CODEPOS");
  SetField(row, "_Order",
           static_cast<long long>(MakeOrderValKVTHeader(position, IntOf(row, "SELGROUP"))));
  SetField(row, "_IsValid", true);
  // Records the position's kind, which the selection handler reads back through GetPositionKind
  // for the rows of this position.
  CodeState.SetPositionKind(position, TextOf(row, "SINGLESEL"));
  CopyTexts(row, "SECTHEADER", "SECTHEADER", texts, false);
  SetField(row, "ID", NewRecordID());
}

void EditModel::memLoadBeforePostKVTHeaderDescription(db::Dataset& row, const LoadTexts& texts) {
  ++LoadCounter;
  SetField(row, "_Order",
           static_cast<long long>(MakeOrderValKVTHeaderDescription(IntOf(row, "CODEPOS"))));
  CopyTexts(row, "SECTHEADER", "SECTHEADER", texts, false);
  SetField(row, "ID", NewRecordID());
}

// A multiple-selection row gets its flags from MULSELVAL: a sign in it sets its flag to true, an
// absent sign sets its flag to false, and the row's own sign, compared in upper case, becomes
// null. For example, code "2" with MULSELVAL "124" gives _MulVal1 true, _MulVal2 null, _MulVal4
// true, and _MulVal8 and _MulValG false.
void EditModel::memLoadBeforePostKVTSelection(db::Dataset& row, const LoadTexts& texts) {
  ++LoadCounter;
  const int position = IntOf(row, "CODEPOS");
  const std::string code = TextOf(row, "CODE");
  const bool multiple = CodeState.GetPositionKind(position) == "M";
  SetField(row, "_Order",
           static_cast<long long>(MakeOrderValKVTSelection(position, LoadCounter, code, multiple)));
  SetField(row, "_IsValid", true);
  CopyTexts(row, "SELTEXT", "SELTEXT", texts, false);
  if (multiple) {
    const std::string own = text::UpperCase(code);
    const std::string values = TextOf(row, "MULSELVAL");
    for (std::size_t i = 0; i < kMulValFields.size(); ++i) {
      db::Field& flag = row.FieldByName(kMulValFields[i]);
      if (own.size() == 1 && own[0] == kFlagSigns[i]) {
        flag.Clear();
      } else {
        flag.SetValue(values.find(kFlagSigns[i]) != std::string::npos);
      }
    }
  }
  SetField(row, "ID", NewRecordID());
}

// _CombCatNo is the value GetItemDescription uses to look up item names.
void EditModel::memLoadBeforePostKVTProdInfo(db::Dataset& row, const LoadTexts& texts) {
  ++LoadCounter;
  const int category = IntOf(row, "CATEGORY");
  const int number = IntOf(row, "PNO");
  SetField(row, "_CombCatNo", static_cast<long long>(MakeCombCatItemNo(category, number)));
  SetField(row, "_Order", static_cast<long long>(MakeOrderValKVTProdInfo(category, number)));
  SetField(row, "_Selected", true);
  CopyTexts(row, "PNONAME", "PNONAME", texts, false);
  SetField(row, "ID", NewRecordID());
}

// The category check comes first because it also bounds the index into kItemKeywordFields.
// Categories other than part and price take PARTTYPE from SORTORDER, and document rows that are
// not X900 take the selection's centre and series.
void EditModel::memLoadBeforePostKVTItem(int category, bool x900, db::Dataset& row,
                                         const LoadTexts& texts) {
  ++LoadCounter;
  if (category < 1 || category > 6) throw services::KvtError("2002");
  const bool sortOrderKind =
      category != storage::kCategoryPart && category != storage::kCategoryPrice;
  if (sortOrderKind) {
    SetField(row, "PARTTYPE", PartTypeFromSortOrder(TextOf(row, "SORTORDER")));
  }
  if (category == storage::kCategoryDocument && !x900) {
    const CurrentSelection selection = Selection();
    SetField(row, "PROCENTR", selection.centre);
    SetField(row, "PUMPSERIE", selection.series);
  }
  if (category == storage::kCategoryPrice) {
    db::Field& amount = row.FieldByName("AMOUNT");
    std::string value = amount.AsString();
    // An empty amount becomes "0"; otherwise each comma becomes the local decimal separator, so
    // "12,50" with '.' gives "12.50", which also goes to _AmountNew.
    if (value.empty()) {
      value = "0";
    } else {
      const char separator = services::DecimalSeparator();
      for (char& c : value) {
        if (c == ',') c = separator;
      }
    }
    amount.SetAsString(value);
    SetField(row, "_Selected", true);
    // Only non-X900 price rows get a _CombCatNo, made from the price category and PARTTYPE.
    if (!x900) {
      SetField(row, "_CombCatNo",
               static_cast<long long>(
                   MakeCombCatItemNo(storage::kCategoryPrice, IntOf(row, "PARTTYPE"))));
    }
    SetField(row, "_CurrencyNew", TextOf(row, "CURRENCY"));
    SetField(row, "_AmountNewCalc", 0.0);
    SetField(row, "_AmountDiff", 0.0);
    SetField(row, "_PercentDiff", 0.0);
    const db::Field& discount = row.FieldByName("DISCOUNT");
    // A discount is free text in both tables; one that is not a whole number counts as none
    // rather than stopping the load.
    std::int32_t discountNew = 0;
    if (!text::TryStrToInt(discount.AsString(), discountNew)) discountNew = 0;
    SetField(row, "_DiscountNew", discountNew);
    SetField(row, "_AmountNew", value);
  }
  SetField(row, "_X900", x900);
  SetField(row, "_Category", category);
  // The order is set only here, after PARTTYPE, which it depends on, may have been derived from
  // SORTORDER.
  SetField(row, "_Order",
           static_cast<long long>(
               MakeOrderValKVTItem(category, IntOf(row, "PARTTYPE"), x900, LoadCounter)));
  CopyTexts(row, kItemKeywordFields[static_cast<std::size_t>(category - 1)], "ITEM", texts, true);
  SetField(row, "ID", NewRecordID());
}

// Product rows get only their flags, but they still advance the counter.
void EditModel::memLoadBeforePostKVTProducts(db::Dataset& row) {
  ++LoadCounter;
  SetField(row, "_Valid", true);
  SetField(row, "_Selected", true);
}

// Accepts a language row whose KeyWord contains the centre followed by the series anywhere,
// comparing case-sensitively. For example, centre "AB" and series "C1" accept any key word
// containing "ABC1".
void EditModel::tblLoadOnFilterRecordLangKVTPart(db::Dataset& dataset, bool& accept) {
  const CurrentSelection selection = Selection();
  accept =
      TextOf(dataset, "KeyWord").find(selection.centre + selection.series) != std::string::npos;
}

// ---- record filters ----------------------------------------------------------------------------

void EditModel::memOnFilterRecordKVTHeaderPos(db::Dataset& dataset, bool& accept) {
  // These filters compare each row with the Cursor field as it is at that moment, so what they
  // show changes with the cursor; callers set it before filtering.
  accept = IntOf(dataset, "CODEPOS") == Cursor.position;
}
void EditModel::memOnFilterRecordKVTSelectionPos(db::Dataset& dataset, bool& accept) {
  accept = IntOf(dataset, "CODEPOS") == Cursor.position;
}
void EditModel::memOnFilterRecordKVTSelectionPosGroup(db::Dataset& dataset, bool& accept) {
  accept =
      IntOf(dataset, "CODEPOS") == Cursor.position && IntOf(dataset, "SELGROUP") == Cursor.group;
}
void EditModel::memOnFilterRecordKVTSelectionPosCode(db::Dataset& dataset, bool& accept) {
  accept = IntOf(dataset, "CODEPOS") == Cursor.position && TextOf(dataset, "CODE") == Cursor.code;
}
void EditModel::memOnFilterRecordKVTSelectionPosGroupCode(db::Dataset& dataset, bool& accept) {
  accept = IntOf(dataset, "CODEPOS") == Cursor.position &&
           IntOf(dataset, "SELGROUP") == Cursor.group && TextOf(dataset, "CODE") == Cursor.code;
}
void EditModel::memOnFilterRecordKVTProdInfoCategory(db::Dataset& dataset, bool& accept) {
  accept = IntOf(dataset, "CATEGORY") == Cursor.category;
}
void EditModel::memOnFilterRecordKVTItemCategoryPartNo(db::Dataset& dataset, bool& accept) {
  accept =
      IntOf(dataset, "_Category") == Cursor.category && IntOf(dataset, "PARTTYPE") == Cursor.itemNo;
}
// Filters by HeaderStrPosition rather than by the cursor.
void EditModel::memKVTHeaderGetHeaderStr(db::Dataset& dataset, bool& accept) {
  accept = IntOf(dataset, "CODEPOS") == HeaderStrPosition;
}

// A non-empty MakePriceClassSet also requires the first character of the upper-cased CLASS to be
// in it, so an empty class is refused. For example, the set "AB" accepts class "b7".
void EditModel::memOnFilterRecordKVTPartX900PartTypeClass(db::Dataset& dataset, bool& accept) {
  accept = !BoolOf(dataset, "_X900") && IntOf(dataset, "PARTTYPE") == Cursor.itemNo;
  if (accept && !MakePriceClassSet.empty()) {
    const std::string cls = text::UpperCase(TextOf(dataset, "CLASS"));
    accept = !cls.empty() && MakePriceClassSet.find(cls[0]) != std::string::npos;
  }
}

// The series table and the products table name their centre and series fields differently, and the
// twelve listed tables use PROCENTR and PUMPSERIE. Any other dataset raises error 2041 with its
// name. Both fields are compared with the selection ignoring case.
void EditModel::memOnFilterRecordSupplierSeries(db::Dataset& dataset, bool& accept) {
  const char* centreField = "PROCENTR";
  const char* seriesField = "PUMPSERIE";
  if (&dataset == &memKVTSeries) {
    centreField = "PumpCenter";
    seriesField = "PumpSerie";
  } else if (&dataset == &memKVTProducts) {
    centreField = "Supplier";
    seriesField = "Series";
  } else {
    const std::array<const db::Dataset*, 12> known = {
        &memKVTMain,        &memKVTHeader,    &memKVTHeaderDescription,
        &memKVTHeaderDescr, &memKVTSelection, &memKVTProdInfo,
        &memKVTPart,        &memKVTDocument,  &memKVTPrice,
        &memKVTComment,     &memKVTNote,      &memKVTInfo};
    if (std::find(known.begin(), known.end(), &dataset) == known.end()) {
      throw services::KvtError("2041", {dataset.Name()});
    }
  }
  const CurrentSelection selection = Selection();
  accept = text::SameText(TextOf(dataset, centreField), selection.centre) &&
           text::SameText(TextOf(dataset, seriesField), selection.series);
}

}  // namespace model
