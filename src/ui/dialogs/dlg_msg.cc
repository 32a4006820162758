#include "ui/dialogs/dlg_msg.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {
namespace {

constexpr int kBorder = 5;
constexpr int kIconPanelWidth = 37;
constexpr int kIconSize = 32;
constexpr int kButtonBarHeight = 35;
// Between two buttons of the bar, and from the last button to the dialog's right edge.
constexpr int kButtonGap = 5;
constexpr int kDialogMargin = 13;

QIcon KindIcon(QStyle* style, int kind) {
  switch (kind) {
    case services::kMsgWarning:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case services::kMsgError:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case services::kMsgInformation:
      return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case services::kMsgConfirmation:
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case services::kMsgLogo: {
      const QIcon logo = QApplication::windowIcon();
      return logo.isNull() ? style->standardIcon(QStyle::SP_ComputerIcon) : logo;
    }
    default:
      return {};
  }
}

QIcon ButtonGlyph(QStyle* style, int code) {
  switch (code) {
    case services::kBtnOK:
    case services::kBtnAll:
      return style->standardIcon(QStyle::SP_DialogOkButton);
    case services::kBtnCancel:
      return style->standardIcon(QStyle::SP_DialogCancelButton);
    case services::kBtnAbort:
      return style->standardIcon(QStyle::SP_DialogAbortButton);
    case services::kBtnRetry:
      return style->standardIcon(QStyle::SP_DialogRetryButton);
    case services::kBtnIgnore:
      return style->standardIcon(QStyle::SP_DialogIgnoreButton);
    case services::kBtnYes:
    case services::kBtnYesToAll:
      return style->standardIcon(QStyle::SP_DialogYesButton);
    case services::kBtnNo:
    case services::kBtnNoToAll:
      return style->standardIcon(QStyle::SP_DialogNoButton);
    default:
      return {};
  }
}

// The width a button needs to show its glyph and caption whole. Not its size hint, which the
// style rounds up to a minimum wider than the bar's buttons.
int CaptionWidth(const QPushButton& button) {
  int content = button.fontMetrics().size(Qt::TextShowMnemonic, button.text()).width();
  if (!button.icon().isNull()) content += button.iconSize().width() + 4;
  const QStyle* style = button.style();
  int frame = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
              2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
  if (button.autoDefault()) {
    frame += 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, nullptr, &button);
  }
  return content + frame;
}

}  // namespace

TDlgMsg::TDlgMsg(const services::MessageRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgMsg"));
  // Only a close box: no help button, no resizing handles in the caption.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* panMessage = new QWidget(this);
  panMessage->setObjectName(QStringLiteral("panMessage"));
  auto* messageLayout = new QVBoxLayout(panMessage);
  messageLayout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  messageLayout->setSpacing(kBorder);
  auto* row = new QHBoxLayout();
  row->setSpacing(kBorder);

  panIcon_ = new QWidget(panMessage);
  panIcon_->setObjectName(QStringLiteral("panIcon"));
  panIcon_->setFixedWidth(kIconPanelWidth);
  auto* iconLayout = new QVBoxLayout(panIcon_);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  imgIcon_ = new QLabel(panIcon_);
  imgIcon_->setObjectName(QStringLiteral("imgIcon"));
  imgIcon_->setAttribute(Qt::WA_TranslucentBackground);
  iconLayout->addWidget(imgIcon_, 0, Qt::AlignTop | Qt::AlignHCenter);
  iconLayout->addStretch();
  if (request.showIcon) {
    imgIcon_->setPixmap(KindIcon(style(), request.kind).pixmap(kIconSize, kIconSize));
  } else {
    panIcon_->hide();
  }
  row->addWidget(panIcon_);

  message_ = new QPlainTextEdit(panMessage);
  message_->setObjectName(QStringLiteral("DlgMsgMessage"));
  message_->setReadOnly(true);
  message_->setFrameShape(QFrame::NoFrame);
  message_->setFocusPolicy(Qt::ClickFocus);
  message_->setTabChangesFocus(true);
  QPalette palette = message_->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  message_->setPalette(palette);
  // Reports are composed with CR LF line breaks; the memo shows each as one line break.
  QString text = QString::fromStdString(request.text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  message_->setPlainText(text);
  row->addWidget(message_, 1);
  messageLayout->addLayout(row, 1);

  auto* divider = new QFrame(panMessage);
  divider->setObjectName(QStringLiteral("DlgMsgDivider"));
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  divider->setFixedHeight(2);
  messageLayout->addWidget(divider);
  outer->addWidget(panMessage, 1);

  panButtons_ = new QWidget(this);
  panButtons_->setObjectName(QStringLiteral("panButtons"));
  panButtons_->setFixedHeight(kButtonBarHeight);
  outer->addWidget(panButtons_);
  const int buttonsRight = BuildButtons(request);

  // The core has widened the dialog for its buttons already; a translated caption that needs
  // more room than the core's button width widens it further by the same rule.
  int width = std::max(request.width, 0);
  if (buttonsRight > request.width - kDialogMargin) width = buttonsRight + kDialogMargin;
  resize(width, std::max(request.height, 0));
  if (const QScreen* screen = QApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

int TDlgMsg::BuildButtons(const services::MessageRequest& request) {
  int right = 0;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    const services::MsgButton& spec = request.buttons[i];
    auto* button = new QPushButton(QString::fromStdString(spec.caption), panButtons_);
    button->setObjectName(QString::fromStdString(spec.name));
    button->setIcon(ButtonGlyph(style(), spec.code));
    button->setAutoDefault(true);
    // The core decides where each button goes, so the bar places them as told; only a caption
    // (in another language) that would be cut makes its button wider and moves the next ones on.
    const int shift = i == 0 ? 0 : std::max(0, right + kButtonGap - spec.left);
    const int width = std::max(spec.width, CaptionWidth(*button));
    button->setGeometry(spec.left + shift, spec.top, width, spec.height);
    right = spec.left + shift + width;
    const int code = spec.code;
    connect(button, &QPushButton::clicked, this, [this, code] {
      answer_ = code;
      QDialog::done(code);
    });
    if (spec.escape && escapeButton_ == nullptr) escapeButton_ = button;
    buttons_.push_back(button);
  }
  QPushButton* first = nullptr;
  if (request.defaultIndex >= 0 && request.defaultIndex < static_cast<int>(buttons_.size())) {
    first = buttons_[static_cast<std::size_t>(request.defaultIndex)];
    first->setDefault(true);
  } else if (!buttons_.empty()) {
    first = buttons_.front();
  }
  if (first == nullptr) return right;
  // The default button comes first in the tab order; the others follow in the bar's order.
  QWidget* previous = first;
  for (QPushButton* button : buttons_) {
    if (button == first) continue;
    setTabOrder(previous, button);
    previous = button;
  }
  first->setFocus(Qt::OtherFocusReason);
  return right;
}

void TDlgMsg::showEvent(QShowEvent* event) {
  // The caption names the window the message is about: the one active when it appears.
  if (!captionTaken_) {
    const QWidget* active = QApplication::activeWindow();
    if (active != this) {
      setWindowTitle(active != nullptr ? active->windowTitle() : QString());
      captionTaken_ = true;
    }
  }
  QDialog::showEvent(event);
}

void TDlgMsg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Only a Cancel button answers Escape; without one the key does nothing.
    if (escapeButton_ != nullptr && escapeButton_->isEnabled()) escapeButton_->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TDlgMsg::reject() {
  // The close box answers Cancel whichever buttons the message shows.
  answer_ = services::kBtnCancel;
  QDialog::done(services::kBtnCancel);
}

}  // namespace ui
