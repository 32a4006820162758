#pragma once

// The database options dialog: VELA's installation, the update and system directories and the
// network control directory of the database engine. Nothing is stored before every directory
// has been checked; Cancel and the close box store nothing.

#include <QDialog>
#include <string>

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace ui {

class TDlgOptDB : public QDialog {
  Q_OBJECT

 public:
  explicit TDlgOptDB(QWidget* parent = nullptr);

  // Fills the controls from the options store and applies the enabling rule (done on show).
  void LoadOptions();
  // The browse button's edit is found by name: "btnX" belongs to "txtX".
  void BrowseForPath(QAbstractButton* button);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void EnableControls();
  void UseVelaClicked(bool checked);
  void OkClicked();
  // True when every directory can be used; otherwise the first failure has been reported and its
  // edit has the focus.
  bool CheckPaths();
  bool FailPath(QLineEdit* edit);
  void StoreOptions();

  QGroupBox* grpPathVELA_ = nullptr;
  QGroupBox* grpPathUpdate_ = nullptr;
  QGroupBox* grpPathSystem_ = nullptr;
  QGroupBox* grpPathBDE_ = nullptr;
  QLineEdit* txtPathVELA_ = nullptr;
  QLineEdit* txtPathUpdate_ = nullptr;
  QLineEdit* txtPathSystem_ = nullptr;
  QLineEdit* txtPathBDENetDir_ = nullptr;
  QCheckBox* chkUseVELA_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QPushButton* btnHelp_ = nullptr;
};

// Shows the database options dialog; true when it was closed with OK (the options are stored).
bool ShowDlgOptDB(QWidget* parent);

}  // namespace ui
