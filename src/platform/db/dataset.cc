#include "platform/db/dataset.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "platform/db/expr.h"
#include "platform/text/strings.h"

namespace db {

namespace {

// Gap between the natural-order numbers of appended rows, so that rows inserted between two
// others rarely force a renumbering.
constexpr std::int64_t kSeqGap = 1024;

FilterCompiler& CompilerSlot() {
  static FilterCompiler compiler;
  return compiler;
}

std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string FieldKey(std::string_view name) {
  return text::AnsiUpperCase(text::Trim(name));
}

void AppendKeyPiece(std::string& key, const Value& value, bool caseInsensitive) {
  std::string piece;
  switch (value.Kind()) {
    case ValueKind::kNull:
      piece = "N";
      break;
    case ValueKind::kText:
      piece = "T" + (caseInsensitive ? text::AnsiUpperCase(value.Text()) : value.Text());
      break;
    case ValueKind::kInteger:
      piece = "I" + std::to_string(value.AsInteger());
      break;
    case ValueKind::kBoolean:
      piece = value.AsBoolean() ? "B1" : "B0";
      break;
    case ValueKind::kFloat: {
      char buffer[64];
      double number = value.AsFloat();
      if (number == 0.0) number = 0.0;  // -0 and 0 are one key, as they compare equal
      auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
      piece = "F" + std::string(buffer, result.ptr);
      break;
    }
  }
  key += std::to_string(piece.size());
  key += ':';
  key += piece;
}

bool StartsWith(const std::string& s, const std::string& prefix, bool caseInsensitive) {
  if (caseInsensitive) return text::StartsText(prefix, s);
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void SetFilterCompiler(FilterCompiler compiler) {
  CompilerSlot() = std::move(compiler);
}

const FilterCompiler& GetFilterCompiler() {
  return CompilerSlot();
}

const char* DatasetStateName(DatasetState state) {
  switch (state) {
    case DatasetState::kInactive:
      return "Inactive";
    case DatasetState::kBrowse:
      return "Browse";
    case DatasetState::kEdit:
      return "Edit";
    case DatasetState::kInsert:
      return "Insert";
  }
  return "Unknown";
}

FilterRecordProperty& FilterRecordProperty::operator=(FilterRecordEvent handler) {
  handler_ = std::move(handler);
  if (owner_.Active() && owner_.Filtered()) {
    owner_.RebuildView(owner_.GetBookmark());
    owner_.NotifyReset();
  }
  return *this;
}

struct Dataset::KeySpec {
  std::vector<Field*> fields;  // null for a column without a field object
  std::vector<int> slots;      // columns of stored fields, -1 for others
  std::vector<FieldDef> defs;
  bool caseInsensitive = false;
  bool indexable = true;  // only stored fields can be indexed
  std::string id;
};

struct Dataset::LocateIndex {
  KeySpec spec;
  // The rows of each key in the dataset's order, so that the first visible one is the one a
  // search finds, without placing every row of a key that many rows share.
  std::unordered_map<std::string, std::vector<Record*>> rows;
};

namespace {

// Makes a row the one that field reads see, for the duration of a filter test or a field
// calculation; restores the previous one also when the callback throws.
template <typename T>
class ContextScope {
 public:
  ContextScope(T& slot, T record, bool& calculating, bool calc)
      : slot_(slot), saved_(slot), calculating_(calculating), savedCalc_(calculating) {
    slot_ = record;
    calculating_ = calc;
  }
  ~ContextScope() {
    slot_ = saved_;
    calculating_ = savedCalc_;
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  T& slot_;
  T saved_;
  bool& calculating_;
  bool savedCalc_;
};

}  // namespace

Dataset::Dataset(std::string name) : name_(std::move(name)) {}

Dataset::~Dataset() = default;

// ---- errors and checks ----------------------------------------------------------------------

void Dataset::Fail(const std::string& message) const {
  throw DatabaseError(name_.empty() ? message : name_ + ": " + message);
}

void Dataset::CheckActive() const {
  if (!Active()) Fail("Cannot perform this operation on a closed dataset");
}

void Dataset::CheckInactive() const {
  if (Active()) Fail("Cannot perform this operation on an open dataset");
}

void Dataset::CheckBrowseMode() {
  CheckActive();
  if (IsEditing()) {
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  }
}

// ---- fields ------------------------------------------------------------------------------------

Field* Dataset::FindField(std::string_view name) const {
  auto it = fieldMap_.find(FieldKey(name));
  return it == fieldMap_.end() ? nullptr : it->second;
}

Field& Dataset::FieldByName(std::string_view name) const {
  Field* field = FindField(name);
  if (!field) Fail("Field '" + std::string(name) + "' not found");
  return *field;
}

void Dataset::RebuildFieldMap() {
  fieldMap_.clear();
  for (auto& field : fields_) fieldMap_.emplace(FieldKey(field->def_.name), field.get());
}

Field& Dataset::AddField(const FieldDef& def, FieldKind kind) {
  CheckInactive();
  if (text::Trim(def.name).empty()) Fail("A field needs a name");
  auto field = std::make_unique<Field>(*this, def, kind);
  Field* result = field.get();
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const auto& f) { return text::SameText(f->def_.name, def.name); });
  if (it != fields_.end()) {
    *it = std::move(field);
  } else {
    fields_.push_back(std::move(field));
  }
  RebuildFieldMap();
  return *result;
}

Field& Dataset::AddLookupField(const FieldDef& def, Dataset& lookupDataSet, std::string keyFields,
                               std::string lookupKeyFields, std::string lookupResultField) {
  Field& field = AddField(def, FieldKind::kLookup);
  field.LookupDataSet = &lookupDataSet;
  field.KeyFields = std::move(keyFields);
  field.LookupKeyFields = std::move(lookupKeyFields);
  field.LookupResultField = std::move(lookupResultField);
  return field;
}

bool Dataset::RemoveField(std::string_view name) {
  CheckInactive();
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const auto& f) { return text::SameText(f->def_.name, name); });
  if (it == fields_.end()) return false;
  fields_.erase(it);
  RebuildFieldMap();
  return true;
}

