// The memory dataset: rows live only in memory, fields are design fields (added before the table
// is opened) plus fields defined at run time, and an optional sort field keeps the rows ordered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"

namespace db {

class MemTable : public Dataset {
 public:
  explicit MemTable(std::string name = {});

  // Adds a field definition and its field object beside the design fields; a field of the same
  // name (design or run-time) is replaced. The table must be closed.
  Field& AddRunTimeField(const FieldDef& def);
  // Removes the run-time fields and their definitions; design fields stay.
  void ClearRunTimeFields();
  bool IsRunTimeField(std::string_view name) const;

  // The field whose value orders the rows (ascending, ties in insertion order); empty for the
  // insertion order. Kept while rows are appended, edited and refreshed.
  const std::string& SortedField() const { return sortedField_; }
  void SetSortedField(std::string fieldName);

  // Removes every row; the table stays open. Refused while a row is edited.
  void EmptyTable();

  // Appends every visible row of source (from its first row, cursor restored afterwards),
  // copying same-named fields; returns the number of rows appended. Events of this table fire
  // for each row as for any append.
  int CopyFrom(Dataset& source);

 protected:
  std::vector<int> OrderColumns() const override;
  bool FieldsMayLackDefs() const override { return true; }

 private:
  std::string sortedField_;
  std::vector<std::string> runTimeFields_;
};

}  // namespace db
