#include "storage/qf_table.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/db/batch_move.h"
#include "platform/db/error.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/lang_file.h"
#include "services/messages.h"

namespace storage {
namespace {

// A failure of a structure or record copy; its text is what the error box shows.
class CopyFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The copies never raise: the user sees the failure in the box and the caller sees the count.
void ShowError(const std::string& message) {
  services::MsgOK(services::kMsgError, "%s", {message});
}

void ShowCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError("Unknown error!");
  }
}

void CheckSupported(const db::Dataset& dataset) {
  if (dynamic_cast<const db::Table*>(&dataset) == nullptr &&
      dynamic_cast<const db::MemTable*>(&dataset) == nullptr) {
    throw CopyFailure(text::Format("Not supported: %s", {DatasetClassName(dataset)}));
  }
}

// Exists() needs a directory; an unbound template has none and so exists nowhere.
bool ExistsQuietly(const db::Table& table) {
  try {
    return table.Exists();
  } catch (const std::exception&) {
    return false;
  }
}

struct FieldPair {
  db::Field* source = nullptr;
  db::Field* destination = nullptr;
};

struct CopyPlan {
  std::vector<std::string> mappings;  // normalised "Source=Destination" entries
  std::vector<FieldPair> pairs;
  std::vector<std::string> keyFields;
};

// Builds and checks the mapping list and the key fields. Throws CopyFailure; an empty plan
// (no pairs) means there is nothing to copy.
CopyPlan Prepare(db::Dataset& source, db::Dataset& destination, CopyMode mode,
                 const std::string& keyFields, std::vector<std::string> mappings) {
  CopyPlan plan;
  mappings.erase(std::remove_if(mappings.begin(), mappings.end(),
                                [](const std::string& m) { return text::Trim(m).empty(); }),
                 mappings.end());
  if (mappings.empty()) {
    for (const db::FieldDef& def : source.FieldDefs()) mappings.push_back(def.name);
  }
  // A memory table of design fields only has no definitions; its data fields are its columns.
  if (mappings.empty()) {
    for (int i = 0; i < source.FieldCount(); ++i) {
      if (source.Fields(i).Kind() == db::FieldKind::kData) {
        mappings.push_back(source.Fields(i).FieldName());
      }
    }
  }
  const bool keyed = mode != CopyMode::kAppend;
  if (mappings.empty()) {
    if (keyed) throw CopyFailure(services::GetMsgTxt("2002"));
    return plan;
  }
  for (std::string& entry : mappings) {
    const std::size_t equals = entry.find('=');
    std::string from = text::Trim(entry.substr(0, equals));
    std::string to =
        equals == std::string::npos ? std::string() : text::Trim(entry.substr(equals + 1));
    // A bare name, "=Name" or "Name=" maps a field to the field of the same name.
    if (from.empty() || to.empty()) {
      const std::string name = from.empty() ? to : from;
      entry = text::Format("%s=%s", {name, name});
      from = to = name;
    }
    db::Field* sourceField = source.FindField(from);
    if (!sourceField) {
      throw CopyFailure(text::Format("Unknown field in source table: %s", {from}));
    }
    db::Field* destinationField = destination.FindField(to);
    if (!destinationField) {
      throw CopyFailure(text::Format("Unknown field in destination table: %s", {to}));
    }
    plan.pairs.push_back({sourceField, destinationField});
  }
  plan.mappings = std::move(mappings);

  if (!keyed) return plan;
  plan.keyFields = db::SplitFieldNames(keyFields);
  if (plan.keyFields.empty()) {
    auto* sourceTable = dynamic_cast<db::Table*>(&source);
    if (!sourceTable) throw CopyFailure(services::GetMsgTxt("2002"));
    sourceTable->UpdateIndexDefs();
    const db::IndexDef* primary = sourceTable->IndexDefs().Primary();
    if (primary) plan.keyFields = primary->FieldList();
  }
  if (plan.keyFields.empty()) {
    throw CopyFailure("Source not indexed or key fields not specified!");
  }
  return plan;
}

