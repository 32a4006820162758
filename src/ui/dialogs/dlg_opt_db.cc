/*
 * Edits the database options: the VELA directory, the update and system directories and the
 * engine's net directory, each as a path edit with a browse button. On show the edits are filled
 * from the options store, and EnableControls switches the groups on or off from the Use VELA box
 * and from whether the typed VELA directory exists. Ticking Use VELA looks for VELA's
 * initialisation file, first in the typed directory and then in the VELA destination the services
 * report, and takes its NetDir when that names an existing directory. OK runs CheckPaths, which
 * stops at the first unusable directory; only after every check passes does StoreOptions write the
 * values and close the dialog.
 */
#include "ui/dialogs/dlg_opt_db.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/ini/ini_file.h"
#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "ui/widgets/modal.h"
#include "ui/widgets/qf_scroll_box.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

// The unit name that every Guard call of this file passes along with its handler's name.
constexpr char kUnit[] = "OptDB";
constexpr char kVelaIni[] = "Vela.ini";

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}
void SetText(QLineEdit* edit, const std::string& value) {
  edit->setText(QString::fromStdString(value));
}

services::Options& Opts() {
  services::Options* options = services::OptionsStore();
  // With no options store a KvtError is thrown instead of dereferencing null, so callers always
  // get a usable reference.
  if (options == nullptr) throw services::KvtError("2002");
  return *options;
}

// VELA was made for Windows, where "VELA.INI" and "Vela.ini" name the same file.
std::string FindVelaIni(const std::string& dir) {
  // An empty or missing directory gives an empty result, which every caller reads as "no
  // initialisation file".
  if (dir.empty() || !sys::DirectoryExists(dir)) return {};
  const std::string exact = sys::IncludeTrailingPathDelimiter(dir) + kVelaIni;
  // The exact spelling is tried first; only then is the directory scanned with a case-insensitive
  // name comparison, and the first match in iteration order wins.
  if (sys::FileExists(exact)) return exact;
  // The error_code overload keeps an unreadable directory from throwing: the iterator then equals
  // the end and the loop runs zero times.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // The match must also be a file, so a subdirectory whose name matches is passed over.
    if (text::SameText(entry.path().filename().string(), kVelaIni) &&
        sys::FileExists(entry.path().string())) {
      return entry.path().string();
    }
  }
  return {};
}

// The network directory VELA's sessions use, when its initialisation file names an existing one.
std::string VelaNetDirOf(const std::string& iniName) {
  // A damaged file is reported; the dialog then offers the program's own net directory.
  const std::string netDir = services::Guard(kUnit, "chkUseVELAClick", std::string(), [&] {
    // Section Databases, key NetDir; a missing key reads as an empty string, which counts as no
    // net directory.
    return ini::IniFile(iniName).ReadString("Databases", "NetDir", "");
  });
  // Only an existing directory is offered, and it is given back with a trailing separator.
  if (netDir.empty() || !sys::DirectoryExists(netDir)) return {};
  return sys::IncludeTrailingPathDelimiter(netDir);
}

// An edit framed by the borderless scroll box every path edit of the program sits in.
QLineEdit* AddPathRow(QGroupBox* group, QVBoxLayout* groupLayout, const QString& name,
                      QPushButton** browseButton) {
  auto* row = new QHBoxLayout;
  auto* scroll = new TqfScrollBox(group);
  scroll->setObjectName(QStringLiteral("scroll") + name);
  // With both scroll bars off and no focus on the box, Tab goes straight to the edit inside it.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* edit = new QLineEdit;
  edit->setObjectName(QStringLiteral("txt") + name);
  edit->setMinimumWidth(QFontMetrics(edit->font()).averageCharWidth() * 48);
  KeepUntranslated(edit);
  scroll->setWidget(edit);
  // The box is fixed to the edit's own height, so it shows exactly the one line.
  scroll->setFixedHeight(edit->sizeHint().height());
  row->addWidget(scroll, 1);

  auto* button = new QPushButton(QStringLiteral("..."), group);
  // "btn" plus the name pairs with the edit's "txt" plus the name; BrowseForPath depends on this
  // pairing to find the edit.
  button->setObjectName(QStringLiteral("btn") + name);
  // A focused browse button does not become the default, so Return keeps triggering OK.
  button->setAutoDefault(false);
  // Wide enough for its dots, not for a word: the edit gets the room.
  button->setFixedWidth(QFontMetrics(button->font()).averageCharWidth() * 6);
  SetHint(button, QStringLiteral("Browse"));
  row->addWidget(button);
  groupLayout->addLayout(row);
  *browseButton = button;
  return edit;
}