void Dataset::ClearFields() {
  CheckInactive();
  fields_.clear();
  fieldMap_.clear();
}

bool Dataset::HasPersistentFields() const {
  return std::any_of(fields_.begin(), fields_.end(), [](const auto& f) { return !f->default_; });
}

int Dataset::ColumnOf(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (text::SameText(columns_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

void Dataset::BindFields() {
  columns_ = fieldDefs_.List();
  bool persistent = HasPersistentFields();
  calcCount_ = 0;
  for (auto& field : fields_) {
    field->slot_ = -1;
    switch (field->kind_) {
      case FieldKind::kData: {
        int column = ColumnOf(field->def_.name);
        if (column < 0) {
          if (!FieldsMayLackDefs()) Fail("Field '" + field->def_.name + "' not found");
          columns_.push_back(field->def_);
          column = static_cast<int>(columns_.size()) - 1;
        }
        field->slot_ = column;
        break;
      }
      case FieldKind::kCalculated:
        field->slot_ = calcCount_++;
        break;
      case FieldKind::kLookup:
        if (!field->LookupDataSet) Fail("Lookup field '" + field->def_.name + "' has no dataset");
        break;
    }
  }
  if (!persistent) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      auto field = std::make_unique<Field>(*this, columns_[i], FieldKind::kData);
      field->default_ = true;
      field->slot_ = static_cast<int>(i);
      fields_.push_back(std::move(field));
    }
  }
  columnFields_.assign(columns_.size(), nullptr);
  for (auto& field : fields_) {
    if (field->kind_ == FieldKind::kData && field->slot_ >= 0) {
      columnFields_[static_cast<std::size_t>(field->slot_)] = field.get();
    }
  }
  RebuildFieldMap();
}

void Dataset::UnbindFields() {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [](const auto& f) { return f->default_; }),
      fields_.end());
  for (auto& field : fields_) field->slot_ = -1;
  columns_.clear();
  columnFields_.clear();
  calcCount_ = 0;
  RebuildFieldMap();
}

// ---- reading and writing field values ------------------------------------------------------

Dataset::Record* Dataset::CurrentRecord() const {
  if (cur_ < 0 || cur_ >= static_cast<int>(view_.size())) return nullptr;
  return view_[static_cast<std::size_t>(cur_)];
}

Dataset::Record* Dataset::FindRecord(Bookmark bookmark) const {
  auto it = records_.find(bookmark);
  return it == records_.end() ? nullptr : it->second.get();
}

const Dataset::Record* Dataset::ActiveRecord() const {
  if (context_) return context_;
  if (state_ == DatasetState::kInactive) return nullptr;
  if (buffer_) return buffer_.get();
  return CurrentRecord();
}

Value Dataset::ReadField(const Field& field) const {
  const Record* record = ActiveRecord();
  if (!record) return {};
  return ReadField(field, *record);
}

Value Dataset::ReadField(const Field& field, const Record& record) const {
  switch (field.kind_) {
    case FieldKind::kData: {
      if (field.slot_ < 0 || field.slot_ >= static_cast<int>(record.values.size())) return {};
      return record.values[static_cast<std::size_t>(field.slot_)];
    }
    case FieldKind::kCalculated: {
      if (field.slot_ < 0) return {};
      if (!(calculating_ && context_ == &record) && record.calcStamp != calcGeneration_) {
        ComputeCalcFields(const_cast<Record&>(record));
      }
      if (field.slot_ >= static_cast<int>(record.calc.size())) return {};
      return record.calc[static_cast<std::size_t>(field.slot_)];
    }
    case FieldKind::kLookup: {
      Dataset* other = field.LookupDataSet;
      if (!other || !other->Active()) return {};
      std::vector<Value> keys;
      for (const auto& name : SplitFieldNames(field.KeyFields)) {
        Field& keyField = FieldByName(name);
        Value key = ReadField(keyField, record);
        if (key.IsNull()) return {};
        keys.push_back(std::move(key));
      }
      if (keys.empty()) return {};
      return other->Lookup(field.LookupKeyFields, keys, field.LookupResultField);
    }
  }
  return {};
}

void Dataset::ComputeCalcFields(Record& record) const {
  record.calc.assign(static_cast<std::size_t>(calcCount_), Value());
  // Stamped first so that a handler reading its own row's calculated fields sees them as they
  // are being filled instead of starting over.
  record.calcStamp = calcGeneration_;
  if (OnCalcFields && calcCount_ > 0) {
    ContextScope<const Record*> scope(context_, &record, calculating_, true);
    OnCalcFields(const_cast<Dataset&>(*this));
  }
}

