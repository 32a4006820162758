// Field definitions, index definitions and the field objects through which callers read and write
// the current row of a dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/value.h"

namespace db {

class Dataset;

// Field types of the datasets. Paradox Alpha is kString, Short kSmallInt, Long kInteger,
// Logical kBoolean, Number kFloat, Money kCurrency, Memo kMemo.
enum class FieldType {
  kUnknown,
  kString,    // text of at most `size` characters
  kSmallInt,  // 16-bit signed
  kInteger,   // 32-bit signed
  kWord,      // 16-bit unsigned
  kLargeInt,  // 64-bit signed
  kAutoInc,   // 32-bit, filled by the table
  kFloat,
  kCurrency,
  kBoolean,
  kDate,
  kTime,
  kDateTime,
  kMemo,  // text of any length
  kBlob,
};

const char* FieldTypeName(FieldType type);
bool IsIntegerType(FieldType type);  // kSmallInt, kInteger, kWord, kLargeInt, kAutoInc
bool IsFloatType(FieldType type);    // kFloat, kCurrency, kDate, kTime, kDateTime
bool IsTextType(FieldType type);     // kString, kMemo, kBlob

// How a field gets its value: stored in the row, computed by OnCalcFields, or looked up in
// another dataset.
enum class FieldKind { kData, kCalculated, kLookup };

struct FieldDef {
  std::string name;
  FieldType type = FieldType::kString;
  int size = 0;  // characters for kString, else 0
  bool required = false;

  bool operator==(const FieldDef&) const = default;
};

// Definitions keyed by name without regard to letter case, in order.
class FieldDefList {
 public:
  void Clear() { defs_.clear(); }
  // Adds a definition; a definition of the same name is replaced in place.
  FieldDef& Add(const FieldDef& def);
  FieldDef& Add(std::string name, FieldType type, int size = 0, bool required = false);
  const FieldDef* Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;  // -1 when absent
  bool Remove(std::string_view name);
  int Count() const { return static_cast<int>(defs_.size()); }
  bool Empty() const { return defs_.empty(); }
  const FieldDef& operator[](int index) const { return defs_[static_cast<std::size_t>(index)]; }
  FieldDef& operator[](int index) { return defs_[static_cast<std::size_t>(index)]; }
  std::vector<FieldDef>::const_iterator begin() const { return defs_.begin(); }
  std::vector<FieldDef>::const_iterator end() const { return defs_.end(); }
  const std::vector<FieldDef>& List() const { return defs_; }

 private:
  std::vector<FieldDef> defs_;
};

struct IndexDef {
  std::string name;    // empty for the primary index of a Paradox table
  std::string fields;  // ";"-separated field names
  bool primary = false;
  bool unique = false;
  bool caseInsensitive = false;

  std::vector<std::string> FieldList() const;
  bool operator==(const IndexDef&) const = default;
};

class IndexDefList {
 public:
  void Clear() { defs_.clear(); }
  IndexDef& Add(const IndexDef& def);
  IndexDef& Add(std::string name, std::string fields, bool primary, bool unique = false);
  const IndexDef* Find(std::string_view name) const;  // by name, letter case ignored
  const IndexDef* Primary() const;                    // the first primary index, or null
  int Count() const { return static_cast<int>(defs_.size()); }
  bool Empty() const { return defs_.empty(); }
  const IndexDef& operator[](int index) const { return defs_[static_cast<std::size_t>(index)]; }
  std::vector<IndexDef>::const_iterator begin() const { return defs_.begin(); }
  std::vector<IndexDef>::const_iterator end() const { return defs_.end(); }
  const std::vector<IndexDef>& List() const { return defs_; }

 private:
  std::vector<IndexDef> defs_;
};

// Splits "A;B; C" into trimmed names; empty pieces are dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

// A field of an open (or closed, for design fields) dataset. Reads and writes go to the
// dataset's current row; writes need the dataset in Edit or Insert state (calculated fields
// are written from OnCalcFields).
class Field {
 public:
  Field(Dataset& dataset, FieldDef def, FieldKind kind);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const std::string& FieldName() const { return def_.name; }
  FieldType DataType() const { return def_.type; }
  int Size() const { return def_.size; }
  bool Required() const { return def_.required; }
  void SetRequired(bool required) { def_.required = required; }
  FieldKind Kind() const { return kind_; }
  const FieldDef& Def() const { return def_; }
  Dataset& DataSet() const { return *dataset_; }
  // Position among the dataset's fields.
  int Index() const;

  // A field object that the dataset created by itself when it was opened (one per field
  // definition); it disappears again at close. Fields added by the caller are persistent.
  bool IsDefault() const { return default_; }

  Value GetValue() const;
  std::string AsString() const { return GetValue().AsString(); }
  std::int64_t AsInteger() const { return GetValue().AsInteger(); }
  double AsFloat() const { return GetValue().AsFloat(); }
  bool AsBoolean() const { return GetValue().AsBoolean(); }
  bool IsNull() const { return GetValue().IsNull(); }

  // Stores the value converted to the field's type (a number into a text field becomes its
  // text; a text into a number field must be a number, else ConversionError). Text longer than
  // the field's size is refused when the row is posted, not cut.
  void SetValue(const Value& value);
  void SetAsString(std::string_view value) { SetValue(Value(value)); }
  void SetAsInteger(std::int64_t value) { SetValue(Value(static_cast<long long>(value))); }
  void SetAsFloat(double value) { SetValue(Value(value)); }
  void SetAsBoolean(bool value) { SetValue(Value(value)); }
  void Clear() { SetValue(Value()); }

  // Lookup fields: the row of LookupDataSet whose LookupKeyFields equal this dataset's
  // KeyFields gives the value of LookupResultField (null when there is none).
  Dataset* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

  // Converts a value to what a field of this type stores (null stays null).
  static Value Coerce(const FieldDef& def, const Value& value);

 private:
  friend class Dataset;
  Dataset* dataset_;
  FieldDef def_;
  FieldKind kind_;
  bool default_ = false;
  int slot_ = -1;  // position of the value in the row (data and calculated fields)
};

}  // namespace db
