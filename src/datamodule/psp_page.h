#pragma once

// The product selection page (unit "KVT"): one product of the open series composed position by
// position the way the product-selection program does it. The page owns the selection lists
// of the positions, the product code and the look-ahead over the parts, and it drives the slot
// controls of its hosting window through one command entry point. It reads the memory tables
// of the data module and filters items through the data module's item filters; the main window
// owns one page for its lifetime.

#include <array>
#include <string>
#include <vector>

#include "codes/psp_look_ahead.h"
#include "codes/psp_slots.h"
#include "codes/sign_set.h"

namespace datamodule {

class TfrmData;

// Command numbers of KVTPageCommand.
inline constexpr int kPspInit = 1;
inline constexpr int kPspSelectionChanged = 10;
inline constexpr int kPspLockClicked = 11;
inline constexpr int kPspRelayout = 13;
inline constexpr int kPspDropDown = 16;

// What raised a command: the class look-ahead runs only for commands from a combo box.
enum class PspSender { kNone, kCombo, kCheckList, kLockBox, kScrollBox, kHeader };

// A selection of a position as the page keeps it.
struct PspSelection {
  std::string keyword;         // SELTEXT
  std::string text;            // in the current language
  int group = 1;               // SELGROUP; a negative group counts as 1
  char sign = '\0';            // first character of CODE; '\0' without one
  std::string mulSigns = "0";  // MULSELVAL
  int forced = 0;              // FORCEDMULSELVAL
  char classLetter = ' ';
};

// An item the preview lists as valid for the product code.
struct PspValidItem {
  int category = 0;
  int itemNo = 0;
  bool x900 = false;
  std::string text;
  std::string codes;
};

class ProductSelectionPage {
 public:
  // Neither is owned; both must outlive the page.
  ProductSelectionPage(TfrmData& data, codes::PspSlotControls& slots);
  ProductSelectionPage(const ProductSelectionPage&) = delete;
  ProductSelectionPage& operator=(const ProductSelectionPage&) = delete;

  // Initialises the page for the hosting window: lines of the parameter list are the product
  // centre, the series code and the series description; productCode may be empty. Runs command 1.
  bool SetupKVTPage(const std::vector<std::string>& parameters,
                    const std::string& productCode = {});

  // The entry point of every slot event; reports its failures (unit "KVT") and answers true.
  bool KVTPageCommand(PspSender sender, int command, int position);

  // Index of the selection of position k with that code sign, or -1.
  int KVTGetSelItemNoFromCode(int k, char sign) const;
  bool SetupSelections();
  bool ShowSelections(bool relayout);
  bool FilterParts();
  bool FilterXParts();
  // The class letters of the entries of position k's combo box, for the drop-down.
  bool KVTClassLookAhead(int k);

  // ---- state ---------------------------------------------------------------------------------
  const std::string& SeriesCode() const { return series_; }
  const std::string& ProductCode() const { return productCode_; }
  const std::string& ProductName() const { return productName_; }
  const std::string& Description() const { return description_; }
  int Positions() const { return selection1_ + selection2_; }
  bool IsAcc() const { return isAcc_; }
  char PosKind(int k) const;
  int StartPos() const { return startPos_; }
  const std::vector<PspSelection>& Selections(int k) const;
  int CurrentGroup(int k) const;
  const std::string& ChosenText(int k) const;
  const std::string& LockString() const { return lockString_; }
  const std::string& ClassString() const { return lookAhead_.ClassString(); }
  // The class of the product: the highest class label shown.
  int ProductClass() const { return productClass_; }
  const codes::PspLookAhead& LookAhead() const { return lookAhead_; }
  // The items of the preview table: those the item filters keep for the product code.
  std::vector<PspValidItem> ValidItems() const;

 private:
  bool Initialise();
  void Refresh();
  void SetCurrentGroups();
  void ClearState();
  void HideSlots();
  void InitCombo(int k);
  void IniTQFCheckListBox(int k);
  void SetInfoHints();
  void SetCaptions();
  void SetClassLabels();
  void SetLocks();
  void SelectionChanged(int k);
  void LockClicked(int k);
  bool ValidChoice(int k) const;
  std::string PositionCaption(int k) const;
  bool DatabaseOpen() const;
  bool IsSlot(int k) const { return k >= 1 && k <= codes::kCodePositions; }
  std::size_t Index(int k) const { return static_cast<std::size_t>(k - 1); }

  TfrmData& data_;
  codes::PspSlotControls& slots_;

  std::string centre_;
  std::string series_;
  std::string description_;
  std::string productCode_;
  std::string productName_;
  int selection1_ = 0;
  int selection2_ = 0;
  int pumpNamePos_ = 0;
  bool isAcc_ = false;
  bool isPumpDependent_ = false;
  bool isAccDependent_ = false;
  std::array<char, codes::kCodePositions> kinds_{};
  std::array<std::vector<PspSelection>, codes::kCodePositions> selections_;
  std::array<std::string, codes::kCodePositions> chosenText_;
  std::array<int, codes::kCodePositions> currentGroup_{};
  std::array<std::vector<std::string>, codes::kCodePositions> infoTexts_;
  // The free-text selection whose text the user was last asked for, per position (-1: none).
  std::array<int, codes::kCodePositions> askedFreeText_{};
  int startPos_ = 3;
  std::string lockString_;
  int productClass_ = 1;
  codes::PspLookAhead lookAhead_;
};

}  // namespace datamodule
