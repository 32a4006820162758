/*
 * A modal directory picker built from a path label, a list holding a parent entry plus the current
 * directory's subdirectories, and a combo of roots (the root, the home directory and user mounts).
 * SetDirectory normalises a path and calls FillList, which rebuilds the list together with
 * entries_, the full paths row for row, then lets SyncDriveList select the root that contains the
 * directory. Return, Backspace and item activation all go through OpenEntry back into
 * SetDirectory. OK accepts only a directory that still exists, and the optional New button creates
 * a subdirectory of the current one.
 */
#include "ui/dialogs/dlg_sel_dir.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "ui/widgets/modal.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

constexpr char kUnit[] = "SelDir";
// The text of the first row whenever the directory is not the root; the key handler recognises
// that row by this text.
constexpr char kParentEntry[] = "..";

QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// One spelling per directory, so that the list, the label and the result agree.
std::string NormalDirectory(const std::string& dir) {
  std::error_code ec;
  // The error_code overload keeps a failing absolute() from throwing; the path is then used as
  // given.
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) path = std::filesystem::path(dir);
  // Example: "/a/./b/" is normalised to "/a/b/" and then loses its trailing separator, giving
  // "/a/b".
  return sys::ExcludeTrailingPathDelimiter(path.lexically_normal().string());
}

std::string ParentDirectory(const std::string& dir) {
  // Example: "/a/b" gives "/a".
  return sys::ExcludeTrailingPathDelimiter(std::filesystem::path(dir).parent_path().string());
}

std::string ChildPath(const std::string& dir, const std::string& name) {
  // Example: "/a" and "b" give "/a/b".
  return sys::IncludeTrailingPathDelimiter(dir) + name;
}

bool Contains(const std::string& root, const std::string& dir) {
  // The root contains every absolute path; otherwise dir must equal root or continue it after a
  // '/', so "/home" contains "/home/x" but not "/homework".
  if (root == "/") return !dir.empty() && dir.front() == '/';
  return dir == root || (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
                         dir[root.size()] == '/');
}

// Subdirectories as a file manager lists them: by name regardless of case, hidden ones last.
std::vector<std::string> SubDirectories(const std::string& dir) {
  std::vector<std::string> names;
  for (std::string& name : sys::ListDirectory(dir)) {
    // Only names that are directories are kept.
    if (sys::DirectoryExists(ChildPath(dir, name))) names.push_back(std::move(name));
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Names starting with '.' sort after all others; within each group CompareText decides, and
    // stable_sort keeps the listing order of names that compare equal.
    const bool hiddenA = a.front() == '.';
    const bool hiddenB = b.front() == '.';
    if (hiddenA != hiddenB) return hiddenB;
    return text::CompareText(a, b) < 0;
  });
  return names;
}

// The file systems a user keeps directories on; kernel and memory file systems are left out.
bool IsUserFileSystem(const QStorageInfo& volume) {
  static const std::set<QByteArray> kPseudo = {
      "autofs",     "binfmt_misc", "bpf",      "cgroup",   "cgroup2", "configfs",
      "debugfs",    "devpts",      "devtmpfs", "efivarfs", "fusectl", "hugetlbfs",
      "mqueue",     "nsfs",        "proc",     "pstore",   "ramfs",   "rpc_pipefs",
      "securityfs", "squashfs",    "sysfs",    "tmpfs",    "tracefs"};
  // Invalid volumes and volumes that are not ready are dropped.
  if (!volume.isValid() || !volume.isReady()) return false;
  if (kPseudo.count(volume.fileSystemType()) != 0) return false;
  const QString root = volume.rootPath();
  // Roots under these system trees are dropped, except mounts under /run/media/:
  // "/run/media/x/stick" is kept, "/run/user/1000" is not.
  for (const char* system : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot"}) {
    const QString prefix = QString::fromLatin1(system);
    if (root == prefix || root.startsWith(prefix + QLatin1Char('/'))) {
      return root.startsWith(QLatin1String("/run/media/"));
    }
  }
  return true;
}

