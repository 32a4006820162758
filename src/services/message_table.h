#pragma once

// The built-in English texts of every message number. The language files start from these and
// translators replace them there; the table itself never changes at run time.

#include <span>
#include <string>

namespace services {

struct MessageEntry {
  int number;
  const char* text;
};

// Every message number with its default text, in ascending order of number.
std::span<const MessageEntry> MessageTable();

// The built-in text of a message number (its decimal text, "2016"). True with the text in found;
// false with the reason in failure: "Illegal error number: %s" for a text that is no number or 0,
// "Unable to find translation for keyword: %s" for a number outside the table.
bool GetDefMsgTxt(const std::string& number, std::string& found, std::string& failure);

// The reason text for a number without any text, as the lookup and its callers show it.
std::string NoTranslationText(const std::string& number);

}  // namespace services
