#include "ui/dialogs/dlg_open_product.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStorageInfo>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <filesystem>
#include <set>
#include <system_error>

#include "datamodule/data_module.h"
#include "platform/paradox/family.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/lang_file.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "ui/widgets/modal.h"
#include "ui/widgets/qf_scroll_box.h"
#include "ui/widgets/translate.h"

namespace ui {
namespace {

constexpr char kUnit[] = "OpenProduct";
constexpr char kFormName[] = "dlgOpenProduct";
constexpr char kKVTMainFile[] = "KVTMain";
// Between a series code and its name in the tree.
constexpr char kSeparator[] = "  -  ";
constexpr int kProductsWidth = 200;
constexpr int kTreeIndent = 15;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QString& text) {
  return text.toStdString();
}

bool IsMergeMode(services::TqfOpenMode mode) {
  return mode == services::qfMergeFrom || mode == services::qfMergeTo;
}

// The tree node's data: a centre node carries only its centre.
class TTreeItem : public QTreeWidgetItem {
 public:
  TTreeItem(std::string text, std::string centre, std::string series, std::string validFor,
            const bool& sortByName)
      : text_(std::move(text)),
        centre_(std::move(centre)),
        series_(std::move(series)),
        validFor_(std::move(validFor)),
        sortByName_(sortByName) {
    setText(0, Q(text_));
  }

  const std::string& Text() const { return text_; }
  const std::string& Centre() const { return centre_; }
  const std::string& Series() const { return series_; }
  const std::string& ValidFor() const { return validFor_; }
  bool IsSeries() const { return parent() != nullptr; }

  // treeProductsCompare: plain character codes; by name, a series text counts from after its
  // separator. Centres carry no separator and so always sort by their code.
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto* that = dynamic_cast<const TTreeItem*>(&other);
    if (that == nullptr) return QTreeWidgetItem::operator<(other);
    return SortKey(text_) < SortKey(that->text_);
  }

 private:
  std::string SortKey(const std::string& text) const {
    if (!sortByName_) return text;
    const std::size_t at = text.find(kSeparator);
    return at == std::string::npos ? text : text.substr(at + sizeof(kSeparator) - 1);
  }

  std::string text_;
  std::string centre_;
  std::string series_;
  std::string validFor_;
  const bool& sortByName_;
};

const TTreeItem* AsTreeItem(const QTreeWidgetItem* item) {
  return dynamic_cast<const TTreeItem*>(item);
}

// Series codes are typed in upper case and hold no blanks.
class SeriesCodeValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& /*pos*/) const override {
    for (const QChar c : input) {
      if (c.isSpace()) return Invalid;
    }
    input = input.toUpper();
    return Acceptable;
  }
};

// The series name of a KVTMain row: the language's text of its keyword, the English one when
// the language has none, the keyword itself when no text row exists or cannot be read.
std::string SeriesName(db::Dataset& language, const std::string& keyword,
                       const std::string& languageCode) {
  if (keyword.empty()) return keyword;
  try {
    std::string text;
    if (language.FindField(languageCode) != nullptr) {
      text = language.Lookup("KeyWord", db::Value(keyword), languageCode).AsString();
    }
    if (text.empty() && language.FindField("UK") != nullptr) {
      text = language.Lookup("KeyWord", db::Value(keyword), "UK").AsString();
    }
    return text.empty() ? keyword : text;
  } catch (...) {
    return keyword;
  }
}

std::string FieldText(const db::Dataset& table, const char* name) {
  const db::Field* field = table.FindField(name);
  return field != nullptr ? field->AsString() : std::string();
}

// The directory text without a trailing separator (the root stays "/").
QString CleanDir(const QString& dir) {
  return QDir::cleanPath(QDir(dir).absolutePath());
}

// The nearest directory that exists: a remembered directory may have been removed meanwhile.
QString ExistingDir(const QString& dir) {
  QString candidate = dir.isEmpty() ? QDir::homePath() : CleanDir(dir);
  while (!QFileInfo(candidate).isDir()) {
    const QString parent = QFileInfo(candidate).dir().absolutePath();
    if (parent == candidate) return QDir::rootPath();
    candidate = parent;
  }
  return candidate;
}

// The hourglass while a directory is read; counted, so the dialog's close can give back any
// cursor a failure left behind.
class WaitCursor {
 public:
  explicit WaitCursor(int& depth) : depth_(depth) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++depth_;
  }
  ~WaitCursor() {
    if (depth_ > 0) {
      --depth_;
      QApplication::restoreOverrideCursor();
    }
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  int& depth_;
};