// Return opens the highlighted entry instead of reaching the dialog's default button, and
// Backspace goes up, so the list can be walked without the mouse.
class DirListWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;
  // The dialog points this at OpenEntry; without it both keys fall through to the list's normal
  // handling.
  std::function<void(int row)> onOpen;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    // Because Return is consumed here before QListWidget sees it, it does not also emit
    // itemActivated, so the entry is opened only once.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentRow() >= 0 && onOpen) {
      onOpen(currentRow());
      event->accept();
      return;
    }
    // Backspace goes up only when row 0 is the parent entry, which means the directory is not the
    // root.
    if (key == Qt::Key_Backspace && count() > 0 && item(0)->text() == QLatin1String(kParentEntry) &&
        onOpen) {
      onOpen(0);
      event->accept();
      return;
    }
    // All other keys keep the list's normal navigation.
    QListWidget::keyPressEvent(event);
  }
};

}  // namespace

TDlgSelDir::TDlgSelDir(bool offerNewFolder, QWidget* parent)
    : QDialog(parent), offerNewFolder_(offerNewFolder) {
  setObjectName(QStringLiteral("DlgSelDir"));
  setWindowTitle(QStringLiteral("Select directory"));

  lblPath_ = new QLabel(this);
  lblPath_->setObjectName(QStringLiteral("lblPath"));
  // The path can be selected with the mouse and copied.
  lblPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblPath_->setWordWrap(true);
  KeepUntranslated(lblPath_);

  auto* list = new DirListWidget(this);
  lstDirList_ = list;
  lstDirList_->setObjectName(QStringLiteral("lstDirList"));
  lstDirList_->setSelectionMode(QAbstractItemView::SingleSelection);
  lstDirList_->setUniformItemSizes(true);
  KeepUntranslated(lstDirList_);
  const int lineHeight = fontMetrics().height();
  // The list is at least about 40 average characters wide and 14 lines tall.
  lstDirList_->setMinimumSize(fontMetrics().averageCharWidth() * 40, lineHeight * 14);
  list->onOpen = [this](int row) {
    services::Guard(kUnit, "lstDirListOpen", [&] { OpenEntry(row); });
  };
  // Double clicks and other platform activations end in the same OpenEntry as the keys.
  connect(lstDirList_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    services::Guard(kUnit, "lstDirListOpen", [&] { OpenEntry(lstDirList_->row(item)); });
  });
  lblPath_->setBuddy(lstDirList_);

  cmbDriveList_ = new QComboBox(this);
  cmbDriveList_->setObjectName(QStringLiteral("cmbDriveList"));
  KeepUntranslated(cmbDriveList_);
  // activated fires only for user choices; when the chosen root cannot be entered, the combo is
  // set back to the root of the current directory.
  connect(cmbDriveList_, &QComboBox::activated, this, [this](int index) {
    services::Guard(kUnit, "cmbDriveListChange", [&] {
      const std::string root = cmbDriveList_->itemData(index).toString().toStdString();
      if (!SetDirectory(root)) SyncDriveList();
    });
  });

  btnOK_ = new QPushButton(QStringLiteral("OK"), this);
  btnOK_->setObjectName(QStringLiteral("BtnOK"));
  btnOK_->setDefault(true);
  connect(btnOK_, &QPushButton::clicked, this,
          [this] { services::Guard(kUnit, "BtnOKClick", [&] { OkClicked(); }); });

  btnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

  // There is no help to show on this platform; the button is kept for the language files.
  btnHelp_ = new QPushButton(QStringLiteral("&Help"), this);
  btnHelp_->setObjectName(QStringLiteral("BtnHelp"));
  btnHelp_->setEnabled(false);
  btnHelp_->setVisible(false);

  btnNew_ = new QPushButton(QStringLiteral("New ..."), this);
  btnNew_->setObjectName(QStringLiteral("BtnNew"));
  // New is shown and enabled only when the caller offered it.
  btnNew_->setVisible(offerNewFolder_);
  btnNew_->setEnabled(offerNewFolder_);
  connect(btnNew_, &QPushButton::clicked, this,
          [this] { services::Guard(kUnit, "BtnNewClick", [&] { NewFolder(); }); });

  auto* left = new QVBoxLayout;
  left->addWidget(lblPath_);
  left->addWidget(lstDirList_, 1);
  left->addWidget(cmbDriveList_);

  auto* right = new QVBoxLayout;
  right->addWidget(btnOK_);
  right->addWidget(btnCancel_);
  right->addWidget(btnHelp_);
  right->addSpacing(lineHeight);
  right->addWidget(btnNew_);
  right->addStretch(1);

  auto* main = new QHBoxLayout(this);
  main->addLayout(left, 1);
  main->addLayout(right);
  main->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(lstDirList_, cmbDriveList_);
  setTabOrder(cmbDriveList_, btnOK_);
  setTabOrder(btnOK_, btnCancel_);
  setTabOrder(btnCancel_, btnNew_);

  // Registered under keys that NewFolder reads back through WindowText.
  AddWindowText(*this, "txtNewFolderPrompt", QStringLiteral("Enter a new subdirectory"));
  AddWindowText(*this, "txtNewFolderFailed", QStringLiteral("Could not create directory!"));

  // The root list must exist before any SetDirectory, because FillList ends in SyncDriveList,
  // which reads the combo.
  FillDriveList();
  const std::string home = QDir::homePath().toStdString();
  // Start in the program directory, otherwise the home directory, otherwise the root.
  if (!SetDirectory(services::ProgramDirectory()) && !SetDirectory(home)) SetDirectory("/");
  lstDirList_->setFocus();
}

