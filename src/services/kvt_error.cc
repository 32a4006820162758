#include "services/kvt_error.h"

#include <exception>

#include "services/messages.h"

namespace services {

KvtError::KvtError(const std::string& number, const text::Args& args)
    : KvtError(Composed{}, number, FormatMessageText(GetMsgTxt(number), args)) {}

KvtError::KvtError(Composed, std::string number, const std::string& messageText)
    : std::runtime_error(messageText), number_(std::move(number)) {}

KvtError KvtError::WithText(const std::string& number, const std::string& messageText) {
  return KvtError(Composed{}, number, messageText);
}

void ReportCurrentException(std::string_view unitName, std::string_view operationName) {
  std::string message;
  try {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = GetMsgTxt("2001");
  }
  // The text is finished: a '%' in it (a series code, a path) must not be read as a placeholder.
  MsgOK(kMsgError, "%s", {message}, std::string(unitName), std::string(operationName));
}

}  // namespace services