TqfScrollBox* MakeScrollBox(const char* name, QWidget* child, QWidget* parent) {
  auto* box = new TqfScrollBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setFrameShape(QFrame::NoFrame);
  box->setWidgetResizable(true);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setFocusPolicy(Qt::NoFocus);
  box->setWidget(child);
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  box->setFixedHeight(child->sizeHint().height());
  return box;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------

TdlgOpenProduct::TdlgOpenProduct(datamodule::TfrmData& dataModule, QWidget* parent)
    : QDialog(parent), data_(dataModule) {
  setObjectName(QLatin1String(kFormName));
  setWindowTitle(QStringLiteral("Open product/accessory"));
  setSizeGripEnabled(true);
  CreateControls();
  lstDirs_->installEventFilter(this);
  resize(sizeHint().expandedTo(QSize(kProductsWidth * 3, kProductsWidth * 2)));
}

TdlgOpenProduct::~TdlgOpenProduct() {
  // A dialog destroyed without closing still must not leave the KVT tables bound to its directory.
  try {
    ReleaseTables();
    if (shown_ && !closed_) data_.CloseKVT();
  } catch (...) {
  }
}

void TdlgOpenProduct::CreateControls() {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  auto* body = new QHBoxLayout();
  body->setContentsMargins(6, 6, 6, 6);
  main->addLayout(body, 1);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitDirsProducts"));
  splitter->setChildrenCollapsible(false);
  body->addWidget(splitter, 1);

  // The directory side.
  auto* panDirs = new QWidget(splitter);
  panDirs->setObjectName(QStringLiteral("panDirs"));
  auto* dirs = new QVBoxLayout(panDirs);
  dirs->setContentsMargins(0, 0, 0, 0);
  lblSelDir_ = new QLabel(panDirs);
  lblSelDir_->setObjectName(QStringLiteral("lblSelDir"));
  lblSelDir_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblSelDir_->setWordWrap(true);
  KeepUntranslated(lblSelDir_);
  dirs->addWidget(lblSelDir_);
  lstDirs_ = new QListWidget(panDirs);
  lstDirs_->setObjectName(QStringLiteral("lstDirs"));
  lstDirs_->setSelectionMode(QAbstractItemView::SingleSelection);
  SetHint(lstDirs_, QStringLiteral("Double-click or press Enter to open a directory"));
  dirs->addWidget(lstDirs_, 1);
  cmbDrives_ = new QComboBox();
  cmbDrives_->setObjectName(QStringLiteral("cmbDrives"));
  KeepUntranslated(cmbDrives_);
  SetHint(cmbDrives_, QStringLiteral("Drive"));
  scrollDrives_ = MakeScrollBox("scrollDrives", cmbDrives_, panDirs);
  dirs->addWidget(scrollDrives_);
  splitter->addWidget(panDirs);

  // The products side.
  panProducts_ = new QWidget(splitter);
  panProducts_->setObjectName(QStringLiteral("panProducts"));
  auto* products = new QVBoxLayout(panProducts_);
  products->setContentsMargins(0, 0, 0, 0);
  txtProduct_ = new QLineEdit();
  txtProduct_->setObjectName(QStringLiteral("txtProduct"));
  txtProduct_->setValidator(new SeriesCodeValidator(txtProduct_));
  SetHint(txtProduct_, QStringLiteral("Product code"));
  scrollProduct_ = MakeScrollBox("scrollProduct", txtProduct_, panProducts_);
  products->addWidget(scrollProduct_);
  treeProducts_ = new QTreeWidget(panProducts_);
  treeProducts_->setObjectName(QStringLiteral("treeProducts"));
  treeProducts_->setColumnCount(1);
  treeProducts_->setHeaderHidden(true);
  treeProducts_->setIndentation(kTreeIndent);
  treeProducts_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  treeProducts_->setSelectionMode(QAbstractItemView::SingleSelection);
  {
    // The selection stays visible while another control has the focus.
    QPalette palette = treeProducts_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    treeProducts_->setPalette(palette);
  }
  products->addWidget(treeProducts_, 1);
  panProductsBottom_ = new QWidget(panProducts_);
  panProductsBottom_->setObjectName(QStringLiteral("panProductsBottom"));
  auto* bottom = new QHBoxLayout(panProductsBottom_);
  bottom->setContentsMargins(0, 0, 0, 0);
  ChkUseUpdate_ =
      new QCheckBox(QStringLiteral("&Use files in update directory"), panProductsBottom_);
  ChkUseUpdate_->setObjectName(QStringLiteral("ChkUseUpdate"));
  bottom->addWidget(ChkUseUpdate_);
  products->addWidget(panProductsBottom_);
  splitter->addWidget(panProducts_);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  panProducts_->setMinimumWidth(kProductsWidth);
  splitter->setSizes({kProductsWidth, kProductsWidth});

  // The commands.
  auto* panCommands = new QWidget(this);
  panCommands->setObjectName(QStringLiteral("panCommands"));
  auto* commands = new QVBoxLayout(panCommands);
  commands->setContentsMargins(6, 0, 0, 0);
  btnOK_ = new QPushButton(QStringLiteral("&Open"), panCommands);
  btnOK_->setObjectName(QStringLiteral("btnOK"));
  btnOK_->setDefault(true);
  btnOK_->setEnabled(false);
  commands->addWidget(btnOK_);
  btnCancel_ = new QPushButton(QStringLiteral("Cancel"), panCommands);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  btnCancel_->setAutoDefault(false);
  commands->addWidget(btnCancel_);
  grpSortBy_ = new QGroupBox(QStringLiteral("Sort by"), panCommands);
  grpSortBy_->setObjectName(QStringLiteral("grpSortBy"));
  auto* sortBy = new QVBoxLayout(grpSortBy_);
  rdbtnSortByName_ = new QRadioButton(QStringLiteral("Name"), grpSortBy_);
  rdbtnSortByName_->setObjectName(QStringLiteral("rdbtnSortByName"));
  rdbtnSortByName_->setChecked(true);
  rdbtnSortByCode_ = new QRadioButton(QStringLiteral("Code"), grpSortBy_);
  rdbtnSortByCode_->setObjectName(QStringLiteral("rdbtnSortByCode"));
  sortBy->addWidget(rdbtnSortByName_);
  sortBy->addWidget(rdbtnSortByCode_);
  commands->addWidget(grpSortBy_);
  commands->addStretch(1);
  body->addWidget(panCommands);

  // The status bar: two version captions with their values, an empty panel, the guidance.
  status_ = new QStatusBar(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setSizeGripEnabled(false);
  auto panel = [this](const char* name, const QString& text, bool translated) {
    auto* label = new QLabel(text, status_);
    label->setObjectName(QLatin1String(name));
    if (!translated) KeepUntranslated(label);
    return label;
  };
  QLabel* dbVerCaption = panel("statusDBVerCaption", QStringLiteral("DB Ver"), true);
  dbVerCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status_->addWidget(dbVerCaption);
  statusDBVer_ = panel("statusDBVer", QStringLiteral("?"), false);
  // Room for a whole version field (ten characters), so a longer version is never cut off.
  const int versionWidth = statusDBVer_->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 11;
  statusDBVer_->setMinimumWidth(versionWidth);
  status_->addWidget(statusDBVer_);
  status_->addWidget(panel("statusKVTVerCaption", QStringLiteral("KVT Ver"), true));
  statusKVTVer_ = panel("statusKVTVer", QStringLiteral("?"), false);
  statusKVTVer_->setMinimumWidth(versionWidth);
  status_->addWidget(statusKVTVer_);
  status_->addWidget(panel("statusInfo", QString(), false));
  statusMessage_ = panel("statusMessage", QString(), false);
  status_->addWidget(statusMessage_, 1);
  main->addWidget(status_);

  setTabOrder(lstDirs_, cmbDrives_);
  setTabOrder(cmbDrives_, txtProduct_);
  setTabOrder(txtProduct_, treeProducts_);
  setTabOrder(treeProducts_, ChkUseUpdate_);
  setTabOrder(ChkUseUpdate_, btnOK_);
  setTabOrder(btnOK_, btnCancel_);
  setTabOrder(btnCancel_, rdbtnSortByName_);
  setTabOrder(rdbtnSortByName_, rdbtnSortByCode_);

  connect(btnOK_, &QPushButton::clicked, this, [this] {
    services::Guard(kUnit, "btnOKClick", [&] {
      if (btnOK_->isEnabled()) accept();
    });
  });
  connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(lstDirs_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    if (item != nullptr) lstDirsChange(item->data(Qt::UserRole).toString());
  });
  connect(cmbDrives_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    if (index >= 0) lstDirsChange(cmbDrives_->itemData(index).toString());
  });
  connect(treeProducts_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem*, QTreeWidgetItem*) {
            services::Guard(kUnit, "treeProductsChange", [&] { treeProductsChange(); });
          });
  connect(treeProducts_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) {
    services::Guard(kUnit, "treeProductsClick", [&] { EnableBtnOk(); });
  });
  connect(treeProducts_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    services::Guard(kUnit, "treeProductsDblClick", [&] {
      const TTreeItem* node = AsTreeItem(item);
      if (node == nullptr || !node->IsSeries()) return;
      EnableBtnOk();
      if (btnOK_->isEnabled()) btnOK_->click();
    });
  });
  connect(txtProduct_, &QLineEdit::textChanged, this, [this](const QString&) {
    services::Guard(kUnit, "txtProductChange", [&] { txtProductChange(); });
  });
  connect(ChkUseUpdate_, &QCheckBox::clicked, this, [this](bool checked) {
    services::Guard(kUnit, "ChkUseUpdateClick", [&] { ChkUseUpdateClick(checked); });
  });
  auto resort = [this](bool checked) {
    if (!checked) return;
    services::Guard(kUnit, "treeProductsCompare", [&] {
      sortByName_ = rdbtnSortByName_->isChecked();
      SortTree();
    });
  };
  connect(rdbtnSortByName_, &QRadioButton::toggled, this, resort);
  connect(rdbtnSortByCode_, &QRadioButton::toggled, this, resort);
}

