// The local SQL of the engine: a SELECT opens as a read-only dataset, a DELETE runs with ExecSQL
// and writes the table through its atomic commit. On a table that a handle of the query's session
// holds exclusively, the DELETE removes the rows from that handle's rows instead, and they are
// written with the handle's other changes (table.h).
//
//   SELECT [DISTINCT] * | item {, item} FROM table [alias]
//       { [INNER] JOIN table [alias] ON condition } [WHERE condition]
//       [ORDER BY column [ASC|DESC] {, ...}] [;]
//   DELETE FROM table [WHERE condition] [;]
//
// An item is a field name, qualifier.field or qualifier.*, optionally followed by [AS] alias.
// Conditions use the expression language of filter texts (expr.h); a double-quoted token in a
// condition names a field, or is a text when no field has that name. A table is written bare
// ("KVTMain"), with its extension ("KVTMain.db") or as a quoted path ('/data/kvt/KVTHeader' or
// "/data/kvt/KVTHeader.db"); names are found without regard to letter case, relative paths
// against the directory of DatabaseName. Without DatabaseName only paths with a directory are
// accepted, so a statement never touches a table of whatever the current directory happens to
// be. Names that appear in more than one joined table must be qualified.
//
// Rows come in ORDER BY order; without ORDER BY a DISTINCT result is sorted on its columns (as
// the engine does) and any other result follows the first table's key order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/table.h"

namespace db {

class Query : public Dataset {
 public:
  explicit Query(std::string name = {}, Session& session = Session::Default());
  ~Query() override;

  // The connection name, or a directory path when no connection of that name exists; may be
  // empty when every table is given by a path. Closed only.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string databaseName);

  // The statement as lines (joined with line breaks to one text). Changing it closes the query.
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(std::vector<std::string> lines);
  void SetSQL(std::string_view text);  // split at line breaks
  void AddSQL(std::string line);
  void ClearSQL() { SetSQL(std::vector<std::string>{}); }
  std::string SQLText() const;

  // Runs a DELETE. A SELECT is opened instead, as Open does.
  void ExecSQL();
  // Rows removed by the last ExecSQL, or rows of the last opened result.
  int RowsAffected() const { return rowsAffected_; }

  bool CanModify() const override { return false; }

 protected:
  void InternalOpen() override;

 private:
  void CheckClosedForChange(const char* what) const;

  Session* session_;
  std::string databaseName_;
  std::vector<std::string> sql_;
  int rowsAffected_ = -1;
};

}  // namespace db
