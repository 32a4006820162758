// The dataset every table, query and memory table of the program is: a cursor over rows held in
// memory, with the states, events, filters, bookmarks and searches the callers rely on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/field.h"
#include "platform/db/value.h"

namespace db {

class Dataset;

enum class DatasetState { kInactive, kBrowse, kEdit, kInsert };
const char* DatasetStateName(DatasetState state);

// Identifies a row for as long as the row exists (also across Refresh, filter and sort
// changes). 0 is no bookmark.
using Bookmark = std::uint64_t;
inline constexpr Bookmark kNoBookmark = 0;

struct LocateOptions {
  bool caseInsensitive = false;
  bool partialKey = false;  // text fields match when they start with the value
};

// What the views (the grid models) learn of a dataset. Nothing arrives while the dataset's
// controls are disabled; enabling them again delivers one DatasetReset.
class DatasetObserver {
 public:
  virtual ~DatasetObserver() = default;
  // The set, order or layout of the visible rows changed (open, close, refresh, filter, sort,
  // rows added or removed, fields changed).
  virtual void DatasetReset(Dataset& /*dataset*/) {}
  // The values of the visible row `row` (0-based) changed in place, or the row being edited or
  // inserted got a new field value.
  virtual void RecordChanged(Dataset& /*dataset*/, int /*row*/) {}
  // The cursor moved to another row.
  virtual void CurrentChanged(Dataset& /*dataset*/) {}
  virtual void StateChanged(Dataset& /*dataset*/) {}
};

using DatasetEvent = std::function<void(Dataset&)>;
using FilterRecordEvent = std::function<void(Dataset&, bool& accept)>;

// Filter texts are compiled into a predicate that is evaluated with the candidate row as the
// dataset's current row (fields read through FieldByName/FindField give the candidate's
// values). By default the expression module (expr.h, CompileFilter) compiles them; a compiler
// installed here takes its place (tests, other dialects). A text that does not compile is
// refused with its DatabaseError when filtering is switched on or the text is set.
using FilterPredicate = std::function<bool(Dataset&)>;
using FilterCompiler = std::function<FilterPredicate(Dataset&, const std::string& filterText)>;
void SetFilterCompiler(FilterCompiler compiler);
const FilterCompiler& GetFilterCompiler();

// The per-record filter callback. Assigning it re-filters a filtered dataset, as the engine
// does; assigning an empty function detaches it.
class FilterRecordProperty {
 public:
  explicit FilterRecordProperty(Dataset& owner) : owner_(owner) {}
  FilterRecordProperty(const FilterRecordProperty&) = delete;
  FilterRecordProperty& operator=(const FilterRecordProperty&) = delete;
  FilterRecordProperty& operator=(FilterRecordEvent handler);
  FilterRecordProperty& operator=(std::nullptr_t) { return *this = FilterRecordEvent(); }
  explicit operator bool() const { return static_cast<bool>(handler_); }
  const FilterRecordEvent& Get() const { return handler_; }
  operator FilterRecordEvent() const { return handler_; }

 private:
  Dataset& owner_;
  FilterRecordEvent handler_;
};

class Dataset {
 public:
  explicit Dataset(std::string name = {});
  virtual ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  // Component name, used in messages.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // ---- structure --------------------------------------------------------------------------
  FieldDefList& FieldDefs() { return fieldDefs_; }
  const FieldDefList& FieldDefs() const { return fieldDefs_; }

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  Field& Fields(int index) const { return *fields_.at(static_cast<std::size_t>(index)); }
  // Field by name without regard to letter case; null / DatabaseError "Field 'X' not found".
  Field* FindField(std::string_view name) const;
  Field& FieldByName(std::string_view name) const;
  // Adds a persistent field object (a design field); one of the same name is replaced. The
  // dataset must be closed. Persistent fields are kept across Close and Open.
  Field& AddField(const FieldDef& def, FieldKind kind = FieldKind::kData);
  // A lookup field: its value is LookupResultField of the row of lookupDataSet whose
  // lookupKeyFields equal this dataset's keyFields.
  Field& AddLookupField(const FieldDef& def, Dataset& lookupDataSet, std::string keyFields,
                        std::string lookupKeyFields, std::string lookupResultField);
  bool RemoveField(std::string_view name);  // closed only
  void ClearFields();                       // closed only
  bool HasPersistentFields() const;