// ---- interface ----------------------------------------------------------------------------------

bool TdlgOpenProduct::InitOpenProduct(services::TqfOpenMode mode, const std::string& dir) {
  return services::Guard(kUnit, "InitOpenProduct", false, [&] {
    if (mode < services::qfOpen || mode > services::qfMergeTo) throw services::KvtError("2002");
    mode_ = mode;
    initialDir_ = dir;
    return true;
  });
}

std::string TdlgOpenProduct::KVTCenter() const {
  const TTreeItem* node = AsTreeItem(treeProducts_->currentItem());
  return node != nullptr ? node->Centre() : std::string();
}

std::string TdlgOpenProduct::KVTSeries() const {
  switch (mode_) {
    case services::qfNew:
      return S(txtProduct_->text());
    case services::qfMergeTo:
      return {};
    default: {
      const TTreeItem* node = AsTreeItem(treeProducts_->currentItem());
      return node != nullptr && node->IsSeries() ? node->Series() : std::string();
    }
  }
}

std::string TdlgOpenProduct::KVTAccValidFor() const {
  const TTreeItem* node = AsTreeItem(treeProducts_->currentItem());
  return node != nullptr && node->IsSeries() ? NormalizeValidFor(node->ValidFor()) : std::string();
}

bool TdlgOpenProduct::ChkDirectories(const std::string& first, const std::string& second) {
  if (first.empty()) return true;
  auto normal = [](const std::string& dir) {
    std::string text = text::UpperCase(text::ReplaceAll(dir, "\\", "/"));
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text + "/";
  };
  if (normal(first) == normal(second)) return false;
  // Another spelling of the same directory (a link, "..") is the same directory all the same.
  std::error_code error;
  return !std::filesystem::equivalent(first, second, error);
}

