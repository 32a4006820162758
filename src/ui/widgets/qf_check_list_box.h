#pragma once

// A list box with a check box in front of every entry: unchecked, checked or grayed (a third
// state the owner may allow), entries the user cannot toggle (shown grey) and a number the owner
// attaches to each entry. A click inside the check column or the space key toggles; a click on
// the text only selects.

#include <QListWidget>
#include <QVariant>

namespace ui {

enum class TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TqfCheckListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TqfCheckListBox(QWidget* parent = nullptr);

  bool ShowCheckboxes() const { return showCheckboxes_; }
  void SetShowCheckboxes(bool on);
  bool AllowGrayed() const { return allowGrayed_; }
  void SetAllowGrayed(bool on) { allowGrayed_ = on; }
  bool Flat() const { return flat_; }
  void SetFlat(bool on);
  // The height of an entry; 0 (the default) follows the font (the height of "Wg").
  int ItemHeight() const;
  void SetItemHeight(int height);
  // The width of the check column in front of every entry.
  int CheckColumnWidth() const;

  // Entry operations; an index outside the entries throws std::out_of_range
  // ("List index out of bounds (%d)").
  bool GetChecked(int index) const;
  void SetChecked(int index, bool checked);
  TCheckBoxState GetState(int index) const;
  void SetState(int index, TCheckBoxState state);
  bool GetUnavailable(int index) const;
  void SetUnavailable(int index, bool unavailable);
  // -1 for an entry that has no record yet; 0 once a record exists until set.
  int GetItemValue(int index) const;
  void SetItemValue(int index, int value);
  // The owner's own per-entry data (invalid without a record).
  QVariant GetItemData(int index) const;
  void SetItemData(int index, const QVariant& itemData);
  bool HasRecord(int index) const;

  // Roles of the entry record inside the list's items.
  static constexpr int kRecordRole = Qt::UserRole + 100;
  static constexpr int kStateRole = Qt::UserRole + 101;
  static constexpr int kUnavailableRole = Qt::UserRole + 102;
  static constexpr int kValueRole = Qt::UserRole + 103;
  static constexpr int kDataRole = Qt::UserRole + 104;

 signals:
  // The user toggled an entry.
  void clickCheck();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QListWidgetItem* Entry(int index) const;
  // The entry's item with its record, made on first use.
  QListWidgetItem* Record(int index);
  void ToggleClickCheck(int index);
  void UpdateItemHeights();

  bool showCheckboxes_ = true;
  bool allowGrayed_ = false;
  bool flat_ = false;
  int itemHeight_ = 0;
};

}  // namespace ui
