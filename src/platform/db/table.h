// Paradox tables as datasets, bound through a named connection (Database) of the session.
//
// A table reads its whole family when opened and keeps the rows in memory in primary-key order
// (file order for tables without a key). Changes mark the table dirty; the family is written
// back, through the engine's atomic commit, when the table is closed, when FlushBuffers is
// called, and right after EmptyTable. Callers open a table, change many rows and close it, so
// writing once at the end keeps bulk work linear; FlushBuffers is there for the callers that
// must hand a table to another reader while keeping it open. Another handle of this process
// that opens, refreshes or starts changing the same table first gets the pending changes
// written. A write that fails at Close leaves the table open with its changes, so that nothing
// is lost silently.
//
// A handle notices when its family was written by anyone else since it read it (another handle
// of this process, a statement, another program): Refresh, and the first change after the
// handle was read or written, read the family again; bookmarks and the cursor stay on rows that
// still exist (same primary key, or same values for tables without a key), and an Edit or Delete
// whose row is gone is refused. A handle that holds unwritten changes when the family changed
// under it cannot merge them safely (it keeps whole rows, not the changes): its Refresh and its
// write are refused with an error naming the table, rather than writing the old rows back over
// the other change.
//
// A table holds a shared lock while open (an exclusive one when opened exclusively, or through
// an exclusive connection) and takes the write lock only for the moment of writing. The
// exclusive lock belongs to the session, as in the engine: further handles of the same Session
// (tables, queries) share it and work on the table, while other programs and other sessions
// stay locked out until the last of those handles closes. A DELETE statement on a table that a
// handle of its session holds exclusively removes the rows from that handle's rows, which are
// written with the handle's other changes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"

namespace paradox {
struct TableFamily;
}

namespace db {

class Database;
class Table;

// The engine session: the network control directory, the private directory and the
// connections registered by name.
class Session {
 public:
  explicit Session(std::string sessionName = "Default");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session every connection joins unless told otherwise.
  static Session& Default();

  const std::string& SessionName() const { return sessionName_; }
  const std::string& NetFileDir() const { return netFileDir_; }
  void SetNetFileDir(std::string directory);  // refused while active
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(std::string directory);

  void Open();
  // Closes every connection of the session (their tables first).
  void Close();
  bool Active() const { return active_; }
  void SetActive(bool active) { active ? Open() : Close(); }

  // Connection by name without regard to letter case; null when none is registered.
  Database* FindDatabase(std::string_view databaseName) const;
  // DatabaseError "Unknown database: X" when none is registered.
  Database& DatabaseByName(std::string_view databaseName) const;
  const std::vector<Database*>& Databases() const { return databases_; }

 private:
  friend class Database;
  void Register(Database* database);
  void Unregister(Database* database);

  std::string sessionName_;
  std::string netFileDir_;
  std::string privateDir_;
  bool active_ = false;
  std::vector<Database*> databases_;
};

// A connection: a name the tables refer to, the driver and its parameters ("PATH=%s").
class Database {
 public:
  explicit Database(std::string databaseName = {}, Session& session = Session::Default());
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string databaseName);  // refused while connected
  const std::string& DriverName() const { return driverName_; }
  void SetDriverName(std::string driverName);  // only "STANDARD" (Paradox) is supported
  // Parameters "NAME=value"; PATH names the directory of the tables.
  std::vector<std::string>& Params() { return params_; }
  const std::vector<std::string>& Params() const { return params_; }
  std::string Param(std::string_view name) const;
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  Session& GetSession() const { return *session_; }

  // Checks the directory (DatabaseError "Directory not found: X") and finishes or rolls back a
  // commit a crashed program left in it.
  void Open();
  // Closes the tables bound to this connection, then the connection.
  void Close();
  bool Connected() const { return connected_; }
  void SetConnected(bool connected) { connected ? Open() : Close(); }
  void CloseDataSets();
  // The directory of the tables (PATH), with a trailing "/".
  std::string Directory() const;
  const std::vector<Table*>& DataSets() const { return tables_; }

 private:
  friend class Session;
  friend class Table;
  void Attach(Table* table);
  void Detach(Table* table);

  std::string databaseName_;
  std::string driverName_ = "STANDARD";
  std::vector<std::string> params_;
  bool exclusive_ = false;
  bool connected_ = false;
  Session* session_;
  std::vector<Table*> tables_;
};

class Table : public Dataset {
 public:
  explicit Table(std::string name = {}, Session& session = Session::Default());
  ~Table() override;

  // The connection name, or a directory path when no connection of that name exists.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string databaseName);  // closed only
  // A table name with or without ".db", found without regard to letter case.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string tableName);  // closed only
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive);  // closed only
  // Refuses changes (Post, Delete, EmptyTable) while set.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);  // closed only
  bool CanModify() const override { return !readOnly_; }

  // Directory and .db path of the table as currently bound.
  std::filesystem::path Directory() const;
  std::filesystem::path FilePath() const;

  bool Exists() const;
  // Creates the table from FieldDefs and IndexDefs (replacing an existing one). The table must
  // be closed. A primary index must name the leading fields in order.
  void CreateTable();
  // Removes the table's family (.db, .px, .val, .mb and secondary index files). Closed only.
  void DeleteTable();
  // Removes every row and writes the table at once (exclusive use is not required).
  void EmptyTable();
  // Removes every row of an open table; unlike EmptyTable the file is written with the other
  // changes, when the table is closed or flushed, so that it changes in one step.
  void DeleteAllRows();
  // Closes the table and forgets its unwritten changes: the file stays as it was.
  void CloseDiscardingChanges();
  // Writes pending changes now.
  void FlushBuffers();
  bool Dirty() const { return dirty_; }

  // Index definitions as declared for CreateTable, or as read from the table by
  // UpdateIndexDefs / opening.
  IndexDefList& IndexDefs() { return indexDefs_; }
  const IndexDefList& IndexDefs() const { return indexDefs_; }
  void UpdateIndexDefs();
  // Reads the field definitions from the file without opening the table.
  void UpdateFieldDefs();

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void ValidateRecord(const Record* existing, const std::vector<Value>& values) override;
  void RecordsChanged() override { dirty_ = true; }
  std::vector<int> OrderColumns() const override;
  bool OrderCaseInsensitive() const override;
  void InternalRefresh() override;
  // A handle with changes of its own already checked when it made the first of them; a change
  // under it since then is refused when it writes.
  void PrepareChange() override {
    if (!dirty_) Synchronise();
  }

 private:
  friend class Database;
  friend class Query;
  struct FileState;
  void CheckClosed(const char* what) const;
  void CheckWritable() const;
  std::string BaseName() const;  // the table name without directory and extension
  // `overwrite` writes the rows whatever the family on disk holds now (EmptyTable).
  void Write(bool overwrite = false);
  paradox::TableFamily ReadFamily() const;
  // Whether the family on disk is no longer the one this handle last read or wrote.
  bool Stale() const;
  // Writes the pending changes of the other handles of this process, then reads the family
  // again when it changed (refused while this handle has changes of its own).
  void Synchronise();
  [[noreturn]] void FailChangedUnderneath() const;
  // Writes what the other handles of this process on the same family have not written yet.
  void FlushOthers(const std::string& registryKey);
  // The open table of `session` that holds the family of `file` exclusively, or null.
  static Table* ExclusiveHolder(const Session& session, const std::filesystem::path& file);

  Session* session_;
  std::string databaseName_;
  std::string tableName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool dirty_ = false;
  IndexDefList indexDefs_;
  Database* database_ = nullptr;
  std::unique_ptr<FileState> file_;
};

}  // namespace db
