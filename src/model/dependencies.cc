// The code positions each item number depends on, derived from its items' code filters and kept
// in its product information row, and the clean-up of the filters when a mask changes.

#include <array>

#include "codes/code_strings.h"
#include "codes/selection_structure.h"
#include "model/edit_model.h"
#include "services/kvt_error.h"
#include "services/messages.h"

namespace model {

namespace {

// Derives, for each item number, a bit mask of the code positions 1..16 that its item rows' code
// filters use, keeps it in one of three mask fields of its product information row, and trims the
// item filters to it. ComputeItemDepPoses narrows a category's item table to one item number
// through WithItemRows and reads one filter of its first row. ComputeCategoryDepPoses ORs a
// category's stored masks and computes those not yet determined. SetDependensiesCategory writes
// the undetermined masks, and AdjustAllItemCodes rewrites filters by the stored ones. Each method
// puts back the Cursor fields, row position, controls and events it changes, also when an
// exception passes through.
constexpr char kUnit[] = "Common";
// Paired with kMaskFields by index: CODES feeds DepPoses, PUMPCODES feeds DepPosesProd and
// ACCECODES feeds DepPosesAcc. The kind of ComputeCategoryDepPoses is this index.
constexpr std::array<const char*, 3> kFilterFields = {"CODES", "PUMPCODES", "ACCECODES"};
constexpr std::array<const char*, 3> kMaskFields = {"DepPoses", "DepPosesProd", "DepPosesAcc"};

// A stored mask; null reads as 0 (not yet determined).
std::int32_t MaskOf(const db::Dataset& dataset, const char* field) {
  // A negative value is returned as it is; every caller tests for a value above 0, so it too
  // counts as not determined.
  const db::Field& f = dataset.FieldByName(field);
  return f.IsNull() ? 0 : static_cast<std::int32_t>(f.AsInteger());
}

}  // namespace

// Runs fn with the item table showing only rows whose _Category and PARTTYPE equal category and
// number; the filter reads Cursor, so the cursor is set before the filter is installed. Afterwards
// the cursor's category and item number come back, and so does the earlier row, but only if the
// table was open and that bookmark is still valid, since fn may have deleted the row.
void EditModel::WithItemRows(db::MemTable& items, int category, int number, bool disableControls,
                             const std::function<void()>& fn) {
  const EditCursor saved = Cursor;
  const db::Bookmark position = items.Active() ? items.GetBookmark() : db::kNoBookmark;
  Cursor.category = category;
  Cursor.itemNo = number;
  auto restore = [&] {
    Cursor.category = saved.category;
    Cursor.itemNo = saved.itemNo;
    if (position != db::kNoBookmark && items.BookmarkValid(position)) items.GotoBookmark(position);
  };
  try {
    WithFilter(
        items,
        [this](db::Dataset& d, bool& accept) { memOnFilterRecordKVTItemCategoryPartNo(d, accept); },
        disableControls, fn);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Looks up the name field for language UK in the product information row whose _CombCatNo equals
// combined. A closed table or an empty name gives the text of message 2037 instead.
std::string EditModel::GetItemDescription(int combined) {
  return services::Guard(kUnit, "GetItemDescription", std::string(), [&] {
    std::string text;
    if (memKVTProdInfo.Active()) {
      text = memKVTProdInfo.Lookup("_CombCatNo", db::Value(combined), LangField("PNoName", "UK"))
                 .AsString();
    }
    return text.empty() ? services::GetMsgTxt("2037") : text;
  });
}

std::int32_t EditModel::ComputeItemDepPoses(int category, int number, const std::string& field,
                                            bool allIfEmpty) {
  return services::Guard(kUnit, "ComputeItemDepPoses", std::int32_t{0}, [&] {
    std::int32_t mask = 0;
    db::MemTable* items = ItemTable(category);
    if (codes::IsValidCategoryItem(category, number) && items != nullptr && items->Active()) {
      std::string filter;
      bool found = false;
      WithItemRows(*items, category, number, true, [&] {
        items->First();
        if (!items->Eof()) {
          found = true;
          filter = items->FieldByName(field).AsString();
        }
      });
      if (found && filter == "*") {
        mask = codes::kAllPositionsMask;
      } else if (found) {
        // Bit k-1 stands for code position k: a filter whose only non-empty fields are 1 and 3
        // gives 1 | 4 = 5. Only the first row of the item number is read.
        for (int k = 1; k <= 16; ++k) {
          if (!codes::GetCodeField(filter, k).empty()) mask |= std::int32_t{1} << (k - 1);
        }
      }
    }
    // Also reached for an invalid item, a closed or missing table, a missing row and a filter with
    // no field set. With allIfEmpty false such an item gets 0, which reads as not determined.
    if (mask == 0 && allIfEmpty) mask = codes::kAllPositionsMask;
    return mask;
  });
}

// A kind outside 0..2, an invalid category or a closed product information table gives 0.
// Otherwise stored masks above 0 are used as they are and the others are computed from the items'
// filters. For example, rows storing 5 and nothing, whose items compute to 2, give 7; a result of
// 0, including a category with no rows, becomes every position.
std::int32_t EditModel::ComputeCategoryDepPoses(int category, int kind) {
  return services::Guard(kUnit, "ComputeCategoryDepPoses", std::int32_t{0}, [&] {
    if (!codes::IsValidCategory(category) || kind < 0 || kind > 2 || !memKVTProdInfo.Active()) {
      return std::int32_t{0};
    }
    const CurrentSelection selection = Selection();
    const std::array<bool, 3> allIfEmpty = {true, selection.isPumpDependent,
                                            selection.isAccDependent};
    const auto index = static_cast<std::size_t>(kind);
    // The rows first, so that computing a mask may filter the item table freely.
    std::vector<std::pair<int, std::int32_t>> rows;
    const EditCursor saved = Cursor;
    const db::Bookmark position = memKVTProdInfo.GetBookmark();
    Cursor.category = category;
    try {
      WithFilter(
          memKVTProdInfo,
          [this](db::Dataset& d, bool& accept) { memOnFilterRecordKVTProdInfoCategory(d, accept); },
          true,
          [&] {
            for (memKVTProdInfo.First(); !memKVTProdInfo.Eof(); memKVTProdInfo.Next()) {
              rows.emplace_back(static_cast<int>(memKVTProdInfo.FieldByName("PNO").AsInteger()),
                                MaskOf(memKVTProdInfo, kMaskFields[index]));
            }
          });
    } catch (...) {
      Cursor.category = saved.category;
      throw;
    }
    Cursor.category = saved.category;
    if (position != db::kNoBookmark && memKVTProdInfo.BookmarkValid(position)) {
      memKVTProdInfo.GotoBookmark(position);
    }
    std::int32_t mask = 0;
    for (const auto& [number, stored] : rows) {
      if (stored > 0) {
        mask |= stored;
      } else if (codes::IsValidItemNo(number)) {
        mask |= ComputeItemDepPoses(category, number, kFilterFields[index], allIfEmpty[index]);
      }
    }
    return mask == 0 ? codes::kAllPositionsMask : mask;
  });
}

// Walks every product information row with controls and common events off. For each valid item it
// computes each mask that is not above 0, with allIfEmpty false, so an item with empty filters
// stores 0 and stays undetermined. Only the item table is filtered during the walk, so the walk
// over this table is not disturbed. Cancel in restore drops a row that an exception left in edit.
bool EditModel::SetDependensiesCategory() {
  return services::Guard(kUnit, "SetDependensiesCategory", [&] {
    if (!memKVTProdInfo.Active()) throw services::KvtError("2002");
    const db::Bookmark position = memKVTProdInfo.GetBookmark();
    const bool hadEvents = HasCommonEvents(memKVTProdInfo);
    memKVTProdInfo.DisableControls();
    MemCommonEventsDisable(memKVTProdInfo);
    auto restore = [&] {
      if (memKVTProdInfo.IsEditing()) memKVTProdInfo.Cancel();
      if (hadEvents) MemCommonEventsEnable(memKVTProdInfo);
      if (position != db::kNoBookmark && memKVTProdInfo.BookmarkValid(position)) {
        memKVTProdInfo.GotoBookmark(position);
      }
      memKVTProdInfo.EnableControls();
    };
    try {
      for (memKVTProdInfo.First(); !memKVTProdInfo.Eof(); memKVTProdInfo.Next()) {
        const int category = static_cast<int>(memKVTProdInfo.FieldByName("CATEGORY").AsInteger());
        const int number = static_cast<int>(memKVTProdInfo.FieldByName("PNO").AsInteger());
        if (!codes::IsValidCategoryItem(category, number)) continue;
        for (std::size_t i = 0; i < kMaskFields.size(); ++i) {
          if (MaskOf(memKVTProdInfo, kMaskFields[i]) > 0) continue;
          const std::int32_t mask = ComputeItemDepPoses(category, number, kFilterFields[i], false);
          if (!memKVTProdInfo.IsEditing()) memKVTProdInfo.Edit();
          memKVTProdInfo.FieldByName(kMaskFields[i]).SetValue(static_cast<long long>(mask));
        }
        if (memKVTProdInfo.IsEditing()) memKVTProdInfo.Post();
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
  });
}

// Sums the pump and accessory masks over all rows by index, without moving the cursor, and sets
// each flag to whether its sum is above 0; for example, DepPosesProd values null, 0 and 4 give
// true. With no rows the flags keep what they held.
bool EditModel::SetDependensiesAccessory(bool& pumpDependent, bool& accDependent) {
  return services::Guard(kUnit, "SetDependensiesAccessory", [&] {
    if (!memKVTProdInfo.Active()) throw services::KvtError("2002");
    const db::Field& prod = memKVTProdInfo.FieldByName("DepPosesProd");
    const db::Field& acc = memKVTProdInfo.FieldByName("DepPosesAcc");
    const int count = memKVTProdInfo.RecordCount();
    long long prodSum = 0;
    long long accSum = 0;
    for (int row = 0; row < count; ++row) {
      const db::Value p = memKVTProdInfo.ValueAt(row, prod);
      const db::Value a = memKVTProdInfo.ValueAt(row, acc);
      if (!p.IsNull()) prodSum += p.AsInteger();
      if (!a.IsNull()) accSum += a.AsInteger();
    }
    if (count > 0) {
      pumpDependent = prodSum > 0;
      accDependent = accSum > 0;
    }
  });
}

// The masks are read from the current product information row, so that row must be the one of this
// category and number. Every item row of the number is edited and posted, even when all three
// masks are undetermined and no filter is rewritten.
bool EditModel::AdjustAllItemCodes(int category, int number) {
  return services::Guard(kUnit, "AdjustAllItemCodes", [&] {
    db::MemTable* items = ItemTable(category);
    // The table's own filter may hide the rows of this item number; they are adjusted all the
    // same, so an empty view is no reason to stop.
    if (!memKVTProdInfo.Active() || items == nullptr || !items->Active()) return;
    // A mask that is not determined (null, 0 or negative) counts as every position wherever it
    // is read, so it leaves its filter alone here too: clearing fields 3..16 for it would throw
    // away every restriction of the items the user never took back.
    std::array<std::int32_t, 3> masks{};
    for (std::size_t i = 0; i < masks.size(); ++i)
      masks[i] = MaskOf(memKVTProdInfo, kMaskFields[i]);
    WithItemRows(*items, category, number, true, [&] {
      for (items->First(); !items->Eof(); items->Next()) {
        items->Edit();
        for (std::size_t i = 0; i < masks.size(); ++i) {
          if (masks[i] <= 0) continue;
          db::Field& filter = items->FieldByName(kFilterFields[i]);
          filter.SetAsString(codes::AdjustItemCodeStr(CodeState, filter.AsString(), masks[i]));
        }
        items->Post();
      }
    });
  });
}

}  // namespace model
