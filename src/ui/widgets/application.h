#pragma once

// The program's QApplication. Every handler of the program reports its own failures; should an
// exception still reach the event loop, it is reported here instead of ending the program with
// unsaved work.

#include <QApplication>

namespace ui {

// The application title, shown by the main window and the dialogs that carry it.
QString ApplicationTitle();

class TavrosApplication : public QApplication {
 public:
  TavrosApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ui
