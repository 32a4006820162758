// The product selection page on generated series: the items it lists as valid for every code
// composed through its offers, the offers it keeps, locks, and commands with bad input.

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "codes/code_strings.h"
#include "codes/psp_slots.h"
#include "datamodule/psp_page.h"
#include "series_fixture.h"
#include "services/messages.h"

namespace datamodule::test {
namespace {

constexpr std::string_view kFlags = "1248G";

// One choice as a user makes it: the combo entry or the check list entries of a position.
struct Step {
  int position = 0;
  int comboIndex = -1;       // "S" and "Z" positions
  std::vector<int> checked;  // "M" positions
};

// An item as the preview lists it and as the independent check sees it.
using ItemKey = std::tuple<int, int, bool, std::string>;

// The sign text of one field of a code filter string (after its groups, upper-cased), empty when
// the field is.
std::string FieldSigns(const std::string& filter, int k) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(filter);
  while (std::getline(in, field, ';')) fields.push_back(field);
  if (k > static_cast<int>(fields.size())) return {};
  std::string text = fields[static_cast<std::size_t>(k - 1)];
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) text = text.substr(colon + 1);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The rule of the preview written out independently: outside the look-ahead walks no group is
// compared; parts are checked at the positions 3 .. start - 1 with unchosen positions passed over,
// the other items at every position, where a position not chosen admits only an empty field ("*"
// asks for a choice too); a chosen sign must be in the field unless it is empty or "*". Without the
// show-special option an item with a SPECIAL text is hidden.
bool IndependentlyValid(int category, const std::string& filter, const std::string& special,
                        bool showSpecial, const std::string& code, int startPos) {
  if (filter.empty()) return true;
  const bool part = category == 1;
  const int last = part ? startPos - 1 : 16;
  for (int k = 3; k <= last && k <= static_cast<int>(code.size()); ++k) {
    const char c = code[static_cast<std::size_t>(k - 1)];
    const std::string signs = FieldSigns(filter, k);
    if (c == '?') {
      if (!part && !signs.empty()) return false;
      continue;
    }
    // "#" marks a choice that is no longer valid: no sign, so only an empty field admits it.
    if (c == '#' && !signs.empty()) return false;
    if (!signs.empty() && signs != "*" && signs.find(c) == std::string::npos) return false;
  }
  return showSpecial || special.empty();
}

class PspPageTest : public SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    host_.activePage = 3;
    sampledb::Options options;
    options.series = 3;
    options.centres = 1;
    summary_ = Generate("kvt", options);
    dir_ = Dir("kvt");
    // The non-accessory series with the fewest positions keeps the walk small.
    for (const sampledb::SeriesInfo& s : summary_.series) {
      if (s.accessory) continue;
      if (series_ == nullptr || s.Positions() < series_->Positions()) series_ = &s;
    }
    ASSERT_NE(series_, nullptr);
    ASSERT_TRUE(Open(dir_, series_->centre, series_->series));
    page_ = std::make_unique<ProductSelectionPage>(Data(), slots_);
  }
  void TearDown() override {
    page_.reset();
    SeriesTest::TearDown();
  }

  // As the preview page sets itself up: the show-special option, then the page.
  void SetUpPage() {
    Data().ProductSelection.showSpecial = showSpecial_;
    page_->SetupKVTPage({series_->centre, series_->series, ""});
  }

  void Apply(const Step& step) {
    const int k = step.position;
    if (page_->PosKind(k) == 'M') {
      auto& items = slots_.At(k).checkItems;
      for (std::size_t j = 0; j < items.size(); ++j) items[j].checked = false;
      for (int j : step.checked) slots_.Check(k, j, true);
      page_->KVTPageCommand(PspSender::kCheckList, kPspSelectionChanged, k);
    } else {
      slots_.Choose(k, step.comboIndex);
      page_->KVTPageCommand(PspSender::kCombo, kPspSelectionChanged, k);
    }
  }

  void Replay(const std::vector<Step>& steps) {
    SetUpPage();
    for (const Step& step : steps) Apply(step);
  }

  // The choices a user can make at position k now.
  std::vector<Step> Offers(int k) {
    std::vector<Step> offers;
    if (page_->PosKind(k) == 'M') {
      const auto& items = slots_.At(k).checkItems;
      offers.push_back({k, -1, {}});
      std::vector<int> free;
      for (std::size_t j = 0; j < items.size(); ++j)
        if (!items[j].unavailable) free.push_back(static_cast<int>(j));
      for (int j : free) offers.push_back({k, -1, {j}});
      if (free.size() >= 2) offers.push_back({k, -1, {free[0], free[1]}});
      return offers;
    }
    const auto& items = slots_.At(k).comboItems;
    for (std::size_t j = 0; j < items.size(); ++j)
      if (items[j].selIndex >= 0 && !items[j].unavailable)
        offers.push_back({k, static_cast<int>(j), {}});
    return offers;
  }

  std::vector<ItemKey> PreviewItems() {
    std::vector<ItemKey> keys;
    for (const PspValidItem& item : page_->ValidItems())
      keys.emplace_back(item.category, item.itemNo, item.x900, item.codes);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::vector<ItemKey> ExpectedItems() {
    std::vector<ItemKey> keys;
    for (int category = 1; category <= 6; ++category) {
      const db::MemTable& items = *Data().Model.ItemTable(category);
      for (int row = 0; row < items.RecordCount(); ++row) {
        const std::string filter = MemText(items, row, "CODES");
        const std::string special =
            items.FindField("SPECIAL") != nullptr ? MemText(items, row, "SPECIAL") : std::string();
        if (!IndependentlyValid(category, filter, special, Data().ProductSelection.showSpecial,
                                page_->ProductCode(), page_->StartPos()))
          continue;
        keys.emplace_back(category,
                          static_cast<int>(std::stoi("0" + MemText(items, row, "PARTTYPE"))),
                          items.ValueAt(row, items.FieldByName("_X900")).AsBoolean(), filter);
      }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  int TotalItems() {
    int total = 0;
    for (int category = 1; category <= 6; ++category)
      total += Data().Model.ItemTable(category)->RecordCount();
    return total;
  }

  bool showSpecial_ = true;
  sampledb::Summary summary_;
  std::string dir_;
  const sampledb::SeriesInfo* series_ = nullptr;
  codes::PspPlainSlots slots_;
  std::unique_ptr<ProductSelectionPage> page_;
};

class PspValidItemsTest : public PspPageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PspValidItemsTest, ValidItemsAreExactlyThoseTheCodeFiltersAdmitOnEveryReachedCode) {
  showSpecial_ = GetParam();
  SetUpPage();
  ASSERT_FALSE(page_->SeriesCode().empty()) << "the page could not be set up";
  const int positions = page_->Positions();
  ASSERT_GE(positions, 3);
  EXPECT_EQ(page_->ProductCode().substr(0, 2), series_->series);
  EXPECT_EQ(PreviewItems(), ExpectedItems()) << "code " << page_->ProductCode();

  // Breadth first through every offer of every position, so every product code the page lets a
  // user compose is checked. Each state is replayed on a fresh page once: checked, then asked for
  // its offers at the next position.
  std::vector<int> used;
  for (int k = 3; k <= positions; ++k)
    if (page_->PosKind(k) != '\0') used.push_back(k);
  ASSERT_FALSE(used.empty());
  struct State {
    std::vector<Step> path;
    std::vector<Step> offers;  // at the next used position
  };
  std::vector<State> level{{{}, Offers(used.front())}};
  int checkedStates = 0;
  int restrictedStates = 0;
  int completeCodes = 0;
  for (std::size_t d = 0; d < used.size(); ++d) {
    std::vector<State> next;
    for (const State& state : level) {
      for (const Step& offer : state.offers) {
        State reached{state.path, {}};
        reached.path.push_back(offer);
        Replay(reached.path);
        ASSERT_FALSE(page_->SeriesCode().empty()) << "a choice cleared the page";
        const std::vector<ItemKey> shown = PreviewItems();
        EXPECT_EQ(shown, ExpectedItems()) << "code " << page_->ProductCode();
        ++checkedStates;
        if (static_cast<int>(shown.size()) < TotalItems()) ++restrictedStates;
        if (d + 1 == used.size()) {
          ++completeCodes;
          continue;
        }
        reached.offers = Offers(used[d + 1]);
        next.push_back(std::move(reached));
      }
    }
    // Without the show-special option the generated parts, which all carry a text, admit nothing.
    if (next.empty()) break;
    level = std::move(next);
  }
  if (showSpecial_) {
    EXPECT_GT(completeCodes, 0);
    EXPECT_GT(checkedStates, positions - 2);
  }
  // The check would say nothing if no code ever hid an item.
  EXPECT_GT(restrictedStates, 0);
}

INSTANTIATE_TEST_SUITE_P(ShowSpecial, PspValidItemsTest, ::testing::Bool());

TEST_F(PspPageTest, EveryOfferIsAdmittedByTheValidCodeTableAndItsGroupRestriction) {
  SetUpPage();
  for (int k = 3; k <= page_->Positions(); ++k) {
    if (page_->PosKind(k) == 'M' || page_->PosKind(k) == '\0') continue;
    for (const codes::PspComboItem& item : slots_.At(k).comboItems) {
      if (item.unavailable) continue;
      EXPECT_TRUE(codes::CheckCodeValid(page_->LookAhead().Valid(k),
                                        page_->LookAhead().Restriction(k), item.group,
                                        std::string(1, item.sign)))
          << "position " << k << " sign " << item.sign;
    }
  }
}

TEST_F(PspPageTest, AChoiceLeavesTheOffersOfTheEarlierPositionsAlone) {
  SetUpPage();
  const int positions = page_->Positions();
  // The last single position with a choice, so that earlier positions exist to compare.
  int target = 0;
  for (int k = positions; k >= 4 && target == 0; --k)
    if ((page_->PosKind(k) == 'S' || page_->PosKind(k) == 'Z') && !Offers(k).empty()) target = k;
  ASSERT_NE(target, 0);
  std::vector<std::vector<codes::PspComboItem>> before;
  for (int k = 3; k < target; ++k) before.push_back(slots_.At(k).comboItems);
  const std::string codeBefore = page_->ProductCode();
  Apply(Offers(target).back());
  EXPECT_NE(page_->ProductCode()[static_cast<std::size_t>(target - 1)], '?');
  EXPECT_EQ(page_->ProductCode().substr(0, static_cast<std::size_t>(target - 1)),
            codeBefore.substr(0, static_cast<std::size_t>(target - 1)));
  for (int k = 3; k < target; ++k)
    EXPECT_EQ(slots_.At(k).comboItems, before[static_cast<std::size_t>(k - 3)]) << "position " << k;
}

TEST_F(PspPageTest, CheckedFlagsAreWrittenAsTheirMultipleSelectionSign) {
  SetUpPage();
  int k = 0;
  for (int p = 3; p <= page_->Positions() && k == 0; ++p)
    if (page_->PosKind(p) == 'M') k = p;
  ASSERT_NE(k, 0) << "the generated series has a multiple position";
  const auto& items = slots_.At(k).checkItems;
  ASSERT_GE(items.size(), 3U);
  // Flags 1 and 4 are entries 0 and 2; an entry the page marked not valid cannot be checked.
  std::vector<int> chosen;
  int expected = 0;
  for (int j : {0, 2}) {
    if (items[static_cast<std::size_t>(j)].unavailable) continue;
    chosen.push_back(j);
    expected += 1 << j;
  }
  Apply({k, -1, chosen});
  EXPECT_EQ(page_->ProductCode()[static_cast<std::size_t>(k - 1)], codes::MulValueToSign(expected));
  const auto& after = slots_.At(k).checkItems;
  for (std::size_t j = 0; j < after.size(); ++j)
    EXPECT_EQ(after[j].checked,
              std::find(chosen.begin(), chosen.end(), static_cast<int>(j)) != chosen.end())
        << "flag " << kFlags[j];
}

TEST_F(PspPageTest, ALockNeedsAValidChoice) {
  // The class look-ahead would mark entries of the clicked position; this is about the lock only.
  Opt().SetShowClasses(false);
  SetUpPage();
  int k = 0;
  for (int p = 3; p <= page_->Positions() && k == 0; ++p)
    if (page_->PosKind(p) == 'S') k = p;
  ASSERT_NE(k, 0);
  TakeReports();
  // No choice yet: the lock is refused with message 1010 and stays unchecked.
  slots_.SetLock(k, true);
  page_->KVTPageCommand(PspSender::kLockBox, kPspLockClicked, k);
  EXPECT_FALSE(slots_.At(k).lock);
  EXPECT_EQ(page_->LockString()[static_cast<std::size_t>(k - 1)], 'F');
  const std::vector<Report> reports = TakeReports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].operation, "InitSelProdSeriesCheckSel");
  EXPECT_EQ(reports[0].unit, "KVT");
  EXPECT_EQ(reports[0].text, services::GetMsgTxt("1010"));

  const std::vector<Step> offers = Offers(k);
  ASSERT_FALSE(offers.empty());
  Apply(offers.front());
  slots_.SetLock(k, true);
  page_->KVTPageCommand(PspSender::kLockBox, kPspLockClicked, k);
  EXPECT_TRUE(slots_.At(k).lock);
  EXPECT_EQ(page_->LockString()[static_cast<std::size_t>(k - 1)], 'T');
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(PspPageTest, PositionsOneAndTwoAreNeverEditable) {
  SetUpPage();
  for (int k = 1; k <= page_->Positions(); ++k)
    EXPECT_EQ(slots_.At(k).layout.enabled, k > 2) << "position " << k;
  const std::string code = page_->ProductCode();
  slots_.Choose(1, -1);
  page_->KVTPageCommand(PspSender::kCombo, kPspSelectionChanged, 1);
  EXPECT_EQ(page_->ProductCode(), code);
  EXPECT_EQ(TakeReports().size(), 1U);
}