// A walk through the source: its controls are off and its position comes back afterwards, also
// after a failure, which leaves no half-made destination record behind.
class WalkScope {
 public:
  WalkScope(db::Dataset& source, db::Dataset& destination)
      : source_(source), destination_(destination), bookmark_(source.GetBookmark()) {
    source_.DisableControls();
    destination_.DisableControls();
  }
  ~WalkScope() {
    try {
      if (destination_.IsEditing()) destination_.Cancel();
    } catch (...) {
      // The copy's own failure is the one to show.
    }
    RestoreBookmark(&source_, bookmark_, true);
    destination_.EnableControls();
    source_.EnableControls();
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  db::Dataset& source_;
  db::Dataset& destination_;
  db::Bookmark bookmark_;
};

// Record by record, for copies that involve a memory table. The source is walked in its current
// order and under its filter, and its position is back afterwards.
int CopyOneByOne(db::Dataset& source, db::Dataset& destination, CopyMode mode,
                 const CopyPlan& plan) {
  std::string keyList;
  std::vector<int> keyPairs;  // per key field: index into plan.pairs
  if (mode != CopyMode::kAppend) {
    if (plan.keyFields.empty()) {
      throw CopyFailure("Destination not indexed or key fields not specified!");
    }
    for (const std::string& key : plan.keyFields) {
      if (!destination.FindField(key)) throw CopyFailure("Unable to init key values!");
      if (!keyList.empty()) keyList += ';';
      keyList += key;
      int found = -1;
      for (std::size_t i = 0; i < plan.pairs.size(); ++i) {
        if (text::SameText(plan.pairs[i].destination->FieldName(), key)) {
          found = static_cast<int>(i);
        }
      }
      // A key the mapping does not fill could only match rows by accident.
      if (found < 0) throw CopyFailure("Unable to init key values!");
      keyPairs.push_back(found);
    }
  }

  WalkScope walk(source, destination);
  int written = 0;
  std::vector<db::Value> keyValues(keyPairs.size());
  for (source.First(); !source.Eof(); source.Next()) {
    if (mode == CopyMode::kAppend) {
      destination.Append();
    } else {
      for (std::size_t k = 0; k < keyPairs.size(); ++k) {
        keyValues[k] = plan.pairs[static_cast<std::size_t>(keyPairs[k])].source->GetValue();
      }
      if (destination.Locate(keyList, keyValues, {.caseInsensitive = true})) {
        destination.Edit();
      } else if (mode == CopyMode::kUpdate) {
        continue;
      } else {
        destination.Append();
      }
    }
    for (const FieldPair& pair : plan.pairs) pair.destination->SetValue(pair.source->GetValue());
    destination.Post();
    ++written;
  }
  return written;
}

int CopyRecords(db::Dataset& source, db::Dataset& destination, CopyMode mode,
                const std::string& keyFields, std::vector<std::string> mappings) {
  CopyPlan plan;
  try {
    plan = Prepare(source, destination, mode, keyFields, std::move(mappings));
  } catch (...) {
    ShowCurrentException();
    return 0;
  }
  if (plan.pairs.empty()) return 0;
  try {
    auto* destinationTable = dynamic_cast<db::Table*>(&destination);
    if (destinationTable && dynamic_cast<db::Table*>(&source)) {
      db::BatchMove batch;
      batch.Source = &source;
      batch.Destination = destinationTable;
      batch.Mappings = plan.mappings;
      batch.Mode = mode == CopyMode::kAppend   ? db::BatchMode::kAppend
                   : mode == CopyMode::kUpdate ? db::BatchMode::kUpdate
                                               : db::BatchMode::kAppendUpdate;
      return batch.Execute();
    }
    return CopyOneByOne(source, destination, mode, plan);
  } catch (...) {
    ShowCurrentException();
    return -1;
  }
}

}  // namespace

// ---- TqfTable ----------------------------------------------------------------------------------

TqfTable::TqfTable(std::string name, TqfFldOpt loadPersistent, db::Session& session)
    : db::Table(std::move(name), session), loadPersistent_(loadPersistent) {}

TqfTable::~TqfTable() {
  // A table that cannot write its pending rows must not take the program down with it.
  try {
    Close();
  } catch (...) {
    ShowCurrentException();
  }
}

void TqfTable::InternalOpen() {
  TakeDesignFields();
  db::Table::InternalOpen();
  ApplyFieldOption();
}

void TqfTable::TakeDesignFields() {
  if (designTaken_) return;
  designTaken_ = true;
  for (int i = 0; i < FieldCount(); ++i) {
    const db::Field& field = Fields(i);
    if (field.IsDefault()) continue;
    designFields_.push_back({field.Def(), field.Kind(), field.LookupDataSet, field.KeyFields,
                             field.LookupKeyFields, field.LookupResultField});
  }
}

bool TqfTable::PersistentFieldsAreDesign() const {
  if (FieldCount() != static_cast<int>(designFields_.size())) return false;
  for (int i = 0; i < FieldCount(); ++i) {
    const DesignField& design = designFields_[static_cast<std::size_t>(i)];
    if (!text::SameText(Fields(i).FieldName(), design.def.name) ||
        Fields(i).Kind() != design.kind) {
      return false;
    }
  }
  return true;
}