void Dataset::WriteField(Field& field, const Value& value) {
  const std::string& name = field.def_.name;
  if (field.kind_ == FieldKind::kCalculated && calculating_ && context_) {
    auto& calc = const_cast<Record*>(context_)->calc;
    if (field.slot_ >= 0 && field.slot_ < static_cast<int>(calc.size())) {
      calc[static_cast<std::size_t>(field.slot_)] = Field::Coerce(field.def_, value);
    }
    return;
  }
  if (field.kind_ != FieldKind::kData) Fail("Field '" + name + "' cannot be modified");
  if (!IsEditing()) Fail("Dataset not in edit or insert mode");
  if (field.slot_ < 0 || field.slot_ >= static_cast<int>(buffer_->values.size())) {
    Fail("Field '" + name + "' is not bound");
  }
  Value stored = Field::Coerce(field.def_, value);
  buffer_->values[static_cast<std::size_t>(field.slot_)] = std::move(stored);
  buffer_->calcStamp = 0;
  if (!inNewRecord_) modified_ = true;
  NotifyRecord(RecNo() - 1);
}

void Dataset::CheckFieldValues(const std::vector<Value>& values) const {
  for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
    const FieldDef& def = columnFields_[i] ? columnFields_[i]->def_ : columns_[i];
    const Value& value = values[i];
    if (def.required && (value.IsNull() || (value.IsText() && value.Text().empty()))) {
      throw DatabaseError("Field '" + def.name + "' must have a value");
    }
    if (def.type == FieldType::kString && def.size > 0 && value.IsText()) {
      std::size_t length = Utf8Length(value.Text());
      if (length > static_cast<std::size_t>(def.size)) {
        throw DatabaseError("Field '" + def.name + "' value is too long (" +
                            std::to_string(length) + " characters, at most " +
                            std::to_string(def.size) + ")");
      }
    }
  }
}

// ---- open and close ----------------------------------------------------------------------------

void Dataset::AddLoadedRecord(std::vector<Value> values) {
  auto record = std::make_unique<Record>();
  record->id = nextId_++;
  nextSeq_ += kSeqGap;
  record->seq = nextSeq_;
  CoerceLoaded(values);
  record->values = std::move(values);
  if (!columns_.empty()) record->values.resize(columns_.size());
  all_.push_back(record.get());
  records_.emplace(record->id, std::move(record));
}

void Dataset::CoerceLoaded(std::vector<Value>& values) const {
  for (std::size_t i = 0; i < values.size() && i < fieldDefs_.List().size(); ++i) {
    values[i] = Field::Coerce(fieldDefs_.List()[i], values[i]);
  }
}

void Dataset::ReleaseRows() {
  buffer_.reset();
  editing_ = nullptr;
  modified_ = false;
  records_.clear();
  all_.clear();
  view_.clear();
  cur_ = -1;
  bof_ = eof_ = true;
  DropIndexes();
}

void Dataset::Open() {
  if (Active()) return;
  Fire(BeforeOpen);
  try {
    InternalOpen();
    BindFields();
    for (Record* record : all_) {
      record->values.resize(columns_.size());
      record->calc.assign(static_cast<std::size_t>(calcCount_), Value());
    }
    SortAll();
    state_ = DatasetState::kBrowse;
    filterCompiled_ = false;
    RebuildView(kNoBookmark);
  } catch (...) {
    state_ = DatasetState::kInactive;
    ReleaseRows();
    UnbindFields();
    filterPredicate_ = {};
    filterCompiled_ = false;
    try {
      InternalClose();
    } catch (...) {
      // The open failure is what the caller needs to see.
    }
    throw;
  }
  cur_ = view_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = view_.empty();
  ++calcGeneration_;
  NotifyState();
  NotifyReset();
  Fire(AfterOpen);
  if (!view_.empty()) DoScroll();
}

void Dataset::Close() {
  if (!Active()) return;
  Fire(BeforeClose);
  // A pending edit is dropped as the engine drops it; the subclass may still fail to write
  // the stored rows, and then the dataset stays open so that nothing is lost.
  buffer_.reset();
  editing_ = nullptr;
  modified_ = false;
  if (state_ != DatasetState::kBrowse) {
    state_ = DatasetState::kBrowse;
    NotifyState();
  }
  InternalClose();
  ReleaseRows();
  UnbindFields();
  filterPredicate_ = {};
  filterCompiled_ = false;
  state_ = DatasetState::kInactive;
  NotifyState();
  NotifyReset();
  Fire(AfterClose);
}

void Dataset::ClearRecords() {
  CheckActive();
  if (IsEditing()) Fail("Cannot empty a dataset while a row is being edited");
  ReleaseRows();
  RecordsChanged();
  ++calcGeneration_;
  NotifyReset();
}

int Dataset::RemoveRecords(const std::function<bool(const Record&)>& remove) {
  CheckActive();
  std::vector<char> marks(all_.size(), 0);
  int removed = 0;
  for (std::size_t i = 0; i < all_.size(); ++i) {
    if (!remove(*all_[i])) continue;
    if (all_[i] == editing_) Fail("Cannot remove the row that is being edited");
    marks[i] = 1;
    ++removed;
  }
  if (removed == 0) return 0;
  // Where the cursor and a pending insert stand, counted in rows that stay.
  const Record* current = state_ == DatasetState::kEdit ? editing_ : CurrentRecord();
  const std::size_t currentAt = current ? ViewPosition(current) : view_.size();
  const std::size_t insertAt = static_cast<std::size_t>(std::max(insertPos_, 0));
  int newCur = 0;
  int newInsert = 0;
  std::size_t viewIndex = 0;
  std::vector<Record*> all;
  std::vector<Record*> view;
  all.reserve(all_.size() - static_cast<std::size_t>(removed));
  view.reserve(view_.size());
  for (std::size_t i = 0; i < all_.size(); ++i) {
    Record* record = all_[i];
    if (record->visible) {
      if (!marks[i]) {
        if (viewIndex < currentAt) ++newCur;
        if (viewIndex < insertAt) ++newInsert;
      }
      ++viewIndex;
    }
    if (marks[i]) continue;
    all.push_back(record);
    if (record->visible) view.push_back(record);
  }
  for (std::size_t i = 0; i < all_.size(); ++i) {
    if (marks[i]) records_.erase(all_[i]->id);
  }
  all_.swap(all);
  view_.swap(view);
  DropIndexes();
  cur_ = view_.empty() ? -1 : std::min(newCur, static_cast<int>(view_.size()) - 1);
  insertPos_ = newInsert;
  bof_ = eof_ = view_.empty();
  ++calcGeneration_;
  RecordsChanged();
  NotifyReset();
  return removed;
}