void TDlgSelDir::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows, such as restoring after minimising, do not translate the window again.
  if (!event->spontaneous()) {
    services::Guard(kUnit, "FormShow", [&] { TranslateWindow(*this); });
  }
}

bool TDlgSelDir::SetDirectory(const std::string& dir) {
  // An empty or missing directory leaves the current directory and the list as they are.
  if (dir.empty() || !sys::DirectoryExists(dir)) return false;
  const std::string previous = directory_;
  directory_ = NormalDirectory(dir);
  // Going up lands on the directory just left, as a file manager does.
  FillList(Contains(directory_, previous) ? previous : std::string());
  return true;
}

bool TDlgSelDir::OpenEntry(int row) {
  // An out-of-range row opens nothing.
  if (row < 0 || row >= static_cast<int>(entries_.size())) return false;
  if (SetDirectory(entries_[static_cast<std::size_t>(row)])) return true;
  // The entry was removed behind our back: show what is there now.
  FillList(std::string());
  return false;
}

void TDlgSelDir::FillList(const std::string& selectPath) {
  // The current directory itself may have gone; its nearest existing ancestor takes its place.
  while (directory_ != "/" && !sys::DirectoryExists(directory_)) {
    directory_ = ParentDirectory(directory_);
  }
  lblPath_->setText(FromStd(directory_));
  lstDirList_->clear();
  entries_.clear();

  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  if (directory_ != "/") {
    // The parent row comes first and its entry is the parent path, so entries_ indices stay equal
    // to list rows.
    lstDirList_->addItem(new QListWidgetItem(folderIcon, QString::fromLatin1(kParentEntry)));
    entries_.push_back(ParentDirectory(directory_));
  }
  // Row 0 is the parent entry, or the first subdirectory at the root.
  int selectRow = 0;
  for (const std::string& name : SubDirectories(directory_)) {
    const std::string path = ChildPath(directory_, name);
    // The child that equals or contains selectPath is selected; an empty selectPath matches no
    // child, leaving row 0.
    if (Contains(path, selectPath)) selectRow = static_cast<int>(entries_.size());
    lstDirList_->addItem(new QListWidgetItem(folderIcon, FromStd(name)));
    entries_.push_back(path);
  }
  // Only the root with no subdirectories has no entries, and then no row is current.
  if (!entries_.empty()) lstDirList_->setCurrentRow(selectRow);
  SyncDriveList();
}

