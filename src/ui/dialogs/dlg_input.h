#pragma once

// The input dialog: one line of text under a prompt. Ends with 1 for OK and 2 for Cancel, the
// close box or Escape, the button codes of the message dialog.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class TdlgInput : public QDialog {
  Q_OBJECT

 public:
  TdlgInput(const QString& prompt, const QString& value, QWidget* parent = nullptr);

  // The text of the edit: the edited value after OK.
  QString Value() const;

  void accept() override;
  void reject() override;

 private:
  QPlainTextEdit* prompt_ = nullptr;
  QLineEdit* input_ = nullptr;
};

}  // namespace ui
