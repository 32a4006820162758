/*
 * Sets up and tears down what one command-line series command needs. The constructor routes
 * dialogs to a scripted port that echoes into a string buffer, starts the services, fixes the
 * host's page and tab, and queues the open-product answer before creating the data module; Open
 * loads the series, and the destructor undoes the setup. AnsweringDialogs swaps in a port that
 * answers every question for as long as it lives, then restores the previous port.
 */
#include "app/cli_session.h"

#include <ostream>

#include "platform/text/strings.h"
#include "services/messages.h"
#include "services/startup.h"

namespace app::detail {

CliSeriesSession::CliSeriesSession(const CommandLine& line, int activePage, int activeCodeTab,
                                   std::ostream& err)
    : err_(err) {
  dialogs_.SetEcho(&echo_);
  runtime_->dialogs = &dialogs_;
  // If the services fail to start, whatever was echoed so far is written to err before the failure
  // is thrown.
  if (!services::InitServices()) {
    err_ << echo_.str();
    throw CliFailure{"the program could not start: the options could not be set up"};
  }
  services::SetMsgDetails(false);
  host_.activePage = activePage;
  host_.activeCodeTab = activeCodeTab;
  services::CurrentRuntime().host = &host_;
  // The queued answer carries the command's directory and the upper-cased centre and series, so
  // the open step loads exactly that series.
  dialogs_.QueueOpenProduct(services::OpenProductResult{line.dir, text::UpperCase(line.centre),
                                                        text::UpperCase(line.series), ""});
  data_ = std::make_unique<datamodule::TfrmData>();
}

// The memory tables are closed and the data module destroyed while the services still run; the
// host pointer is cleared before DoneServices.
CliSeriesSession::~CliSeriesSession() {
  data_->CloseKVTMem();
  data_.reset();
  services::CurrentRuntime().host = nullptr;
  services::DoneServices();
}

bool CliSeriesSession::Open() {
  datamodule::TfrmData& data = *data_;
  // The steps run in this order, and the first one that fails stops the rest.
  return data.OpenLanguage() && data.OpenSystem() && data.OpenBackup() && data.OpenUpdate() &&
         data.OpenKVT(services::qfOpen);
}

void CliSeriesSession::FlushReports() {
  const std::string reports = echo_.str();
  // The buffer is emptied, so a later flush writes only reports that arrived since.
  echo_.str("");
  err_ << reports;
}

AnsweringDialogs::AnsweringDialogs(bool yes, std::ostream& err)
    : previous_(services::CurrentRuntime().dialogs) {
  dialogs_.SetEcho(&err);
  dialogs_.SetDefaultAnswer(yes ? services::kBtnYes : services::kBtnNo);
  services::CurrentRuntime().dialogs = &dialogs_;
}

AnsweringDialogs::~AnsweringDialogs() {
  services::CurrentRuntime().dialogs = previous_;
}

bool AnsweringDialogs::Declined() const {
  for (const auto& shown : dialogs_.Messages()) {
    // Any confirmation answered with anything but Yes counts as declined; other kinds of message
    // are ignored.
    if (shown.kind == services::kMsgConfirmation && shown.answer != services::kBtnYes) return true;
  }
  return false;
}

}  // namespace app::detail
