#pragma once

// The directory selection dialog: a list of the current directory's subdirectories (with ".."
// to go up), the current path above it and a list of the mounted file systems below it. OK hands
// back the list's current directory, the one shown in lblPath, not merely a highlighted entry.

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QShowEvent;

namespace ui {

class TDlgSelDir : public QDialog {
  Q_OBJECT

 public:
  explicit TDlgSelDir(bool offerNewFolder, QWidget* parent = nullptr);

  // Makes dir the list's current directory (made absolute, without a trailing '/', "/" for the
  // root). False, with nothing changed, when dir is no existing directory.
  bool SetDirectory(const std::string& dir);
  const std::string& Directory() const { return directory_; }

  // Opens the entry of the list at row (a subdirectory or ".."); false when it has vanished.
  bool OpenEntry(int row);
  // Asks for a name and creates that subdirectory in the current directory (BtnNew).
  void NewFolder();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OkClicked();
  void FillList(const std::string& selectPath);
  void FillDriveList();
  void SyncDriveList();

  bool offerNewFolder_;
  std::string directory_;
  // The full path behind every row of lstDirList: names need not be valid UTF-8.
  std::vector<std::string> entries_;

  QLabel* lblPath_ = nullptr;
  QListWidget* lstDirList_ = nullptr;
  QComboBox* cmbDriveList_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QPushButton* btnHelp_ = nullptr;
  QPushButton* btnNew_ = nullptr;
};

// Shows the directory selection dialog starting at path; true with the chosen directory in path
// when the user pressed OK, false with path unchanged otherwise. A start path that does not exist
// is reported (message 2015) and the dialog starts at the program directory instead.
bool SelectDirectoryDialog(std::string& path, bool offerNewFolder, QWidget* parent);

}  // namespace ui
