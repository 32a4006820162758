// Field values as the table store hands them to its callers.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/paradox/format.h"

namespace paradox {

using Bytes = std::vector<std::uint8_t>;

// NULL, text (UTF-8), integer, floating point, boolean or raw bytes. Which alternative a field
// yields depends on its type:
//   Alpha, Memo, BCD (decimal text)                   -> std::string
//   Short, Long, AutoInc, Date (day number),
//   Time (milliseconds since midnight)                -> std::int64_t
//   Number, Money, Timestamp (milliseconds since day 1 00:00, see kMsPerDay) -> double
//   Logical                                           -> bool
//   Bytes, Binary, FmtMemo, OLE, Graphic              -> Bytes
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, Bytes>;

inline bool IsNull(const Value& value) {
  return std::holds_alternative<std::monostate>(value);
}

// Decodes one field of a record (NULL for BLOB fields, whose data lives in the .mb file; see
// TableFile::Get). Alpha text is converted from `codePage` to UTF-8.
Value DecodeFieldValue(const FieldDesc& field, const std::uint8_t* bytes, std::uint16_t codePage);

// Text form used by the dump tool and by tests: dates as YYYY-MM-DD, times as HH:MM:SS(.mmm),
// timestamps as both, logicals as True/False, bytes as hex, NULL as an empty string.
std::string FormatValue(const Value& value, FieldType type);

}  // namespace paradox
