#pragma once

// The controls of one row of the product selection page, as the page logic sees them: per code
// position 1..16 a caption label, a combo box (single positions), a check list (multiple
// positions), a class label, a lock box with its caption and an info mark. The main window
// implements this with its widgets, found by their component names; tests and tavros-cli use
// PspPlainSlots. Nothing here raises a control's own event: the page sets what it computed.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "codes/sign_set.h"

namespace codes {

// The controls of a slot, named on the main window as kPspControlNames gives them with the
// position appended ("TabKVTComboSelection5").
enum class PspControl {
  kLabel,
  kCombo,
  kCheckList,
  kLabelClass,
  kCheckBox,
  kCheckLabel,
  kPanelInfoImg,
  kImg,
};
inline constexpr int kPspControlCount = 8;
inline constexpr std::array<const char*, kPspControlCount> kPspControlNames = {
    "TabKVTLabel",    "TabKVTComboSelection", "TabKVTTQFCheckListBox", "TabKVTLabelClass",
    "TabKVTCheckBox", "TabKVTCheckLabel",     "TabKVTPanelInfoImg",    "TabKVTImg"};

// The object name of a control of position k.
std::string PspControlName(PspControl control, int k);

// One entry of a combo box: the selection it stands for (index into the position's selection
// list, -1 for none), what it shows and whether it is no longer valid for the product code.
struct PspComboItem {
  int selIndex = -1;
  std::string text;
  char sign = '?';
  int group = 0;
  char classLetter = ' ';
  bool unavailable = false;
  friend bool operator==(const PspComboItem&, const PspComboItem&) = default;
};

// One entry of a check list: entry i stands for the flag of value 2^i.
struct PspCheckItem {
  std::string text;
  int value = 0;  // FORCEDMULSELVAL of the selection
  bool checked = false;
  bool unavailable = false;
  friend bool operator==(const PspCheckItem&, const PspCheckItem&) = default;
};

// Where a slot sits and what of it is shown.
struct PspSlotLayout {
  int top = 0;
  int height = 0;
  bool showLabel = false;
  bool showCombo = false;
  bool showCheckList = false;
  bool showClass = false;
  bool showLock = false;
  bool showLockCaption = false;
  bool showInfo = true;
  bool enabled = false;
  friend bool operator==(const PspSlotLayout&, const PspSlotLayout&) = default;
};

// The sizes the layout reads from the hosting window.
struct PspLayoutMetrics {
  int labelWidth = 120;      // header section 0
  int clientWidth = 600;     // the scroll box's client width
  int checkItemHeight = 16;  // item height of the check lists
};

// The widths the layout gives the five columns (header sections 0..4).
struct PspColumnWidths {
  int label = 0;
  int info = 0;
  int selection = 0;
  int classColumn = 0;
  int lock = 0;
  friend bool operator==(const PspColumnWidths&, const PspColumnWidths&) = default;
};

class PspSlotControls {
 public:
  virtual ~PspSlotControls() = default;

  // Whether the hosting window has the control; the page skips a missing one.
  virtual bool HasControl(PspControl control, int k) const = 0;
  // The panels and the header of the page; nullopt when the window lacks them.
  virtual std::optional<PspLayoutMetrics> Metrics() const = 0;

  virtual void SetCaption(int k, const std::string& text) = 0;  // text and hint
  virtual std::string Caption(int k) const = 0;

  virtual void SetComboItems(int k, const std::vector<PspComboItem>& items, int itemIndex) = 0;
  virtual std::vector<PspComboItem> ComboItems(int k) const = 0;
  // The chosen entry, -1 for none.
  virtual int ComboItemIndex(int k) const = 0;
  virtual void SetComboText(int k, const std::string& text) = 0;
  virtual std::string ComboText(int k) const = 0;

  virtual void SetCheckItems(int k, const std::vector<PspCheckItem>& items) = 0;
  virtual std::vector<PspCheckItem> CheckItems(int k) const = 0;
  virtual bool CheckListEnabled(int k) const = 0;

  virtual void SetClassLetter(int k, const std::string& letter) = 0;
  virtual std::string ClassLetter(int k) const = 0;

  // Sets the lock box without raising its click event.
  virtual void SetLock(int k, bool checked) = 0;
  virtual bool Lock(int k) const = 0;
  virtual void SetLockCaption(int k, const std::string& text) = 0;

  // The hint of the info mark; the mark is visible only with a hint.
  virtual void SetInfoHint(int k, const std::string& hint) = 0;
  virtual std::string InfoHint(int k) const = 0;

  virtual void SetLayout(int k, const PspSlotLayout& layout) = 0;
  virtual PspSlotLayout Layout(int k) const = 0;
  virtual void SetColumnWidths(const PspColumnWidths& widths) = 0;
};

// The slots as plain values: what tests and the command-line tool drive the page with.
class PspPlainSlots : public PspSlotControls {
 public:
  struct Slot {
    std::string caption;
    std::vector<PspComboItem> comboItems;
    int comboIndex = -1;
    std::string comboText;
    std::vector<PspCheckItem> checkItems;
    std::string classLetter;
    bool lock = false;
    std::string lockCaption;
    std::string infoHint;
    PspSlotLayout layout;
  };

  // Every control exists and the panels are there.
  bool missingPanels = false;
  // Controls reported as missing: bit c (PspControl) of entry k-1.
  std::array<unsigned, kCodePositions> missing{};
  PspLayoutMetrics metrics;
  PspColumnWidths columns;

  Slot& At(int k);
  const Slot& At(int k) const;
  // Chooses the combo entry of position k as a click would, without any event.
  void Choose(int k, int itemIndex);
  void Check(int k, int item, bool checked);

  bool HasControl(PspControl control, int k) const override;
  std::optional<PspLayoutMetrics> Metrics() const override;
  void SetCaption(int k, const std::string& text) override { At(k).caption = text; }
  std::string Caption(int k) const override { return At(k).caption; }
  void SetComboItems(int k, const std::vector<PspComboItem>& items, int itemIndex) override;
  std::vector<PspComboItem> ComboItems(int k) const override { return At(k).comboItems; }
  int ComboItemIndex(int k) const override { return At(k).comboIndex; }
  void SetComboText(int k, const std::string& text) override { At(k).comboText = text; }
  std::string ComboText(int k) const override { return At(k).comboText; }
  void SetCheckItems(int k, const std::vector<PspCheckItem>& items) override {
    At(k).checkItems = items;
  }
  std::vector<PspCheckItem> CheckItems(int k) const override { return At(k).checkItems; }
  bool CheckListEnabled(int k) const override { return At(k).layout.enabled; }
  void SetClassLetter(int k, const std::string& letter) override { At(k).classLetter = letter; }
  std::string ClassLetter(int k) const override { return At(k).classLetter; }
  void SetLock(int k, bool checked) override { At(k).lock = checked; }
  bool Lock(int k) const override { return At(k).lock; }
  void SetLockCaption(int k, const std::string& text) override { At(k).lockCaption = text; }
  void SetInfoHint(int k, const std::string& hint) override { At(k).infoHint = hint; }
  std::string InfoHint(int k) const override { return At(k).infoHint; }
  void SetLayout(int k, const PspSlotLayout& layout) override { At(k).layout = layout; }
  PspSlotLayout Layout(int k) const override { return At(k).layout; }
  void SetColumnWidths(const PspColumnWidths& widths) override { columns = widths; }

 private:
  std::array<Slot, kCodePositions> slots_;
  // Positions outside 1..16 land here, so that a bad position never writes out of bounds.
  Slot spare_;
};

}  // namespace codes