void TqfTable::RestoreDesignFields() {
  ClearFields();
  for (const DesignField& design : designFields_) {
    if (design.kind == db::FieldKind::kLookup && design.lookupDataSet) {
      AddLookupField(design.def, *design.lookupDataSet, design.keyFields, design.lookupKeyFields,
                     design.lookupResultField);
    } else {
      AddField(design.def, design.kind);
    }
  }
}

// Runs between reading the table's definitions and binding the field objects, so the rule sees
// the columns the file really has.
void TqfTable::ApplyFieldOption() {
  switch (loadPersistent_) {
    case qftFields:
      ClearFields();
      break;
    case qftDefault:
    case qftPersistent:
      if (!PersistentFieldsAreDesign()) RestoreDesignFields();
      break;
    case qftCombine:
      if (!PersistentFieldsAreDesign()) RestoreDesignFields();
      for (const db::FieldDef& def : FieldDefs()) {
        if (def.type == db::FieldType::kLargeInt || FindField(def.name)) continue;
        AddField(def);
      }
      break;
  }
}

namespace {

// The structure this table passes on: its data fields, or its definitions when it has no field
// objects (a closed table of the data module), read from the file when it has none either.
std::vector<db::FieldDef> StructureOf(TqfTable& table) {
  std::vector<db::FieldDef> defs;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const db::Field& field = table.Fields(i);
    if (field.Kind() != db::FieldKind::kData) continue;
    db::FieldDef def = field.Def();
    def.required = field.Required();
    defs.push_back(def);
  }
  if (!defs.empty()) return defs;
  if (table.FieldDefs().Empty() && !table.Active() && ExistsQuietly(table)) {
    table.UpdateFieldDefs();
  }
  return table.FieldDefs().List();
}

}  // namespace

