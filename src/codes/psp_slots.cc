#include "codes/psp_slots.h"

namespace codes {

std::string PspControlName(PspControl control, int k) {
  return std::string(kPspControlNames[static_cast<std::size_t>(control)]) + std::to_string(k);
}

PspPlainSlots::Slot& PspPlainSlots::At(int k) {
  if (k < 1 || k > kCodePositions) {
    spare_ = Slot{};
    return spare_;
  }
  return slots_[static_cast<std::size_t>(k - 1)];
}

const PspPlainSlots::Slot& PspPlainSlots::At(int k) const {
  static const Slot kNone{};
  if (k < 1 || k > kCodePositions) return kNone;
  return slots_[static_cast<std::size_t>(k - 1)];
}

void PspPlainSlots::Choose(int k, int itemIndex) {
  Slot& slot = At(k);
  if (itemIndex < 0 || itemIndex >= static_cast<int>(slot.comboItems.size())) {
    slot.comboIndex = -1;
    slot.comboText.clear();
    return;
  }
  slot.comboIndex = itemIndex;
  slot.comboText = slot.comboItems[static_cast<std::size_t>(itemIndex)].text;
}

void PspPlainSlots::Check(int k, int item, bool checked) {
  Slot& slot = At(k);
  if (item >= 0 && item < static_cast<int>(slot.checkItems.size()))
    slot.checkItems[static_cast<std::size_t>(item)].checked = checked;
}

bool PspPlainSlots::HasControl(PspControl control, int k) const {
  if (k < 1 || k > kCodePositions) return false;
  return ((missing[static_cast<std::size_t>(k - 1)] >> static_cast<unsigned>(control)) & 1U) == 0;
}

std::optional<PspLayoutMetrics> PspPlainSlots::Metrics() const {
  if (missingPanels) return std::nullopt;
  return metrics;
}

void PspPlainSlots::SetComboItems(int k, const std::vector<PspComboItem>& items, int itemIndex) {
  Slot& slot = At(k);
  slot.comboItems = items;
  slot.comboIndex = itemIndex >= 0 && itemIndex < static_cast<int>(items.size()) ? itemIndex : -1;
}

}  // namespace codes