  // ---- open and close ---------------------------------------------------------------------
  void Open();
  // Discards a pending edit or insert (as the engine does) and releases the rows.
  void Close();
  bool Active() const { return state_ != DatasetState::kInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  DatasetState State() const { return state_; }
  bool IsEditing() const {
    return state_ == DatasetState::kEdit || state_ == DatasetState::kInsert;
  }

  // ---- navigation over the visible rows -----------------------------------------------------
  // Moving while a row is edited or inserted first posts it when it was modified and cancels
  // it otherwise (a new row that nobody filled in is not kept).
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);  // rows actually moved
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const;
  int RecordCount() const;
  // 1-based number of the current visible row; 0 when there is none. While inserting: the
  // position the new row holds in the grid.
  int RecNo() const;
  void SetRecNo(int recNo);

  // ---- editing -------------------------------------------------------------------------------
  void Append();
  void Insert();
  void Edit();  // on an empty dataset: Insert
  void Post();
  void Cancel();
  void Delete();
  // The row being edited or inserted got a value from a caller (on-new-record defaults do not
  // count).
  bool Modified() const { return modified_; }
  virtual bool CanModify() const { return true; }

  // ---- searching -----------------------------------------------------------------------------
  // Moves to the first visible row whose fields (";"-separated) equal the values (one value
  // per field). Values are converted to the fields' types first; a value that does not convert
  // matches nothing. Repeated searches on unchanged rows use a hash index (built on first use
  // per field list and case option, kept up to date while rows change).
  bool Locate(std::string_view keyFields, const std::vector<Value>& keyValues,
              LocateOptions options = {});
  bool Locate(std::string_view keyFields, const Value& keyValue, LocateOptions options = {}) {
    return Locate(keyFields, std::vector<Value>{keyValue}, options);
  }
  // The values of resultFields (";"-separated) of the first visible row that matches, without
  // moving the cursor; null when none matches. Lookup gives the first result field's value.
  Value Lookup(std::string_view keyFields, const std::vector<Value>& keyValues,
               std::string_view resultFields);
  Value Lookup(std::string_view keyFields, const Value& keyValue, std::string_view resultFields) {
    return Lookup(keyFields, std::vector<Value>{keyValue}, resultFields);
  }
  std::vector<Value> LookupValues(std::string_view keyFields, const std::vector<Value>& keyValues,
                                  std::string_view resultFields);

  // ---- bookmarks -----------------------------------------------------------------------------
  Bookmark GetBookmark() const;
  // Valid while its row exists and is visible.
  bool BookmarkValid(Bookmark bookmark) const;
  // DatabaseError "Record not found" when the bookmark is not valid.
  void GotoBookmark(Bookmark bookmark);
  void FreeBookmark(Bookmark /*bookmark*/) {}

  // ---- filtering -----------------------------------------------------------------------------
  // A row is visible when it passes the filter text and OnFilterRecord, while Filtered is on.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(std::string filterText);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  FilterRecordProperty OnFilterRecord{*this};

  // Posts a pending edit, then re-applies filter and order (a table first reads its rows again
  // when its file changed); the cursor stays on its row when that row is still visible, else on
  // the row now at its position.
  void Refresh();

  // ---- attached controls ---------------------------------------------------------------------
  void DisableControls() { ++disableCount_; }
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  int DisableCount() const { return disableCount_; }
  void AddObserver(DatasetObserver* observer);
  void RemoveObserver(DatasetObserver* observer);

  // ---- rows without moving the cursor (for the views) ---------------------------------------
  // Value of a field at the 0-based visible row.
  Value ValueAt(int row, const Field& field) const;
  Bookmark BookmarkAt(int row) const;
  int RowOf(Bookmark bookmark) const;  // 0-based visible row, -1 when not visible

