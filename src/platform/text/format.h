#pragma once

// Format: the printf-like formatting the program's message texts and captions are written for.
// The texts come from language files that translators edit, so every mismatch between a text and
// its arguments must surface as a FormatError the caller can catch and show, never as a crash or a
// silently wrong text.
//
// Placeholders: %[-][width][.precision]conversion, and %% for a percent sign.
//   %s  text argument; precision truncates to that many characters (code points, not bytes)
//   %d  integer argument; precision is the minimum number of digits, zero-padded ("%.4d" of 7 is
//       "0007", of -7 is "-0007")
//   %u  integer argument, like %d (negative values are rejected)
//   %x  integer argument in upper-case hexadecimal, precision as for %d (negative values rejected)
//   width pads with blanks on the left, or on the right with "-". A leading 0 in the width is part
//   of the number, not a zero-padding flag: "%05d" pads with blanks like the original texts expect.
// A placeholder without an argument, an argument of the other kind (an integer for %s or a text for
// %d), an unknown conversion, "*" widths and a text ending in a lone "%" throw FormatError.
// Arguments beyond the last placeholder are ignored, because translated texts may leave some out.

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace text {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One typed format argument: a text (UTF-8) or a whole number.
class Arg {
 public:
  enum class Kind { kText, kInteger };

  Arg(std::string value) : kind_(Kind::kText), text_(std::move(value)) {}
  Arg(std::string_view value) : kind_(Kind::kText), text_(value) {}
  Arg(const char* value) : kind_(Kind::kText), text_(value != nullptr ? value : "") {}

  // bool and char are excluded: both are almost always a mistake for a %d argument.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T value) : kind_(Kind::kInteger) {
    if constexpr (std::is_signed_v<T>) {
      negative_ = value < 0;
      magnitude_ =
          negative_ ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    } else {
      magnitude_ = static_cast<std::uint64_t>(value);
    }
  }

  Kind GetKind() const { return kind_; }
  bool IsText() const { return kind_ == Kind::kText; }
  bool IsInteger() const { return kind_ == Kind::kInteger; }
  // The text of a text argument; empty for an integer.
  const std::string& Text() const { return text_; }
  // Sign and magnitude of an integer argument (kept apart so that every 64-bit value fits).
  bool IsNegative() const { return negative_; }
  std::uint64_t Magnitude() const { return magnitude_; }
  // The decimal text of an integer argument, the text itself for a text argument.
  std::string ToString() const;

 private:
  Kind kind_;
  std::string text_;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;
};

using Args = std::vector<Arg>;

// Formats fmt with args as described above. Throws FormatError naming the format text and the
// placeholder at fault.
std::string Format(std::string_view fmt, const Args& args);

}  // namespace text