std::string TdlgOpenProduct::NormalizeValidFor(const std::string& validFor) {
  std::set<std::string> codes;
  std::size_t start = 0;
  while (start <= validFor.size()) {
    std::size_t end = validFor.find(',', start);
    if (end == std::string::npos) end = validFor.size();
    std::string code = text::Trim(validFor.substr(start, end - start));
    if (!code.empty()) codes.insert(std::move(code));
    start = end + 1;
  }
  std::string joined;
  for (const std::string& code : codes) {
    if (!joined.empty()) joined += ',';
    joined += code;
  }
  return joined;
}

// ---- showing and closing ------------------------------------------------------------------------

void TdlgOpenProduct::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  services::Guard(kUnit, "FormShow", [&] { FormShow(); });
  Defer(this, [this] {
    repaint();
    const bool ok = services::Guard(kUnit, "FormSetup", false, [&] { return FormSetup(); });
    if (!ok) {
      forceClose_ = true;
      reject();
    }
  });
}

QString TdlgOpenProduct::Caption(const char* key, const char* fallback) const {
  try {
    if (services::TqfLangFile* file = services::GlobLangFile()) {
      const std::string text = file->ReadString(kFormName, key, "");
      if (!text.empty()) return Q(text);
    }
  } catch (...) {
    // An unreadable language file leaves the built-in caption.
  }
  return QString::fromUtf8(fallback);
}