void TDlgSelDir::FillDriveList() {
  // The root always comes first, then the home directory, then the remaining mounts in sorted
  // order, each listed once.
  std::vector<std::string> roots = {"/"};
  const std::string home = NormalDirectory(QDir::homePath().toStdString());
  if (!home.empty() && home != "/") roots.push_back(home);
  std::vector<std::string> mounts;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!IsUserFileSystem(volume)) continue;
    const std::string root = NormalDirectory(volume.rootPath().toStdString());
    if (std::find(roots.begin(), roots.end(), root) == roots.end() &&
        std::find(mounts.begin(), mounts.end(), root) == mounts.end()) {
      mounts.push_back(root);
    }
  }
  std::sort(mounts.begin(), mounts.end());
  roots.insert(roots.end(), mounts.begin(), mounts.end());

  // No signals are emitted while the combo is cleared and refilled.
  const QSignalBlocker blocker(cmbDriveList_);
  cmbDriveList_->clear();
  const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const std::string& root : roots) {
    const QIcon icon = root == home ? style()->standardIcon(QStyle::SP_DirHomeIcon) : driveIcon;
    // The item data holds the root path, which the selection handler and SyncDriveList read back.
    cmbDriveList_->addItem(icon, FromStd(root), FromStd(root));
  }
}

void TDlgSelDir::SyncDriveList() {
  int best = -1;
  std::size_t bestLength = 0;
  for (int i = 0; i < cmbDriveList_->count(); ++i) {
    const std::string root = cmbDriveList_->itemData(i).toString().toStdString();
    // The longest containing root wins: with "/" and "/home/x" listed, "/home/x/docs" selects
    // "/home/x". When none contains the directory, index -1 leaves the combo without a selection.
    if (Contains(root, directory_) && (best < 0 || root.size() > bestLength)) {
      best = i;
      bestLength = root.size();
    }
  }
  const QSignalBlocker blocker(cmbDriveList_);
  cmbDriveList_->setCurrentIndex(best);
}

void TDlgSelDir::OkClicked() {
  // A directory removed while the dialog was open is no answer to give back.
  if (!sys::DirectoryExists(directory_)) {
    // The list is refilled, walking up to the nearest existing ancestor, and the dialog stays
    // open.
    services::MsgOK(services::kMsgError, services::GetMsgTxt("2015"), {directory_});
    FillList(std::string());
    lstDirList_->setFocus();
    return;
  }
  accept();
}

void TDlgSelDir::NewFolder() {
  // The check repeats the constructor's choice, so New does nothing when it was not offered.
  if (!offerNewFolder_) return;
  std::string name;
  const std::string prompt = WindowText(*this, "txtNewFolderPrompt").toStdString();
  // Cancelling the input leaves everything as it was.
  if (!services::Dialogs().InputText(prompt, name)) return;
  // Only a plain name creates a folder here: a path could reach anywhere on the disk.
  const bool plainName =
      !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
      name.find('\0') == std::string::npos && name.find("..") == std::string::npos;
  const std::string path = ChildPath(directory_, name);
  // The process umask still applies to the 0777 mode. A rejected name or a failed mkdir shows the
  // failure text and refreshes the list.
  if (!plainName || ::mkdir(path.c_str(), 0777) != 0) {
    services::Dialogs().ShowPlainMessage(WindowText(*this, "txtNewFolderFailed").toStdString());
    FillList(std::string());
    return;
  }
  // The new folder becomes the selected row.
  FillList(path);
  lstDirList_->setFocus();
}

bool SelectDirectoryDialog(std::string& path, bool offerNewFolder, QWidget* parent) {
  TDlgSelDir dialog(offerNewFolder, parent);
  // A start path that cannot be set is reported, and the dialog still opens at its default start
  // directory.
  if (!path.empty() && !dialog.SetDirectory(path)) {
    services::MsgOK(services::kMsgError, services::GetMsgTxt("2015"), {path});
  }
  if (RunModal(dialog) != QDialog::Accepted) return false;
  // The caller's path is overwritten only when the dialog was accepted.
  path = dialog.Directory();
  return true;
}

}  // namespace ui
