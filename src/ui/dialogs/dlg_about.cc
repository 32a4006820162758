#include "ui/dialogs/dlg_about.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "services/kvt_error.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

constexpr char kUnit[] = "Main";
constexpr char kOperation[] = "actHelpAboutExecute";
constexpr int kProgramIconSize = 32;

QLabel* MakePanel(QWidget* parent, const char* name, const QString& text) {
  auto* panel = new QLabel(text, parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setAlignment(Qt::AlignCenter);
  // Texts from a program file are shown as they are, never interpreted as markup.
  panel->setTextFormat(Qt::PlainText);
  panel->setWordWrap(true);
  panel->setMargin(6);
  return panel;
}

}  // namespace

TDlgAbout::TDlgAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgAbout"));
  setWindowTitle(QStringLiteral("Help - About"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* outer = new QVBoxLayout(this);

  auto* top = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("DlgAboutImgIcon"));
  QIcon programIcon = QApplication::windowIcon();
  if (programIcon.isNull()) programIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
  icon->setPixmap(programIcon.pixmap(kProgramIconSize, kProgramIconSize));
  top->addWidget(icon);
  panTAVROS_ = MakePanel(this, "DlgAboutPanTAVROS", QString());
  // It shows the program file's description, which no language file should learn.
  KeepUntranslated(panTAVROS_);
  top->addWidget(panTAVROS_, 1);
  outer->addLayout(top);

  outer->addWidget(MakePanel(this, "DlgAboutPanDeveloper",
                             QStringLiteral("Developed by Quillfen for ORV PUMP CENTER GmbH")));
  outer->addWidget(MakePanel(this, "DlgAboutPanOwner",
                             QStringLiteral("This program is the property of ORV PUMP CENTER GmbH. "
                                            "All rights reserved.")));
  versionCaption_ = QStringLiteral("Version");
  panVersion_ = MakePanel(this, "DlgAboutPanVersion", versionCaption_);
  outer->addWidget(panVersion_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("BtnOK"));
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &TDlgAbout::accept);
  buttons->addWidget(btnOK);
  buttons->addStretch();
  outer->addLayout(buttons);

  layout()->setSizeConstraint(QLayout::SetFixedSize);
  verInfo_.SetOwnFilename();
}

void TDlgAbout::SetVersionFile(const QString& filename) {
  verInfo_.SetFilename(filename);
  if (isVisible()) ShowVersion();
}

void TDlgAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TDlgAbout::FormShow() {
  services::Guard(kUnit, kOperation, [this] {
    // The panel shows caption and version; the language files know the caption alone.
    panVersion_->setText(versionCaption_);
    TranslateWindow(*this);
    versionCaption_ = panVersion_->text();
  });
  services::Guard(kUnit, kOperation, [this] {
    if (const QScreen* screen = QApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
    ShowVersion();
  });
}

void TDlgAbout::ShowVersion() {
  panTAVROS_->setText(verInfo_.Description());
  panVersion_->setText(versionCaption_ + QLatin1Char(' ') + verInfo_.Version());
}

}  // namespace ui
