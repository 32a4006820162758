/*
 * Drives a product selection page: a product code of kCodePositions signs, one per position, is
 * built up from combo boxes, check lists and lock boxes whose contents come from in-memory tables
 * of the edit model. SetupKVTPage resets the page and sends an initial command; KVTPageCommand
 * then runs Initialise, SelectionChanged or LockClicked, and after a change Refresh walks the part
 * rows (FilterParts, FilterXParts) to fill lookAhead_ before rebuilding each position's control.
 * productCode_, kinds_, selections_, currentGroup_ and chosenText_ are shared by every step; in
 * productCode_ "?" marks a position not chosen and "#" a choice no longer available. A failed
 * command clears that state and hides the slots instead of leaving the page half built. The
 * helpers in the unnamed namespace read fields without throwing and set a table's filter, position
 * and events aside only for the length of a scope.
 */
#include "datamodule/psp_page.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "codes/code_strings.h"
#include "codes/failure.h"
#include "codes/product_code.h"
#include "datamodule/data_module.h"
#include "model/edit_model.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "storage/qf_table.h"

namespace datamodule {

namespace {

// Unit name handed to Guard and to the error reports of this page.
constexpr char kUnit[] = "KVT";
constexpr int kMessageError = 1;
// The check-list entry at index j stands for the sign at index j here; kMaxFlags caps the entries
// at this string's length.
constexpr std::string_view kFlagSigns = "1248G";
constexpr int kMaxFlags = 5;
// Sizes for ShowSelections: a combo row's height and the fixed info, class and lock columns; the
// selection column gets what is left, but never less than kMinSelectionWidth.
constexpr int kComboRowHeight = 21;
constexpr int kInfoWidth = 18;
constexpr int kClassWidth = 19;
constexpr int kLockWidth = 19;
constexpr int kMinSelectionWidth = 100;

// A failure that its operation has already reported; the command only has to clear the page.
struct AlreadyReported {};

using codes::kCodePositions;
using codes::PspControl;

// Reads by row number through ValueAt, not at the cursor; a missing field or a value that cannot
// be read as text gives "", which callers such as LangTextAt treat as "try the next field".
std::string TextAt(const db::Dataset& table, int row, std::string_view field) {
  const db::Field* f = table.FindField(field);
  if (f == nullptr) return {};
  try {
    return table.ValueAt(row, *f).AsString();
  } catch (const std::exception&) {
    return {};
  }
}

// A damaged number reads as `otherwise`, so that one bad row cannot stop the page.
long long IntAt(const db::Dataset& table, int row, std::string_view field,
                long long otherwise = 0) {
  const db::Field* f = table.FindField(field);
  if (f == nullptr) return otherwise;
  try {
    const db::Value value = table.ValueAt(row, *f);
    return value.IsNull() ? otherwise : value.AsInteger();
  } catch (const std::exception&) {
    return otherwise;
  }
}

// A missing field or an unreadable value reads as false.
bool BoolAt(const db::Dataset& table, int row, std::string_view field) {
  const db::Field* f = table.FindField(field);
  if (f == nullptr) return false;
  try {
    return table.ValueAt(row, *f).AsBoolean();
  } catch (const std::exception&) {
    return false;
  }
}

// Reads the field at the dataset's current record, unlike TextAt; the visitors of WalkFiltered use
// it because the walk moves the cursor onto each row.
std::string RecordText(const db::Dataset& record, std::string_view field) {
  const db::Field* f = record.FindField(field);
  if (f == nullptr) return {};
  try {
    return f->AsString();
  } catch (const std::exception&) {
    return {};
  }
}

// Cursor-based like RecordText; a null, missing or unreadable value gives `otherwise`.
long long RecordInt(const db::Dataset& record, std::string_view field, long long otherwise) {
  const db::Field* f = record.FindField(field);
  if (f == nullptr) return otherwise;
  try {
    return f->IsNull() ? otherwise : f->AsInteger();
  } catch (const std::exception&) {
    return otherwise;
  }
}

// The text of a row in the current language, then in English, then its keyword.
std::string LangTextAt(const db::Dataset& table, int row, const std::string& prefix,
                       std::string_view keywordField) {
  // An empty or absent column for the current language falls through to the "UK" column, and an
  // empty one of those to the keyword field.
  std::string text = TextAt(table, row, model::LangField(prefix, services::GetCurLanguageUpper()));
  if (text.empty()) text = TextAt(table, row, model::LangField(prefix, "UK"));
  if (text.empty()) text = TextAt(table, row, keywordField);
  return text;
}

// Every row of a table visible for the duration, its filter flag and position restored after.
class AllRows {
 public:
  // An inactive table is left alone and Count gives 0. A table in edit mode keeps its filter, so
  // the rows read are then only those the filter shows.
  explicit AllRows(db::MemTable& table) : table_(table) {
    if (!table_.Active()) return;
    filtered_ = table_.Filtered() && !table_.IsEditing();
    // An unfiltered table is only read by row number; its views need not hear of it.
    if (!filtered_) return;
    // The position is saved before the filter is switched off so the destructor can return the
    // cursor; bound controls are disabled so they do not follow the unfiltered rows.
    position_ = table_.GetBookmark();
    table_.DisableControls();
    table_.SetFiltered(false);
  }
  // Undoes only what the constructor did: a table that was not unfiltered here, or that is no
  // longer active, is not touched.
  ~AllRows() {
    if (!filtered_ || !table_.Active()) return;
    try {
      table_.SetFiltered(true);
      storage::RestoreBookmark(&table_, position_, true);
    } catch (...) {
      // The rows were only read; a position that cannot be restored leaves the cursor where it is.
    }
    table_.EnableControls();
  }
  AllRows(const AllRows&) = delete;
  AllRows& operator=(const AllRows&) = delete;
  // Callers pass row numbers 0 to Count()-1 to TextAt, IntAt and BoolAt.
  int Count() const { return table_.Active() ? table_.RecordCount() : 0; }