QGroupBox* AddGroup(QVBoxLayout* column, const char* name, const char* caption,
                    QVBoxLayout** layout) {
  auto* group = new QGroupBox(QString::fromLatin1(caption));
  group->setObjectName(QString::fromLatin1(name));
  *layout = new QVBoxLayout(group);
  column->addWidget(group);
  return group;
}

}  // namespace

TDlgOptDB::TDlgOptDB(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgOptDB"));
  setWindowTitle(QStringLiteral("Options - Databases"));

  // The button pointers stay local because only the tab order and the browse connections below
  // need them.
  auto* left = new QVBoxLayout;
  QVBoxLayout* groupLayout = nullptr;
  QPushButton* btnPathVELA = nullptr;
  QPushButton* btnPathUpdate = nullptr;
  QPushButton* btnPathSystem = nullptr;
  QPushButton* btnPathBDENetDir = nullptr;

  grpPathVELA_ = AddGroup(left, "grpPathVELA", "VELA directory", &groupLayout);
  txtPathVELA_ = AddPathRow(grpPathVELA_, groupLayout, QStringLiteral("PathVELA"), &btnPathVELA);
  grpPathUpdate_ = AddGroup(left, "grpPathUpdate", "Update directory", &groupLayout);
  txtPathUpdate_ =
      AddPathRow(grpPathUpdate_, groupLayout, QStringLiteral("PathUpdate"), &btnPathUpdate);
  grpPathSystem_ = AddGroup(left, "grpPathSystem", "System directory", &groupLayout);
  txtPathSystem_ =
      AddPathRow(grpPathSystem_, groupLayout, QStringLiteral("PathSystem"), &btnPathSystem);
  grpPathBDE_ = AddGroup(left, "grpPathBDE", "BDE settings", &groupLayout);
  auto* lblNetDir = new QLabel(QStringLiteral("&Net locking directory (NET DIR)"), grpPathBDE_);
  lblNetDir->setObjectName(QStringLiteral("lblPathBDENetDir"));
  groupLayout->addWidget(lblNetDir);
  txtPathBDENetDir_ =
      AddPathRow(grpPathBDE_, groupLayout, QStringLiteral("PathBDENetDir"), &btnPathBDENetDir);
  // The ampersand in the label's caption makes Alt+N move the focus to the net directory edit.
  lblNetDir->setBuddy(txtPathBDENetDir_);
  left->addStretch(1);

  btnOK_ = new QPushButton(QStringLiteral("OK"), this);
  btnOK_->setObjectName(QStringLiteral("BtnOK"));
  btnOK_->setDefault(true);
  btnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
  btnCancel_->setAutoDefault(false);
  btnHelp_ = new QPushButton(QStringLiteral("&Help"), this);
  btnHelp_->setObjectName(QStringLiteral("BtnHelp"));
  // The Help button exists but is disabled and hidden.
  btnHelp_->setEnabled(false);
  btnHelp_->setVisible(false);
  chkUseVELA_ = new QCheckBox(QStringLiteral("Use VELA"), this);
  chkUseVELA_->setObjectName(QStringLiteral("chkUseVELA"));

  auto* right = new QVBoxLayout;
  right->addWidget(btnOK_);
  right->addWidget(btnCancel_);
  right->addWidget(btnHelp_);
  right->addSpacing(fontMetrics().height());
  right->addWidget(chkUseVELA_);
  right->addStretch(1);

  auto* main = new QHBoxLayout(this);
  main->addLayout(left, 1);
  main->addLayout(right);
  // The dialog cannot be resized; its size follows the layout's size hint.
  main->setSizeConstraint(QLayout::SetFixedSize);

  // Top to bottom, then the buttons on the right.
  setTabOrder(txtPathVELA_, btnPathVELA);
  setTabOrder(btnPathVELA, txtPathUpdate_);
  setTabOrder(txtPathUpdate_, btnPathUpdate);
  setTabOrder(btnPathUpdate, txtPathSystem_);
  setTabOrder(txtPathSystem_, btnPathSystem);
  setTabOrder(btnPathSystem, txtPathBDENetDir_);
  setTabOrder(txtPathBDENetDir_, btnPathBDENetDir);
  setTabOrder(btnPathBDENetDir, btnOK_);
  setTabOrder(btnOK_, btnCancel_);
  setTabOrder(btnCancel_, chkUseVELA_);

  // Each lambda captures its own button, so one handler serves all four rows.
  for (QPushButton* button : {btnPathVELA, btnPathUpdate, btnPathSystem, btnPathBDENetDir}) {
    connect(button, &QPushButton::clicked, this, [this, button] { BrowseForPath(button); });
  }
  // Every change to the VELA path re-runs the enabling rule, because the update and system groups
  // depend on whether that directory exists.
  connect(txtPathVELA_, &QLineEdit::textChanged, this,
          [this] { services::Guard(kUnit, "txtPathVELAChange", [&] { EnableControls(); }); });
  // clicked is emitted only for user clicks, not for the setChecked in LoadOptions, so loading
  // never triggers the VELA lookup.
  connect(chkUseVELA_, &QCheckBox::clicked, this, [this](bool checked) {
    services::Guard(kUnit, "chkUseVELAClick", [&] { UseVelaClicked(checked); });
  });
  connect(btnOK_, &QPushButton::clicked, this,
          [this] { services::Guard(kUnit, "BtnOKClick", [&] { OkClicked(); }); });
  // Cancel rejects without touching the options store.
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TDlgOptDB::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shows from the window system, such as restoring after minimising, are spontaneous and skipped,
  // so translating and loading run only when the program itself shows the dialog.
  if (event->spontaneous()) return;
  services::Guard(kUnit, "FormShow", [&] {
    TranslateWindow(*this);
    LoadOptions();
  });
}

