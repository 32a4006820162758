#include "codes/failure.h"

#include "services/messages.h"

namespace codes {

void ReportError(const std::string& message, std::string_view unit, std::string_view operation) {
  // The dialog formats the text once more; a "%" the user typed must come through as it is.
  std::string escaped;
  escaped.reserve(message.size());
  for (char c : message) {
    escaped.push_back(c);
    if (c == '%') escaped.push_back('%');
  }
  services::MsgOK(services::kMsgError, escaped, {}, std::string(unit), std::string(operation));
}

std::size_t CharLengthAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (i + length > text.size()) return 1;
  for (std::size_t j = 1; j < length; ++j)
    if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) return 1;
  return length;
}

}  // namespace codes
