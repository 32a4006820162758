#include "ui/dialogs/dlg_logon.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QValidator>

#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

constexpr char kUnit[] = "Logon";

// User names are kept in upper case whichever way they come in: typed, pasted or set.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& /*pos*/) const override {
    input = input.toUpper();
    return Acceptable;
  }
  void fixup(QString& input) const override { input = input.toUpper(); }
};

}  // namespace

TDlgLogon::TDlgLogon(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgLogon"));
  setWindowTitle(QStringLiteral("Logon to TAVROS"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* outer = new QVBoxLayout(this);

  auto* group = new QGroupBox(QStringLiteral("Enter logon information"), this);
  group->setObjectName(QStringLiteral("DlgLogonGrpLogonInfo"));
  auto* form = new QFormLayout(group);

  auto* lblUsername = new QLabel(QStringLiteral("Username"), group);
  lblUsername->setObjectName(QStringLiteral("DlgLogonLblUsername"));
  editUsername_ = new QLineEdit(group);
  editUsername_->setObjectName(QStringLiteral("DlgLogonEditUsername"));
  editUsername_->setValidator(new UpperCaseValidator(editUsername_));
  lblUsername->setBuddy(editUsername_);
  form->addRow(lblUsername, editUsername_);

  // There are no passwords; the controls stay for the language files that name them.
  auto* lblPassword = new QLabel(QStringLiteral("Password"), group);
  lblPassword->setObjectName(QStringLiteral("DlgLogonLblPassword"));
  editPassword_ = new QLineEdit(group);
  editPassword_->setObjectName(QStringLiteral("DlgLogonEditPassword"));
  editPassword_->setEchoMode(QLineEdit::Password);
  form->addRow(lblPassword, editPassword_);
  form->setRowVisible(editPassword_, false);
  outer->addWidget(group);

  chkShowOpen_ = new QCheckBox(QStringLiteral("&Show open dialog"), this);
  chkShowOpen_->setObjectName(QStringLiteral("DlgChkShowOpen"));
  outer->addWidget(chkShowOpen_);

  auto* bottom = new QHBoxLayout();
  panVersion_ = new QLabel(this);
  panVersion_->setObjectName(QStringLiteral("panVersion"));
  panVersion_->setFrameShape(QFrame::Panel);
  panVersion_->setFrameShadow(QFrame::Sunken);
  panVersion_->setTextFormat(Qt::PlainText);
  KeepUntranslated(panVersion_);
  bottom->addWidget(panVersion_, 1);
  auto* btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("BtnOK"));
  btnOK->setDefault(true);
  auto* btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("BtnCancel"));
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  outer->addLayout(bottom);
  connect(btnOK, &QPushButton::clicked, this, &TDlgLogon::accept);
  connect(btnCancel, &QPushButton::clicked, this, &TDlgLogon::reject);

  setTabOrder(editUsername_, chkShowOpen_);
  setTabOrder(chkShowOpen_, btnOK);
  setTabOrder(btnOK, btnCancel);

  layout()->setSizeConstraint(QLayout::SetFixedSize);
  verInfo_.SetOwnFilename();
}

void TDlgLogon::SetVersionFile(const QString& filename) {
  verInfo_.SetFilename(filename);
  panVersion_->setText(verInfo_.Version());
}

QString TDlgLogon::UserName() const {
  return editUsername_->text().trimmed();
}

void TDlgLogon::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TDlgLogon::FormShow() {
  // An unreadable language file leaves the built-in texts; the logon itself still works.
  services::Guard(kUnit, "FormShow", [this] { TranslateWindow(*this); });
  services::Guard(kUnit, "FormShow", [this] {
    if (const QScreen* screen = QApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
    panVersion_->setText(verInfo_.Version());
    editUsername_->setFocus(Qt::OtherFocusReason);
    if (services::Options* options = services::OptionsStore()) {
      chkShowOpen_->setChecked(options->GetShowOpen());
    }
  });
}

bool TDlgLogon::FormCloseQuery(int result) {
  return services::Guard(kUnit, "FormCloseQuery", false, [this, result] {
    // The choice is kept however the dialog is left, also when closing is refused.
    if (services::Options* options = services::OptionsStore()) {
      options->SetShowOpen(chkShowOpen_->isChecked());
    }
    if (result == QDialog::Accepted && UserName().isEmpty()) {
      services::MsgOK(services::kMsgError, services::GetMsgTxt("2011"), {}, kUnit,
                      "FormCloseQuery");
      editUsername_->setFocus(Qt::OtherFocusReason);
      return false;
    }
    return true;
  });
}

void TDlgLogon::done(int result) {
  // A failure while storing the choice must not keep the user from cancelling.
  if (FormCloseQuery(result) || result != QDialog::Accepted) QDialog::done(result);
}

}  // namespace ui
