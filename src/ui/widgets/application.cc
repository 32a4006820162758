/*
 * Supplies the window title and an application whose notify runs every event delivery inside
 * services::Guard, labelled Main/Application.
 */
#include "ui/widgets/application.h"

#include "services/kvt_error.h"

namespace ui {

QString ApplicationTitle() {
  return QStringLiteral("ORV - TAVROS");
}

TavrosApplication::TavrosApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TavrosApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  services::Guard("Main", "Application", [&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace ui