void TDlgOptDB::LoadOptions() {
  services::Options& options = Opts();
  chkUseVELA_->setChecked(options.GetUseVELA());
  SetText(txtPathVELA_, options.GetVelaDir());
  SetText(txtPathSystem_, options.GetSystemDir());
  SetText(txtPathUpdate_, options.GetUpdateDir());
  SetText(txtPathBDENetDir_, options.GetNetDir(true));
  EnableControls();
}

void TDlgOptDB::EnableControls() {
  const bool useVela = chkUseVELA_->isChecked();
  // Both conditions must hold: with the box ticked and a mistyped path, the VELA group stays
  // enabled for correction while the update and system groups are disabled.
  const bool velaFound = useVela && sys::DirectoryExists(Text(txtPathVELA_));
  grpPathVELA_->setEnabled(useVela);
  grpPathUpdate_->setEnabled(velaFound);
  grpPathSystem_->setEnabled(velaFound);
  // The engine group stays enabled in every state.
  grpPathBDE_->setEnabled(true);
}

void TDlgOptDB::UseVelaClicked(bool checked) {
  if (!checked) {
    // Unticking empties the VELA path and puts the options' net directory back into the net edit.
    txtPathVELA_->clear();
    SetText(txtPathBDENetDir_, Opts().GetNetDir(false));
    EnableControls();
    return;
  }
  // Lookup order: the typed directory first, then the VELA destination; when neither holds the
  // file, the VELA edit is emptied.
  std::string iniName = FindVelaIni(Text(txtPathVELA_));
  std::string velaDir = Text(txtPathVELA_);
  if (iniName.empty()) {
    velaDir = services::GetVelaDestination();
    iniName = FindVelaIni(velaDir);
  }
  // Example: typed "/opt/x" holds no initialisation file but the destination "/opt/vela" holds
  // "VELA.INI", so the edit becomes "/opt/vela/" and that file's NetDir is read.
  SetText(txtPathVELA_,
          iniName.empty() ? std::string() : sys::IncludeTrailingPathDelimiter(velaDir));
  const std::string velaNetDir = iniName.empty() ? std::string() : VelaNetDirOf(iniName);
  // When VELA names no usable net directory, the options' own net directory is shown instead.
  SetText(txtPathBDENetDir_, !velaNetDir.empty() ? velaNetDir : Opts().GetNetDir(false));
  EnableControls();
}