void TdlgOpenProduct::FormShow() {
  // Translated with the captions of the open mode in place, so that the file learns those.
  TranslateWindow(*this);
  struct ModeLook {
    const char* captionKey;
    const char* caption;
    const char* okKey;
    const char* ok;
  };
  static constexpr ModeLook kLooks[] = {
      {"dlgOpenProduct", "Open product/accessory", "BtnOK", "&Open"},
      {"dlgOpenProductNew", "New product/accessory", "BtnNew", "&Add"},
      {"dlgDeleteProduct", "Delete product/accessory", "BtnDelete", "&Delete"},
      {"dlgOpenProductMerge", "Merge products/accessories", "BtnMerge1", "&From"},
      {"dlgOpenProductMerge", "Merge products/accessories", "BtnMerge2", "&To"},
  };
  const ModeLook& look = kLooks[mode_];
  setWindowTitle(Caption(look.captionKey, look.caption));
  btnOK_->setText(Caption(look.okKey, look.ok));

  const bool newMode = mode_ == services::qfNew;
  panProducts_->setVisible(mode_ != services::qfMergeTo);
  treeProducts_->setVisible(mode_ != services::qfMergeTo);
  panProductsBottom_->setVisible(mode_ == services::qfOpen);
  grpSortBy_->setVisible(!newMode);
  treeProducts_->setRootIsDecorated(!newMode);
  treeProducts_->setItemsExpandable(!newMode);
  // The sizes were made for the English captions; a longer translation (the update check box)
  // widens the products side and the dialog instead of being cut off.
  const int productsWidth =
      std::max(kProductsWidth,
               panProductsBottom_->isVisibleTo(this) ? ChkUseUpdate_->sizeHint().width() : 0);
  panProducts_->setMinimumWidth(productsWidth);
  const int missing = productsWidth - panProducts_->width();
  if (missing > 0 && panProducts_->isVisibleTo(this)) {
    auto* splitter = qobject_cast<QSplitter*>(panProducts_->parentWidget());
    const QList<int> sizes = splitter != nullptr ? splitter->sizes() : QList<int>();
    resize(width() + missing, height());
    if (sizes.size() == 2) splitter->setSizes({sizes[0], productsWidth});
  }
  {
    QSignalBlocker block(ChkUseUpdate_);
    services::Options* options = services::OptionsStore();
    ChkUseUpdate_->setChecked(options != nullptr && options->GetUseUpdate());
  }
  UpdateProdInfo();
  switch (mode_) {
    case services::qfNew:
      txtProduct_->setFocus();
      break;
    case services::qfMergeTo:
      lstDirs_->setFocus();
      break;
    default:
      treeProducts_->setFocus();
      break;
  }
}

bool TdlgOpenProduct::FormSetup() {
  WaitCursor wait(cursorDepth_);
  FillDrives();
  ChangeDirectory(ExistingDir(Q(initialDir_)));
  UpdateStatus();
  UpdateProdInfo();
  return true;
}

bool TdlgOpenProduct::FormCloseQuery() {
  if (forceClose_ || mode_ != services::qfMergeTo || KvtReadable()) return true;
  return services::MsgYesNo(services::kMsgConfirmation, services::GetMsgTxt("2067"), {}, kUnit,
                            "FormCloseQuery") == services::kBtnYes;
}

void TdlgOpenProduct::FormClose() {
  if (services::Options* options = services::OptionsStore()) {
    options->SetUseUpdate(ChkUseUpdate_->isChecked());
  }
  ReleaseTables();
  data_.CloseKVT();
  closed_ = true;
  while (cursorDepth_ > 0) {
    --cursorDepth_;
    QApplication::restoreOverrideCursor();
  }
}

void TdlgOpenProduct::done(int result) {
  if (closing_) return;
  bool allowed = true;
  services::Guard(kUnit, "FormCloseQuery", [&] { allowed = FormCloseQuery(); });
  if (!allowed) return;
  closing_ = true;
  services::Guard(kUnit, "FormClose", [&] { FormClose(); });
  QDialog::done(result);
  closing_ = false;
}

