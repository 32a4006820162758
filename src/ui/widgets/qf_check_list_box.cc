/*
 * Draws and drives a list whose entries carry a check box, keeping each entry's state,
 * availability, number and owner data as extra roles on its QListWidgetItem. Record adds these
 * roles lazily: an entry without them reads as unchecked, available, value -1 and no data, and the
 * first setter quietly writes the record flag and value 0 before its own change. CheckDelegate
 * reads the roles to paint the indicator in a left column and shifts the text right by that width.
 * Presses in that column and the space key go through ToggleClickCheck, the only place clickCheck
 * is emitted.
 */
#include "ui/widgets/qf_check_list_box.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <stdexcept>
#include <string>

namespace ui {
namespace {

// Used for both normal and selected text, so selecting an unavailable entry does not make it look
// active.
const QColor kUnavailableText(128, 128, 128);

// An item with no state role, as every item has before its record is made, reads as unchecked.
TCheckBoxState StateOf(const QModelIndex& index) {
  const QVariant state = index.data(TqfCheckListBox::kStateRole);
  return state.isValid() ? static_cast<TCheckBoxState>(state.toInt()) : TCheckBoxState::cbUnchecked;
}

// Draws the check column in front of the list's own drawing of the text.
class CheckDelegate : public QStyledItemDelegate {
 public:
  explicit CheckDelegate(TqfCheckListBox* box) : QStyledItemDelegate(box), box_(box) {}

  // Every row takes the box's item height, and with check boxes shown it is widened by the check
  // column so the text still fits.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(box_->ItemHeight());
    if (box_->ShowCheckboxes()) size.setWidth(size.width() + box_->CheckColumnWidth());
    return size;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const bool unavailable = index.data(TqfCheckListBox::kUnavailableRole).toBool();
    QStyleOptionViewItem textOption(option);
    if (unavailable) {
      textOption.palette.setColor(QPalette::Text, kUnavailableText);
      textOption.palette.setColor(QPalette::HighlightedText, kUnavailableText);
    }
    if (!box_->ShowCheckboxes()) {
      QStyledItemDelegate::paint(painter, textOption, index);
      return;
    }
    const int column = box_->CheckColumnWidth();
    textOption.rect.setLeft(option.rect.left() + column);
    QStyledItemDelegate::paint(painter, textOption, index);

    QStyle* style = box_->style();
    QStyleOptionButton check;
    check.initFrom(box_);
    const int width = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box_);
    const int height = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box_);
    // The indicator is centred in a cell as wide as the check column and as tall as the row: a
    // 13-pixel indicator in a 15-pixel column, in a row at left 0, top 40, height 20, has cell
    // centre (7, 49) and lands at left 1, top 43.
    const QRect cell(option.rect.left(), option.rect.top(), column, option.rect.height());
    check.rect = QRect(0, 0, width, height);
    check.rect.moveCenter(cell.center());
    check.state = QStyle::State_None;
    if (!unavailable && box_->isEnabled()) check.state |= QStyle::State_Enabled;
    if (!box_->Flat()) check.state |= QStyle::State_Raised;
    switch (StateOf(index)) {
      case TCheckBoxState::cbChecked:
        check.state |= QStyle::State_On;
        break;
      case TCheckBoxState::cbGrayed:
        check.state |= QStyle::State_NoChange;
        break;
      case TCheckBoxState::cbUnchecked:
        check.state |= QStyle::State_Off;
        break;
    }
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, box_);
  }

 private:
  TqfCheckListBox* box_;
};

}  // namespace

TqfCheckListBox::TqfCheckListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new CheckDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

void TqfCheckListBox::SetShowCheckboxes(bool on) {
  if (showCheckboxes_ == on) return;
  showCheckboxes_ = on;
  UpdateItemHeights();
}

void TqfCheckListBox::SetFlat(bool on) {
  if (flat_ == on) return;
  flat_ = on;
  viewport()->update();
}

int TqfCheckListBox::ItemHeight() const {
  // An explicit height wins; otherwise the height of "Wg" covers both a capital and a descender.
  if (itemHeight_ > 0) return itemHeight_;
  return QFontMetrics(font()).boundingRect(QStringLiteral("Wg")).height();
}

void TqfCheckListBox::SetItemHeight(int height) {
  // Zero or negative heights store 0, which means following the font.
  itemHeight_ = height > 0 ? height : 0;
  UpdateItemHeights();
}

int TqfCheckListBox::CheckColumnWidth() const {
  // Two pixels beyond the indicator leave one pixel on each side of the centred indicator.
  return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + 2;
}

void TqfCheckListBox::UpdateItemHeights() {
  // Uniform sizes are cached by the view; a new font or height needs a fresh layout.
  doItemsLayout();
  viewport()->update();
}