void Dataset::ReloadRecords(std::vector<std::vector<Value>> rows,
                            const std::vector<int>& identity) {
  CheckActive();
  if (IsEditing()) Fail("Cannot re-read the rows while a row is being edited");
  const Bookmark keep = GetBookmark();
  KeySpec spec;
  if (identity.empty()) {
    for (std::size_t i = 0; i < fieldDefs_.List().size(); ++i) {
      spec.slots.push_back(static_cast<int>(i));
    }
  } else {
    spec.slots = identity;
  }
  // The rows held so far by identity, each list in order, taken over front to back.
  std::unordered_map<std::string, std::pair<std::vector<Record*>, std::size_t>> held;
  for (Record* record : all_) held[KeyOf(spec, record->values)].first.push_back(record);
  std::vector<Record*> all;
  all.reserve(rows.size());
  std::vector<std::unique_ptr<Record>> added;
  nextSeq_ = 0;
  for (auto& values : rows) {
    CoerceLoaded(values);
    values.resize(columns_.size());
    Record* record = nullptr;
    auto it = held.find(KeyOf(spec, values));
    if (it != held.end() && it->second.second < it->second.first.size()) {
      record = it->second.first[it->second.second++];
    } else {
      added.push_back(std::make_unique<Record>());
      record = added.back().get();
      record->id = nextId_++;
    }
    record->values = std::move(values);
    record->calc.assign(static_cast<std::size_t>(calcCount_), Value());
    record->calcStamp = 0;
    record->seq = nextSeq_ += kSeqGap;
    all.push_back(record);
  }
  for (const auto& [key, list] : held) {
    for (std::size_t i = list.second; i < list.first.size(); ++i) records_.erase(list.first[i]->id);
  }
  for (auto& record : added) {
    const Bookmark id = record->id;
    records_.emplace(id, std::move(record));
  }
  all_.swap(all);
  DropIndexes();
  SortAll();
  RebuildView(keep);
  NotifyReset();
}

// ---- order and visibility ----------------------------------------------------------------------

bool Dataset::OrderLess(const Record* a, const Record* b) const {
  for (int column : orderCols_) {
    auto c = static_cast<std::size_t>(column);
    int cmp = Value::Compare(a->values[c], b->values[c], orderCaseInsensitive_);
    if (cmp != 0) return cmp < 0;
  }
  return a->seq < b->seq;
}

void Dataset::SortAll() {
  orderCols_.clear();
  orderCaseInsensitive_ = OrderCaseInsensitive();
  for (int column : OrderColumns()) {
    if (column >= 0 && column < static_cast<int>(columns_.size())) orderCols_.push_back(column);
  }
  auto less = [this](const Record* a, const Record* b) { return OrderLess(a, b); };
  // The index groups follow the order of all_; they stay valid while that order does.
  if (std::is_sorted(all_.begin(), all_.end(), less)) return;
  std::sort(all_.begin(), all_.end(), less);
  DropIndexes();
}

void Dataset::Reorder() {
  if (!Active()) return;
  CheckBrowseMode();
  Bookmark keep = GetBookmark();
  SortAll();
  RebuildView(keep);
  NotifyReset();
}

std::size_t Dataset::PositionIn(const std::vector<Record*>& list, const Record* record) const {
  auto less = [this](const Record* a, const Record* b) { return OrderLess(a, b); };
  auto it = std::lower_bound(list.begin(), list.end(), record, less);
  if (it != list.end() && *it == record) return static_cast<std::size_t>(it - list.begin());
  // Only reached if a row's order values changed behind the order; stay correct regardless.
  auto found = std::find(list.begin(), list.end(), record);
  return static_cast<std::size_t>(found - list.begin());
}

std::size_t Dataset::ViewPosition(const Record* record) const {
  if (!record || !record->visible) return view_.size();
  return PositionIn(view_, record);
}

void Dataset::InsertIntoOrder(Record* record, bool visible) {
  auto less = [this](const Record* a, const Record* b) { return OrderLess(a, b); };
  // Rows mostly arrive in order (appends, tables written back in key order): they go last.
  auto insert = [&](std::vector<Record*>& list) {
    if (list.empty() || less(list.back(), record)) {
      list.push_back(record);
    } else {
      list.insert(std::upper_bound(list.begin(), list.end(), record, less), record);
    }
  };
  insert(all_);
  record->visible = visible;
  if (visible) insert(view_);
}