void TdlgOpenProduct::closeEvent(QCloseEvent* event) {
  // The close box goes through done(), which asks and cleans up like Cancel.
  event->ignore();
  reject();
}

bool TdlgOpenProduct::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lstDirs_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter opens the directory under the list's cursor instead of pressing OK.
      if (QListWidgetItem* item = lstDirs_->currentItem()) {
        lstDirsChange(item->data(Qt::UserRole).toString());
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- directories
// ----------------------------------------------------------------------------------

void TdlgOpenProduct::FillDrives() {
  QSignalBlocker block(cmbDrives_);
  cmbDrives_->clear();
  std::set<QString> roots;
  for (const QFileInfo& drive : QDir::drives()) roots.insert(CleanDir(drive.absoluteFilePath()));
  roots.insert(CleanDir(QDir::homePath()));
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (volume.isValid() && volume.isReady()) roots.insert(CleanDir(volume.rootPath()));
  }
  for (const QString& root : roots) cmbDrives_->addItem(QDir::toNativeSeparators(root), root);
}

void TdlgOpenProduct::FillDirectoryList() {
  QSignalBlocker block(lstDirs_);
  lstDirs_->clear();
  const QDir dir(Q(currentDir_));
  if (!dir.isRoot()) {
    auto* up = new QListWidgetItem(QStringLiteral(".."), lstDirs_);
    up->setData(Qt::UserRole, CleanDir(dir.absoluteFilePath(QStringLiteral(".."))));
  }
  const QStringList names =
      dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& name : names) {
    auto* item = new QListWidgetItem(name, lstDirs_);
    item->setData(Qt::UserRole, CleanDir(dir.absoluteFilePath(name)));
  }
  if (lstDirs_->count() > 0) lstDirs_->setCurrentRow(0);
  lblSelDir_->setText(QDir::toNativeSeparators(Q(currentDir_)));

  // The drive combo box shows the root the directory lies on.
  QSignalBlocker blockDrives(cmbDrives_);
  int best = -1;
  int bestLength = -1;
  for (int i = 0; i < cmbDrives_->count(); ++i) {
    const QString root = cmbDrives_->itemData(i).toString();
    const bool contains = root == QStringLiteral("/") || Q(currentDir_) == root ||
                          Q(currentDir_).startsWith(root + QLatin1Char('/'));
    if (contains && root.size() > bestLength) {
      best = i;
      bestLength = static_cast<int>(root.size());
    }
  }
  cmbDrives_->setCurrentIndex(best);
}

void TdlgOpenProduct::ChangeDirectory(const QString& dir) {
  currentDir_ = S(CleanDir(dir));
  FillDirectoryList();
  UpdateTree();
}

void TdlgOpenProduct::lstDirsChange(const QString& dir) {
  services::Guard(kUnit, "lstDirsChange", [&] {
    WaitCursor wait(cursorDepth_);
    if (!QFileInfo(dir).isDir()) {
      // Gone since the list was read: show what is there now.
      FillDirectoryList();
      return;
    }
    ChangeDirectory(dir);
    UpdateStatus();
  });
}

// ---- the tree -----------------------------------------------------------------------------------

void TdlgOpenProduct::ReleaseTables() {
  for (storage::TqfTable* table : {&data_.tblKVTMain, &data_.tblLangKVTMain}) {
    if (table->Active()) table->Close();
  }
}

