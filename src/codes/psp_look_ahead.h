#pragma once

// The look-ahead of the product selection page: for every item number of the parts, which
// positions and groups its parts reach and with which signs, and the lowest class of a part
// that admits the product code; from these the signs each position may still offer (the
// valid-code table), the position classes and the class string. Walking the parts table is the
// caller's; everything here works on what the walk records.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "codes/code_strings.h"
#include "codes/series_code_state.h"
#include "codes/sign_set.h"

namespace codes {

inline constexpr int kPspItemNumbers = 25;
inline constexpr int kPspGroups = 100;

// The tables of one item number, indexed [position - 1][group].
struct PspPartEntry {
  int number = 0;  // 0 while the item number is not defined in the product information
  std::string description;
  bool required = false;
  std::array<std::array<bool, kPspGroups>, kCodePositions> reach{};
  std::array<std::array<SignSet, kPspGroups>, kCodePositions> reachSigns{};
  std::array<std::array<bool, kPspGroups>, kCodePositions> xReach{};
  std::array<std::array<SignSet, kPspGroups>, kCodePositions> xReachSigns{};
  std::array<int, kCodePositions> lowestClass{};
  std::array<bool, kCodePositions> counted{};
  std::array<int, kCodePositions> lowestXClass{};

  bool IsRequired() const { return number > 0 && required; }
};

// Class 1..6 of a CLASS text ("A".."F", first character, any case); 0 for anything else.
int PspClassOf(std::string_view classText);
// "A".."F" for 1..6, "X" for any other number.
char PspClassLetter(int cls);
// REQUIRED "X..." or "Y..." (any case).
bool PspIsRequiredText(std::string_view required);

class PspLookAhead {
 public:
  PspLookAhead();

  // Item number n (1..25); null for another number.
  PspPartEntry* Entry(int n);
  const PspPartEntry* Entry(int n) const;
  // Forgets every item number (before the entries are built again).
  void ClearEntries();

  // The valid-code table of position k (1..16).
  const ValidCodeTable& Valid(int k) const { return valid_[Index(k)]; }
  ValidCodeTable& Valid(int k) { return valid_[Index(k)]; }
  const GroupSet& Restriction(int k) const { return restriction_[Index(k)]; }
  GroupSet& Restriction(int k) { return restriction_[Index(k)]; }
  int PositionClass(int k) const { return posClass_[Index(k)]; }
  const std::string& ClassString() const { return classString_; }

  // The state before the walks: positions 1 and 2 admit everything, positions from start on are
  // empty, the positions between keep what they had.
  void Reset(const SeriesCodeState& state, int startPos);

  // Plain parts. The part's field at position q, split: its groups are reached and its signs
  // recorded.
  void RecordField(const SeriesCodeState& state, int n, int q, const SplitCode& field);
  // Position 3 left open for item number n.
  void OpenPosition3(const SeriesCodeState& state, int n);
  // A part of class c admits the product code at position p.
  void CountClass(int n, int p, int cls);

  // An X part of item number n and class c ending at position f with that field; sign is the
  // product code's sign at f.
  void RecordXPart(const SeriesCodeState& state, int n, int f, const SplitCode& field, char sign,
                   int cls);

  // The valid-code table of the positions from start to 16; positions beyond `positions` are
  // emptied.
  void ComputeValidCodes(const SeriesCodeState& state, int startPos, int positions);
  // Position classes from start to 16 and the class string.
  void ComputeClasses(int startPos, int positions);

  // Everything back to the state of a page without a series.
  void Clear();

 private:
  static std::size_t Index(int k) {
    return static_cast<std::size_t>(k < 1 ? 0 : (k > kCodePositions ? kCodePositions - 1 : k - 1));
  }

  std::unique_ptr<std::array<PspPartEntry, kPspItemNumbers>> entries_;
  std::array<ValidCodeTable, kCodePositions> valid_{};
  std::array<GroupSet, kCodePositions> restriction_{};
  std::array<int, kCodePositions> posClass_{};
  std::string classString_;
};

}  // namespace codes
