#pragma once

// The services and the data module of one command that opens a series as the editor does: the
// open dialog answers with the series of the command line, the main window stands on the page
// the command needs, and the core's reports are kept for the listing.

#include <iosfwd>
#include <memory>
#include <sstream>

#include "app/cli_internal.h"
#include "datamodule/data_module.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"

namespace app::detail {

class CliSeriesSession {
 public:
  CliSeriesSession(const CommandLine& line, int activePage, int activeCodeTab, std::ostream& err);
  ~CliSeriesSession();
  CliSeriesSession(const CliSeriesSession&) = delete;
  CliSeriesSession& operator=(const CliSeriesSession&) = delete;

  // Opens the connections in the editor's order and loads the series.
  bool Open();
  datamodule::TfrmData& Data() { return *data_; }
  const services::ScriptedDialogPort& Dialogs() const { return dialogs_; }
  // Writes the reports so far to standard error, one line each.
  void FlushReports();

 private:
  std::ostream& err_;
  std::ostringstream echo_;
  services::ScriptedDialogPort dialogs_;
  services::ScopedRuntime runtime_;
  services::ScriptedHostPort host_;
  std::unique_ptr<datamodule::TfrmData> data_;
};

// While it lives, the core's questions get the answer of --yes (else No), and what it shows goes
// to `err`.
class AnsweringDialogs {
 public:
  AnsweringDialogs(bool yes, std::ostream& err);
  ~AnsweringDialogs();
  AnsweringDialogs(const AnsweringDialogs&) = delete;
  AnsweringDialogs& operator=(const AnsweringDialogs&) = delete;

  // Whether a question was answered with anything but Yes.
  bool Declined() const;

 private:
  services::ScriptedDialogPort dialogs_;
  services::DialogPort* previous_;
};

}  // namespace app::detail