bool TdlgOpenProduct::UpdateTree() {
  btnOK_->setEnabled(false);
  treeFailed_ = false;
  {
    QSignalBlocker block(treeProducts_);
    treeProducts_->clear();
  }
  kvtExists_ = false;
  if (currentDir_.empty()) return true;
  try {
    kvtExists_ = paradox::FindTableFile(currentDir_, kKVTMainFile).has_value();
    QSignalBlocker block(treeProducts_);
    storage::TqfTable& main = data_.tblKVTMain;
    storage::TqfTable& language = data_.tblLangKVTMain;
    const bool merge = IsMergeMode(mode_);
    bool bothOpen = false;
    ReleaseTables();
    data_.CloseDataBase(&data_.DatabaseKVT);
    if (data_.InitDataBase(&data_.DatabaseKVT, currentDir_)) {
      services::Options* options = services::OptionsStore();
      if (!merge && options != nullptr && options->GetUseUpdate() &&
          !data_.DatabaseUpdate.Connected()) {
        data_.OpenUpdate();
      }
      for (storage::TqfTable* table : {&main, &language}) {
        if (table->Active()) table->Close();
        table->SetTableName(data_.GetTableName(table, false));
        table->SetDatabaseName(datamodule::kDbKVT);
      }
      if (main.Exists()) {
        for (storage::TqfTable* table : {&main, &language}) {
          table->Close();
          if (!merge) {
            std::string database = data_.GetDataBaseName(table, false);
            table->SetDatabaseName(database.empty() ? datamodule::kDbKVT : database);
          }
          table->SetTableName(data_.GetTableName(table, false));
          table->SetFilter("");
          table->SetFiltered(false);
          table->Open();
        }
        bothOpen = main.Active() && language.Active();
      }
    }
    // A database whose catalogue could not be opened offers nothing to choose, not even as a
    // merge destination.
    if (kvtExists_ && !bothOpen) treeFailed_ = true;
    if (bothOpen) {
      const std::string languageCode = services::GetCurLanguageUpper();
      std::string previousCentre;
      bool first = true;
      TTreeItem* centreNode = nullptr;
      for (main.First(); !main.Eof(); main.Next()) {
        const std::string centre = FieldText(main, "PROCENTR");
        if (first || centre != previousCentre || centreNode == nullptr) {
          centreNode = nullptr;
          for (int i = 0; i < treeProducts_->topLevelItemCount(); ++i) {
            auto* node = static_cast<TTreeItem*>(treeProducts_->topLevelItem(i));
            if (node->Text() == centre) {
              centreNode = node;
              break;
            }
          }
          if (centreNode == nullptr) {
            centreNode = new TTreeItem(centre, centre, {}, {}, sortByName_);
            treeProducts_->addTopLevelItem(centreNode);
          }
          previousCentre = centre;
          first = false;
        }
        const std::string series = FieldText(main, "PUMPSERIE");
        const std::string name = SeriesName(language, FieldText(main, "PUMPTEXT"), languageCode);
        centreNode->addChild(new TTreeItem(text::Format("%s%s%s", {series, kSeparator, name}),
                                           centre, series, FieldText(main, "ACCVALIDFOR"),
                                           sortByName_));
      }
    }
    SortTree();
    if (treeProducts_->topLevelItemCount() > 0) {
      treeProducts_->setCurrentItem(treeProducts_->topLevelItem(0));
    }
  } catch (...) {
    services::ReportCurrentException(kUnit, "UpdateTree");
    treeFailed_ = true;
    {
      QSignalBlocker block(treeProducts_);
      treeProducts_->clear();
    }
    try {
      ReleaseTables();
    } catch (...) {
    }
  }
  EnableBtnOk();
  treeProductsChange();
  repaint();
  return !treeFailed_;
}

void TdlgOpenProduct::SortTree() {
  treeProducts_->sortItems(0, Qt::AscendingOrder);
  if (QTreeWidgetItem* current = treeProducts_->currentItem()) {
    treeProducts_->scrollToItem(current);
  }
}

void TdlgOpenProduct::treeProductsChange() {
  const TTreeItem* node = AsTreeItem(treeProducts_->currentItem());
  if (node != nullptr) {
    QSignalBlocker block(txtProduct_);
    const bool leaf = node->childCount() == 0;
    switch (mode_) {
      case services::qfMergeFrom:
        txtProduct_->setText(Q(node->Text()));
        break;
      case services::qfOpen:
      case services::qfDelete:
        txtProduct_->setText(leaf ? Q(node->Text()) : QString());
        break;
      case services::qfNew:
        break;
      default:
        txtProduct_->clear();
        break;
    }
  }
  // Keyboard users move through the tree without clicking; OK follows the selection for them too.
  EnableBtnOk();
  UpdateStatus();
}

void TdlgOpenProduct::txtProductChange() {
  EnableBtnOk();
  UpdateStatus();
}

void TdlgOpenProduct::EnableBtnOk() {
  bool enabled = false;
  if (KvtReadable()) {
    const TTreeItem* node = AsTreeItem(treeProducts_->currentItem());
    switch (mode_) {
      case services::qfOpen:
      case services::qfDelete:
        enabled = node != nullptr && node->IsSeries();
        break;
      case services::qfNew: {
        const std::string code = S(txtProduct_->text());
        enabled = node != nullptr && txtProduct_->text().size() == 2 && !ProdExists(code);
        break;
      }
      case services::qfMergeFrom:
        enabled = node != nullptr;
        break;
      case services::qfMergeTo: {
        services::Options* options = services::OptionsStore();
        enabled = ChkDirectories(options != nullptr ? options->GetMergeSourceDir() : std::string(),
                                 currentDir_);
        break;
      }
    }
  }
  btnOK_->setEnabled(enabled);
}