TEST_F(PspPageTest, BadCommandsAreReportedAndChangeNothing) {
  SetUpPage();
  const std::string code = page_->ProductCode();
  TakeReports();
  struct Case {
    int command;
    int position;
  };
  const Case cases[] = {{0, 3},
                        {2, 3},
                        {99, 3},
                        {-1, 3},
                        {kPspSelectionChanged, 0},
                        {kPspSelectionChanged, 17},
                        {kPspSelectionChanged, -5},
                        {kPspLockClicked, 0},
                        {kPspLockClicked, 1000},
                        {kPspDropDown, 17}};
  for (const Case& c : cases) {
    EXPECT_TRUE(page_->KVTPageCommand(PspSender::kCombo, c.command, c.position));
    EXPECT_EQ(page_->ProductCode(), code) << c.command << " at " << c.position;
    EXPECT_EQ(TakeReports().size(), 1U) << c.command << " at " << c.position;
  }
  // A combo entry that names no selection, or one beyond the list, is no choice.
  int k = 0;
  for (int p = 3; p <= page_->Positions() && k == 0; ++p)
    if (page_->PosKind(p) == 'S') k = p;
  ASSERT_NE(k, 0);
  slots_.At(k).comboItems.push_back({999, "stale", 'A', 1, ' ', false});
  slots_.At(k).comboIndex = static_cast<int>(slots_.At(k).comboItems.size()) - 1;
  EXPECT_TRUE(page_->KVTPageCommand(PspSender::kCombo, kPspSelectionChanged, k));
  EXPECT_FALSE(page_->SeriesCode().empty());
  slots_.At(k).comboIndex = 12345;
  EXPECT_TRUE(page_->KVTPageCommand(PspSender::kCombo, kPspSelectionChanged, k));
  EXPECT_EQ(page_->ProductCode()[static_cast<std::size_t>(k - 1)], '?');
}

