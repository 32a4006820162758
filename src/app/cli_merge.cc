// tavros-cli merge: a product centre or one series from one KVT database into another, as the
// editor's merge command does it, the open dialogs answered by the command line.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "app/cli.h"
#include "app/cli_internal.h"
#include "datamodule/data_module.h"
#include "merge/merge.h"
#include "platform/paradox/family.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"

namespace app::detail {

namespace {

// Throws CliFailure at the first check that fails, in this order: the path is not an existing
// directory, it cannot be read and searched, or it holds no KVTMain table; role ("source" or
// "destination") names the side in the message.
void CheckMergeDirectory(const std::string& dir, const char* role) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw CliFailure{dir + ": the merge " + role + " is not a directory"};
  }
  if (::access(dir.c_str(), R_OK | X_OK) != 0) {
    throw CliFailure{dir + ": the merge " + role + " cannot be read"};
  }
  if (!paradox::FindTableFile(dir, "KVTMain")) {
    throw CliFailure{dir + ": the merge " + role + " is not a KVT database (no KVTMain table)"};
  }
}

// The core's reports, one line each.
std::string OneLine(const std::string& text) {
  // Drops every CR and turns each LF into one space, unless the text so far is empty or already
  // ends in a space; for example "a\r\nb\n" becomes "a b ".
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
      continue;
    }
    line += c;
  }
  return line;
}

}  // namespace

int RunMerge(const CommandLine& line, std::ostream& out, std::ostream& err) {
  // Refused before anything is opened: merging a database into itself would read the tables it
  // is replacing.
  std::error_code ec;
  // The error_code overload of equivalent returns false instead of throwing when a path cannot be
  // resolved, so a missing directory is reported by CheckMergeDirectory below.
  if (datamodule::SameDirectory(line.dir, line.target) ||
      std::filesystem::equivalent(line.dir, line.target, ec)) {
    throw CliFailure{"the source and the destination are the same directory: " + line.dir};
  }
  CheckMergeDirectory(line.dir, "source");
  CheckMergeDirectory(line.target, "destination");
  // A dry run accepts a read-only destination, since it writes nothing there.
  if (::access(line.target.c_str(), W_OK) != 0 && !line.dryRun) {
    throw CliFailure{line.target + ": the merge destination is not writable"};
  }

  // Collects what the scripted dialogs echo, so a failed start can quote it in its one-line
  // message.
  std::ostringstream echo;
  services::ScriptedDialogPort dialogs;
  services::ScriptedHostPort host;
  dialogs.SetEcho(&echo);
  services::ScopedRuntime runtime;
  runtime->dialogs = &dialogs;
  if (!services::InitServices()) {
    throw CliFailure{"the program could not start: " + OneLine(echo.str())};
  }
  services::SetMsgDetails(false);
  // A dry run leaves the options as they were: the merge directories it opens are not kept.
  if (line.dryRun) {
    if (services::Options* options = services::OptionsStore()) {
      options->Store().SetSaveBufferOnExit(false);
    }
  }
  services::CurrentRuntime().host = &host;
  // The two open-product answers are queued source first, then destination, with the same centre
  // and series for both.
  dialogs.QueueOpenProduct(
      services::OpenProductResult{line.dir, line.centre, line.series, std::string()});
  dialogs.QueueOpenProduct(
      services::OpenProductResult{line.target, line.centre, line.series, std::string()});

  merge::MergeReport report;
  bool ok = false;
  {
    datamodule::TfrmData data;
    ok = data.OpenLanguage() && data.MergeKVTData(&report, line.dryRun);
    data.CloseLanguage();
  }
  services::CurrentRuntime().host = nullptr;
  services::DoneServices();

  if (ok) {
    merge::PrintReport(report, out);
    out << (line.dryRun ? "dry run: nothing was written\n" : "merged into " + line.target + "\n");
  }
  // The core's messages go to out after a success and to err after a failure.
  for (const auto& message : dialogs.Messages()) {
    (ok ? out : err) << "  " << message.unitName << '.' << message.operationName << ": "
                     << OneLine(message.text) << '\n';
  }
  if (!ok) {
    err << "tavros-cli: merge of " << line.centre << (line.series.empty() ? "" : "/" + line.series)
        << " from " << line.dir << " into " << line.target
        << (report.committed
                ? " was committed but not finished; the next opening of the destination "
                  "completes it\n"
                : " failed; the destination is unchanged\n");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace app::detail
