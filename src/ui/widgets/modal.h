#pragma once

// Every modal dialog of the program runs through RunModal. A test installs a ModalScript that
// drives the real dialog by object names instead of a nested event loop: the dialog is shown,
// its deferred set-up runs, the script clicks and types, and the dialog's result is read back.
// Nothing races a modal loop with timers.

#include <QDialog>
#include <functional>

namespace ui {

using ModalScript = std::function<void(QDialog& dialog)>;

// Shows the dialog modally and returns its result (QDialog::Accepted / Rejected, or the value
// given to done()). With a script installed: show(), pending events (the deferred set-up) run,
// then the script; a dialog the script left open is rejected.
int RunModal(QDialog& dialog);

// Installs a script for every following RunModal until the returned guard goes; scripts nest.
class ScopedModalScript {
 public:
  explicit ScopedModalScript(ModalScript script);
  ~ScopedModalScript();
  ScopedModalScript(const ScopedModalScript&) = delete;
  ScopedModalScript& operator=(const ScopedModalScript&) = delete;

 private:
  ModalScript previous_;
};

// The installed script; empty when dialogs run their own modal loop.
const ModalScript& CurrentModalScript();

// Runs fn once the event loop gets to it: the deferred set-up of a window after it is shown.
void Defer(QObject* context, std::function<void()> fn);

}  // namespace ui
