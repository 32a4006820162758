#include "services/runtime.h"

#include <iostream>
#include <locale>

#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "services/lang_file.h"
#include "services/options.h"

namespace services {
namespace {

Runtime* installed = nullptr;

Runtime& Fallback() {
  static Runtime fallback;
  return fallback;
}

// For code that runs before any window exists or without one: messages still reach someone.
class StderrDialogPort : public DialogPort {
 public:
  int ShowMessage(const MessageRequest& request) override {
    std::cerr << request.text << '\n';
    return request.defaultIndex >= 0
               ? request.buttons[static_cast<std::size_t>(request.defaultIndex)].code
               : kBtnCancel;
  }
  void ShowPlainMessage(const std::string& text) override { std::cerr << text << '\n'; }
  bool InputText(const std::string&, std::string&) override { return false; }
  bool OpenProduct(TqfOpenMode, const std::string&, OpenProductResult&) override { return false; }
  bool SelectDirectory(std::string&, bool) override { return false; }
};

DialogPort& FallbackDialogs() {
  // Never destroyed: the fallback runtime may still report while static objects are torn down.
  static auto* port = new StderrDialogPort;
  return *port;
}

}  // namespace

Runtime::Runtime() = default;

char Runtime::UserDecimalSeparator() {
  // The environment's locale, without touching the process-wide C locale.
  try {
    const char point = std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
    return point == ',' ? ',' : '.';
  } catch (const std::exception&) {
    return '.';
  }
}

Runtime::~Runtime() {
  // Saving the options may report a failure, which needs the rest of the runtime.
  globLangFile.reset();
  options.reset();
}

Runtime& CurrentRuntime() {
  return installed != nullptr ? *installed : Fallback();
}

ScopedRuntime::ScopedRuntime() : previous_(installed) {
  installed = &runtime_;
}

ScopedRuntime::~ScopedRuntime() {
  // Released while still installed: saving the options may have to report a failure.
  runtime_.globLangFile.reset();
  runtime_.options.reset();
  installed = previous_;
}

DialogPort& Dialogs() {
  Runtime& runtime = CurrentRuntime();
  return runtime.dialogs != nullptr ? *runtime.dialogs : FallbackDialogs();
}

HostPort* Host() {
  return CurrentRuntime().host;
}

Options* OptionsStore() {
  return CurrentRuntime().options.get();
}

std::string ProgramDirectory() {
  const std::string& dir = CurrentRuntime().programDir;
  if (!dir.empty()) return sys::IncludeTrailingPathDelimiter(dir);
  std::string data = sys::ProgramDataDir();
  // The per-user data folder that replaces an unwritable program directory does not exist before
  // the user's first run.
  if (!data.empty() && !sys::DirectoryExists(data)) sys::ForceDirectories(data);
  return data;
}

bool MsgDetails() {
  return CurrentRuntime().msgDetails;
}

void SetMsgDetails(bool on) {
  CurrentRuntime().msgDetails = on;
}

const std::string& CurLanguage() {
  return CurrentRuntime().curLanguage;
}

void SetCurLanguage(std::string code) {
  CurrentRuntime().curLanguage = std::move(code);
}

TqfLangFile* GlobLangFile() {
  return CurrentRuntime().globLangFile.get();
}

char DecimalSeparator() {
  return CurrentRuntime().decimalSeparator;
}

void SetDecimalSeparator(char separator) {
  CurrentRuntime().decimalSeparator = separator;
}

}  // namespace services
