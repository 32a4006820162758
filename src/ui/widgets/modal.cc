#include "ui/widgets/modal.h"

#include <QCoreApplication>
#include <QTimer>
#include <utility>

namespace ui {
namespace {
ModalScript& Script() {
  static ModalScript script;
  return script;
}
}  // namespace

const ModalScript& CurrentModalScript() {
  return Script();
}

ScopedModalScript::ScopedModalScript(ModalScript script) : previous_(std::move(Script())) {
  Script() = std::move(script);
}

ScopedModalScript::~ScopedModalScript() {
  Script() = std::move(previous_);
}

int RunModal(QDialog& dialog) {
  if (!Script()) return dialog.exec();
  dialog.setResult(QDialog::Rejected);
  dialog.show();
  QCoreApplication::processEvents();
  // A dialog that closes itself during its set-up is not handed to the script.
  if (dialog.isVisible()) {
    // Dialogs the script opens (a message after OK) come back to the same script, which tells
    // them apart by object name; the copy keeps it alive should the script replace itself.
    ModalScript script = Script();
    script(dialog);
  }
  if (dialog.isVisible()) dialog.reject();
  return dialog.result();
}

void Defer(QObject* context, std::function<void()> fn) {
  QTimer::singleShot(0, context, std::move(fn));
}

}  // namespace ui