void TDlgOptDB::BrowseForPath(QAbstractButton* button) {
  services::Guard(kUnit, "BrowseForPath", [&] {
    // mid(3) drops "btn", so "btnPathUpdate" gives "txtPathUpdate"; a button without a matching
    // edit throws a KvtError carrying the edit name.
    const QString editName = QStringLiteral("txt") + button->objectName().mid(3);
    auto* edit = findChild<QLineEdit*>(editName);
    if (edit == nullptr) throw services::KvtError("1008", {editName.toStdString()});
    std::string path = Text(edit);
    // Browsing starts in the edit's directory when it exists, otherwise in the options' program
    // directory, and if that is empty, in the program's own directory.
    if (!sys::DirectoryExists(path)) {
      path = Opts().GetProgramDir();
      if (path.empty()) path = services::ProgramDirectory();
    }
    // The edit changes only when the selection is confirmed; the focus returns to the edit either
    // way.
    if (services::Dialogs().SelectDirectory(path, false)) SetText(edit, path);
    edit->setFocus();
  });
}

void TDlgOptDB::OkClicked() {
  // A failed check leaves the dialog open with nothing stored.
  if (!CheckPaths()) return;
  StoreOptions();
  accept();
}

bool TDlgOptDB::FailPath(QLineEdit* edit) {
  services::MsgOK(services::kMsgError, services::GetMsgTxt("2015"), {Text(edit)});
  // The user must be able to correct what keeps the dialog open, even in a group the enabling
  // rule has switched off.
  for (QWidget* group = edit->parentWidget(); group != nullptr && group != this;
       group = group->parentWidget()) {
    // Every group box between the edit and the dialog is enabled on the way up.
    if (qobject_cast<QGroupBox*>(group) != nullptr) group->setEnabled(true);
  }
  edit->setFocus();
  edit->selectAll();
  return false;
}

bool TDlgOptDB::CheckPaths() {
  // The VELA checks run only while the box is ticked; a missing initialisation file first gets its
  // own message naming the expected path, then FailPath's general one.
  if (chkUseVELA_->isChecked()) {
    const std::string velaDir = Text(txtPathVELA_);
    if (!sys::DirectoryExists(velaDir)) return FailPath(txtPathVELA_);
    if (FindVelaIni(velaDir).empty()) {
      services::MsgOK(services::kMsgError, services::GetMsgTxt("2022"),
                      {sys::IncludeTrailingPathDelimiter(velaDir) + kVelaIni});
      return FailPath(txtPathVELA_);
    }
  }
  // Checked in this order regardless of which groups are enabled; the first missing directory
  // stops the checks.
  for (QLineEdit* edit : {txtPathSystem_, txtPathUpdate_, txtPathBDENetDir_}) {
    if (!sys::DirectoryExists(Text(edit))) return FailPath(edit);
  }
  return true;
}

void TDlgOptDB::StoreOptions() {
  services::Options& options = Opts();
  options.SetUseVELA(chkUseVELA_->isChecked());
  // The branch follows the value read back from the store rather than the check box.
  if (options.GetUseVELA()) {
    options.SetVelaDir(Text(txtPathVELA_));
    options.SetVelaIniName();
  } else {
    options.SetVelaDir("");
    // Without VELA the typed net directory is the one the sessions use, so it is kept.
    options.SetNetDir(Text(txtPathBDENetDir_));
  }
  // This runs in both branches, after the VELA directory and, without VELA, the typed net
  // directory have been set.
  options.InitVelaNetDir();
  options.SetSystemDir(Text(txtPathSystem_));
  options.SetUpdateDir(Text(txtPathUpdate_));
}

// The dialog lives on the stack; only OkClicked accepts, and it does so after storing, so true
// means the options were written.
bool ShowDlgOptDB(QWidget* parent) {
  TDlgOptDB dialog(parent);
  return RunModal(dialog) == QDialog::Accepted;
}

}  // namespace ui