TEST_F(PspPageTest, ASeriesThatDoesNotMatchTheCodeClearsThePageAndHidesTheSlots) {
  TakeReports();
  page_->SetupKVTPage({series_->centre, series_->series, ""}, "ZZ1");
  EXPECT_TRUE(page_->SeriesCode().empty());
  EXPECT_TRUE(page_->ProductCode().empty());
  for (int k = 1; k <= 16; ++k) {
    EXPECT_FALSE(slots_.At(k).layout.showCombo) << k;
    EXPECT_FALSE(slots_.At(k).layout.showInfo) << k;
  }
  EXPECT_FALSE(TakeReports().empty());
  // Commands on the cleared page do nothing harmful.
  for (int command : {kPspSelectionChanged, kPspLockClicked, kPspRelayout, kPspDropDown})
    EXPECT_TRUE(page_->KVTPageCommand(PspSender::kCombo, command, 5));
}

TEST_F(PspPageTest, AWindowWithoutPanelsIsReportedByTheLayout) {
  slots_.missingPanels = true;
  TakeReports();
  SetUpPage();
  const std::vector<Report> reports = TakeReports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].operation, "ShowSelections");
  // The page itself is set up; only the layout failed.
  EXPECT_FALSE(page_->SeriesCode().empty());
}

TEST_F(PspPageTest, MissingControlsAreSkipped) {
  for (unsigned& bits : slots_.missing) bits = ~0U;
  SetUpPage();
  EXPECT_FALSE(page_->SeriesCode().empty());
  for (int k = 1; k <= 16; ++k) {
    EXPECT_TRUE(slots_.At(k).comboItems.empty());
    EXPECT_TRUE(slots_.At(k).caption.empty());
  }
}