void Dataset::RemoveFromOrder(Record* record) {
  auto eraseFrom = [&](std::vector<Record*>& list) {
    std::size_t at = PositionIn(list, record);
    if (at < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
  };
  eraseFrom(all_);
  if (record->visible) eraseFrom(view_);
}

void Dataset::CompileFilter() {
  filterPredicate_ = {};
  if (!text::Trim(filterText_).empty()) {
    const FilterCompiler& compiler = GetFilterCompiler();
    filterPredicate_ =
        compiler ? compiler(*this, filterText_) : db::CompileFilter(*this, filterText_);
  }
  filterCompiled_ = true;
}

bool Dataset::PassesFilter(const Record& record) {
  if (!filtered_) return true;
  if (!filterCompiled_) CompileFilter();
  if (!filterPredicate_ && !OnFilterRecord) return true;
  ContextScope<const Record*> scope(context_, &record, calculating_, false);
  bool accept = true;
  if (filterPredicate_) accept = filterPredicate_(*this);
  if (accept && OnFilterRecord) OnFilterRecord.Get()(*this, accept);
  return accept;
}

void Dataset::RebuildView(Bookmark keep) {
  std::vector<char> visible(all_.size(), 1);
  for (std::size_t i = 0; i < all_.size(); ++i) visible[i] = PassesFilter(*all_[i]) ? 1 : 0;
  std::vector<Record*> view;
  view.reserve(all_.size());
  for (std::size_t i = 0; i < all_.size(); ++i) {
    all_[i]->visible = visible[i] != 0;
    if (visible[i]) view.push_back(all_[i]);
  }
  view_.swap(view);
  Record* kept = keep ? FindRecord(keep) : nullptr;
  if (kept && kept->visible) {
    cur_ = static_cast<int>(ViewPosition(kept));
  } else if (view_.empty()) {
    cur_ = -1;
  } else {
    cur_ = std::clamp(cur_, 0, static_cast<int>(view_.size()) - 1);
  }
  bof_ = eof_ = view_.empty();
  ++calcGeneration_;
}

void Dataset::SetFilter(std::string filterText) {
  if (filterText == filterText_) return;
  std::string previous = std::move(filterText_);
  filterText_ = std::move(filterText);
  filterCompiled_ = false;
  filterPredicate_ = {};
  if (Active() && filtered_) {
    try {
      CompileFilter();
    } catch (...) {
      filterText_ = std::move(previous);
      filterCompiled_ = false;
      throw;
    }
    RebuildView(GetBookmark());
    NotifyReset();
  }
}

void Dataset::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  filtered_ = filtered;
  if (Active()) {
    try {
      RebuildView(GetBookmark());
    } catch (...) {
      filtered_ = !filtered;
      RebuildView(GetBookmark());
      throw;
    }
    NotifyReset();
  }
}

void Dataset::Refresh() {
  CheckBrowseMode();
  Bookmark keep = GetBookmark();
  InternalRefresh();
  SortAll();
  RebuildView(keep);
  NotifyReset();
}

// ---- navigation --------------------------------------------------------------------------------

bool Dataset::IsEmpty() const {
  return view_.empty() && state_ != DatasetState::kInsert;
}

int Dataset::RecordCount() const {
  CheckActive();
  return static_cast<int>(view_.size());
}

int Dataset::RecNo() const {
  if (!Active()) return 0;
  if (state_ == DatasetState::kInsert) return insertPos_ + 1;
  return cur_ + 1;
}

void Dataset::MoveTo(int index) {
  cur_ = index;
  bof_ = eof_ = false;
  ++calcGeneration_;
  NotifyCurrent();
}

void Dataset::DoScroll() {
  Fire(AfterScroll);
}

void Dataset::First() {
  CheckBrowseMode();
  cur_ = view_.empty() ? -1 : 0;
  ++calcGeneration_;
  NotifyCurrent();
  bof_ = true;
  eof_ = view_.empty();
  DoScroll();
}

void Dataset::Last() {
  CheckBrowseMode();
  cur_ = static_cast<int>(view_.size()) - 1;
  ++calcGeneration_;
  NotifyCurrent();
  eof_ = true;
  bof_ = view_.empty();
  DoScroll();
}

int Dataset::MoveBy(int distance) {
  CheckBrowseMode();
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  const int count = static_cast<int>(view_.size());
  long long target = static_cast<long long>(cur_) + distance;
  bool hitEnd = false;
  bool hitStart = false;
  if (target >= count) {
    target = count - 1;
    hitEnd = true;
  }
  if (target < 0) {
    target = count == 0 ? -1 : 0;
    hitStart = true;
  }
  int moved = static_cast<int>(target) - cur_;
  MoveTo(static_cast<int>(target));
  eof_ = hitEnd || count == 0;
  bof_ = hitStart || count == 0;
  DoScroll();
  return moved;
}

void Dataset::Next() {
  MoveBy(1);
}

void Dataset::Prior() {
  MoveBy(-1);
}

void Dataset::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (view_.empty()) return;
  MoveTo(std::clamp(recNo, 1, static_cast<int>(view_.size())) - 1);
  DoScroll();
}

// ---- editing -----------------------------------------------------------------------------------

void Dataset::Append() {
  BeginInsert(true);
}

void Dataset::Insert() {
  BeginInsert(false);
}

void Dataset::BeginInsert(bool append) {
  CheckBrowseMode();
  if (!CanModify()) Fail("Cannot modify a read-only dataset");
  PrepareChange();
  Fire(BeforeInsert);
  // The before-insert handler may have moved the cursor; the new row goes where it is now.
  CheckBrowseMode();
  Record* current = CurrentRecord();
  auto buffer = std::make_unique<Record>();
  buffer->values.assign(columns_.size(), Value());
  buffer->calc.assign(static_cast<std::size_t>(calcCount_), Value());
  returnTo_ = current ? current->id : kNoBookmark;
  appending_ = append || !current;
  insertPos_ = appending_ ? static_cast<int>(view_.size()) : cur_;
  buffer_ = std::move(buffer);
  editing_ = nullptr;
  modified_ = false;
  state_ = DatasetState::kInsert;
  inNewRecord_ = true;
  try {
    Fire(OnNewRecord);
  } catch (...) {
    inNewRecord_ = false;
    buffer_.reset();
    state_ = DatasetState::kBrowse;
    throw;
  }
  inNewRecord_ = false;
  modified_ = false;
  ++calcGeneration_;
  NotifyState();
  NotifyReset();
  Fire(AfterInsert);
  DoScroll();
}

