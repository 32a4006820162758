#include "platform/db/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/db/error.h"
#include "platform/text/strings.h"

namespace db {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParseInteger(std::string_view text, std::int64_t& out) {
  std::string_view s = TrimBlanks(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool ParseFloat(std::string_view text, double& out) {
  std::string_view s = TrimBlanks(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // Only plain decimal notation: from_chars would also take "inf" and "nan".
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E')) return false;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

[[noreturn]] void NotA(const std::string& text, const char* what) {
  throw ConversionError("'" + text + "' is not a valid " + what + " value");
}

int Sign(double d) {
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

}  // namespace

std::string FloatToText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string s = buffer;
  // "1E+20" -> "1E20", "1E-05" -> "1E-5".
  auto e = s.find('E');
  if (e != std::string::npos) {
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    s = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  if (s == "-0") s = "0";
  return s;
}

const std::string& Value::Text() const {
  static const std::string kEmpty;
  if (const auto* text = std::get_if<std::string>(&data_)) return *text;
  return kEmpty;
}

std::string Value::AsString() const {
  switch (Kind()) {
    case ValueKind::kNull:
      return {};
    case ValueKind::kText:
      return std::get<std::string>(data_);
    case ValueKind::kInteger:
      return std::to_string(std::get<std::int64_t>(data_));
    case ValueKind::kBoolean:
      return std::get<bool>(data_) ? "True" : "False";
    case ValueKind::kFloat:
      return FloatToText(std::get<double>(data_));
  }
  return {};
}

std::int64_t Value::AsInteger() const {
  switch (Kind()) {
    case ValueKind::kNull:
      return 0;
    case ValueKind::kText: {
      const std::string& text = std::get<std::string>(data_);
      if (TrimBlanks(text).empty()) return 0;
      std::int64_t result = 0;
      if (!ParseInteger(text, result)) NotA(text, "integer");
      return result;
    }
    case ValueKind::kInteger:
      return std::get<std::int64_t>(data_);
    case ValueKind::kBoolean:
      return std::get<bool>(data_) ? 1 : 0;
    case ValueKind::kFloat: {
      double d = std::get<double>(data_);
      double r = std::round(d);
      if (!std::isfinite(r) || r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) {
        NotA(FloatToText(d), "integer");
      }
      return static_cast<std::int64_t>(r);
    }
  }
  return 0;
}

double Value::AsFloat() const {
  switch (Kind()) {
    case ValueKind::kNull:
      return 0.0;
    case ValueKind::kText: {
      const std::string& text = std::get<std::string>(data_);
      if (TrimBlanks(text).empty()) return 0.0;
      double result = 0;
      if (!ParseFloat(text, result)) NotA(text, "floating point");
      return result;
    }
    case ValueKind::kInteger:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case ValueKind::kBoolean:
      return std::get<bool>(data_) ? 1.0 : 0.0;
    case ValueKind::kFloat:
      return std::get<double>(data_);
  }
  return 0.0;
}

bool Value::AsBoolean() const {
  switch (Kind()) {
    case ValueKind::kNull:
      return false;
    case ValueKind::kText: {
      const std::string& text = std::get<std::string>(data_);
      std::string_view s = TrimBlanks(text);
      if (s.empty()) return false;
      switch (s.front()) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
        case '1':
          return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
        case '0':
          return false;
        default:
          NotA(text, "boolean");
      }
    }
    case ValueKind::kInteger:
      return std::get<std::int64_t>(data_) != 0;
    case ValueKind::kBoolean:
      return std::get<bool>(data_);
    case ValueKind::kFloat:
      return std::get<double>(data_) != 0.0;
  }
  return false;
}

int Value::Compare(const Value& a, const Value& b, bool caseInsensitive) {
  if (a.IsNull() || b.IsNull()) return (a.IsNull() ? 0 : 1) - (b.IsNull() ? 0 : 1);
  if (a.IsText() && b.IsText()) {
    if (caseInsensitive) {
      int c = text::CompareText(a.Text(), b.Text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    int c = a.Text().compare(b.Text());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (!a.IsText() && !b.IsText()) {
    if (a.Kind() != ValueKind::kFloat && b.Kind() != ValueKind::kFloat) {
      std::int64_t x = a.AsInteger();
      std::int64_t y = b.AsInteger();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    return Sign(a.AsFloat() - b.AsFloat());
  }
  // Text against a number or boolean.
  const Value& textValue = a.IsText() ? a : b;
  const Value& other = a.IsText() ? b : a;
  int direction = a.IsText() ? 1 : -1;
  double number = 0;
  if (other.Kind() != ValueKind::kBoolean && ParseFloat(textValue.Text(), number)) {
    return direction * Sign(number - other.AsFloat());
  }
  Value otherText(other.AsString());
  return direction * Compare(textValue, otherText, caseInsensitive);
}

}  // namespace db