bool TdlgOpenProduct::ProdExists(const std::string& code) {
  storage::TqfTable& main = data_.tblKVTMain;
  if (!main.Active() || Q(code).size() != 2) return false;
  const db::Bookmark position = main.GetBookmark();
  db::LocateOptions options;
  options.caseInsensitive = true;
  const bool found = main.Locate("PUMPSERIE", db::Value(code), options);
  storage::RestoreBookmark(&main, position, true);
  return found;
}

void TdlgOpenProduct::UpdateStatus() {
  storage::TqfTable& main = data_.tblKVTMain;
  auto version = [&](const char* field) {
    std::string value;
    try {
      if (main.Active() && !main.IsEmpty()) value = FieldText(main, field);
    } catch (...) {
      value.clear();
    }
    return value.empty() ? QStringLiteral("?") : Q(value);
  };
  statusDBVer_->setText(version("DBVer"));
  statusKVTVer_->setText(version("KVTVer"));

  const TTreeItem* node = AsTreeItem(treeProducts_->currentItem());
  const std::string code = S(txtProduct_->text());
  std::string message;
  bool alarm = false;
  if (!KvtReadable()) {
    message = services::GetMsgTxt("3001");
  } else if (mode_ == services::qfMergeFrom) {
    if (node == nullptr) {
      message = services::GetMsgTxt("3002");
    } else {
      message = services::FormatMessageText(services::GetMsgTxt(node->IsSeries() ? "3006" : "3005"),
                                            {node->Text()});
    }
  } else if (mode_ == services::qfMergeTo) {
    services::Options* options = services::OptionsStore();
    if (!ChkDirectories(options != nullptr ? options->GetMergeSourceDir() : std::string(),
                        currentDir_)) {
      message = services::GetMsgTxt("3007");
    }
  } else if (node == nullptr) {
    message = services::GetMsgTxt(mode_ == services::qfNew ? "3002" : "3003");
  } else if (code.empty()) {
    message = services::GetMsgTxt(mode_ == services::qfNew ? "3004" : "3003");
  } else if (mode_ == services::qfNew) {
    if (Q(code).size() != 2) {
      message = services::GetMsgTxt("3008");
      alarm = true;
    } else if (ProdExists(code)) {
      message = services::FormatMessageText(services::GetMsgTxt("3009"), {code});
      alarm = true;
    }
  }
  statusMessage_->setText(Q(message));
  ApplyProductColours(alarm);
}

void TdlgOpenProduct::ApplyProductColours(bool alarm) {
  const bool editable = mode_ == services::qfNew;
  QPalette palette = txtProduct_->palette();
  const QPalette standard = QApplication::palette(txtProduct_);
  palette.setColor(QPalette::Base,
                   standard.color(editable ? QPalette::Base : QPalette::ToolTipBase));
  palette.setColor(
      QPalette::Text,
      alarm ? QColor(Qt::red) : standard.color(editable ? QPalette::Text : QPalette::ToolTipText));
  txtProduct_->setPalette(palette);
}

void TdlgOpenProduct::UpdateProdInfo() {
  txtProduct_->setReadOnly(mode_ != services::qfNew);
  ApplyProductColours(false);
}

void TdlgOpenProduct::ChkUseUpdateClick(bool checked) {
  if (services::Options* options = services::OptionsStore()) options->SetUseUpdate(checked);
  WaitCursor wait(cursorDepth_);
  UpdateTree();
  UpdateStatus();
}

// ---- the port's entry ---------------------------------------------------------------------------

bool OpenProductDialog(datamodule::TfrmData& data, services::TqfOpenMode mode,
                       const std::string& initialDir, services::OpenProductResult& result,
                       QWidget* parent) {
  TdlgOpenProduct dialog(data, parent);
  if (!dialog.InitOpenProduct(mode, initialDir)) return false;
  if (RunModal(dialog) != QDialog::Accepted) return false;
  result.KVTDir = dialog.KVTDir();
  result.KVTCenter = dialog.KVTCenter();
  result.KVTSeries = dialog.KVTSeries();
  result.KVTAccValidFor = dialog.KVTAccValidFor();
  return true;
}

}  // namespace ui
