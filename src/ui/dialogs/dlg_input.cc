#include "ui/dialogs/dlg_input.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "services/kvt_error.h"
#include "services/ports.h"
#include "ui/widgets/application.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {
constexpr int kClientWidth = 397;
constexpr int kClientHeight = 123;
constexpr int kPromptWidth = 300;
constexpr int kPromptHeight = 75;
constexpr int kInputWidth = 296;
}  // namespace

TdlgInput::TdlgInput(const QString& prompt, const QString& value, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("dlgInput"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* outer = new QHBoxLayout(this);

  auto* panelInfo = new QWidget(this);
  panelInfo->setObjectName(QStringLiteral("PanelInfo"));
  auto* infoLayout = new QVBoxLayout(panelInfo);
  infoLayout->setContentsMargins(0, 0, 0, 0);
  prompt_ = new QPlainTextEdit(panelInfo);
  prompt_->setObjectName(QStringLiteral("Prompt"));
  prompt_->setReadOnly(true);
  prompt_->setFrameShape(QFrame::NoFrame);
  prompt_->setFocusPolicy(Qt::NoFocus);
  prompt_->setMinimumSize(kPromptWidth, kPromptHeight);
  QPalette palette = prompt_->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  prompt_->setPalette(palette);
  QString promptText = prompt;
  promptText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  prompt_->setPlainText(promptText);
  infoLayout->addWidget(prompt_, 1);

  input_ = new QLineEdit(value, panelInfo);
  input_->setObjectName(QStringLiteral("Input"));
  input_->setMinimumWidth(kInputWidth);
  input_->selectAll();
  infoLayout->addWidget(input_);
  outer->addWidget(panelInfo, 1);

  auto* buttons = new QVBoxLayout();
  auto* btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("BtnOK"));
  btnOK->setDefault(true);
  auto* btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("BtnCancel"));
  auto* btnHelp = new QPushButton(QStringLiteral("Help"), this);
  btnHelp->setObjectName(QStringLiteral("BtnHelp"));
  // No help file belongs to the program, so the button offers nothing to press.
  btnHelp->setEnabled(false);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnHelp);
  buttons->addStretch();
  outer->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TdlgInput::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TdlgInput::reject);

  setTabOrder(input_, btnOK);
  setTabOrder(btnOK, btnCancel);
  input_->setFocus(Qt::OtherFocusReason);

  // Translated before the size is fixed, so that longer captions get their room. The caption is
  // the program's title, which is no text to translate, so it is set afterwards.
  services::Guard("Common", "InputText", [this] { TranslateWindow(*this); });
  setWindowTitle(ApplicationTitle());

  // A fixed border: the layout's needs, at least the designed client area.
  const QSize hint = sizeHint();
  setFixedSize(std::max(hint.width(), kClientWidth), std::max(hint.height(), kClientHeight));
  if (const QScreen* screen = QApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

QString TdlgInput::Value() const {
  return input_->text();
}

void TdlgInput::accept() {
  QDialog::done(services::kBtnOK);
}

void TdlgInput::reject() {
  QDialog::done(services::kBtnCancel);
}

}  // namespace ui
