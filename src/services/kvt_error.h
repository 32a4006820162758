#pragma once

// KvtError and the one guard every reporting operation runs its body in.

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/text/format.h"

namespace services {

// A failure the program detected: its message is the looked-up text of a message number filled
// with the arguments (or the format error text when a translation's placeholders do not fit).
class KvtError : public std::runtime_error {
 public:
  KvtError(const std::string& number, const text::Args& args = {});

  // A failure whose text is already composed (for example around another failure's message).
  static KvtError WithText(const std::string& number, const std::string& messageText);

  const std::string& Number() const { return number_; }

 private:
  struct Composed {};
  KvtError(Composed, std::string number, const std::string& messageText);

  std::string number_;
};

// Reports the exception being handled with MsgOK (kind error, a single empty argument, the unit
// and operation names). Call only inside a catch block.
void ReportCurrentException(std::string_view unitName, std::string_view operationName);

// Runs body; any exception is reported with the unit and operation names and failureValue is
// returned instead of the body's result.
template <class R, class F>
R Guard(std::string_view unitName, std::string_view operationName, R failureValue, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    ReportCurrentException(unitName, operationName);
    return failureValue;
  }
}

// For a body without result: true when it ran through, false after a reported failure.
template <class F>
requires std::is_void_v<std::invoke_result_t<F>>
bool Guard(std::string_view unitName, std::string_view operationName, F&& body) {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    ReportCurrentException(unitName, operationName);
    return false;
  }
}

}  // namespace services
