#include "codes/psp_look_ahead.h"

#include <algorithm>

namespace codes {

namespace {

// Signs of a split field as a set; SplitCodeStr has already spelt "*" out as the alphabet.
SignSet SignsOf(const SplitCode& field) {
  SignSet signs;
  for (char c : field.codes)
    if (IsSign(c)) signs.Add(c);
  return signs;
}

void ForEachGroup(const GroupSet& groups, auto&& fn) {
  for (int g = 0; g < kPspGroups; ++g)
    if (groups.Contains(g)) fn(g);
}

}  // namespace

int PspClassOf(std::string_view classText) {
  if (classText.empty()) return 0;
  const char c = UpperSign(classText.front());
  return c >= 'A' && c <= 'F' ? c - 'A' + 1 : 0;
}

char PspClassLetter(int cls) {
  return cls >= 1 && cls <= 6 ? static_cast<char>('A' + cls - 1) : 'X';
}

bool PspIsRequiredText(std::string_view required) {
  if (required.empty()) return false;
  const char c = UpperSign(required.front());
  return c == 'X' || c == 'Y';
}

PspLookAhead::PspLookAhead() : entries_(std::make_unique<std::array<PspPartEntry, 25>>()) {
  Clear();
}

PspPartEntry* PspLookAhead::Entry(int n) {
  if (n < 1 || n > kPspItemNumbers) return nullptr;
  return &(*entries_)[static_cast<std::size_t>(n - 1)];
}

const PspPartEntry* PspLookAhead::Entry(int n) const {
  if (n < 1 || n > kPspItemNumbers) return nullptr;
  return &(*entries_)[static_cast<std::size_t>(n - 1)];
}

void PspLookAhead::ClearEntries() {
  for (PspPartEntry& e : *entries_) e = PspPartEntry{};
}

void PspLookAhead::Clear() {
  ClearEntries();
  for (auto& table : valid_) table.fill(SignSet{});
  restriction_.fill(GroupSet{});
  posClass_.fill(0);
  classString_.assign(kCodePositions, '?');
}

void PspLookAhead::Reset(const SeriesCodeState& state, int startPos) {
  startPos = std::clamp(startPos, 2, kCodePositions + 1);
  for (int k = 1; k <= 2; ++k) {
    const std::size_t i = Index(k);
    posClass_[i] = 1;
    const int sole = state.PosSoleGroup(k);
    restriction_[i] = GroupSet::Of(sole);
    if (restriction_[i].Empty()) restriction_[i] = GroupSet::Of(1);
    valid_[i].fill(SignSet::All());
    for (PspPartEntry& e : *entries_) {
      e.reach[i].fill(true);
      e.xReach[i].fill(true);
      e.reachSigns[i].fill(SignSet::All());
      e.xReachSigns[i].fill(SignSet::All());
      e.counted[i] = true;
    }
  }
  for (int k = std::max(startPos, 3); k <= kCodePositions; ++k) {
    const std::size_t i = Index(k);
    posClass_[i] = 0;
    if (state.PosMultiGroup(k)) {
      restriction_[i] = GroupSet{};
    } else {
      const int sole = state.PosSoleGroup(k);
      if (sole >= 0 && sole < kPspGroups) restriction_[i] = GroupSet::Of(sole);
      if (restriction_[i].Empty()) restriction_[i] = GroupSet::Of(1);
    }
    valid_[i].fill(SignSet{});
    for (PspPartEntry& e : *entries_) {
      e.reach[i].fill(false);
      e.xReach[i].fill(false);
      e.reachSigns[i].fill(SignSet{});
      e.xReachSigns[i].fill(SignSet{});
      e.counted[i] = false;
    }
  }
  for (PspPartEntry& e : *entries_) {
    e.lowestClass.fill(0);
    e.lowestXClass.fill(0);
  }
}

void PspLookAhead::RecordField(const SeriesCodeState& state, int n, int q, const SplitCode& field) {
  PspPartEntry* e = Entry(n);
  if (e == nullptr || q < 1 || q > kCodePositions) return;
  const std::size_t i = Index(q);
  const SignSet signs = SignsOf(field);
  // SplitCodeStr spells "*" out as the whole alphabet; either way the field names no restriction.
  const bool restricts = !field.codes.empty() && signs != SignSet::All();
  const bool multiGroup = state.PosMultiGroup(q);
  ForEachGroup(field.groups, [&](int g) {
    const auto gi = static_cast<std::size_t>(g);
    e->reach[i][gi] = true;
    if (restricts) {
      e->reachSigns[i][gi] |= signs;
      if (multiGroup) restriction_[i].Add(g);
    }
  });
}

void PspLookAhead::OpenPosition3(const SeriesCodeState& state, int n) {
  PspPartEntry* e = Entry(n);
  if (e == nullptr) return;
  const std::size_t i = Index(3);
  e->reach[i][0] = true;
  e->reachSigns[i][0] = SignSet::All();
  if (state.PosMultiGroup(3)) restriction_[i].Add(0);
}

void PspLookAhead::CountClass(int n, int p, int cls) {
  PspPartEntry* e = Entry(n);
  if (e == nullptr || p < 1 || p > kCodePositions) return;
  const std::size_t i = Index(p);
  if (e->lowestClass[i] == 0 || e->lowestClass[i] > cls) {
    e->lowestClass[i] = cls;
    e->counted[i] = true;
  }
}

void PspLookAhead::RecordXPart(const SeriesCodeState& state, int n, int f, const SplitCode& field,
                               char sign, int cls) {
  PspPartEntry* e = Entry(n);
  if (e == nullptr || f < 1 || f > kCodePositions) return;
  const std::size_t i = Index(f);
  const SignSet signs = SignsOf(field);
  if (sign != '?' && IsSign(sign) && signs.Contains(sign) &&
      (e->lowestXClass[i] == 0 || e->lowestXClass[i] > cls))
    e->lowestXClass[i] = cls;
  const bool multiGroup = state.PosMultiGroup(f);
  ForEachGroup(field.groups, [&](int g) {
    const auto gi = static_cast<std::size_t>(g);
    e->xReach[i][gi] = true;
    e->xReachSigns[i][gi] |= signs;
    if (multiGroup) restriction_[i].Add(g);
  });
}

void PspLookAhead::ComputeValidCodes(const SeriesCodeState& state, int startPos, int positions) {
  for (int a = std::max(startPos, 1); a <= kCodePositions; ++a) {
    const std::size_t i = Index(a);
    ValidCodeTable& valid = valid_[i];
    if (a > positions) {
      valid.fill(SignSet{});
      continue;
    }
    // A group that some required item number cannot reach is no choice at this position.
    const bool multiGroup = state.PosMultiGroup(a);
    const int lastChecked = multiGroup ? kPspGroups - 1 : 1;
    for (int g = 1; g <= lastChecked; ++g) {
      const auto gi = static_cast<std::size_t>(g);
      const bool unreachable = std::any_of(entries_->begin(), entries_->end(), [&](auto& e) {
        return e.IsRequired() && !e.reach[i][0] && !e.reach[i][gi];
      });
      if (!unreachable) continue;
      for (PspPartEntry& e : *entries_) {
        if (!e.IsRequired()) continue;
        e.reach[i][gi] = false;
        e.reachSigns[i][gi] = SignSet{};
      }
    }
    // Two passes over the item numbers: an X part's signs are added after every plain
    // intersection, so a later item number's plain parts cannot take them away again.
    std::array<bool, kPspItemNumbers> reaches{};
    std::array<bool, kPspItemNumbers> names{};
    for (std::size_t n = 0; n < entries_->size(); ++n) {
      const PspPartEntry& e = (*entries_)[n];
      if (!e.IsRequired()) continue;
      for (std::size_t g = 0; g < kPspGroups; ++g) {
        if (!e.reach[i][0] && !e.reach[i][g]) continue;
        reaches[n] = true;
        const SignSet& signs = e.reachSigns[i][g];
        if (signs.Empty()) continue;
        names[n] = true;
        valid[g] = valid[g].Empty() ? signs : (valid[g] & signs);
      }
    }
    for (std::size_t n = 0; n < entries_->size(); ++n) {
      const PspPartEntry& e = (*entries_)[n];
      if (!e.IsRequired()) continue;
      for (std::size_t g = 0; g < kPspGroups; ++g) {
        if (!e.xReach[i][g]) continue;
        reaches[n] = true;
        if (e.xReachSigns[i][g].Empty()) continue;
        names[n] = true;
        valid[g] |= e.xReachSigns[i][g];
      }
    }
    bool everyReachesWithoutNaming = true;
    for (std::size_t n = 0; n < entries_->size(); ++n)
      if ((*entries_)[n].IsRequired())
        everyReachesWithoutNaming = everyReachesWithoutNaming && reaches[n] && !names[n];
    if (everyReachesWithoutNaming) valid[0] = SignSet::All();
    if (multiGroup && !valid[0].Empty() &&
        std::any_of(valid.begin() + 1, valid.end(), [](const SignSet& s) { return !s.Empty(); }))
      valid[0] = SignSet{};
  }
}

void PspLookAhead::ComputeClasses(int startPos, int positions) {
  classString_.resize(kCodePositions, '?');
  std::array<int, kCodePositions> xClass{};
  for (int a = 1; a <= kCodePositions; ++a) {
    int highest = 1;
    for (const PspPartEntry& e : *entries_)
      if (e.IsRequired()) highest = std::max(highest, e.lowestXClass[Index(a)]);
    xClass[Index(a)] = highest;
  }
  for (int a = std::max(startPos, 1); a <= kCodePositions; ++a) {
    const std::size_t i = Index(a);
    int highest = 1;
    for (const PspPartEntry& e : *entries_) {
      if (!e.IsRequired()) continue;
      highest = std::max(highest, e.counted[i] ? e.lowestClass[i] : xClass[i]);
    }
    posClass_[i] = highest;
  }
  int running = 1;
  for (int a = 1; a <= kCodePositions; ++a) {
    const std::size_t i = Index(a);
    if (a <= 2 || a > positions) {
      classString_[i] = 'A';
      continue;
    }
    if (posClass_[i] < running) posClass_[i] = running;
    running = posClass_[i];
    classString_[i] = PspClassLetter(posClass_[i]);
  }
}

}  // namespace codes
