#pragma once

// The about box: the program's description and version from its own version block, and the
// fixed lines naming who made the program and who owns it.

#include <QDialog>
#include <QString>

#include "ui/dialogs/ver_info.h"

class QLabel;

namespace ui {

class TDlgAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TDlgAbout(QWidget* parent = nullptr);

  const TqfVerInfo& VerInfo() const { return verInfo_; }
  // Reads the version from another file (the program's own is read on creation).
  void SetVersionFile(const QString& filename);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void ShowVersion();

  TqfVerInfo verInfo_;
  QLabel* panTAVROS_ = nullptr;
  QLabel* panVersion_ = nullptr;
  // The version panel's caption before the version is appended, as the language files hold it.
  QString versionCaption_;
};

}  // namespace ui
