// What the table-reader fuzz target runs on one input, kept apart from libFuzzer so that the test
// suite replays the seed corpus through the same checks.
//
// An input is a .db image, optionally followed by a .px and a .mb image, the parts separated by
// kPartSeparator: "db", "db SEP px", "db SEP px SEP mb" (an empty part is absent). A plain table
// file is therefore an input of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"

namespace paradox::fuzzing {

inline constexpr std::string_view kPartSeparator = "\n#~part~#\n";

struct ReaderInput {
  std::vector<std::uint8_t> db;
  std::optional<std::vector<std::uint8_t>> px;
  std::optional<std::vector<std::uint8_t>> mb;
};

inline ReaderInput SplitReaderInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> parts;
  const std::uint8_t* rest = data;
  std::size_t left = size;
  while (parts.size() < 2 && left >= kPartSeparator.size()) {
    // memmem rather than a search of our own: libFuzzer watches its arguments and so learns the
    // separator.
    const void* hit = ::memmem(rest, left, kPartSeparator.data(), kPartSeparator.size());
    if (hit == nullptr) break;
    const auto* at = static_cast<const std::uint8_t*>(hit);
    parts.emplace_back(rest, at);
    left -= static_cast<std::size_t>(at - rest) + kPartSeparator.size();
    rest = at + kPartSeparator.size();
  }
  parts.emplace_back(rest, rest + left);
  ReaderInput input;
  input.db = std::move(parts[0]);
  if (parts.size() > 1 && !parts[1].empty()) input.px = std::move(parts[1]);
  if (parts.size() > 2 && !parts[2].empty()) input.mb = std::move(parts[2]);
  return input;
}

inline std::vector<std::uint8_t> JoinReaderInput(const ReaderInput& input) {
  std::vector<std::uint8_t> bytes = input.db;
  const auto append = [&bytes](const std::optional<std::vector<std::uint8_t>>& part) {
    bytes.insert(bytes.end(), kPartSeparator.begin(), kPartSeparator.end());
    if (part) bytes.insert(bytes.end(), part->begin(), part->end());
  };
  if (input.px || input.mb) append(input.px);
  if (input.mb) append(input.mb);
  return bytes;
}

namespace detail {

// The alternative of Value that a field of `type` yields when it is not NULL (see value.h); the
// callers index the variant on that promise.
inline bool HasPromisedAlternative(const Value& value, FieldType type) {
  switch (type) {
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kBcd:
      return std::holds_alternative<std::string>(value);
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kDate:
    case FieldType::kTime:
      return std::holds_alternative<std::int64_t>(value);
    case FieldType::kNumber:
    case FieldType::kMoney:
    case FieldType::kTimestamp:
      return std::holds_alternative<double>(value);
    case FieldType::kLogical:
      return std::holds_alternative<bool>(value);
    default:
      return std::holds_alternative<Bytes>(value);
  }
}

// Decodes every cell the way the dataset layer and the dump tool do. A damaged BLOB reference
// fails that cell only, so the cells after it are still decoded.
inline std::string DecodeEveryCell(const TableFile& table) {
  std::string text;
  for (std::size_t f = 0; f < table.FieldCount(); ++f) (void)table.FieldIndex(table.FieldName(f));
  (void)table.TableNameUtf8();
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    for (std::size_t f = 0; f < table.FieldCount(); ++f) {
      const FieldType type = table.Fields()[f].type;
      try {
        (void)table.IsNull(r, f);
        const Value value = table.Get(r, f);
        if (!IsNull(value) && !HasPromisedAlternative(value, type)) {
          return "row " + std::to_string(r) + " field " + std::to_string(f) + " of type " +
                 FieldTypeName(type) + " decodes to variant alternative " +
                 std::to_string(value.index());
        }
        (void)FormatValue(value, type);
        text.clear();
        (void)table.AppendText(r, f, text);
        if (type == FieldType::kAlpha) (void)table.RawText(r, f);
      } catch (const FormatError&) {
      }
    }
  }
  return {};
}

}  // namespace detail

// Reads the table, decodes every value and verifies the key order and, with a .px part, the
// primary index. Malformed input must be reported as FormatError (or a subclass); returns an
// empty text when it was, else a description of the fault.
inline std::string ReadTableEntry(const std::uint8_t* data, std::size_t size) {
  ReaderInput input = SplitReaderInput(data, size);
  try {
    const TableFile table =
        TableFile::FromBytes(std::move(input.db), "fuzz.db", std::move(input.mb));
    std::string fault = detail::DecodeEveryCell(table);
    if (!fault.empty()) return fault;
    (void)VerifyKeyOrder(table);
    if (input.px) (void)VerifyPrimaryIndexBytes(table, std::move(*input.px), "fuzz.px");
  } catch (const FormatError&) {
  } catch (const std::exception& e) {
    return std::string("unexpected exception ") + typeid(e).name() + ": " + e.what();
  } catch (...) {
    return "unexpected exception of a type not derived from std::exception";
  }
  return {};
}

}  // namespace paradox::fuzzing
