#include "services/language.h"

#include <memory>

#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"

namespace services {

std::string LangFilePath(const std::string& code) {
  if (code.empty()) return {};
  try {
    // Language codes name files; on a case-sensitive file system "de" must still find DE.LANG.
    std::string fileName = text::UpperCase(code) + ".LANG";
    Options* options = OptionsStore();
    std::string dir = options != nullptr ? options->GetLanguageDir() : std::string();
    if (dir.empty()) dir = ProgramDirectory() + "Languages/";
    return sys::IncludeTrailingPathDelimiter(dir) + fileName;
  } catch (...) {
    return {};
  }
}

void SetLanguage(const std::string& code) {
  Runtime& runtime = CurrentRuntime();
  runtime.globLangFile.reset();
  auto langFile = std::make_unique<TqfLangFile>(code, "", LangFilePath(code));
  AddDefaultMessages(*langFile);
  runtime.globLangFile = std::move(langFile);
}

void ChangeLanguage(const std::string& code) {
  SetLanguage(code);
  if (HostPort* host = Host()) host->TranslateActiveForms();
}

std::string GetCurLanguageUpper() {
  Options* options = OptionsStore();
  std::string code = options != nullptr ? text::UpperCase(options->GetAppLanguage()) : "";
  return code.empty() ? "UK" : code;
}

std::string LangFieldName(const std::string& prefix, const std::string& code) {
  return "_" + prefix + "_" + code;
}

bool TranslateForm(Translatable& form) {
  Options* options = OptionsStore();
  if (options == nullptr) return false;
  bool ok = TqfLangFile("", "", LangFilePath("UK")).TranslateForm(form);
  std::string appLanguage = options->GetAppLanguage();
  if (!appLanguage.empty()) {
    ok = TqfLangFile(appLanguage, "", LangFilePath(appLanguage)).TranslateForm(form) && ok;
  }
  return ok;
}

void InitLanguages() {
  Guard("Languages", "InitLanguages", [] {
    TqfLangFile english("UK", "", LangFilePath("UK"));
    AddDefaultMessages(english);
  });
  Guard("Languages", "SetLanguage", [] {
    Options* options = OptionsStore();
    std::string code = options != nullptr ? options->GetAppLanguage() : "";
    SetLanguage(code.empty() ? "UK" : code);
  });
}

}  // namespace services