void TqfCheckListBox::changeEvent(QEvent* event) {
  QListWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    UpdateItemHeights();
  }
}

QListWidgetItem* TqfCheckListBox::Entry(int index) const {
  // Every entry operation goes through here, so a bad index throws before any item is touched;
  // index 5 in a five-entry list throws with "(5)" in the message.
  if (index < 0 || index >= count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return item(index);
}

QListWidgetItem* TqfCheckListBox::Record(int index) {
  QListWidgetItem* entry = Entry(index);
  // The record is made once. The flag and the value 0 are written with the model's signals
  // blocked, so only the caller's own change that follows reaches views and listeners.
  if (!entry->data(kRecordRole).toBool()) {
    const QSignalBlocker blocker(model());
    entry->setData(kRecordRole, true);
    entry->setData(kValueRole, 0);
  }
  return entry;
}

bool TqfCheckListBox::HasRecord(int index) const {
  return Entry(index)->data(kRecordRole).toBool();
}

bool TqfCheckListBox::GetChecked(int index) const {
  return GetState(index) == TCheckBoxState::cbChecked;
}

void TqfCheckListBox::SetChecked(int index, bool checked) {
  // Unchanged values write nothing, so setting an entry without a record to unchecked leaves it
  // without a record.
  if (GetChecked(index) == checked) return;
  SetState(index, checked ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked);
}

TCheckBoxState TqfCheckListBox::GetState(int index) const {
  return StateOf(model()->index(row(Entry(index)), 0));
}

void TqfCheckListBox::SetState(int index, TCheckBoxState state) {
  if (GetState(index) == state) return;
  Record(index)->setData(kStateRole, static_cast<int>(state));
}

bool TqfCheckListBox::GetUnavailable(int index) const {
  return Entry(index)->data(kUnavailableRole).toBool();
}

void TqfCheckListBox::SetUnavailable(int index, bool unavailable) {
  if (GetUnavailable(index) == unavailable) return;
  Record(index)->setData(kUnavailableRole, unavailable);
}

int TqfCheckListBox::GetItemValue(int index) const {
  const QListWidgetItem* entry = Entry(index);
  // Without a record the value reads -1, which tells an untouched entry from one whose value was
  // set or defaulted to 0.
  return entry->data(kRecordRole).toBool() ? entry->data(kValueRole).toInt() : -1;
}

void TqfCheckListBox::SetItemValue(int index, int value) {
  QListWidgetItem* entry = Record(index);
  if (entry->data(kValueRole).toInt() == value) return;
  entry->setData(kValueRole, value);
}

QVariant TqfCheckListBox::GetItemData(int index) const {
  return Entry(index)->data(kDataRole);
}

void TqfCheckListBox::SetItemData(int index, const QVariant& itemData) {
  Record(index)->setData(kDataRole, itemData);
}

void TqfCheckListBox::ToggleClickCheck(int index) {
  // Out-of-range rows, including currentRow() of -1 when nothing is current, and unavailable
  // entries are ignored rather than thrown.
  if (index < 0 || index >= count() || GetUnavailable(index)) return;
  TCheckBoxState next = TCheckBoxState::cbChecked;
  // Clicks cycle unchecked, checked, unchecked; with AllowGrayed they cycle unchecked, grayed,
  // checked, unchecked.
  switch (GetState(index)) {
    case TCheckBoxState::cbUnchecked:
      next = allowGrayed_ ? TCheckBoxState::cbGrayed : TCheckBoxState::cbChecked;
      break;
    case TCheckBoxState::cbChecked:
      next = TCheckBoxState::cbUnchecked;
      break;
    case TCheckBoxState::cbGrayed:
      next = TCheckBoxState::cbChecked;
      break;
  }
  SetState(index, next);
  emit clickCheck();
}

void TqfCheckListBox::mousePressEvent(QMouseEvent* event) {
  if (showCheckboxes_ && event->button() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // Only a press whose x lies inside the check column of its row toggles: with a 15-pixel
    // column, x 14 from the row's left toggles and x 15 only selects.
    if (index.isValid() && at.x() - visualRect(index).left() < CheckColumnWidth()) {
      ToggleClickCheck(index.row());
    }
  }
  // The press still reaches the list, so a click in the check column also selects the entry.
  QListWidget::mousePressEvent(event);
}

void TqfCheckListBox::keyPressEvent(QKeyEvent* event) {
  // Plain space toggles the current entry and is consumed; space with a modifier goes to the list
  // as usual.
  if (showCheckboxes_ && event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    ToggleClickCheck(currentRow());
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

}  // namespace ui
