// One field value as the datasets carry it: null, text (UTF-8), integer, boolean or float.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace db {

enum class ValueKind { kNull, kText, kInteger, kBoolean, kFloat };

class Value {
 public:
  Value() = default;  // null
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(int value) : data_(std::int64_t{value}) {}
  Value(long value) : data_(static_cast<std::int64_t>(value)) {}
  Value(long long value) : data_(static_cast<std::int64_t>(value)) {}
  Value(unsigned value) : data_(std::int64_t{value}) {}
  Value(bool value) : data_(value) {}
  Value(double value) : data_(value) {}

  static Value Null() { return Value(); }

  ValueKind Kind() const { return static_cast<ValueKind>(data_.index()); }
  bool IsNull() const { return Kind() == ValueKind::kNull; }
  bool IsText() const { return Kind() == ValueKind::kText; }
  bool IsNumeric() const { return Kind() == ValueKind::kInteger || Kind() == ValueKind::kFloat; }

  // The engine's conversions. Null reads as "", 0, 0.0 and false. A boolean reads as "True" /
  // "False" and 1 / 0. Text reads as a number when it is one (blanks around it allowed, "." as
  // decimal mark), as a boolean from its first letter (T/Y/1 true, F/N/0 false, empty false);
  // anything else throws ConversionError. A float reads as an integer rounded half away from
  // zero and as text with up to 15 significant digits ("2.5", "1E20").
  std::string AsString() const;
  std::int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;

  // The stored text of a text value, or an empty string for any other kind.
  const std::string& Text() const;

  // Same kind and same content (text compared exactly). Integer 1 and float 1.0 are equal.
  bool operator==(const Value& other) const { return Compare(*this, other) == 0; }

  // Orders values: null before everything; numbers and booleans by numeric value; text by
  // bytes, or ignoring letter case (ASCII and the Latin letters of code page 1252) when asked.
  // Text against a number compares numerically when the text is a number, else as texts.
  static int Compare(const Value& a, const Value& b, bool caseInsensitive = false);

 private:
  std::variant<std::monostate, std::string, std::int64_t, bool, double> data_;
};

// Text formatting of a float as the engine shows it (see Value::AsString).
std::string FloatToText(double value);

}  // namespace db
