#pragma once

// The open product dialog: the one place where the user picks a KVT database directory and, in
// it, a product centre or a series, for opening, creating, deleting and both sides of a merge.
// While it is shown it binds the data module's KVTMain tables to the directory under the cursor;
// it closes the KVT connection again when it closes.

#include <QDialog>
#include <QString>
#include <string>

#include "services/ports.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace datamodule {
class TfrmData;
}

namespace ui {

class TqfScrollBox;

class TdlgOpenProduct : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgOpenProduct(datamodule::TfrmData& dataModule, QWidget* parent = nullptr);
  ~TdlgOpenProduct() override;

  // Sets the mode and the directory shown first. False after a reported failure.
  bool InitOpenProduct(services::TqfOpenMode mode, const std::string& dir);

  const std::string& KVTInitialDir() const { return initialDir_; }
  // The directory under the cursor, without a trailing separator.
  const std::string& KVTDir() const { return currentDir_; }
  std::string KVTCenter() const;
  std::string KVTSeries() const;
  std::string KVTAccValidFor() const;
  services::TqfOpenMode qfOpenMode() const { return mode_; }

  // Two directories differ (an empty first one always passes): what keeps a merge from writing
  // into its own source.
  static bool ChkDirectories(const std::string& first, const std::string& second);
  // "QZ,AB,QZ" gives "AB,QZ": the codes of a valid-for list, sorted, each once.
  static std::string NormalizeValidFor(const std::string& validFor);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void done(int result) override;

 private:
  void CreateControls();
  void FormShow();
  bool FormSetup();
  bool FormCloseQuery();
  void FormClose();

  // Makes the directory current: the list shows it and the tree lists its series.
  void ChangeDirectory(const QString& dir);
  void FillDirectoryList();
  void FillDrives();
  void lstDirsChange(const QString& dir);

  // False after a reported failure; the tree is then empty and OK disabled.
  bool UpdateTree();
  void SortTree();
  void treeProductsChange();
  void txtProductChange();
  void EnableBtnOk();
  bool ProdExists(const std::string& code);
  void UpdateStatus();
  void UpdateProdInfo();
  void ChkUseUpdateClick(bool checked);
  void ApplyProductColours(bool alarm);
  // The directory holds a KVT database whose series list could be read.
  bool KvtReadable() const { return kvtExists_ && !treeFailed_; }
  QString Caption(const char* key, const char* fallback) const;
  void ReleaseTables();

  datamodule::TfrmData& data_;
  services::TqfOpenMode mode_ = services::qfOpen;
  std::string initialDir_;
  std::string currentDir_;
  bool kvtExists_ = false;
  bool treeFailed_ = false;
  bool shown_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool forceClose_ = false;
  int cursorDepth_ = 0;
  bool sortByName_ = true;

  QLabel* lblSelDir_ = nullptr;
  QListWidget* lstDirs_ = nullptr;
  TqfScrollBox* scrollDrives_ = nullptr;
  QComboBox* cmbDrives_ = nullptr;
  QWidget* panProducts_ = nullptr;
  TqfScrollBox* scrollProduct_ = nullptr;
  QLineEdit* txtProduct_ = nullptr;
  QTreeWidget* treeProducts_ = nullptr;
  QWidget* panProductsBottom_ = nullptr;
  QCheckBox* ChkUseUpdate_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QGroupBox* grpSortBy_ = nullptr;
  QRadioButton* rdbtnSortByName_ = nullptr;
  QRadioButton* rdbtnSortByCode_ = nullptr;
  QStatusBar* status_ = nullptr;
  QLabel* statusDBVer_ = nullptr;
  QLabel* statusKVTVer_ = nullptr;
  QLabel* statusMessage_ = nullptr;
};

// Runs the dialog modally in the given mode; on OK the choice is in result and the answer is true.
bool OpenProductDialog(datamodule::TfrmData& data, services::TqfOpenMode mode,
                       const std::string& initialDir, services::OpenProductResult& result,
                       QWidget* parent);

}  // namespace ui
