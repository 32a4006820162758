#include "platform/db/field.h"

#include <limits>

#include "platform/db/dataset.h"
#include "platform/db/error.h"
#include "platform/text/strings.h"

namespace db {

const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::kUnknown:
      return "Unknown";
    case FieldType::kString:
      return "String";
    case FieldType::kSmallInt:
      return "SmallInt";
    case FieldType::kInteger:
      return "Integer";
    case FieldType::kWord:
      return "Word";
    case FieldType::kLargeInt:
      return "LargeInt";
    case FieldType::kAutoInc:
      return "AutoInc";
    case FieldType::kFloat:
      return "Float";
    case FieldType::kCurrency:
      return "Currency";
    case FieldType::kBoolean:
      return "Boolean";
    case FieldType::kDate:
      return "Date";
    case FieldType::kTime:
      return "Time";
    case FieldType::kDateTime:
      return "DateTime";
    case FieldType::kMemo:
      return "Memo";
    case FieldType::kBlob:
      return "Blob";
  }
  return "Unknown";
}

bool IsIntegerType(FieldType type) {
  return type == FieldType::kSmallInt || type == FieldType::kInteger || type == FieldType::kWord ||
         type == FieldType::kLargeInt || type == FieldType::kAutoInc;
}

bool IsFloatType(FieldType type) {
  return type == FieldType::kFloat || type == FieldType::kCurrency || type == FieldType::kDate ||
         type == FieldType::kTime || type == FieldType::kDateTime;
}

bool IsTextType(FieldType type) {
  return type == FieldType::kString || type == FieldType::kMemo || type == FieldType::kBlob ||
         type == FieldType::kUnknown;
}

// ---- definitions --------------------------------------------------------------------------

FieldDef& FieldDefList::Add(const FieldDef& def) {
  int index = IndexOf(def.name);
  if (index >= 0) {
    defs_[static_cast<std::size_t>(index)] = def;
    return defs_[static_cast<std::size_t>(index)];
  }
  defs_.push_back(def);
  return defs_.back();
}

FieldDef& FieldDefList::Add(std::string name, FieldType type, int size, bool required) {
  return Add(FieldDef{std::move(name), type, size, required});
}

const FieldDef* FieldDefList::Find(std::string_view name) const {
  int index = IndexOf(name);
  return index < 0 ? nullptr : &defs_[static_cast<std::size_t>(index)];
}

int FieldDefList::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < defs_.size(); ++i) {
    if (text::SameText(defs_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

bool FieldDefList::Remove(std::string_view name) {
  int index = IndexOf(name);
  if (index < 0) return false;
  defs_.erase(defs_.begin() + index);
  return true;
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string piece = text::Trim(names.substr(start, end - start));
    if (!piece.empty()) result.push_back(std::move(piece));
    start = end + 1;
  }
  return result;
}

std::vector<std::string> IndexDef::FieldList() const {
  return SplitFieldNames(fields);
}

IndexDef& IndexDefList::Add(const IndexDef& def) {
  for (auto& existing : defs_) {
    if (!def.name.empty() && text::SameText(existing.name, def.name)) {
      existing = def;
      return existing;
    }
  }
  defs_.push_back(def);
  return defs_.back();
}

IndexDef& IndexDefList::Add(std::string name, std::string fields, bool primary, bool unique) {
  IndexDef def;
  def.name = std::move(name);
  def.fields = std::move(fields);
  def.primary = primary;
  def.unique = unique || primary;
  return Add(def);
}

const IndexDef* IndexDefList::Find(std::string_view name) const {
  for (const auto& def : defs_) {
    if (text::SameText(def.name, name)) return &def;
  }
  return nullptr;
}

const IndexDef* IndexDefList::Primary() const {
  for (const auto& def : defs_) {
    if (def.primary) return &def;
  }
  return nullptr;
}

// ---- field objects ------------------------------------------------------------------------

Field::Field(Dataset& dataset, FieldDef def, FieldKind kind)
    : dataset_(&dataset), def_(std::move(def)), kind_(kind) {}

int Field::Index() const {
  for (int i = 0; i < dataset_->FieldCount(); ++i) {
    if (&dataset_->Fields(i) == this) return i;
  }
  return -1;
}

Value Field::GetValue() const {
  return dataset_->ReadField(*this);
}

void Field::SetValue(const Value& value) {
  dataset_->WriteField(*this, value);
}

Value Field::Coerce(const FieldDef& def, const Value& value) {
  if (value.IsNull()) return value;
  if (IsIntegerType(def.type)) {
    std::int64_t n = value.AsInteger();
    std::int64_t low = std::numeric_limits<std::int64_t>::min();
    std::int64_t high = std::numeric_limits<std::int64_t>::max();
    switch (def.type) {
      case FieldType::kSmallInt:
        low = std::numeric_limits<std::int16_t>::min();
        high = std::numeric_limits<std::int16_t>::max();
        break;
      case FieldType::kWord:
        low = 0;
        high = std::numeric_limits<std::uint16_t>::max();
        break;
      case FieldType::kInteger:
      case FieldType::kAutoInc:
        low = std::numeric_limits<std::int32_t>::min();
        high = std::numeric_limits<std::int32_t>::max();
        break;
      default:
        break;
    }
    if (n < low || n > high) {
      throw ConversionError(std::to_string(n) + " is not a valid value for field '" + def.name +
                            "'. The allowed range is " + std::to_string(low) + " to " +
                            std::to_string(high));
    }
    return Value(static_cast<long long>(n));
  }
  if (IsFloatType(def.type)) return Value(value.AsFloat());
  if (def.type == FieldType::kBoolean) return Value(value.AsBoolean());
  // Text: the engine keeps no difference between an empty text and no text.
  std::string s = value.AsString();
  if (s.empty()) return Value();
  return Value(std::move(s));
}

}  // namespace db