void Dataset::Edit() {
  CheckActive();
  if (IsEditing()) return;
  Record* current = CurrentRecord();
  if (!current) {
    Insert();
    return;
  }
  if (!CanModify()) Fail("Cannot modify a read-only dataset");
  PrepareCurrentChange();
  Fire(BeforeEdit);
  current = CurrentRecord();
  if (!current) Fail("Cannot perform this operation on an empty dataset");
  buffer_ = std::make_unique<Record>(*current);
  buffer_->calcStamp = 0;
  editing_ = current;
  modified_ = false;
  state_ = DatasetState::kEdit;
  NotifyState();
  Fire(AfterEdit);
}

void Dataset::PrepareCurrentChange() {
  const Bookmark before = GetBookmark();
  PrepareChange();
  if (GetBookmark() != before) Fail("Record was changed or deleted by another user");
}

std::int64_t Dataset::NextSeqBefore(const Record* before) {
  // With an order, where a row is inserted only decides among equal rows; it then goes last.
  if (!orderCols_.empty() || !before) return nextSeq_ += kSeqGap;
  auto position =
      static_cast<std::size_t>(std::find(all_.begin(), all_.end(), before) - all_.begin());
  if (position >= all_.size()) return nextSeq_ += kSeqGap;
  std::int64_t previous = position == 0 ? before->seq - 2 * kSeqGap : all_[position - 1]->seq;
  if (before->seq - previous < 2) {
    std::int64_t seq = 0;
    for (Record* record : all_) record->seq = (seq += kSeqGap);
    nextSeq_ = seq;
    previous = position == 0 ? before->seq - 2 * kSeqGap : all_[position - 1]->seq;
  }
  return previous + (before->seq - previous) / 2;
}

void Dataset::Post() {
  CheckActive();
  if (!IsEditing()) return;
  Fire(BeforePost);
  if (!IsEditing()) return;  // the handler cancelled
  CheckFieldValues(buffer_->values);
  ValidateRecord(editing_, buffer_->values);
  bool visible = PassesFilter(*buffer_);
  Record* stored = nullptr;
  int fallback = cur_;
  if (state_ == DatasetState::kInsert) {
    auto record = std::move(buffer_);
    record->id = nextId_++;
    record->seq = NextSeqBefore(appending_ ? nullptr : FindRecord(returnTo_));
    record->calcStamp = 0;
    stored = record.get();
    records_.emplace(stored->id, std::move(record));
    InsertIntoOrder(stored, visible);
    IndexInsert(stored);
    if (!visible) {
      Record* back = FindRecord(returnTo_);
      fallback = back && back->visible ? static_cast<int>(ViewPosition(back)) : insertPos_;
    }
  } else {
    stored = editing_;
    const std::size_t at = PositionIn(all_, stored);
    const std::size_t viewAt = ViewPosition(stored);
    IndexRemove(stored, stored->values);
    stored->values = std::move(buffer_->values);
    stored->calcStamp = 0;
    buffer_.reset();
    // Most posts leave the row between its neighbours (no order field changed); moving it
    // anyway would shift the whole tail of the lists once per row in bulk updates.
    const bool keepsPlace = at < all_.size() && (at == 0 || OrderLess(all_[at - 1], stored)) &&
                            (at + 1 == all_.size() || OrderLess(stored, all_[at + 1]));
    if (keepsPlace) {
      if (stored->visible != visible) {
        auto less = [this](const Record* a, const Record* b) { return OrderLess(a, b); };
        if (visible) {
          view_.insert(std::upper_bound(view_.begin(), view_.end(), stored, less), stored);
        } else if (viewAt < view_.size()) {
          view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(viewAt));
        }
        stored->visible = visible;
      }
    } else {
      if (at < all_.size()) all_.erase(all_.begin() + static_cast<std::ptrdiff_t>(at));
      if (viewAt < view_.size()) view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(viewAt));
      InsertIntoOrder(stored, visible);
    }
    IndexInsert(stored);
  }
  editing_ = nullptr;
  modified_ = false;
  appending_ = false;
  state_ = DatasetState::kBrowse;
  if (view_.empty()) {
    cur_ = -1;
  } else if (visible) {
    cur_ = static_cast<int>(ViewPosition(stored));
  } else {
    cur_ = std::clamp(fallback, 0, static_cast<int>(view_.size()) - 1);
  }
  bof_ = eof_ = view_.empty();
  ++calcGeneration_;
  RecordsChanged();
  NotifyState();
  NotifyReset();
  Fire(AfterPost);
}

void Dataset::Cancel() {
  CheckActive();
  if (!IsEditing()) return;
  Fire(BeforeCancel);
  if (!IsEditing()) return;
  bool wasInsert = state_ == DatasetState::kInsert;
  buffer_.reset();
  editing_ = nullptr;
  modified_ = false;
  appending_ = false;
  state_ = DatasetState::kBrowse;
  if (wasInsert) {
    Record* back = FindRecord(returnTo_);
    if (back && back->visible) {
      cur_ = static_cast<int>(ViewPosition(back));
    } else {
      cur_ = view_.empty() ? -1 : std::clamp(cur_, 0, static_cast<int>(view_.size()) - 1);
    }
    bof_ = eof_ = view_.empty();
  }
  ++calcGeneration_;
  NotifyState();
  NotifyReset();
  Fire(AfterCancel);
  if (wasInsert) DoScroll();
}

