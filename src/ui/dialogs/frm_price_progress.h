#pragma once

// The progress window of product and price generation. It is shown without a modal loop of its
// own: the generation keeps running and asks Cancelled() once per product, which lets pending
// events run, so a press of Cancel (confirmed by the user) is seen at the next product.

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class TfrmKVTPriceProgress : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmKVTPriceProgress(QWidget* parent = nullptr);

  // Shows the window over its parent with a fresh cancel flag.
  void Start(int maximum, int position, const QString& label);
  void SetMaximum(int maximum);
  void SetPosition(int position);
  void SetLabel(const QString& label);
  // Processes pending events first; true once the user confirmed cancelling since Start.
  bool Cancelled();
  void Finish();

  // Escape and the close box ask like the Cancel button: the window never goes away unnoticed
  // while products are still being written.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void AskCancel();

  QLabel* lblProgress_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  bool cancelled_ = false;
  bool asking_ = false;
  bool running_ = false;
};

}  // namespace ui
