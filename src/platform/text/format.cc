#include "platform/text/format.h"

#include <cstddef>

#include "platform/text/code_page.h"

namespace text {
namespace {

struct Spec {
  bool leftAlign = false;
  bool hasWidth = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
  char conversion = 0;
};

// Keeps widths sane: a text like "%999999999s" from a broken language file must not allocate
// gigabytes.
constexpr std::size_t kMaxWidth = 4096;

[[noreturn]] void Fail(std::string_view fmt, std::size_t placeholderStart, std::string_view why) {
  std::string message = "Format \"";
  message.append(fmt);
  message += "\": ";
  message.append(why);
  message += " (at position " + std::to_string(placeholderStart + 1) + ")";
  throw FormatError(message);
}

std::size_t CodePointCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    NextCodePoint(s, pos);
    ++count;
  }
  return count;
}

std::string_view FirstCodePoints(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < s.size(); ++i) NextCodePoint(s, pos);
  return s.substr(0, pos);
}

std::string Digits(std::uint64_t value, unsigned base) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

void AppendPadded(std::string& out, std::string_view piece, std::size_t pieceLength,
                  const Spec& spec) {
  const std::size_t padding = spec.width > pieceLength ? spec.width - pieceLength : 0;
  if (!spec.leftAlign) out.append(padding, ' ');
  out.append(piece);
  if (spec.leftAlign) out.append(padding, ' ');
}

// Reads a run of decimal digits at pos; false when the number exceeds kMaxWidth.
bool ReadNumber(std::string_view fmt, std::size_t& pos, std::size_t& value) {
  value = 0;
  while (pos < fmt.size() && fmt[pos] >= '0' && fmt[pos] <= '9') {
    value = value * 10 + static_cast<std::size_t>(fmt[pos] - '0');
    if (value > kMaxWidth) return false;
    ++pos;
  }
  return true;
}

}  // namespace

std::string Arg::ToString() const {
  if (kind_ == Kind::kText) return text_;
  return (negative_ ? "-" : "") + Digits(magnitude_, 10);
}

std::string Format(std::string_view fmt, const Args& args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  std::size_t nextArg = 0;
  std::size_t pos = 0;
  while (pos < fmt.size()) {
    const std::size_t percent = fmt.find('%', pos);
    if (percent == std::string_view::npos) {
      out.append(fmt.substr(pos));
      break;
    }
    out.append(fmt.substr(pos, percent - pos));
    pos = percent + 1;
    if (pos >= fmt.size()) Fail(fmt, percent, "lone '%' at the end");
    if (fmt[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }

    Spec spec;
    if (fmt[pos] == '-') {
      spec.leftAlign = true;
      ++pos;
    }
    if (pos < fmt.size() && fmt[pos] == '*') Fail(fmt, percent, "'*' widths are not supported");
    if (pos < fmt.size() && fmt[pos] >= '0' && fmt[pos] <= '9') {
      spec.hasWidth = true;
      if (!ReadNumber(fmt, pos, spec.width)) Fail(fmt, percent, "width too large");
    }
    if (pos < fmt.size() && fmt[pos] == ':')
      Fail(fmt, percent, "index specifiers are not supported");
    if (pos < fmt.size() && fmt[pos] == '.') {
      ++pos;
      if (pos < fmt.size() && fmt[pos] == '*')
        Fail(fmt, percent, "'*' precisions are not supported");
      spec.hasPrecision = true;
      if (!ReadNumber(fmt, pos, spec.precision)) Fail(fmt, percent, "precision too large");
    }
    if (pos >= fmt.size()) Fail(fmt, percent, "placeholder without conversion at the end");
    spec.conversion = fmt[pos];
    NextCodePoint(fmt, pos);  // a non-ASCII conversion letter is quoted whole in the message
    const std::string_view placeholder = fmt.substr(percent, pos - percent);

    const char conversion = spec.conversion;
    const bool isText = conversion == 's' || conversion == 'S';
    const bool isInteger = conversion == 'd' || conversion == 'D' || conversion == 'u' ||
                           conversion == 'U' || conversion == 'x' || conversion == 'X';
    if (!isText && !isInteger) {
      Fail(fmt, percent, "unknown conversion \"" + std::string(placeholder) + "\"");
    }
    if (nextArg >= args.size()) {
      Fail(fmt, percent,
           "no argument for placeholder " + std::to_string(nextArg + 1) + " \"" +
               std::string(placeholder) + "\"");
    }
    const Arg& arg = args[nextArg++];

    if (isText) {
      if (!arg.IsText()) {
        Fail(fmt, percent,
             "placeholder " + std::to_string(nextArg) + " \"" + std::string(placeholder) +
                 "\" needs a text, got the integer " + arg.ToString());
      }
      std::string_view value = arg.Text();
      std::size_t length = CodePointCount(value);
      if (spec.hasPrecision && spec.precision < length) {
        value = FirstCodePoints(value, spec.precision);
        length = spec.precision;
      }
      AppendPadded(out, value, length, spec);
      continue;
    }

    if (!arg.IsInteger()) {
      Fail(fmt, percent,
           "placeholder " + std::to_string(nextArg) + " \"" + std::string(placeholder) +
               "\" needs an integer, got the text \"" + arg.Text() + "\"");
    }
    const bool hex = conversion == 'x' || conversion == 'X';
    const bool isUnsigned = hex || conversion == 'u' || conversion == 'U';
    if (isUnsigned && arg.IsNegative()) {
      Fail(fmt, percent,
           "placeholder " + std::to_string(nextArg) + " \"" + std::string(placeholder) +
               "\" needs a non-negative integer, got " + arg.ToString());
    }
    std::string digits = Digits(arg.Magnitude(), hex ? 16 : 10);
    if (spec.hasPrecision && digits.size() < spec.precision) {
      digits.insert(0, spec.precision - digits.size(), '0');
    }
    if (arg.IsNegative()) digits.insert(digits.begin(), '-');
    AppendPadded(out, digits, digits.size(), spec);
  }
  return out;
}

}  // namespace text