void Dataset::Delete() {
  CheckActive();
  if (state_ == DatasetState::kInsert) {
    Cancel();
    return;
  }
  if (!CurrentRecord()) Fail("Cannot perform this operation on an empty dataset");
  if (!CanModify()) Fail("Cannot modify a read-only dataset");
  if (state_ == DatasetState::kBrowse) PrepareCurrentChange();
  Fire(BeforeDelete);
  if (state_ == DatasetState::kInsert) {
    Cancel();
    return;
  }
  Record* record = state_ == DatasetState::kEdit ? editing_ : CurrentRecord();
  if (!record) Fail("Cannot perform this operation on an empty dataset");
  int position = record->visible ? static_cast<int>(ViewPosition(record)) : cur_;
  buffer_.reset();
  editing_ = nullptr;
  modified_ = false;
  state_ = DatasetState::kBrowse;
  RemoveFromOrder(record);
  IndexRemove(record, record->values);
  records_.erase(record->id);
  cur_ = view_.empty() ? -1 : std::clamp(position, 0, static_cast<int>(view_.size()) - 1);
  bof_ = eof_ = view_.empty();
  ++calcGeneration_;
  RecordsChanged();
  NotifyState();
  NotifyReset();
  Fire(AfterDelete);
  DoScroll();
}

// ---- searching ---------------------------------------------------------------------------------

Dataset::KeySpec Dataset::MakeKeySpec(std::string_view keyFields, bool caseInsensitive) const {
  KeySpec spec;
  spec.caseInsensitive = caseInsensitive;
  for (const auto& name : SplitFieldNames(keyFields)) {
    Field& field = FieldByName(name);
    spec.fields.push_back(&field);
    spec.defs.push_back(field.def_);
    bool stored = field.kind_ == FieldKind::kData && field.slot_ >= 0;
    spec.slots.push_back(stored ? field.slot_ : -1);
    if (!stored) spec.indexable = false;
    spec.id += FieldKey(name);
    spec.id += ';';
  }
  if (spec.fields.empty()) Fail("No key fields given");
  spec.id += caseInsensitive ? "|ci" : "|cs";
  return spec;
}

std::string Dataset::KeyOf(const KeySpec& spec, const std::vector<Value>& values) const {
  std::string key;
  for (int slot : spec.slots) {
    auto column = static_cast<std::size_t>(slot);
    AppendKeyPiece(key, column < values.size() ? values[column] : Value(), spec.caseInsensitive);
  }
  return key;
}

bool Dataset::CoerceKey(const KeySpec& spec, const std::vector<Value>& keyValues,
                        std::vector<Value>& wanted) const {
  if (keyValues.size() != spec.defs.size()) {
    Fail("Number of key values (" + std::to_string(keyValues.size()) +
         ") differs from the number of key fields (" + std::to_string(spec.defs.size()) + ")");
  }
  wanted.assign(keyValues.size(), Value());
  for (std::size_t i = 0; i < keyValues.size(); ++i) {
    try {
      wanted[i] = Field::Coerce(spec.defs[i], keyValues[i]);
    } catch (const ConversionError&) {
      return false;  // no row can hold a value that its field cannot take
    }
  }
  return true;
}

Dataset::LocateIndex& Dataset::IndexFor(const KeySpec& spec) {
  auto& index = indexes_[spec.id];
  if (!index) {
    index = std::make_unique<LocateIndex>();
    index->spec = spec;
    for (Record* record : all_) index->rows[KeyOf(spec, record->values)].push_back(record);
  }
  return *index;
}

Dataset::Record* Dataset::FindFirst(const KeySpec& spec, const std::vector<Value>& keyValues,
                                    bool partial) {
  std::vector<Value> wanted;
  if (!CoerceKey(spec, keyValues, wanted)) return nullptr;
  if (!partial && spec.indexable) {
    LocateIndex& index = IndexFor(spec);
    std::string key;
    for (const Value& value : wanted) AppendKeyPiece(key, value, spec.caseInsensitive);
    auto it = index.rows.find(key);
    if (it == index.rows.end()) return nullptr;
    for (Record* record : it->second) {
      if (record->visible) return record;
    }
    return nullptr;
  }
  for (Record* record : view_) {
    bool match = true;
    for (std::size_t i = 0; i < spec.fields.size() && match; ++i) {
      Value actual = ReadField(*spec.fields[i], *record);
      if (partial && wanted[i].IsText()) {
        match =
            actual.IsText() && StartsWith(actual.Text(), wanted[i].Text(), spec.caseInsensitive);
      } else {
        match = Value::Compare(actual, wanted[i], spec.caseInsensitive) == 0;
      }
    }
    if (match) return record;
  }
  return nullptr;
}

std::vector<const Dataset::Record*> Dataset::FindByColumns(const std::vector<int>& columns,
                                                           const std::vector<Value>& values,
                                                           bool caseInsensitive) {
  KeySpec spec;
  spec.caseInsensitive = caseInsensitive;
  spec.id = "#";
  for (int column : columns) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) Fail("No such column");
    auto c = static_cast<std::size_t>(column);
    spec.fields.push_back(columnFields_[c]);
    spec.slots.push_back(column);
    spec.defs.push_back(columns_[c]);
    spec.id += std::to_string(column) + ";";
  }
  spec.id += caseInsensitive ? "|ci" : "|cs";
  std::vector<const Record*> found;
  std::vector<Value> wanted;
  if (!CoerceKey(spec, values, wanted)) return found;
  LocateIndex& index = IndexFor(spec);
  std::string key;
  for (const Value& value : wanted) AppendKeyPiece(key, value, caseInsensitive);
  auto it = index.rows.find(key);
  if (it != index.rows.end()) found.assign(it->second.begin(), it->second.end());
  return found;
}

