#include "services/startup.h"

#include <memory>

#include "platform/registry/registry.h"
#include "services/kvt_error.h"
#include "services/lang_file.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"

namespace services {

bool InitServices() {
  Runtime& runtime = CurrentRuntime();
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
    MsgOK(kMsgError, problem, {""}, "Common", "InitOptions");
    registry::ClearLoadProblem();
  }
  bool ok = Guard("Common", "InitOptions", false, [&] { return runtime.options->InitOptions(); });
  InitLanguages();
  return ok;
}

void DoneServices() {
  Runtime& runtime = CurrentRuntime();
  runtime.globLangFile.reset();
  runtime.options.reset();
}

}  // namespace services
