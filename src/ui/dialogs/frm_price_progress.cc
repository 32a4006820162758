/*
 * Builds and drives the progress window that product and price generation shows: a plain-text
 * label, a percent bar and a Cancel button. Start resets the cancel flag, sets range, position and
 * label, then shows the window centred over its owner's frame (or the primary screen) and raises
 * it. The generation then polls Cancelled, which runs pending events so that AskCancel can set
 * cancelled_ after a Yes answer. running_ sends Escape and the close box through the same
 * question, asking_ keeps that question from nesting and from being covered by changeEvent's
 * raise, and Finish clears running_ and hides the window.
 */
#include "ui/dialogs/frm_price_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "services/kvt_error.h"
#include "services/messages.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {
constexpr char kUnit[] = "Main";
constexpr int kBarWidth = 300;
}  // namespace

TfrmKVTPriceProgress::TfrmKVTPriceProgress(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmKVTPriceProgress"));
  setWindowTitle(QStringLiteral("Progress"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Window-modal, so the owner's window takes no input while this is shown, yet show() in Start
  // returns at once and the generation keeps running on the same thread.
  setWindowModality(Qt::WindowModal);

  auto* outer = new QVBoxLayout(this);
  lblProgress_ = new QLabel(this);
  lblProgress_->setObjectName(QStringLiteral("lblProgress"));
  // The label shows what is being generated, composed by the generation itself.
  KeepUntranslated(lblProgress_);
  lblProgress_->setTextFormat(Qt::PlainText);
  outer->addWidget(lblProgress_);

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar"));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setFormat(QStringLiteral("%p%"));
  progressBar_->setTextVisible(true);
  progressBar_->setMinimumWidth(kBarWidth);
  outer->addWidget(progressBar_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnCancel_ = new QPushButton(QStringLiteral("Avbryt"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnCancel_);
  buttons->addStretch();
  outer->addLayout(buttons);
  connect(btnCancel_, &QPushButton::clicked, this, &TfrmKVTPriceProgress::AskCancel);

  // Stores the confirmation question under the key "txtStopGenerating"; AskCancel reads it back
  // with WindowText rather than using a literal.
  AddWindowText(*this, "txtStopGenerating", QStringLiteral("Stop generating prices?"));

  // The window's size follows its layout and cannot be dragged; adjustSize in Start refits it to
  // the new label.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Made when a generation first needs it, so it speaks the current language from the start.
  services::Guard(kUnit, "FormCreate", [this] { TranslateWindow(*this); });
}

void TfrmKVTPriceProgress::Start(int maximum, int position, const QString& label) {
  cancelled_ = false;
  running_ = true;
  // Clears the previous run's value and range before the new maximum and position are applied.
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  SetMaximum(maximum);
  SetPosition(position);
  SetLabel(label);
  // Shown and sized first, since frameGeometry is only right once the window exists at its final
  // size.
  show();
  adjustSize();
  // The owner is the parent's top-level window, not the parent widget itself.
  const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  QRect area;
  if (owner != nullptr && owner->isVisible()) {
    area = owner->frameGeometry();
  } else if (const QScreen* screen = QApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  // Example: owner frame at (0,0) sized 1000x800 has centre (499,399); a 320x100 window moved
  // there gets its top-left at (340,350). With no visible owner and no primary screen the area
  // stays invalid and the window system places it.
  if (area.isValid()) {
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
  }
  raise();
  activateWindow();
}

void TfrmKVTPriceProgress::SetMaximum(int maximum) {
  // A bar needs a range; an empty generation shows an empty bar rather than a busy one.
  progressBar_->setMaximum(std::max(maximum, 1));
  progressBar_->setMinimum(0);
}

void TfrmKVTPriceProgress::SetPosition(int position) {
  // Example: with range 0..50, position 70 shows 50 (100%) and -3 shows 0.
  progressBar_->setValue(std::clamp(position, progressBar_->minimum(), progressBar_->maximum()));
}

void TfrmKVTPriceProgress::SetLabel(const QString& label) {
  lblProgress_->setText(label);
}

bool TfrmKVTPriceProgress::Cancelled() {
  // A queued click on Cancel runs here, including the Yes/No question, so cancelled_ can change
  // inside this call.
  QCoreApplication::processEvents();
  return cancelled_;
}

void TfrmKVTPriceProgress::Finish() {
  running_ = false;
  hide();
}

void TfrmKVTPriceProgress::AskCancel() {
  // No second question while one is open (for instance Escape pressed during it) or after
  // cancelling was already confirmed.
  if (asking_ || cancelled_) return;
  asking_ = true;
  services::Guard(kUnit, "btnCancelClick", [this] {
    const int answer = services::MsgYesNo(services::kMsgConfirmation,
                                          WindowText(*this, "txtStopGenerating").toStdString(), {});
    // A No answer changes nothing and the generation goes on.
    if (answer == services::kBtnYes) {
      cancelled_ = true;
      running_ = false;
      hide();
    }
  });
  // Cleared only after the guarded question has returned, so changeEvent does not raise this
  // window over it.
  asking_ = false;
}

void TfrmKVTPriceProgress::reject() {
  // While running, Escape only asks; after Finish it closes the dialog normally.
  if (running_) {
    AskCancel();
  } else {
    QDialog::reject();
  }
}

void TfrmKVTPriceProgress::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The close box is refused; AskCancel hides the window itself when the user answers Yes.
    event->ignore();
    AskCancel();
    return;
  }
  QDialog::closeEvent(event);
}

void TfrmKVTPriceProgress::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Kept in front of its owner while running, but never over a question it is waiting for.
  if (event->type() == QEvent::ActivationChange && running_ && isVisible() && !asking_ &&
      !isActiveWindow()) {
    // Another modal widget, such as a message box, stays on top; only when there is none, or it is
    // this window, is the window raised.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == this) raise();
  }
}

}  // namespace ui
