#include "services/startup.h"

#include <memory>

#include "platform/registry/registry.h"
#include "platform/sys/program.h"
#include "services/kvt_error.h"
#include "services/lang_file.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"

namespace services {

bool InitServices() {
  Runtime& runtime = CurrentRuntime();
  // Without a known settings folder the registry would land wherever an empty home points; the
  // user is told what to set instead.
  const std::string noConfig = sys::UserConfigDirProblem();
  if (!runtime.options && !noConfig.empty()) {
    MsgOK(kMsgError, "Error setting directories: %s", {noConfig}, "Common", "InitOptions");
    return false;
  }
  if (!runtime.options) {
    if (!Guard("Common", "InitOptions",
               [&] { runtime.options = std::make_unique<Options>(runtime.programDir); })) {
      return false;
    }
  }
  // The registry keeps a damaged settings file aside and goes on with what it could read; the user
  // learns of it once.
  std::string problem = registry::LastLoadProblem();
  if (!problem.empty()) {
    MsgOK(kMsgError, "%s", {problem}, "Common", "InitOptions");
    registry::ClearLoadProblem();
  }
  bool ok = Guard("Common", "InitOptions", false, [&] { return runtime.options->InitOptions(); });
  // Without directories the language files would be looked for relative to the working directory.
  if (!ok) return false;
  InitLanguages();
  return true;
}

void DoneServices() {
  Runtime& runtime = CurrentRuntime();
  runtime.globLangFile.reset();
  runtime.options.reset();
}

}  // namespace services