 private:
  db::MemTable& table_;
  db::Bookmark position_ = db::kNoBookmark;
  bool filtered_ = false;
};

// Walks the rows of a table that a filter keeps, with the table's filter, position, edit-time
// events and controls set aside and restored whatever happens.
void WalkFiltered(model::EditModel& model, db::MemTable& table, db::FilterRecordEvent filter,
                  const std::function<void(db::Dataset&)>& visit) {
  // An inactive table throws before any state is changed, so nothing has to be restored on that
  // path.
  if (!table.Active()) throw services::KvtError("2002");
  // As the engine does before it refilters: a pending edit is posted, not thrown away.
  if (table.IsEditing()) table.Post();
  // Everything the walk changes is captured first: cursor, filter text, filter event and filtered
  // flag.
  const db::Bookmark position = table.GetBookmark();
  const std::string filterText = table.Filter();
  const db::FilterRecordEvent filterEvent = table.OnFilterRecord.Get();
  const bool filtered = table.Filtered();
  // Whether BeforePost is assigned decides if the common events are switched back on afterwards,
  // so a table whose events were off stays that way.
  const bool hadEvents = static_cast<bool>(table.BeforePost);
  table.DisableControls();
  model.MemCommonEventsDisable(table);
  // The filter event is put back before the filter text and filtered flag so that refiltering uses
  // the table's own predicate again; controls come back last, after the cursor is restored.
  const auto restore = [&] {
    table.OnFilterRecord = filterEvent;
    table.SetFilter(filterText);
    table.SetFiltered(filtered);
    if (hadEvents) model.MemCommonEventsEnable(table);
    storage::RestoreBookmark(&table, position, true);
    table.EnableControls();
  };
  try {
    // With the filter text cleared, only the given event decides which rows the loop sees.
    table.SetFilter("");
    table.OnFilterRecord = std::move(filter);
    table.SetFiltered(true);
    // The visitor receives the table positioned on each row the filter keeps, in table order.
    for (table.First(); !table.Eof(); table.Next()) visit(table);
  } catch (...) {
    // The table is restored on the error path as well, and the exception then reaches the caller
    // unchanged.
    restore();
    throw;
  }
  restore();
}

// The matching flags of the item filters, set for one walk and restored after it.
class MatchingFlags {
 public:
  // Sets group matching and view900 for the walk and clears both part-variant flags; the
  // destructor writes back all four saved values, so a walk that throws leaves the selection state
  // as it found it.
  MatchingFlags(model::ProductSelectionState& state, bool groupMatching, bool view900)
      : state_(state), saved_(state) {
    state_.groupMatching = groupMatching;
    state_.view900 = view900;
    state_.partVariant1 = false;
    state_.partVariant2 = false;
  }
  ~MatchingFlags() {
    state_.groupMatching = saved_.groupMatching;
    state_.view900 = saved_.view900;
    state_.partVariant1 = saved_.partVariant1;
    state_.partVariant2 = saved_.partVariant2;
  }
  MatchingFlags(const MatchingFlags&) = delete;
  MatchingFlags& operator=(const MatchingFlags&) = delete;

 private:
  model::ProductSelectionState& state_;
  // A copy of just the four flags this guard changes; the rest of the state is never touched.
  struct Saved {
    explicit Saved(const model::ProductSelectionState& s)
        : groupMatching(s.groupMatching),
          view900(s.view900),
          partVariant1(s.partVariant1),
          partVariant2(s.partVariant2) {}
    bool groupMatching;
    bool view900;
    bool partVariant1;
    bool partVariant2;
  } saved_;
};

// The grids stop redrawing while the parts are walked.
class GridEventsSuspended {
 public:
  // Without a host nothing is suspended, and the destructor then resumes nothing; otherwise
  // suspend and resume always come as a pair.
  GridEventsSuspended() : host_(services::Host()) {
    if (host_ != nullptr) host_->SuspendGridEvents();
  }
  ~GridEventsSuspended() {
    if (host_ != nullptr) host_->ResumeGridEvents();
  }
  GridEventsSuspended(const GridEventsSuspended&) = delete;
  GridEventsSuspended& operator=(const GridEventsSuspended&) = delete;

