#include "codes/series_code_state.h"

#include "codes/failure.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"

namespace codes {

namespace {

bool InRange(int k) {
  return k >= 1 && k <= kCodePositions;
}
std::size_t Index(int k) {
  return static_cast<std::size_t>(k - 1);
}

}  // namespace

void HeaderRows::ForEachHeaderRow(const std::function<bool(const HeaderRow&)>& visit) const {
  for (const HeaderRow& row : rows)
    if (!visit(row)) return;
}

SeriesCodeState::SeriesCodeState() {
  InitGroupSummary();
}

char SeriesCodeState::PosKind(int k) const {
  return InRange(k) ? posKind_[Index(k)] : '\0';
}

void SeriesCodeState::SetPosKind(int k, std::string_view singleSel) {
  if (!InRange(k)) return;
  posKind_[Index(k)] = singleSel.empty() ? '\0' : UpperSign(singleSel.front());
}

void SeriesCodeState::ClearPosKinds() {
  posKind_.fill('\0');
}

void SeriesCodeState::SetPosKindsFromHeaders(std::span<const HeaderRow> rows) {
  ClearPosKinds();
  std::array<bool, kCodePositions> seen{};
  for (const HeaderRow& row : rows) {
    if (!InRange(row.codePos) || seen[Index(row.codePos)]) continue;
    seen[Index(row.codePos)] = true;
    SetPosKind(row.codePos, row.singleSel);
  }
}

bool SeriesCodeState::PosMultiGroup(int k) const {
  return InRange(k) && posMultiGroup_[Index(k)];
}

int SeriesCodeState::PosSoleGroup(int k) const {
  return InRange(k) ? posSoleGroup_[Index(k)] : -1;
}

void SeriesCodeState::InitGroupSummary(std::span<const int> perPositionGroups) {
  posMultiGroup_.fill(false);
  for (std::size_t i = 0; i < posSoleGroup_.size(); ++i)
    posSoleGroup_[i] = i < perPositionGroups.size() ? perPositionGroups[i] : 1;
}

void SeriesCodeState::SetPosGroups(int k, std::span<const int> groups) {
  if (!InRange(k) || groups.empty()) return;
  const int first = groups.front() < 0 ? 1 : groups.front();
  bool several = false;
  for (int g : groups) several = several || (g < 0 ? 1 : g) != first;
  posMultiGroup_[Index(k)] = several;
  if (!several) posSoleGroup_[Index(k)] = first;
}

void SeriesCodeState::SetGroupSummaryFromSelections(std::span<const SelectionGroupRow> rows) {
  // First group seen and whether another one followed, per position.
  std::array<int, kCodePositions> first{};
  std::array<bool, kCodePositions> seen{};
  std::array<bool, kCodePositions> several{};
  for (const SelectionGroupRow& row : rows) {
    if (!InRange(row.codePos)) continue;
    const std::size_t i = Index(row.codePos);
    const int g = row.selGroup < 0 ? 1 : row.selGroup;
    if (!seen[i]) {
      seen[i] = true;
      first[i] = g;
    } else if (g != first[i]) {
      several[i] = true;
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) continue;
    posMultiGroup_[i] = several[i];
    if (!several[i]) posSoleGroup_[i] = first[i];
  }
}

bool SeriesCodeState::ZeroMultipleApplies() const {
  if (!zeroMultiple || zeroMultipleSeries.empty() || seriesCode.empty()) return false;
  const std::string series = text::UpperCase(seriesCode);
  const std::string listed = text::UpperCase(zeroMultipleSeries);
  // The option text is matched inside the series code (so "Q" names every series with a Q), and
  // a list of several series ("QZ,QA" or "QZ QA") names each of them.
  if (series.find(listed) != std::string::npos) return true;
  std::string_view rest = listed;
  while (!rest.empty()) {
    const std::size_t sep = rest.find_first_of(",; ");
    if (rest.substr(0, sep) == series) return true;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return false;
}

void SeriesCodeState::SetHeaderSource(const HeaderKindSource* source) {
  headerSource_ = source;
  ClearPositionKindCache();
}

void SeriesCodeState::ClearPositionKindCache() {
  kindCache_.fill('\0');
}

std::optional<std::string> SeriesCodeState::HeaderKindText(int k) const {
  if (headerSource_ == nullptr) return std::nullopt;
  std::optional<std::string> found;
  headerSource_->ForEachHeaderRow([&](const HeaderRow& row) {
    if (row.codePos != k) return true;
    found = row.singleSel;
    return false;
  });
  return found;
}

std::string SeriesCodeState::SetPositionKind(int k, std::string_view kind) {
  if (!InRange(k)) throw services::KvtError("2002");
  std::string resolved(kind);
  if (resolved.empty() && headerSource_ != nullptr) {
    if (const std::optional<HeaderRow> edited = headerSource_->EditedHeaderRow()) {
      resolved = edited->singleSel;
    } else {
      const int group = headerSource_->CurrentSelectionGroup();
      const bool byGroup = group >= 1 && group <= 99;
      headerSource_->ForEachHeaderRow([&](const HeaderRow& row) {
        if (row.codePos != k || (byGroup && row.selGroup != group)) return true;
        resolved = row.singleSel;
        return false;
      });
    }
  }
  const char c = resolved.size() == 1 ? UpperSign(resolved.front()) : 'S';
  if (c != 'M' && c != 'S' && c != 'Z') throw services::KvtError("2002");
  kindCache_[Index(k)] = c;
  return std::string(1, c);
}

std::string SeriesCodeState::GetPositionKind(int k) {
  if (!InRange(k)) return {};
  if (kindCache_[Index(k)] == '\0') return SetPositionKind(k);
  return std::string(1, kindCache_[Index(k)]);
}

}  // namespace codes
