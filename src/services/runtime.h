#pragma once

// The program-wide state of the services: the ports, the options store, the detail switch of the
// message service and the language state. It lives in one Runtime object, and the program (or a
// test) installs its own, so that nothing of one test leaks into the next.

#include <memory>
#include <string>

#include "services/ports.h"

namespace services {

class Options;
class TqfLangFile;

struct Runtime {
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Not owned. Without a dialog port, messages go to standard error and questions get their
  // default button.
  DialogPort* dialogs = nullptr;
  // Not owned; none while no main window exists.
  HostPort* host = nullptr;
  // The base of the default directories; empty: sys::ProgramDataDir().
  std::string programDir;
  // The options store; none before start-up.
  std::unique_ptr<Options> options;
  // Reports carry unit and operation names while this is on (the start-up phase).
  bool msgDetails = true;
  std::string curLanguage = "UK";
  // The user's decimal separator (the locale's), used for amounts held as text in memory.
  char decimalSeparator = UserDecimalSeparator();

  static char UserDecimalSeparator();
  std::unique_ptr<TqfLangFile> globLangFile;
};

// The installed runtime, or a process-wide fallback when none is installed.
Runtime& CurrentRuntime();

// Installs a fresh runtime for its lifetime and restores the previous one afterwards.
class ScopedRuntime {
 public:
  ScopedRuntime();
  ~ScopedRuntime();
  ScopedRuntime(const ScopedRuntime&) = delete;
  ScopedRuntime& operator=(const ScopedRuntime&) = delete;

  Runtime& operator*() { return runtime_; }
  Runtime* operator->() { return &runtime_; }

 private:
  Runtime runtime_;
  Runtime* previous_;
};

// Shortcuts to the installed runtime.
DialogPort& Dialogs();
HostPort* Host();
Options* OptionsStore();
// The base of the default directories with a trailing '/' (the per-user data folder is created
// when it is the base); empty when unknown.
std::string ProgramDirectory();

bool MsgDetails();
void SetMsgDetails(bool on);

const std::string& CurLanguage();
void SetCurLanguage(std::string code);
char DecimalSeparator();
void SetDecimalSeparator(char separator);
TqfLangFile* GlobLangFile();

}  // namespace services
