#pragma once

// The logon dialog: asks for a user name (nothing is verified) and whether the open dialog
// follows the logon. OK needs a name; every way of closing stores the check box's choice.

#include <QDialog>
#include <QString>

#include "ui/dialogs/ver_info.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace ui {

class TDlgLogon : public QDialog {
  Q_OBJECT

 public:
  explicit TDlgLogon(QWidget* parent = nullptr);

  // The name as entered, upper case, without surrounding blanks.
  QString UserName() const;

  const TqfVerInfo& VerInfo() const { return verInfo_; }
  // Reads the version from another file (the program's own is read on creation).
  void SetVersionFile(const QString& filename);

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  bool FormCloseQuery(int result);

  TqfVerInfo verInfo_;
  QLineEdit* editUsername_ = nullptr;
  QLineEdit* editPassword_ = nullptr;
  QCheckBox* chkShowOpen_ = nullptr;
  QLabel* panVersion_ = nullptr;
};

}  // namespace ui
