// The program's table class and the small dataset utilities every part of the program uses.
//
// TqfTable is a Paradox table with three additions: a rule for the field objects it gets when
// it is opened, a structure copy that creates a table (or shapes a memory table) after it, and
// record copies to and from another table or memory table through a mapping list, key fields
// and a copy mode. Loading, saving and merging are built on these copies, so they never throw:
// a failure is shown in an error box and the caller gets a count it can compare with the
// source's record count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/memtable.h"
#include "platform/db/query.h"
#include "platform/db/table.h"

namespace storage {

// Which field objects a table gets each time it is opened.
enum TqfFldOpt {
  qftDefault,     // the design fields; none: one field per column of the physical table
  qftFields,      // no design fields: one field per field definition
  qftPersistent,  // as qftDefault
  qftCombine,     // the design fields plus one field for every definition that has none
};

// How a source record reaches the destination.
enum class CopyMode {
  kAppend = 0,        // a new destination record
  kUpdate = 1,        // the destination record with the same key changes; others are skipped
  kAppendUpdate = 2,  // the record with the same key changes, else a new one is added
};

class TqfTable : public db::Table {
 public:
  // Tables of the data module and the template module are declared with qftDefault; a table
  // made at run time combines its design fields with the physical ones.
  explicit TqfTable(std::string name = {}, TqfFldOpt loadPersistent = qftCombine,
                    db::Session& session = db::Session::Default());
  ~TqfTable() override;

  TqfFldOpt LoadPersistent() const { return loadPersistent_; }
  void SetLoadPersistent(TqfFldOpt option) { loadPersistent_ = option; }

  // The field objects the table had when it was first opened; kept for the object's lifetime.
  struct DesignField {
    db::FieldDef def;
    db::FieldKind kind = db::FieldKind::kData;
    db::Dataset* lookupDataSet = nullptr;
    std::string keyFields;
    std::string lookupKeyFields;
    std::string lookupResultField;
  };
  bool DesignFieldsTaken() const { return designTaken_; }
  const std::vector<DesignField>& DesignFields() const { return designFields_; }

  // Creates the destination table from this table's fields and indexes, or gives a closed memory
  // table these fields beside its own design fields. False after a failure (shown).
  bool CopyStructureTo(db::Dataset* destination);

  // Copies the records of this open table into an open table or memory table. Mappings are
  // "Source=Destination" entries (a bare name maps a field to itself; none: every field of the
  // source by name); key fields are ";"-separated (none: the source's primary index). Returns
  // the number of records written, 0 when the copy could not be prepared, -1 after a failure
  // (both shown).
  int CopyRecordsTo(db::Dataset* destination, CopyMode mode, const std::string& keyFields = {},
                    std::vector<std::string> mappings = {});
  // The same with this open table as the destination.
  int CopyRecordsFrom(db::Dataset* source, CopyMode mode, const std::string& keyFields = {},
                      std::vector<std::string> mappings = {});

 protected:
  void InternalOpen() override;

 private:
  void TakeDesignFields();
  void ApplyFieldOption();
  bool PersistentFieldsAreDesign() const;
  void RestoreDesignFields();

  TqfFldOpt loadPersistent_;
  bool designTaken_ = false;
  std::vector<DesignField> designFields_;
};

// A class name for messages ("Not supported: MemTable").
std::string DatasetClassName(const db::Dataset& dataset);

// ---- free-standing utilities ------------------------------------------------------------------

// Packs an open table that this program opened exclusively (itself, or through an exclusive
// connection of `session`, the session the table belongs to): the table is written anew, without
// the space deleted records left, and opened again. Throws db::DatabaseError.
void PackTable(db::Table* table, db::Session& session = db::Session::Default());

// Deletes the records that pass filter and/or the dataset's OnFilterRecord callback; with neither
// a table is emptied as a whole. The dataset's own filter settings are back afterwards, also
// after a failure, which propagates. Returns the number of records deleted.
int DeleteRecords(db::Dataset* table, const std::string& filter, bool useFilterEvent);

// Runs "DELETE FROM '<tablePath>' WHERE <condition>" on the table given by its path. Returns the
// number of rows deleted. Failures propagate.
int DeleteBySQL(const std::string& tablePath, const std::string& condition,
                db::Session& session = db::Session::Default());

bool IsActive(const db::Dataset* dataset);
bool IsEditing(const db::Dataset* dataset);
bool ControlsAreDisabled(const db::Dataset* dataset);
// Enables the attached controls as often as they were disabled.
void EnableAllControls(db::Dataset* memoryTable);
// Goes back to a saved position: to the bookmark while it is valid, else (also when moving
// fails) to the first record. Does nothing on a closed or empty dataset or without a bookmark.
void RestoreBookmark(db::Dataset* dataset, db::Bookmark bookmark, bool free);

struct QueryState {
  bool active = false;
  std::string sql;  // the SQL lines as one comma text
  bool filtered = false;
  std::string filter;
  db::Bookmark bookmark = db::kNoBookmark;  // none while the query is closed
};
// Throws services::KvtError 2002 without a query.
QueryState SaveQueryState(const db::Query* query);

}  // namespace storage