TEST_F(PspPageTest, AClosedSeriesLeavesAnEmptyPage) {
  CloseSeries();
  TakeReports();
  SetUpPage();
  EXPECT_TRUE(page_->ValidItems().empty());
  for (int k = 1; k <= 16; ++k) EXPECT_FALSE(slots_.At(k).layout.enabled);
  for (int command : {kPspSelectionChanged, kPspLockClicked, kPspRelayout, kPspDropDown})
    EXPECT_TRUE(page_->KVTPageCommand(PspSender::kCombo, command, 4));
}

TEST_F(PspPageTest, ClassLettersNeverFallAlongTheCode) {
  SetUpPage();
  std::string previous = "A";
  for (int k = 3; k <= page_->Positions(); ++k) {
    const std::string letter = slots_.At(k).classLetter;
    ASSERT_EQ(letter.size(), 1U) << "position " << k;
    EXPECT_GE(letter, previous) << "position " << k;
    previous = letter;
  }
  EXPECT_EQ(std::string(1, codes::PspClassLetter(page_->ProductClass())), previous);
}

}  // namespace
}  // namespace datamodule::test

namespace datamodule::test {
namespace {

TEST_F(PspPageTest, TheClassLookAheadMarksEntriesOnlyWithTheShowClassesOption) {
  for (const bool showClasses : {false, true}) {
    Opt().SetShowClasses(showClasses);
    SetUpPage();
    for (int k = 3; k <= page_->Positions(); ++k) {
      if (page_->PosKind(k) != 'S') continue;
      const std::vector<codes::PspComboItem> before = slots_.At(k).comboItems;
      page_->KVTPageCommand(PspSender::kCombo, kPspDropDown, k);
      const std::vector<codes::PspComboItem>& after = slots_.At(k).comboItems;
      ASSERT_EQ(after.size(), before.size()) << "position " << k;
      for (std::size_t j = 0; j < after.size(); ++j) {
        EXPECT_EQ(after[j].sign, before[j].sign);
        if (!showClasses) {
          EXPECT_EQ(after[j], before[j]) << "position " << k;
          continue;
        }
        ASSERT_GE(after[j].classLetter, 'A') << "position " << k;
        ASSERT_LE(after[j].classLetter, 'F') << "position " << k;
        // Class F: some required item number has no part of class A to E for the sign.
        EXPECT_EQ(after[j].unavailable, before[j].unavailable || after[j].classLetter == 'F')
            << "position " << k << " sign " << after[j].sign;
        // Never below the class of the position before.
        if (k > 3) {
          EXPECT_GE(after[j].classLetter,
                    codes::PspClassLetter(page_->LookAhead().PositionClass(k - 1)));
        }
      }
    }
  }
}

}  // namespace
}  // namespace datamodule::test