bool TqfTable::CopyStructureTo(db::Dataset* destination) {
  try {
    if (!destination) throw CopyFailure("Destination missing!");
    if (destination->Active()) {
      throw CopyFailure("Cannot perform this operation on an open dataset!");
    }
    const std::vector<db::FieldDef> structure = StructureOf(*this);
    if (auto* table = dynamic_cast<db::Table*>(destination)) {
      table->FieldDefs().Clear();
      if (!Active()) table->ClearFields();
      for (const db::FieldDef& def : structure) table->FieldDefs().Add(def);
      // A template bound to a same-named table passes on that table's indexes.
      if (!Active() && ExistsQuietly(*this)) UpdateIndexDefs();
      const db::IndexDefList indexes = IndexDefs();
      table->IndexDefs() = indexes;
      table->CreateTable();
      table->UpdateFieldDefs();
      table->UpdateIndexDefs();
    } else if (auto* memory = dynamic_cast<db::MemTable*>(destination)) {
      memory->FieldDefs().Clear();
      memory->ClearRunTimeFields();
      for (const db::FieldDef& def : structure) {
        if (def.type == db::FieldType::kLargeInt) continue;
        memory->AddRunTimeField(def);
      }
    } else {
      throw CopyFailure(text::Format("Not supported: %s", {DatasetClassName(*destination)}));
    }
    return true;
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

int TqfTable::CopyRecordsTo(db::Dataset* destination, CopyMode mode, const std::string& keyFields,
                            std::vector<std::string> mappings) {
  try {
    if (!destination) throw CopyFailure("Destination missing!");
    if (!Active()) {
      throw CopyFailure("Source error: Cannot perform this operation on a closed dataset!");
    }
    if (!destination->Active()) {
      throw CopyFailure("Destination error: Cannot perform this operation on a closed dataset!");
    }
    CheckSupported(*destination);
  } catch (...) {
    ShowCurrentException();
    return -1;
  }
  return CopyRecords(*this, *destination, mode, keyFields, std::move(mappings));
}

int TqfTable::CopyRecordsFrom(db::Dataset* source, CopyMode mode, const std::string& keyFields,
                              std::vector<std::string> mappings) {
  try {
    if (!source) throw CopyFailure("Source missing!");
    if (!Active()) {
      throw CopyFailure("Destination error: Cannot perform this operation on a closed dataset!");
    }
    if (!source->Active()) {
      throw CopyFailure("Source error: Cannot perform this operation on a closed dataset!");
    }
    CheckSupported(*source);
  } catch (...) {
    ShowCurrentException();
    return -1;
  }
  return CopyRecords(*source, *this, mode, keyFields, std::move(mappings));
}

std::string DatasetClassName(const db::Dataset& dataset) {
  if (dynamic_cast<const TqfTable*>(&dataset)) return "TqfTable";
  if (dynamic_cast<const db::Table*>(&dataset)) return "Table";
  if (dynamic_cast<const db::MemTable*>(&dataset)) return "MemTable";
  if (dynamic_cast<const db::Query*>(&dataset)) return "Query";
  return "Dataset";
}

// ---- free-standing utilities ------------------------------------------------------------------

void PackTable(db::Table* table, db::Session& session) {
  if (!table || !table->Active()) throw db::DatabaseError("Table must be opened to pack!");
  bool exclusive = table->Exclusive();
  if (!exclusive) {
    const db::Database* database = session.FindDatabase(table->DatabaseName());
    exclusive = database && database->Exclusive();
  }
  if (!exclusive) throw db::DatabaseError("Table must be opened exclusively to pack!");

  const std::string directory = table->Directory().string();
  const std::string name = table->FilePath().stem().string();
  // The engine writes a table whole, into completely filled blocks, whenever it writes it: a
  // table with changes is packed by the write that closing it makes.
  const bool writtenByClose = table->Dirty();
  table->Close();
  std::exception_ptr failure;
  if (!writtenByClose) {
    try {
      // A rewrite through a handle of our own is the pack of a table written by another program.
      db::Table handle(table->Name(), session);
      handle.SetDatabaseName(directory);
      handle.SetTableName(name);
      handle.SetExclusive(true);
      handle.Open();
      if (handle.IsEmpty()) {
        handle.EmptyTable();
      } else {
        handle.First();
        handle.Edit();
        handle.Post();
      }
      handle.Close();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    table->Open();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

int DeleteRecords(db::Dataset* table, const std::string& filter, bool useFilterEvent) {
  if (!table || !table->Active()) {
    throw db::DatabaseError("Table must be opened to delete records!");
  }
  const std::string savedFilter = table->Filter();
  const bool savedFiltered = table->Filtered();
  auto restore = [&] {
    table->SetFiltered(false);
    table->SetFilter(savedFilter);
    table->SetFiltered(savedFiltered);
    table->Refresh();
  };
  int deleted = 0;
  table->DisableControls();
  try {
    const bool filtering = useFilterEvent || !filter.empty();
    table->SetFiltered(false);
    table->SetFilter(filter);
    table->SetFiltered(filtering);
    table->Refresh();
    auto* physical = dynamic_cast<db::Table*>(table);
    if (physical && !filtering) {
      deleted = physical->RecordCount();
      physical->EmptyTable();
    } else {
      while (!table->IsEmpty()) {
        table->First();
        table->Delete();
        ++deleted;
      }
    }
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The deletion's failure is the one the caller needs.
    }
    table->EnableControls();
    throw;
  }
  try {
    restore();
  } catch (...) {
    table->EnableControls();
    throw;
  }
  table->EnableControls();
  return deleted;
}

int DeleteBySQL(const std::string& tablePath, const std::string& condition, db::Session& session) {
  const std::string quoted = "'" + text::ReplaceAll(tablePath, "'", "''") + "'";
  db::Query query("qryDelete", session);
  query.SetSQL(text::Format("DELETE FROM %s WHERE %s", {quoted, condition}));
  query.ExecSQL();
  return query.RowsAffected();
}

bool IsActive(const db::Dataset* dataset) {
  return dataset && dataset->Active();
}

bool IsEditing(const db::Dataset* dataset) {
  return dataset && dataset->IsEditing();
}

bool ControlsAreDisabled(const db::Dataset* dataset) {
  return dataset && dataset->ControlsDisabled();
}

void EnableAllControls(db::Dataset* memoryTable) {
  if (!memoryTable) return;
  while (memoryTable->ControlsDisabled()) memoryTable->EnableControls();
}

void RestoreBookmark(db::Dataset* dataset, db::Bookmark bookmark, bool free) {
  if (!dataset || !dataset->Active() || dataset->IsEmpty() || bookmark == db::kNoBookmark) return;
  try {
    if (dataset->BookmarkValid(bookmark)) {
      dataset->GotoBookmark(bookmark);
    } else {
      dataset->First();
    }
  } catch (...) {
    try {
      dataset->First();
    } catch (...) {
      // Nowhere left to go; the position is what it is.
    }
  }
  if (free) dataset->FreeBookmark(bookmark);
}

QueryState SaveQueryState(const db::Query* query) {
  if (!query) throw services::KvtError("2002");
  QueryState state;
  state.active = query->Active();
  state.sql = services::ItemsToCommaText(query->SQL());
  state.filtered = query->Filtered();
  state.filter = query->Filter();
  if (state.active) state.bookmark = query->GetBookmark();
  return state;
}

}  // namespace storage
