#pragma once

// The message dialog: shows a message the core has composed completely (text, icon, buttons with
// their names, captions and places, default button) and returns the code of the button pressed.

#include <QDialog>
#include <vector>

#include "services/ports.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace ui {

class TDlgMsg : public QDialog {
  Q_OBJECT

 public:
  explicit TDlgMsg(const services::MessageRequest& request, QWidget* parent = nullptr);

  // The code of the button pressed; kBtnCancel for the close box and for Escape.
  int Answer() const { return answer_; }

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Returns the right edge of the last button.
  int BuildButtons(const services::MessageRequest& request);

  QWidget* panIcon_ = nullptr;
  QLabel* imgIcon_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QWidget* panButtons_ = nullptr;
  std::vector<QPushButton*> buttons_;
  QPushButton* escapeButton_ = nullptr;
  int answer_ = services::kBtnCancel;
  bool captionTaken_ = false;
};

}  // namespace ui