  // ---- events --------------------------------------------------------------------------------
  // Order: Append/Insert: BeforeInsert, (row created), OnNewRecord, AfterInsert, AfterScroll.
  // Edit: BeforeEdit, AfterEdit. Post: BeforePost, (required and size checks, store),
  // AfterPost. Cancel: BeforeCancel, AfterCancel (+ AfterScroll when an insert was dropped).
  // Delete: BeforeDelete, (remove), AfterDelete, AfterScroll. Open: BeforeOpen, AfterOpen,
  // AfterScroll. Close: BeforeClose, AfterClose. An exception from a before-event or from
  // OnNewRecord refuses the operation and leaves the dataset as it was.
  DatasetEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  DatasetEvent BeforeInsert, AfterInsert, OnNewRecord;
  DatasetEvent BeforeEdit, AfterEdit;
  DatasetEvent BeforePost, AfterPost;
  DatasetEvent BeforeCancel, AfterCancel;
  DatasetEvent BeforeDelete, AfterDelete;
  DatasetEvent AfterScroll;
  // Fills calculated fields of the current row; called when their values are read.
  DatasetEvent OnCalcFields;

 protected:
  struct Record {
    Bookmark id = kNoBookmark;
    std::int64_t seq = 0;  // natural (insertion or file) order
    std::vector<Value> values;
    std::vector<Value> calc;
    std::uint64_t calcStamp = 0;
    bool visible = true;
  };

  // Subclass hooks. InternalOpen fills FieldDefs (when the subclass owns the structure) and the
  // rows through AddLoadedRecord; values come in FieldDefs order.
  virtual void InternalOpen() {}
  virtual void InternalClose() {}
  // Runs after BeforePost and the field checks, before the row is stored; throwing refuses
  // the post (the row stays in Edit or Insert). `existing` is null for a new row.
  virtual void ValidateRecord(const Record* /*existing*/, const std::vector<Value>& /*values*/) {}
  // A row was stored or removed (for tables: the file has to be written).
  virtual void RecordsChanged() {}
  // Columns (see ColumnOf) that order the rows; ties keep the natural order.
  virtual std::vector<int> OrderColumns() const { return {}; }
  // Whether text in the order columns is compared without regard to letter case.
  virtual bool OrderCaseInsensitive() const { return false; }
  // Whether persistent data fields may exist without a field definition (memory tables).
  virtual bool FieldsMayLackDefs() const { return false; }
  // Re-reads the rows before a Refresh re-applies filter and order (tables whose file another
  // handle wrote).
  virtual void InternalRefresh() {}
  // Runs before a row is inserted, edited or deleted, in Browse state: a table brings its rows
  // up to date with its file here. When the current row does not survive that, Edit and Delete
  // are refused, as the change was meant for a row that no longer exists as it was seen.
  virtual void PrepareChange() {}

  void AddLoadedRecord(std::vector<Value> values);
  // Removes every row (EmptyTable); the dataset stays open in Browse state.
  void ClearRecords();
  // Removes the stored rows for which `remove` holds, decided for every row before any goes (a
  // throwing predicate leaves the rows untouched); returns how many went. The other rows keep
  // their bookmarks and the cursor stays on its row, or moves to the next one when its row
  // went. No dataset events fire (the rows go as a statement removes them). Refused when the
  // row being edited would go.
  int RemoveRecords(const std::function<bool(const Record&)>& remove);
  // Replaces the stored rows by `rows` (values in FieldDefs order), as read again from their
  // source, and re-applies order and filter. A new row whose `identity` columns (every column
  // when empty) equal those of a row held before takes over that row's bookmark, so that
  // bookmarks and the cursor survive while their row exists. Browse state only.
  void ReloadRecords(std::vector<std::vector<Value>> rows, const std::vector<int>& identity);
  // All rows in order (filter not applied).
  const std::vector<Record*>& AllRecords() const { return all_; }
  // Column of a field definition name in the stored rows, -1 when absent.
  int ColumnOf(std::string_view name) const;
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const FieldDef& Column(int index) const { return columns_[static_cast<std::size_t>(index)]; }
  // Stored rows, visible or not, whose columns hold the values (converted to the columns'
  // types); served by the same index as Locate.
  std::vector<const Record*> FindByColumns(const std::vector<int>& columns,
                                           const std::vector<Value>& values, bool caseInsensitive);
  // Re-sorts all rows after OrderColumns changed, then re-applies the filter.
  void Reorder();
  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();
  [[noreturn]] void Fail(const std::string& message) const;
  void NotifyReset();