 private:
  services::HostPort* host_;
};

// Only a KvtError from SplitCodeStr turns into false; any other exception goes on to the caller.
bool TrySplit(const codes::SeriesCodeState& state, int k, std::string_view filter,
              codes::SplitCode& out) {
  try {
    codes::SplitCodeStr(state, k, filter, out);
    return true;
  } catch (const services::KvtError&) {
    return false;
  }
}

// The highest position from 16 down to `lowest` whose field names signs; 0 for none.
int LastRestrictedPosition(const codes::SeriesCodeState& state, std::string_view filter, int lowest,
                           codes::SplitCode& field) {
  // Searches downwards, so the first hit is the highest position. Example: a filter restricting
  // positions 5 and 9 with lowest 3 gives 9, with `field` holding position 9's signs. `field`
  // means nothing when the result is 0.
  for (int f = kCodePositions; f >= lowest; --f) {
    if (TrySplit(state, f, filter, field) && !field.codes.empty()) return f;
  }
  return 0;
}

// The sign test without group matching: a "?" and an unrestricted or unreadable field pass.
bool FieldAdmits(const codes::SeriesCodeState& state, int k, std::string_view filter, char sign) {
  // The stored signs are compared with the upper-case form of `sign`.
  if (sign == '?') return true;
  codes::SplitCode field;
  if (!TrySplit(state, k, filter, field) || field.codes.empty()) return true;
  return field.codes.find(codes::UpperSign(sign)) != std::string::npos;
}

// The class of a part row: 1..6 for "A".."F", 0 for another letter, -1 without a value.
int PartClass(const db::Dataset& part) {
  // An empty CLASS gives -1 without calling PspClassOf, so PartClass can tell a missing class from
  // an unknown letter.
  const std::string text = RecordText(part, "CLASS");
  return text.empty() ? -1 : codes::PspClassOf(text);
}

// Without an options store, class letters are shown.
bool ShowClasses() {
  services::Options* options = services::OptionsStore();
  return options == nullptr || options->GetShowClasses();
}

}  // namespace

ProductSelectionPage::ProductSelectionPage(TfrmData& data, codes::PspSlotControls& slots)
    : data_(data), slots_(slots) {
  // Every per-position array starts in its cleared state before the first command arrives.
  ClearState();
}

char ProductSelectionPage::PosKind(int k) const {
  return IsSlot(k) ? kinds_[Index(k)] : '\0';
}

// A k that names no slot gets a reference to a static empty list, so the caller can keep the
// reference either way; CurrentGroup and ChosenText follow the same rule with -1 and "".
const std::vector<PspSelection>& ProductSelectionPage::Selections(int k) const {
  static const std::vector<PspSelection> kNone;
  return IsSlot(k) ? selections_[Index(k)] : kNone;
}

int ProductSelectionPage::CurrentGroup(int k) const {
  return IsSlot(k) ? currentGroup_[Index(k)] : -1;
}

const std::string& ProductSelectionPage::ChosenText(int k) const {
  static const std::string kNone;
  return IsSlot(k) ? chosenText_[Index(k)] : kNone;
}

bool ProductSelectionPage::DatabaseOpen() const {
  return data_.Opened().KVT;
}

// Returns the page to "nothing loaded". centre_ is not reset here; SetupKVTPage assigns it
// immediately after.
void ProductSelectionPage::ClearState() {
  series_.clear();
  productCode_.clear();
  productName_.clear();
  description_.clear();
  selection1_ = selection2_ = pumpNamePos_ = 0;
  isAcc_ = isPumpDependent_ = isAccDependent_ = false;
  kinds_.fill('\0');
  for (auto& list : selections_) list.clear();
  for (auto& text : chosenText_) text.clear();
  for (auto& texts : infoTexts_) texts.clear();
  // -1 means no group and, in askedFreeText_, no free text asked for yet.
  currentGroup_.fill(-1);
  askedFreeText_.fill(-1);
  // One 'F' per position: every lock starts off. productClass_ starts at 1, the best class.
  lockString_.assign(kCodePositions, 'F');
  productClass_ = 1;
  lookAhead_.Clear();
}

void ProductSelectionPage::HideSlots() {
  for (int k = 1; k <= kCodePositions; ++k) {
    // A default layout with the info column turned off as well.
    codes::PspSlotLayout hidden;
    hidden.showInfo = false;
    slots_.SetLayout(k, hidden);
  }
}

bool ProductSelectionPage::SetupKVTPage(const std::vector<std::string>& parameters,
                                        const std::string& productCode) {
  ClearState();
  for (int k = 1; k <= kCodePositions; ++k) {
    // Stale combo and check items are dropped first, because SetCurrentGroups and InitCombo read
    // the chosen item of the combo boxes.
    if (slots_.HasControl(PspControl::kCombo, k)) slots_.SetComboItems(k, {}, -1);
    if (slots_.HasControl(PspControl::kCombo, k)) slots_.SetComboText(k, "");
    if (slots_.HasControl(PspControl::kCheckList, k)) slots_.SetCheckItems(k, {});
  }
  const auto line = [&](std::size_t i) {
    return i < parameters.size() ? parameters[i] : std::string();
  };
  centre_ = line(0);
  series_ = line(1);
  description_ = line(2);
  productCode_ = productCode;
  // Position 3 makes startPos_ 3, so the part walk starts at the first position this page lets the
  // user choose.
  return KVTPageCommand(PspSender::kNone, kPspInit, 3);
}

bool ProductSelectionPage::KVTPageCommand(PspSender sender, int command, int position) {
  services::HostPort* host = services::Host();
  // The hourglass is shown for the whole command, and every return below puts the previous cursor
  // back.
  const services::Cursor previous =
      host != nullptr ? host->SetCursor(services::Cursor::kHourglass) : services::Cursor::kDefault;
  // A command the window cannot send, or a position that names no slot, changes nothing.
  const bool known = command == kPspInit || command == kPspSelectionChanged ||
                     command == kPspLockClicked || command == kPspRelayout ||
                     command == kPspDropDown;
  const bool needsSlot =
      command == kPspSelectionChanged || command == kPspLockClicked || command == kPspDropDown;
  // Positions 1 and 2 come from the series and are never enabled (see ShowSelections), so a change
  // reported for them is refused. The error is raised inside Guard so it is reported like any
  // other, and the command still returns true.
  if (!known || (needsSlot && !IsSlot(position)) ||
      (command == kPspSelectionChanged && position <= 2)) {
    services::Guard(kUnit, "KVTPageCommand", [&] {
      throw services::KvtError::WithText(
          "2002", text::Format("%s (command %d, position %d)",
                               {services::GetMsgTxt("2002"), command, position}));
    });
    if (host != nullptr) host->SetCursor(previous);
    return true;
  }
  // Example: an initial command at position 3 walks from 3; a relayout sent with position 0 walks
  // from 2.
  startPos_ = std::max(position, 2);
  bool ok = true;
  try {
    if (command == kPspInit) {
      ok = Initialise();
      // Refresh runs only if Initialise kept both a series and a code.
      if (ok && !series_.empty() && !productCode_.empty()) Refresh();
    } else if (command == kPspSelectionChanged) {
      SelectionChanged(position);
      if (!series_.empty() && !productCode_.empty()) Refresh();
    } else if (command == kPspLockClicked) {
      // kPspRelayout and kPspDropDown do nothing in this block; they only run the steps after it.
      LockClicked(position);
    }
  } catch (const AlreadyReported&) {
    // The failing step already reported the error itself; every other exception is reported once
    // here.
    ok = false;
  } catch (...) {
    services::ReportCurrentException(kUnit, "KVTPageCommand");
    ok = false;
  }
  if (!ok) {
    // A failed command leaves an empty page with hidden slots rather than controls built from
    // half-updated state.
    ClearState();
    services::Guard(kUnit, "KVTPageCommand", [&] {
      SetLocks();
      HideSlots();
    });
    if (host != nullptr) host->SetCursor(previous);
    return true;
  }
  services::Guard(kUnit, "KVTPageCommand", [&] {
    // productName_ is the chosen text at pumpNamePos_, or "" when that position is outside
    // 1..kCodePositions, such as the 0 that ClearState sets.
    productName_ = pumpNamePos_ >= 1 && pumpNamePos_ <= kCodePositions
                       ? chosenText_[Index(pumpNamePos_)]
                       : std::string();
    // Class letters are worked out again for one position only when the user opened or changed its
    // combo box and class letters are shown.
    if (ShowClasses() && sender == PspSender::kCombo &&
        (command == kPspSelectionChanged || command == kPspDropDown))
      KVTClassLookAhead(position);
    SetClassLabels();
    SetLocks();
  });
  // Only an initial or relayout command moves and resizes the slots.
  ShowSelections(command == kPspInit || command == kPspRelayout);
  if (host != nullptr) host->SetCursor(previous);
  return true;
}

bool ProductSelectionPage::Initialise() {
  model::EditModel& model = data_.Model;
  codes::SeriesCodeState& codeState = model.CodeState;
  std::string series = series_;
  std::string code = productCode_;
  // A missing series is taken from the code; a missing code becomes the series itself when the
  // series has exactly two characters.
  if (series.empty() && !code.empty()) series = codes::FirstSeriesOfCode(code);
  if (code.empty() && text::CharCount(series) == 2) code = series;
  // A series that does not fit the code leaves both empty, and KVTPageCommand then clears the
  // page.
  if (series.empty() || !codes::ProductSerieMatchProductCode(series, code)) {
    series_.clear();
    productCode_.clear();
    return false;
  }
  series_ = codes::CleanProductSerieStr(series);
  if (series_.empty()) return false;
  // The kinds decide how CleanProductCodeStr spells a position not chosen yet.
  for (int k = 1; k <= kCodePositions; ++k) {
    kinds_[Index(k)] = '\0';
    codeState.SetPosKind(k, "");
  }

  if (model.memKVTMain.Active()) {
    AllRows rows(model.memKVTMain);
    int found = -1;
    // The first row of the series wins; when centre_ is empty, any centre matches. With no
    // matching row, selection1_, selection2_ and pumpNamePos_ keep the 0 that ClearState gave
    // them.
    for (int row = 0; row < rows.Count() && found < 0; ++row) {
      if (text::SameText(TextAt(model.memKVTMain, row, "PUMPSERIE"), series_) &&
          (centre_.empty() || text::SameText(TextAt(model.memKVTMain, row, "PROCENTR"), centre_)))
        found = row;
    }
    if (found >= 0) {
      const db::MemTable& main = model.memKVTMain;
      // The two counts are clamped so their sum never exceeds 16. Example: SELECTION1 10 and
      // SELECTION2 9 give 10 and 6.
      selection1_ =
          static_cast<int>(std::clamp<long long>(IntAt(main, found, "SELECTION1"), 0, 16));
      selection2_ = static_cast<int>(
          std::clamp<long long>(IntAt(main, found, "SELECTION2"), 0, 16 - selection1_));
      // Not clamped here; KVTPageCommand checks the range before using it.
      pumpNamePos_ = static_cast<int>(IntAt(main, found, "PUMPNAMEPOS"));
      isAcc_ = BoolAt(main, found, "ISACC");
      isPumpDependent_ = BoolAt(main, found, "ISPUMPDEPENDENT");
      isAccDependent_ = BoolAt(main, found, "ISACCDEPENDENT");
    }
  }
  codeState.selection1 = selection1_;
  codeState.selection2 = selection2_;
  codeState.seriesCode = series_;

  lookAhead_.ClearEntries();
  if (model.memKVTProdInfo.Active()) {
    AllRows rows(model.memKVTProdInfo);
    const db::MemTable& info = model.memKVTProdInfo;
    for (int row = 0; row < rows.Count(); ++row) {
      // Only category-1 rows describe part numbers. A PNO that has no look-ahead entry is skipped,
      // and a later row with the same PNO overwrites an earlier one.
      if (IntAt(info, row, "CATEGORY") != 1) continue;
      codes::PspPartEntry* entry = lookAhead_.Entry(static_cast<int>(IntAt(info, row, "PNO")));
      if (entry == nullptr) continue;
      entry->number = static_cast<int>(IntAt(info, row, "PNO"));
      entry->description = LangTextAt(info, row, "PNoName", "PNONAME");
      entry->required = codes::PspIsRequiredText(TextAt(info, row, "REQUIRED"));
    }
  }
  // SetupSelections reports its own failure through Guard, so only the page still has to be
  // cleared.
  if (!SetupSelections()) throw AlreadyReported{};

  if (model.memKVTHeader.Active()) {
    AllRows rows(model.memKVTHeader);
    std::array<bool, kCodePositions> seen{};
    for (int row = 0; row < rows.Count(); ++row) {
      const long long k = IntAt(model.memKVTHeader, row, "CODEPOS");
      // The first row for each position decides its kind; positions outside 1..kCodePositions are
      // ignored.
      if (k < 1 || k > kCodePositions || seen[Index(static_cast<int>(k))]) continue;
      seen[Index(static_cast<int>(k))] = true;
      const std::string kind = text::UpperCase(TextAt(model.memKVTHeader, row, "SINGLESEL"));
      const char c = kind.empty() ? '\0' : kind.front();
      // Any other letter is no kind the page can show; the position stays unused.
      const bool known = c == 'S' || c == 'Z' || c == 'M';
      kinds_[Index(static_cast<int>(k))] = known ? c : '\0';
      codeState.SetPosKind(static_cast<int>(k), known ? std::string(1, c) : std::string());
    }
  }
  // The code is padded with '?' to a full length. A multi-select position still at '?' becomes
  // '0', nothing checked; for example, if cleaning gives "AB" and position 5 is 'M', position 5
  // reads '0' and the others past 2 read '?'.
  productCode_ = codes::CleanProductCodeStr(codeState, code);
  productCode_.resize(kCodePositions, '?');
  for (int k = 1; k <= kCodePositions; ++k) {
    if (kinds_[Index(k)] == 'M' && productCode_[Index(k)] == '?') productCode_[Index(k)] = '0';
  }
  return true;
}

bool ProductSelectionPage::SetupSelections() {
  // Guard turns any exception into a report and a false result, which Initialise answers with
  // AlreadyReported.
  return services::Guard(kUnit, "SetupSelections", [&] {
    for (auto& list : selections_) list.clear();
    db::MemTable& table = data_.Model.memKVTSelection;
    if (!table.Active()) return;
    GridEventsSuspended suspended;
    AllRows rows(table);
    std::array<std::vector<int>, kCodePositions> groups;
    // Rows are appended per position in table order; a selection's index in its list is the
    // selIndex that combo items carry and the index into kFlagSigns for check lists.
    for (int row = 0; row < rows.Count(); ++row) {
      const long long k = IntAt(table, row, "CODEPOS");
      if (k < 1 || k > kCodePositions) continue;
      PspSelection selection;
      selection.keyword = TextAt(table, row, "SELTEXT");
      selection.text = LangTextAt(table, row, "SelText", "SELTEXT");
      // A missing SELGROUP reads as group 1, a negative one becomes 1, and anything above 1000 is
      // capped at 1000.
      const long long group = IntAt(table, row, "SELGROUP", 1);
      selection.group = group < 0 ? 1 : static_cast<int>(std::min<long long>(group, 1000));
      const std::string code = TextAt(table, row, "CODE");
      // An empty CODE gives sign '\0', and InitCombo then leaves that selection out of the box.
      selection.sign = code.empty() ? '\0' : codes::UpperSign(code.front());
      selection.mulSigns = TextAt(table, row, "MULSELVAL");
      // "0" means the check-list entry is never marked unavailable (see IniTQFCheckListBox).
      if (selection.mulSigns.empty()) selection.mulSigns = "0";
      // A value above 0 marks the entry as forced; ValidChoice then requires at least one forced
      // entry to be checked.
      selection.forced = static_cast<int>(IntAt(table, row, "FORCEDMULSELVAL"));
      selections_[Index(static_cast<int>(k))].push_back(std::move(selection));
      groups[Index(static_cast<int>(k))].push_back(static_cast<int>(group));
    }
    // Every position gets a list, an empty one when it has no rows, so groups left over from an
    // earlier series are replaced.
    for (int k = 1; k <= kCodePositions; ++k)
      data_.Model.CodeState.SetPosGroups(k, groups[Index(k)]);
  });
}

// Unused positions get -1. 'M' positions use group 1 when they span several groups, otherwise
// their sole group. 'S'/'Z' positions take the chosen combo item's group if it lies in 0..99, then
// the lowest group of the look-ahead restriction for a multi-group position, then the sole group
// if it lies in 0..99, and 1 as a last resort.
void ProductSelectionPage::SetCurrentGroups() {
  const codes::SeriesCodeState& state = data_.Model.CodeState;
  for (int k = 1; k <= kCodePositions; ++k) {
    const std::size_t i = Index(k);
    const int sole = state.PosSoleGroup(k);
    const bool multiGroup = state.PosMultiGroup(k);
    int group = -1;
    if (kinds_[i] == 'M') {
      group = multiGroup ? 1 : sole;
    } else if (kinds_[i] == 'S' || kinds_[i] == 'Z') {
      const std::vector<codes::PspComboItem> items = slots_.HasControl(PspControl::kCombo, k)
                                                         ? slots_.ComboItems(k)
                                                         : std::vector<codes::PspComboItem>{};
      const int chosen = slots_.HasControl(PspControl::kCombo, k) ? slots_.ComboItemIndex(k) : -1;
      const int chosenGroup = chosen >= 0 && chosen < static_cast<int>(items.size())
                                  ? items[static_cast<std::size_t>(chosen)].group
                                  : -1;
      if (chosenGroup >= 0 && chosenGroup <= 99) {
        group = chosenGroup;
      } else if (multiGroup && !lookAhead_.Restriction(k).Empty()) {
        group = lookAhead_.Restriction(k).Lowest();
      } else {
        group = sole >= 0 && sole <= 99 ? sole : 1;
      }
    }
    currentGroup_[i] = group;
    // The result is also written into the selection state, the object that the item filters are
    // given.
    data_.ProductSelection.presetGroups[i] = group;
  }
}

void ProductSelectionPage::Refresh() {
  model::ProductSelectionState& state = data_.ProductSelection;
  // The first pass uses the combo items of the previous refresh; the second one, after the
  // look-ahead, can use the new restrictions.
  SetCurrentGroups();
  state.selectedCode = productCode_;
  state.startPos = startPos_;
  // Both walks and the preview load report their own errors, so only the page has to be cleared.
  if (!FilterParts() || !FilterXParts()) throw AlreadyReported{};
  if (!data_.LoadMemItemPreview()) throw AlreadyReported{};
  SetInfoHints();
  const int positions = Positions();
  // Valid codes and classes are computed from what the two part walks recorded, so the order of
  // these steps must not change.
  lookAhead_.ComputeValidCodes(data_.Model.CodeState, startPos_, positions);
  lookAhead_.ComputeClasses(startPos_, positions);
  SetCurrentGroups();
  for (int k = 1; k <= kCodePositions; ++k) {
    const char kind = kinds_[Index(k)];
    // Positions whose kind is '\0' get no control rebuilt.
    if (kind == 'M') IniTQFCheckListBox(k);
    if (kind == 'S' || kind == 'Z') InitCombo(k);
  }
  // InitCombo may have chosen for a "Z" position or marked a choice no longer valid: the preview
  // must list the items of the code the page shows, not of the one it started from.
  if (state.selectedCode != productCode_) {
    state.selectedCode = productCode_;
    if (!data_.LoadMemItemPreview()) throw AlreadyReported{};
  }
  SetCaptions();
}

bool ProductSelectionPage::FilterParts() {
  model::ProductSelectionState& state = data_.ProductSelection;
  // Group matching on and view900 off while the ordinary parts are walked.
  MatchingFlags flags(state, true, false);
  GridEventsSuspended suspended;
  return services::Guard(kUnit, "FilterParts", [&] {
    model::EditModel& model = data_.Model;
    const codes::SeriesCodeState& codeState = model.CodeState;
    if (!model.memKVTPart.Active()) throw services::KvtError("2002");
    // The preview table is reopened empty before the walk.
    model.memKVTItemPreview.Close();
    model.memKVTItemPreview.Open();
    lookAhead_.Reset(codeState, startPos_);
    const int positions = std::min(Positions(), kCodePositions);
    const int start = std::max(startPos_, 2);
    codes::SplitCode field;
    const model::ItemFilters& filters = data_.ItemFilter;
    WalkFiltered(
        model, model.memKVTPart,
        [&filters](db::Dataset& d, bool& accept) { filters.qfOnFilterRecordTblItem(d, accept); },
        [&](db::Dataset& part) {
          const int n = static_cast<int>(RecordInt(part, "PARTTYPE", 0));
          // Parts whose number has no look-ahead entry are left out.
          if (lookAhead_.Entry(n) == nullptr) return;
          const int cls = PartClass(part);
          const std::string filter = RecordText(part, "CODES");
          bool ok = true;
          // For an accessory series the dependency filter can reject the part before any position
          // is tested.
          if (isAcc_) filters.qfOnFilterRecordMemDependensies(part, ok);
          const auto record = [&](int q) {
            if (TrySplit(codeState, q, filter, field))
              lookAhead_.RecordField(codeState, n, q, field);
          };
          // A part counts at each position up to the first one it fails. Example: start 3,
          // positions 6, a part matching at 3 and 4 but not at 5: position 3 is opened, its class
          // is counted at 3 and 4, the field of 5 is recorded, and the walk stops at 5.
          for (int p = start; ok && p <= positions; ++p) {
            // This test comes first, so when the walk starts at 3 for a non-accessory series,
            // position 3 is opened rather than recorded.
            if (p == 3 && !isAcc_)
              lookAhead_.OpenPosition3(codeState, n);
            else if (p == start)
              record(p);
            ok = filters.MatchCodesFrom(part, p, filter, p + 1);
            if (!ok) break;
            lookAhead_.CountClass(n, p, cls);
            if (p < positions) record(p + 1);
          }
        });
  });
}

bool ProductSelectionPage::FilterXParts() {
  model::ProductSelectionState& state = data_.ProductSelection;
  // Group matching and view900 both on for this second walk.
  MatchingFlags flags(state, true, true);
  GridEventsSuspended suspended;
  return services::Guard(kUnit, "FilterXParts", [&] {
    model::EditModel& model = data_.Model;
    const codes::SeriesCodeState& codeState = model.CodeState;
    if (!model.memKVTPart.Active()) throw services::KvtError("2002");
    codes::SplitCode field;
    const model::ItemFilters& filters = data_.ItemFilter;
    WalkFiltered(
        model, model.memKVTPart,
        [&filters](db::Dataset& d, bool& accept) { filters.qfOnFilterRecordTblItem(d, accept); },
        [&](db::Dataset& part) {
          const int n = static_cast<int>(RecordInt(part, "PARTTYPE", 0));
          if (lookAhead_.Entry(n) == nullptr) return;
          bool ok = true;
          if (isAcc_) filters.qfOnFilterRecordMemDependensies(part, ok);
          if (!ok) return;
          const std::string filter = RecordText(part, "CODES");
          // Only the highest restricted position from 3 up matters; a part without any restriction
          // there adds nothing.
          const int f = LastRestrictedPosition(codeState, filter, 3, field);
          if (f == 0) return;
          // The sign currently in the code at that position is passed along with the part's field
          // and class.
          lookAhead_.RecordXPart(codeState, n, f, field, productCode_[Index(f)], PartClass(part));
        });
  });
}

bool ProductSelectionPage::KVTClassLookAhead(int k) {
  return services::Guard(kUnit, "KVTClassLookAhead", [&] {
    // Only 'S'/'Z' positions that have a combo box get class letters here.
    if (!IsSlot(k) || (kinds_[Index(k)] != 'S' && kinds_[Index(k)] != 'Z') ||
        !slots_.HasControl(PspControl::kCombo, k))
      return;
    model::EditModel& model = data_.Model;
    model::ProductSelectionState& state = data_.ProductSelection;
    const codes::SeriesCodeState& codeState = model.CodeState;
    // Positions below 3 are tested at position 3.
    const int s = std::max(k, 3);
    struct ClassRecord {
      int n = 0;
      int cls = 0;
      std::string pumpCodes;
      std::string accCodes;
      std::string codes;
    };
    std::vector<ClassRecord> plain;
    std::vector<ClassRecord> x;
    const int savedStart = state.startPos;
    // The item filters read startPos during these walks, so it is moved to k and put back on both
    // the normal and the error path.
    state.startPos = k;
    try {
      const model::ItemFilters& filters = data_.ItemFilter;
      const auto collect = [&](std::vector<ClassRecord>& into) {
        WalkFiltered(
            model, model.memKVTPart,
            [&filters](db::Dataset& d, bool& accept) {
              filters.qfOnFilterRecordTblItem(d, accept);
            },
            [&](db::Dataset& part) {
              ClassRecord r;
              r.codes = RecordText(part, "CODES");
              r.n = static_cast<int>(RecordInt(part, "PARTTYPE", 0));
              r.cls = PartClass(part);
              // A part without code filters admits every sign; leaving it out would make its
              // item number unreachable and every entry of the box unavailable.
              if (r.n <= 0 || r.cls < 1 || r.cls > 6) return;
              if (isAcc_) {
                r.pumpCodes = RecordText(part, "PUMPCODES");
                r.accCodes = RecordText(part, "ACCECODES");
              }
              into.push_back(std::move(r));
            });
      };
      {
        // The plain records are collected with group matching off, the x records with group
        // matching and view900 on; each guard restores the flags before the next walk starts.
        MatchingFlags flags(state, false, false);
        collect(plain);
      }
      {
        MatchingFlags flags(state, true, true);
        collect(x);
      }
    } catch (...) {
      state.startPos = savedStart;
      throw;
    }
    state.startPos = savedStart;

    // A part number counts only if its look-ahead entry exists and is required.
    const auto required = [&](int n) {
      const codes::PspPartEntry* e = lookAhead_.Entry(n);
      return e != nullptr && e->IsRequired();
    };
    const auto passesDependency = [&](const ClassRecord& r) {
      return !isAcc_ || data_.ItemFilter.MatchClassLookAhead(r.pumpCodes, r.accCodes);
    };
    // The code is changed in place for each entry and put back after the loop.
    const std::string savedCode = productCode_;
    std::vector<codes::PspComboItem> items = slots_.ComboItems(k);
    codes::SplitCode field;
    for (codes::PspComboItem& item : items) {
      // An entry with no selection behind it, or no sign, is tested as '?', which FieldAdmits lets
      // through for every part.
      const char sign = item.selIndex >= 0 && item.sign != '\0' ? codes::UpperSign(item.sign) : '?';
      productCode_[Index(s)] = sign;
      std::array<int, codes::kPspItemNumbers> lowest{};
      std::array<bool, codes::kPspItemNumbers> reached{};
      // Each part number starts at class 6 (F) and unreached; a plain part that admits the sign
      // lowers its number's class.
      lowest.fill(6);
      for (const ClassRecord& r : plain) {
        if (!required(r.n) || !passesDependency(r)) continue;
        if (!FieldAdmits(codeState, s, r.codes, sign)) continue;
        const auto i = static_cast<std::size_t>(r.n - 1);
        if (r.cls < lowest[i]) {
          lowest[i] = r.cls;
          reached[i] = true;
        }
      }
      bool allReached = true;
      for (int n = 1; n <= codes::kPspItemNumbers; ++n)
        if (required(n) && !reached[static_cast<std::size_t>(n - 1)]) allReached = false;
      int fallback = 6;
      // When some required number is still unreached for a real sign, the fallback is the best
      // class among x parts whose highest restricted position from s up is s itself and whose
      // field holds the sign; with none of them it stays 6.
      if (!allReached && sign != '?') {
        for (const ClassRecord& r : x) {
          if (!required(r.n) || !passesDependency(r)) continue;
          if (LastRestrictedPosition(codeState, r.codes, s, field) != s) continue;
          if (field.codes.find(sign) == std::string::npos) continue;
          fallback = std::min(fallback, r.cls);
        }
      }
      // The entry's class is the worst over all required numbers, never better than 1, and past
      // position 3 never better than the previous position. Example: number 1 reached with class
      // 2, number 2 unreached and fallback 4 give 4 (D); a class of 5 at s-1 raises it to 5.
      int cls = 1;
      for (int n = 1; n <= codes::kPspItemNumbers; ++n) {
        if (!required(n)) continue;
        const auto i = static_cast<std::size_t>(n - 1);
        cls = std::max(cls, reached[i] ? lowest[i] : fallback);
      }
      if (s > 3) cls = std::max(cls, lookAhead_.PositionClass(s - 1));
      item.classLetter = codes::PspClassLetter(cls);
      // The letter is stored in the selection too, so InitCombo keeps it when it rebuilds the
      // items.
      auto& selections = selections_[Index(k)];
      if (item.selIndex >= 0 && item.selIndex < static_cast<int>(selections.size()))
        selections[static_cast<std::size_t>(item.selIndex)].classLetter = item.classLetter;
      // A class of 6 or worse makes the entry unavailable.
      if (cls >= 6) item.unavailable = true;
    }
    productCode_ = savedCode;
    // The entries are put back with the current choice left as it was.
    slots_.SetComboItems(k, items, slots_.ComboItemIndex(k));
  });
}

int ProductSelectionPage::KVTGetSelItemNoFromCode(int k, char sign) const {
  // The sign is compared in upper case. With several matching selections, the one whose text
  // equals the chosen text wins, ignoring case, then the one in the current group, then the first.
  // Example: 'A' in groups 1 and 2, current group 2, no text match: the second.
  if (!IsSlot(k) || sign == '\0') return -1;
  const auto& selections = selections_[Index(k)];
  std::vector<int> matches;
  for (std::size_t j = 0; j < selections.size(); ++j)
    if (selections[j].sign == codes::UpperSign(sign)) matches.push_back(static_cast<int>(j));
  if (matches.empty()) return -1;
  if (matches.size() == 1) return matches.front();
  for (int j : matches)
    if (text::SameText(selections[static_cast<std::size_t>(j)].text, chosenText_[Index(k)]))
      return j;
  for (int j : matches)
    if (selections[static_cast<std::size_t>(j)].group == currentGroup_[Index(k)]) return j;
  return matches.front();
}

void ProductSelectionPage::InitCombo(int k) {
  if (!slots_.HasControl(PspControl::kCombo, k)) return;
  const std::size_t i = Index(k);
  const auto& selections = selections_[i];
  // '?' means nothing chosen, so no current selection is looked for.
  const char codeSign = productCode_[i];
  const codes::ValidCodeTable& valid = lookAhead_.Valid(k);
  int current = -1;
  std::string currentText;
  if (codeSign != '?') {
    currentText = chosenText_[i];
    const std::vector<codes::PspComboItem> items = slots_.ComboItems(k);
    const int chosen = slots_.ComboItemIndex(k);
    // The box's own choice is kept if its selection has the code's sign, or the code reads '#',
    // and its text is still the selection's text or keyword, or it is a free-text 'X' selection
    // whose text the user set.
    if (chosen >= 0 && chosen < static_cast<int>(items.size())) {
      const codes::PspComboItem& item = items[static_cast<std::size_t>(chosen)];
      if (item.selIndex >= 0 && item.selIndex < static_cast<int>(selections.size())) {
        const PspSelection& sel = selections[static_cast<std::size_t>(item.selIndex)];
        const bool sameSign = codeSign == '#' || sel.sign == codeSign;
        if (sameSign && (sel.text == item.text || sel.keyword == item.text || sel.sign == 'X'))
          current = item.selIndex;
      }
    }
    // Otherwise the choice is taken from the sign, and as a last resort from the remembered text.
    if (current < 0) current = KVTGetSelItemNoFromCode(k, codeSign);
    if (current < 0) {
      for (std::size_t j = 0; j < selections.size() && current < 0; ++j)
        if (!currentText.empty() && selections[j].text == currentText)
          current = static_cast<int>(j);
    }
    if (current >= 0) {
      const PspSelection& sel = selections[static_cast<std::size_t>(current)];
      if (sel.sign == 'X') {
        // A free-text selection: its text is the user's, asked for once per choice.
        if (askedFreeText_[i] != current) {
          askedFreeText_[i] = current;
          std::string value = sel.text;
          const std::string prompt = services::FormatMessageText(
              "Enter description for selection %s :", {slots_.Caption(k)});
          currentText = services::InputText(prompt, value) ? value : sel.text;
        }
        if (currentText.empty()) currentText = sel.text;
      } else {
        currentText = sel.text;
        // Leaving free text resets the marker, so choosing an 'X' again prompts again.
        askedFreeText_[i] = -1;
      }
    }
  }
  std::vector<codes::PspComboItem> items;
  int chosen = -1;
  for (std::size_t j = 0; j < selections.size(); ++j) {
    const PspSelection& sel = selections[j];
    if (sel.sign == '\0') continue;
    // Selections without a sign, and signs not valid for their group under the look-ahead
    // restriction, are left out of the box.
    if (!codes::CheckCodeValid(valid, lookAhead_.Restriction(k), sel.group,
                               std::string(1, sel.sign)))
      continue;
    codes::PspComboItem item{static_cast<int>(j), sel.text,        sel.sign,
                             sel.group,           sel.classLetter, false};
    if (static_cast<int>(j) == current) {
      item.text = currentText;
      chosen = static_cast<int>(items.size());
    }
    items.push_back(std::move(item));
  }
  if (current >= 0) {
    const PspSelection& sel = selections[static_cast<std::size_t>(current)];
    // A current choice that is no longer valid is still shown, appended and marked unavailable, so
    // the user sees what was chosen.
    if (chosen < 0) {
      items.push_back({current, currentText, sel.sign, sel.group, sel.classLetter, true});
      chosen = static_cast<int>(items.size()) - 1;
    } else if (!valid[0].Empty() && !valid[0].Contains(codeSign)) {
      items[static_cast<std::size_t>(chosen)].unavailable = true;
    }
  }
  // A 'Z' position with exactly one available entry takes it at once; this changes productCode_,
  // which is why Refresh reloads the preview afterwards.
  if (kinds_[i] == 'Z' && items.size() == 1 && !items.front().unavailable) {
    chosen = 0;
    productCode_[i] = items.front().sign;
    currentGroup_[i] = items.front().group;
    data_.ProductSelection.presetGroups[i] = items.front().group;
  }
  slots_.SetComboItems(k, items, chosen);
  chosenText_[i] = chosen >= 0 ? items[static_cast<std::size_t>(chosen)].text : currentText;
  slots_.SetComboText(k, chosenText_[i]);
  // '#' records that the chosen entry is unavailable; the next InitCombo accepts any sign for it,
  // and the check-list code treats it as no flags.
  if (chosen >= 0 && items[static_cast<std::size_t>(chosen)].unavailable) productCode_[i] = '#';
}

void ProductSelectionPage::IniTQFCheckListBox(int k) {
  if (!slots_.HasControl(PspControl::kCheckList, k)) return;
  // The page's own rule for an enabled list: a freshly built window has not been laid out yet.
  if (!DatabaseOpen() || k <= 2 || k > Positions()) {
    slots_.SetCheckItems(k, {});
    return;
  }
  const std::size_t i = Index(k);
  std::string bases;
  try {
    bases = codes::MulSignToBases(productCode_[i]);
  } catch (const services::KvtError&) {
    // MulSignToBases throws for these signs; the list is then built with nothing checked.
    bases.clear();  // "?" or "#": no flag is checked
  }
  const codes::ValidCodeTable& valid = lookAhead_.Valid(k);
  std::vector<codes::PspCheckItem> items;
  const auto& selections = selections_[i];
  // At most five entries, entry j standing for kFlagSigns[j]; further selections are not shown.
  for (std::size_t j = 0; j < selections.size() && j < static_cast<std::size_t>(kMaxFlags); ++j) {
    const PspSelection& sel = selections[j];
    const char flag = kFlagSigns[j];
    codes::PspCheckItem item;
    item.text = sel.text;
    item.value = sel.forced;
    item.checked = bases.find(flag) != std::string::npos;
    // An entry whose group lies outside 0..kPspGroups-1, or whose group's valid set lacks its
    // flag, is unavailable.
    if (sel.mulSigns != "0") {
      const bool groupKnown = sel.group >= 0 && sel.group < codes::kPspGroups;
      item.unavailable =
          !groupKnown ||
          !valid[static_cast<std::size_t>(groupKnown ? sel.group : 0)].Contains(flag);
    }
    items.push_back(std::move(item));
  }
  slots_.SetCheckItems(k, items);
}

void ProductSelectionPage::SelectionChanged(int k) {
  const std::size_t i = Index(k);
  productCode_.resize(kCodePositions, '?');
  char sign = '?';
  int group = -1;
  const char kind = kinds_[i];
  if (kind == 'M') {
    // Checked, available entries are summed as bits. Example: entries 0 and 2 checked give 1 + 4 =
    // 5, which MulValueToSign turns into the position's sign.
    int sum = 0;
    if (slots_.HasControl(PspControl::kCheckList, k)) {
      const std::vector<codes::PspCheckItem> items = slots_.CheckItems(k);
      for (std::size_t j = 0; j < items.size() && j < static_cast<std::size_t>(kMaxFlags); ++j)
        if (items[j].checked && !items[j].unavailable) sum += 1 << j;
    }
    sign = codes::MulValueToSign(sum);
    group = 1;
  } else if (kind == 'S' || kind == 'Z') {
    if (slots_.HasControl(PspControl::kCombo, k)) {
      const std::vector<codes::PspComboItem> items = slots_.ComboItems(k);
      const int chosen = slots_.ComboItemIndex(k);
      // A chosen entry with a selection and a proper sign gives its upper-case sign and group;
      // anything else leaves '?' and group -1.
      if (chosen >= 0 && chosen < static_cast<int>(items.size())) {
        const codes::PspComboItem& item = items[static_cast<std::size_t>(chosen)];
        if (item.selIndex >= 0 && codes::IsSign(item.sign)) {
          sign = codes::UpperSign(item.sign);
          group = item.group;
        }
      }
    }
  }
  productCode_[i] = sign;
  // The code is cleaned again with the new sign and padded back to its full length with '?'.
  productCode_ = codes::CleanProductCodeStr(data_.Model.CodeState, productCode_);
  productCode_.resize(kCodePositions, '?');
  currentGroup_[i] = group;
}

bool ProductSelectionPage::ValidChoice(int k) const {
  const char kind = kinds_[Index(k)];
  // Positions beyond Positions() are never a valid choice.
  if (k > Positions()) return false;
  if (kind == 'S' || kind == 'Z') {
    // The chosen entry must exist, come from a selection and be available.
    if (!slots_.HasControl(PspControl::kCombo, k)) return false;
    const std::vector<codes::PspComboItem> items = slots_.ComboItems(k);
    const int chosen = slots_.ComboItemIndex(k);
    return chosen >= 0 && chosen < static_cast<int>(items.size()) &&
           items[static_cast<std::size_t>(chosen)].selIndex >= 0 &&
           !items[static_cast<std::size_t>(chosen)].unavailable;
  }
  if (kind == 'M') {
    if (!slots_.HasControl(PspControl::kCheckList, k)) return false;
    bool anyForced = false;
    bool forcedChecked = false;
    // When any entry has a forced value above 0, at least one of them must be checked; a list
    // without forced entries is always valid.
    for (const codes::PspCheckItem& item : slots_.CheckItems(k)) {
      if (item.value <= 0) continue;
      anyForced = true;
      forcedChecked = forcedChecked || item.checked;
    }
    return !anyForced || forcedChecked;
  }
  return false;
}

void ProductSelectionPage::LockClicked(int k) {
  bool checked = slots_.HasControl(PspControl::kCheckBox, k) && slots_.Lock(k);
  // A lock set on an invalid choice is refused with a message and unchecked again.
  if (checked && !ValidChoice(k)) {
    codes::ReportError(services::GetMsgTxt("1010"), kUnit, "InitSelProdSeriesCheckSel");
    slots_.SetLock(k, false);
    checked = false;
  }
  // lockString_ keeps 'T' or 'F' per position; SetLocks shows the lock only while that position
  // has a sign.
  lockString_[Index(k)] = checked ? 'T' : 'F';
}

void ProductSelectionPage::SetInfoHints() {
  for (auto& texts : infoTexts_) texts.clear();
  db::MemTable& info = data_.Model.memKVTInfo;
  if (info.Active()) {
    AllRows rows(info);
    codes::SplitCode field;
    for (int row = 0; row < rows.Count(); ++row) {
      const std::string text = LangTextAt(info, row, "Item", "NAME");
      // Each info row belongs to the highest position from 3 up that its CODES restricts; a row
      // with no such position goes to position 2.
      const int k =
          LastRestrictedPosition(data_.Model.CodeState, TextAt(info, row, "CODES"), 3, field);
      infoTexts_[Index(k == 0 ? 2 : k)].push_back(text);
    }
  }
  for (int k = 1; k <= kCodePositions; ++k) {
    if (!slots_.HasControl(PspControl::kImg, k)) continue;
    std::string hint;
    // Texts are joined with line breaks into the hint of the position's image control.
    for (const std::string& text : infoTexts_[Index(k)]) hint += (hint.empty() ? "" : "\n") + text;
    slots_.SetInfoHint(k, hint);
  }
}

std::string ProductSelectionPage::PositionCaption(int k) const {
  db::MemTable& header = data_.Model.memKVTHeader;
  if (!header.Active()) return {};
  // Header rows must be for position k and, when series_ is set, for this series. The first of
  // them whose group has valid signs gives the caption; otherwise the first matching row's caption
  // is used, and if that is empty the label keeps its current caption.
  AllRows rows(header);
  int first = -1;
  const codes::ValidCodeTable& valid = lookAhead_.Valid(k);
  for (int row = 0; row < rows.Count(); ++row) {
    if (IntAt(header, row, "CODEPOS") != k) continue;
    if (!series_.empty() && !text::SameText(TextAt(header, row, "PUMPSERIE"), series_)) continue;
    if (first < 0) first = row;
    // A missing SELGROUP reads as -1 and such a row can never be the one picked by group.
    const long long group = IntAt(header, row, "SELGROUP", -1);
    if (group >= 0 && group < codes::kPspGroups && !valid[static_cast<std::size_t>(group)].Empty())
      return LangTextAt(header, row, "SectHeader", "SECTHEADER");
  }
  if (first < 0) return {};
  const std::string text = LangTextAt(header, first, "SectHeader", "SECTHEADER");
  if (!text.empty()) return text;
  return slots_.HasControl(PspControl::kLabel, k) ? slots_.Caption(k) : std::string();
}

void ProductSelectionPage::SetCaptions() {
  for (int k = 1; k <= kCodePositions; ++k) {
    // Only positions with a kind and a label get a caption.
    if (kinds_[Index(k)] == '\0' || !slots_.HasControl(PspControl::kLabel, k)) continue;
    slots_.SetCaption(k, PositionCaption(k));
  }
}

// Shows a running worst class: a later position never shows a better class than an earlier one.
// Example: position classes 1, 3, 2 show A, C, C. Positions with no kind, or beyond Positions(),
// show no letter and do not change the running class.
void ProductSelectionPage::SetClassLabels() {
  int running = 1;
  productClass_ = 1;
  for (int k = 1; k <= kCodePositions; ++k) {
    if (kinds_[Index(k)] == '\0' || k > Positions()) {
      if (slots_.HasControl(PspControl::kLabelClass, k)) slots_.SetClassLetter(k, "");
      continue;
    }
    running = std::max(running, lookAhead_.PositionClass(k));
    if (slots_.HasControl(PspControl::kLabelClass, k))
      slots_.SetClassLetter(k, std::string(1, codes::PspClassLetter(running)));
  }
  // productClass_ ends as the worst class over all used positions.
  productClass_ = running;
}

void ProductSelectionPage::SetLocks() {
  const bool open = DatabaseOpen();
  for (int k = 1; k <= kCodePositions; ++k) {
    if (!slots_.HasControl(PspControl::kCheckBox, k)) continue;
    const std::size_t i = Index(k);
    const bool chosen = i < productCode_.size() && productCode_[i] != '?';
    // With the database closed every lock shows checked; otherwise only a position with a sign and
    // a 'T' in lockString_ shows a lock.
    slots_.SetLock(k, open ? (chosen && lockString_[i] == 'T') : true);
    if (slots_.HasControl(PspControl::kCheckLabel, k)) slots_.SetLockCaption(k, "");
  }
}

bool ProductSelectionPage::ShowSelections(bool relayout) {
  // Only an initial or relayout command lays the slots out again; any other call just reports
  // success.
  if (!relayout) return true;
  return services::Guard(kUnit, "ShowSelections", [&] {
    const std::optional<codes::PspLayoutMetrics> metrics = slots_.Metrics();
    // Without metrics the layout fails, and Guard reports it.
    if (!metrics) throw services::KvtError("2002");
    codes::PspColumnWidths widths;
    widths.label = metrics->labelWidth;
    widths.info = kInfoWidth;
    widths.classColumn = kClassWidth;
    widths.lock = kLockWidth;
    // Example: client width 500 and label width 120 leave 500 - 120 - 18 - 19 - 19 = 324 for the
    // selection column; a result below 100 becomes 100.
    widths.selection = std::max(kMinSelectionWidth, metrics->clientWidth - widths.label -
                                                        kInfoWidth - kClassWidth - kLockWidth);
    slots_.SetColumnWidths(widths);
    const int positions = Positions();
    const bool open = DatabaseOpen();
    // The slots are stacked: each one starts where the previous one's height ends.
    int top = 0;
    for (int k = 1; k <= kCodePositions; ++k) {
      const char kind = kinds_[Index(k)];
      const bool used = kind != '\0' && k <= positions;
      codes::PspSlotLayout layout;
      layout.top = top;
      layout.showInfo = true;
      if (used) {
        if (kind == 'M') {
          const std::size_t entries = slots_.HasControl(PspControl::kCheckList, k)
                                          ? slots_.CheckItems(k).size()
                                          : std::size_t{0};
          // A check list is as tall as its entries plus 4; with no entries its height is 0.
          layout.height =
              entries == 0 ? 0 : metrics->checkItemHeight * static_cast<int>(entries) + 4;
          layout.showCheckList = true;
        } else {
          layout.height = kComboRowHeight;
          layout.showCombo = true;
        }
        layout.showLabel = true;
        layout.showClass = true;
        // 'Z' positions show no lock box or lock caption.
        layout.showLock = kind != 'Z';
        layout.showLockCaption = kind != 'Z';
      }
      // Only positions past 2 and within Positions() are enabled, and only while the database is
      // open.
      layout.enabled = open && k > 2 && k <= positions;
      slots_.SetLayout(k, layout);
      top += layout.height;
    }
  });
}

std::vector<PspValidItem> ProductSelectionPage::ValidItems() const {
  std::vector<PspValidItem> items;
  const db::MemTable& preview = data_.Model.memKVTItemPreview;
  // An inactive preview gives an empty list.
  if (!preview.Active()) return items;
  for (int row = 0; row < preview.RecordCount(); ++row) {
    PspValidItem item;
    // Each field goes through the tolerant readers, so a missing one reads as 0, false or "".
    item.category = static_cast<int>(IntAt(preview, row, "_Category"));
    item.itemNo = static_cast<int>(IntAt(preview, row, "_ItemNo"));
    item.x900 = BoolAt(preview, row, "_X900");
    item.text = TextAt(preview, row, "_XX");
    item.codes = TextAt(preview, row, "_Code");
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace datamodule
