#pragma once

// A small KVT table made from its template, with the given rows, for fixtures that need exact
// rows rather than a generated database.

#include <map>
#include <string>
#include <vector>

#include "platform/db/table.h"
#include "storage/templates.h"

namespace testsupport {

using FieldValues = std::map<std::string, db::Value>;

inline void MakeKvtTable(const std::string& dir, const std::string& name, storage::TableKind kind,
                         const std::vector<FieldValues>& rows = {}) {
  const storage::TableTemplate& definition = storage::GetTableTemplate(kind);
  db::Table table;
  table.SetDatabaseName(dir);
  table.SetTableName(name);
  for (const db::FieldDef& def : definition.fields) table.FieldDefs().Add(def);
  for (const db::IndexDef& index : definition.indexes) table.IndexDefs().Add(index);
  table.CreateTable();
  table.Open();
  for (const FieldValues& row : rows) {
    table.Append();
    for (const auto& [field, value] : row) table.FieldByName(field).SetValue(value);
    table.Post();
  }
  table.Close();
}

}  // namespace testsupport