 private:
  friend class Field;
  friend class FilterRecordProperty;
  struct LocateIndex;
  struct KeySpec;

  Value ReadField(const Field& field) const;
  Value ReadField(const Field& field, const Record& record) const;
  void WriteField(Field& field, const Value& value);
  Record* CurrentRecord() const;
  void BindFields();
  void UnbindFields();
  void RebuildFieldMap();
  void ReleaseRows();
  // Values read from the source (FieldDefs order) in the types of their field definitions.
  void CoerceLoaded(std::vector<Value>& values) const;
  void BeginInsert(bool append);
  // PrepareChange for Edit and Delete of the current row.
  void PrepareCurrentChange();
  const Record* ActiveRecord() const;
  std::string KeyOf(const KeySpec& spec, const std::vector<Value>& values) const;
  void ComputeCalcFields(Record& record) const;
  bool PassesFilter(const Record& record);
  void CompileFilter();
  void RebuildView(Bookmark keep);
  void SortAll();
  bool OrderLess(const Record* a, const Record* b) const;
  std::size_t ViewPosition(const Record* record) const;  // view_.size() when not visible
  // Position of a row in a list kept in order (all_, view_ or an index group); list.size()
  // when absent.
  std::size_t PositionIn(const std::vector<Record*>& list, const Record* record) const;
  void InsertIntoOrder(Record* record, bool visible);
  void RemoveFromOrder(Record* record);
  void SetState(DatasetState state);
  void CheckFieldValues(const std::vector<Value>& values) const;
  void MoveTo(int index);
  Record* FindRecord(Bookmark bookmark) const;
  void DoScroll();
  void Fire(const DatasetEvent& event);
  void NotifyCurrent();
  void NotifyRecord(int row);
  void NotifyState();
  KeySpec MakeKeySpec(std::string_view keyFields, bool caseInsensitive) const;
  Record* FindFirst(const KeySpec& spec, const std::vector<Value>& keyValues, bool partial);
  LocateIndex& IndexFor(const KeySpec& spec);
  bool CoerceKey(const KeySpec& spec, const std::vector<Value>& keyValues,
                 std::vector<Value>& wanted) const;
  void IndexInsert(Record* record);
  void IndexRemove(Record* record, const std::vector<Value>& values);
  void DropIndexes();
  std::int64_t NextSeqBefore(const Record* before);

  std::string name_;
  FieldDefList fieldDefs_;
  std::vector<std::unique_ptr<Field>> fields_;
  std::vector<FieldDef> columns_;                     // layout of Record::values
  std::vector<Field*> columnFields_;                  // the data field of each column, or null
  std::unordered_map<std::string, Field*> fieldMap_;  // upper-cased name -> field
  int calcCount_ = 0;

  DatasetState state_ = DatasetState::kInactive;
  std::unordered_map<Bookmark, std::unique_ptr<Record>> records_;
  std::vector<Record*> all_;   // every row, in order
  std::vector<Record*> view_;  // visible rows, in order
  std::vector<int> orderCols_;
  bool orderCaseInsensitive_ = false;
  int cur_ = -1;  // index into view_
  bool eof_ = true;
  bool bof_ = true;
  Bookmark nextId_ = 1;
  std::int64_t nextSeq_ = 0;

  // The row being edited or inserted.
  std::unique_ptr<Record> buffer_;
  Record* editing_ = nullptr;  // the stored row behind an Edit
  bool modified_ = false;
  bool inNewRecord_ = false;
  bool appending_ = false;
  int insertPos_ = 0;  // view index the inserted row shows at
  std::int64_t insertSeq_ = 0;
  Bookmark returnTo_ = kNoBookmark;  // row to go back to when an insert is cancelled

  // Rows read while filtering or computing fields of a row other than the current one.
  mutable const Record* context_ = nullptr;
  mutable bool calculating_ = false;
  mutable std::uint64_t calcGeneration_ = 1;

  std::string filterText_;
  bool filtered_ = false;
  FilterPredicate filterPredicate_;
  bool filterCompiled_ = false;

  int disableCount_ = 0;
  std::vector<DatasetObserver*> observers_;

  std::unordered_map<std::string, std::unique_ptr<LocateIndex>> indexes_;
};

}  // namespace db
