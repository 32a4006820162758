#pragma once

// The current language of the interface: which language file is current, how a language becomes
// current, and how a form is translated from the English file and the current language's file.

#include <string>

#include "services/lang_file.h"

namespace services {

// <language directory><CODE>.LANG, the directory from the options (the program directory's
// Languages folder when none is configured). Empty for an empty code or after a failure.
std::string LangFilePath(const std::string& code);

// Opens the language file of the code as the current language file and adds the missing default
// messages to it. Throws when the file cannot be opened or written; there is then no current file.
void SetLanguage(const std::string& code);

// SetLanguage, then every existing form is translated again through the main window.
void ChangeLanguage(const std::string& code);

// The AppLanguage option in upper case; "UK" when there is no options store or no value.
std::string GetCurLanguageUpper();

// "_" + prefix + "_" + code: the name of a per-language field ("_SelText_UK").
std::string LangFieldName(const std::string& prefix, const std::string& code);

// Translates a form from the English file, then from the AppLanguage file, so that texts missing
// in the latter are learned in English. Does nothing without an options store. Throws when a file
// cannot be opened; false when applying a file failed.
bool TranslateForm(Translatable& form);

// The start-up of the languages, after the options: the English file gets every default message,
// then the AppLanguage language becomes current. Failures are reported and leave the built-in
// texts in use.
void InitLanguages();

}  // namespace services
