#include "platform/db/memtable.h"

#include <algorithm>

#include "platform/text/strings.h"

namespace db {

MemTable::MemTable(std::string name) : Dataset(std::move(name)) {}

Field& MemTable::AddRunTimeField(const FieldDef& def) {
  CheckInactive();
  FieldDefs().Add(def);
  if (!IsRunTimeField(def.name)) runTimeFields_.push_back(def.name);
  return AddField(def, FieldKind::kData);
}

void MemTable::ClearRunTimeFields() {
  CheckInactive();
  for (const auto& name : runTimeFields_) {
    RemoveField(name);
    FieldDefs().Remove(name);
  }
  runTimeFields_.clear();
}

bool MemTable::IsRunTimeField(std::string_view name) const {
  return std::any_of(runTimeFields_.begin(), runTimeFields_.end(),
                     [&](const std::string& n) { return text::SameText(n, name); });
}

void MemTable::SetSortedField(std::string fieldName) {
  if (text::SameText(fieldName, sortedField_) && fieldName.size() == sortedField_.size()) return;
  sortedField_ = std::move(fieldName);
  if (Active()) Reorder();
}

std::vector<int> MemTable::OrderColumns() const {
  if (sortedField_.empty()) return {};
  int column = ColumnOf(sortedField_);
  if (column < 0) return {};
  return {column};
}

void MemTable::EmptyTable() {
  ClearRecords();
}

int MemTable::CopyFrom(Dataset& source) {
  CheckActive();
  if (!source.Active()) {
    throw DatabaseError(source.Name().empty()
                            ? "Cannot perform this operation on a closed dataset"
                            : source.Name() +
                                  ": Cannot perform this operation on a closed dataset");
  }
  std::vector<std::pair<Field*, Field*>> pairs;
  for (int i = 0; i < FieldCount(); ++i) {
    Field& target = Fields(i);
    if (target.Kind() != FieldKind::kData) continue;
    if (Field* from = source.FindField(target.FieldName())) pairs.emplace_back(from, &target);
  }
  Bookmark back = source.GetBookmark();
  source.DisableControls();
  DisableControls();
  int copied = 0;
  try {
    for (source.First(); !source.Eof(); source.Next()) {
      Append();
      for (auto& [from, to] : pairs) to->SetValue(from->GetValue());
      Post();
      ++copied;
    }
  } catch (...) {
    if (IsEditing()) Cancel();
    if (source.BookmarkValid(back)) source.GotoBookmark(back);
    source.EnableControls();
    EnableControls();
    throw;
  }
  if (source.BookmarkValid(back)) source.GotoBookmark(back);
  source.EnableControls();
  EnableControls();
  return copied;
}

}  // namespace db