namespace datamodule::test {
namespace {

// Rows no editor would write: the page reports what it cannot read and carries on.
TEST_F(PspPageTest, DamagedRowsNeverThrowOutOfACommand) {
  model::EditModel& m = Data().Model;
  const auto append = [&](db::MemTable& table,
                          const std::vector<std::pair<const char*, db::Value>>& values) {
    m.MemCommonEventsDisable(table);
    table.Append();
    for (const auto& [field, value] : values)
      if (table.FindField(field) != nullptr) table.FieldByName(field).SetValue(value);
    table.Post();
    m.MemCommonEventsEnable(table);
  };
  const std::string centre = series_->centre;
  const std::string series = series_->series;
  for (long long pos : {0LL, 17LL, -3LL, 4LL}) {
    append(m.memKVTSelection, {{"PROCENTR", db::Value(centre)},
                               {"PUMPSERIE", db::Value(series)},
                               {"CODEPOS", db::Value(pos)},
                               {"SELGROUP", db::Value(500LL)},
                               {"CODE", db::Value(std::string())},
                               {"MULSELVAL", db::Value(std::string("#?"))}});
  }
  append(m.memKVTPart, {{"PROCENTR", db::Value(centre)},
                        {"PUMPSERIE", db::Value(series)},
                        {"PARTTYPE", db::Value(99LL)},
                        {"CLASS", db::Value(std::string("z"))},
                        {"CODES", db::Value(std::string(";;;x:A;1..999:B;;;"))},
                        {"_X900", db::Value(false)}});
  append(m.memKVTPart, {{"PROCENTR", db::Value(centre)},
                        {"PUMPSERIE", db::Value(series)},
                        {"PARTTYPE", db::Value(1LL)},
                        {"CODES", db::Value(std::string(";;;;;;;;;;;;;;;;;;;;;;Q"))},
                        {"_X900", db::Value(true)}});
  SetUpPage();
  for (int k = 1; k <= 18; ++k) {
    for (int command : {kPspSelectionChanged, kPspLockClicked, kPspRelayout, kPspDropDown}) {
      slots_.Choose(k, 0);
      EXPECT_TRUE(page_->KVTPageCommand(PspSender::kCombo, command, k));
    }
  }
  EXPECT_EQ(page_->ProductCode().size(), page_->SeriesCode().empty() ? 0U : 16U);
}

}  // namespace
}  // namespace datamodule::test
