#pragma once

// A field's value read from whatever dataset holds the row: the memory tables of the series and
// the tables they are loaded from or saved to do not all carry every field.

#include <string>
#include <string_view>

#include "platform/db/dataset.h"

namespace model {

// Empty, 0 or false when the dataset has no such field.
inline std::string TextOf(const db::Dataset& dataset, std::string_view field) {
  const db::Field* f = dataset.FindField(field);
  return f != nullptr ? f->AsString() : std::string();
}

inline int IntOf(const db::Dataset& dataset, std::string_view field) {
  const db::Field* f = dataset.FindField(field);
  return f != nullptr ? static_cast<int>(f->AsInteger()) : 0;
}

inline bool BoolOf(const db::Dataset& dataset, std::string_view field) {
  const db::Field* f = dataset.FindField(field);
  return f != nullptr && f->AsBoolean();
}

}  // namespace model