void Dataset::IndexInsert(Record* record) {
  auto less = [this](const Record* a, const Record* b) { return OrderLess(a, b); };
  for (auto& [id, index] : indexes_) {
    auto& rows = index->rows[KeyOf(index->spec, record->values)];
    rows.insert(std::upper_bound(rows.begin(), rows.end(), record, less), record);
  }
}

void Dataset::IndexRemove(Record* record, const std::vector<Value>& values) {
  for (auto& [id, index] : indexes_) {
    auto it = index->rows.find(KeyOf(index->spec, values));
    if (it == index->rows.end()) continue;
    auto& rows = it->second;
    std::size_t at = PositionIn(rows, record);
    if (at < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
    if (rows.empty()) index->rows.erase(it);
  }
}

void Dataset::DropIndexes() {
  indexes_.clear();
}

bool Dataset::Locate(std::string_view keyFields, const std::vector<Value>& keyValues,
                     LocateOptions options) {
  CheckBrowseMode();
  KeySpec spec = MakeKeySpec(keyFields, options.caseInsensitive);
  Record* record = FindFirst(spec, keyValues, options.partialKey);
  if (!record) return false;
  MoveTo(static_cast<int>(ViewPosition(record)));
  DoScroll();
  return true;
}

std::vector<Value> Dataset::LookupValues(std::string_view keyFields,
                                         const std::vector<Value>& keyValues,
                                         std::string_view resultFields) {
  CheckActive();
  KeySpec spec = MakeKeySpec(keyFields, false);
  std::vector<Field*> results;
  for (const auto& name : SplitFieldNames(resultFields)) results.push_back(&FieldByName(name));
  std::vector<Value> values(results.size());
  Record* record = FindFirst(spec, keyValues, false);
  if (!record) return values;
  for (std::size_t i = 0; i < results.size(); ++i) values[i] = ReadField(*results[i], *record);
  return values;
}

Value Dataset::Lookup(std::string_view keyFields, const std::vector<Value>& keyValues,
                      std::string_view resultFields) {
  std::vector<Value> values = LookupValues(keyFields, keyValues, resultFields);
  return values.empty() ? Value() : values.front();
}

// ---- bookmarks ---------------------------------------------------------------------------------

Bookmark Dataset::GetBookmark() const {
  if (!Active()) return kNoBookmark;
  if (state_ == DatasetState::kInsert) return kNoBookmark;
  if (state_ == DatasetState::kEdit && editing_) return editing_->id;
  Record* record = CurrentRecord();
  return record ? record->id : kNoBookmark;
}

bool Dataset::BookmarkValid(Bookmark bookmark) const {
  if (!Active() || bookmark == kNoBookmark) return false;
  Record* record = FindRecord(bookmark);
  return record && record->visible;
}

void Dataset::GotoBookmark(Bookmark bookmark) {
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) Fail("Record not found");
  MoveTo(static_cast<int>(ViewPosition(FindRecord(bookmark))));
  DoScroll();
}

// ---- rows for the views ------------------------------------------------------------------------

Value Dataset::ValueAt(int row, const Field& field) const {
  if (row < 0 || row >= static_cast<int>(view_.size()) || field.dataset_ != this) return {};
  const Record* record = view_[static_cast<std::size_t>(row)];
  ContextScope<const Record*> scope(context_, record, calculating_, false);
  return ReadField(field, *record);
}

Bookmark Dataset::BookmarkAt(int row) const {
  if (row < 0 || row >= static_cast<int>(view_.size())) return kNoBookmark;
  return view_[static_cast<std::size_t>(row)]->id;
}

int Dataset::RowOf(Bookmark bookmark) const {
  Record* record = FindRecord(bookmark);
  if (!record || !record->visible) return -1;
  return static_cast<int>(ViewPosition(record));
}

// ---- events and observers ----------------------------------------------------------------------

void Dataset::Fire(const DatasetEvent& event) {
  if (!event) return;
  // Handlers may exchange the dataset's events (a bulk operation switching the edit-time
  // events off); the running handler must outlive that.
  const DatasetEvent running = event;
  running(*this);
}

void Dataset::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0) NotifyReset();
}

void Dataset::AddObserver(DatasetObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Dataset::RemoveObserver(DatasetObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Dataset::NotifyReset() {
  if (disableCount_ > 0) return;
  for (DatasetObserver* observer : std::vector<DatasetObserver*>(observers_)) {
    observer->DatasetReset(*this);
  }
}

void Dataset::NotifyCurrent() {
  if (disableCount_ > 0) return;
  for (DatasetObserver* observer : std::vector<DatasetObserver*>(observers_)) {
    observer->CurrentChanged(*this);
  }
}

void Dataset::NotifyRecord(int row) {
  if (disableCount_ > 0) return;
  for (DatasetObserver* observer : std::vector<DatasetObserver*>(observers_)) {
    observer->RecordChanged(*this, row);
  }
}

void Dataset::NotifyState() {
  if (disableCount_ > 0) return;
  for (DatasetObserver* observer : std::vector<DatasetObserver*>(observers_)) {
    observer->StateChanged(*this);
  }
}

}  // namespace db
