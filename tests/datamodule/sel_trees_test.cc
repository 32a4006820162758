// The selection trees on series of generated databases: strings loaded and derived back, clicks,
// the edge cases of missing and invalid rows, the dependent-position inspector and the selection
// texts.

#include "datamodule/sel_trees.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes/selection_structure.h"
#include "platform/text/format.h"
#include "series_fixture.h"
#include "services/messages.h"

namespace datamodule::test {
namespace {

using codes::SelNode;
using codes::SelTree;

// Exercises the selection trees of the data module against databases built by the series fixture,
// one series or every generated series at a time. The fixture attaches a plain window to the
// trees. Load feeds a code string into a tree and reads back the string the tree derives. Admitted
// parses a string itself and Checked reads the tree's images, both in series, position, selection
// order, so the two vectors compare element by element. Strings builds test filters from the
// series' own selections. Each test opens a series, builds a tree, then drives loads, clicks,
// inspector toggles or text requests and checks images, table fields, window controls and the
// reports collected by TakeReports.
constexpr int kSetupPage = 2;

// Visits the nodes depth first, each parent before its children and the roots in their stored
// order, so two walks over trees of the same shape visit nodes in the same sequence.
void ForEachNode(SelTree& tree, const std::function<void(SelNode&)>& fn) {
  std::function<void(SelNode&)> walk = [&](SelNode& n) {
    fn(n);
    for (auto& c : n.children) walk(*c);
  };
  for (auto& r : tree.Roots()) walk(*r);
}

// Reads the field of the table's current record only, so callers move the cursor first; used to
// snapshot the three code strings of each item row.
std::string Str(const db::Dataset& table, const char* field) {
  return table.FieldByName(field).AsString();
}

// Two results compare equal only when the trees have the same shape in walk order and every node
// carries the same image, which is how the click tests detect that a tree came back unchanged.
std::vector<int> Images(SelTree& tree) {
  std::vector<int> images;
  ForEachNode(tree, [&](SelNode& n) { images.push_back(n.image); });
  return images;
}

class SelTreesTest : public SeriesTest {
 protected:
  // The base setup runs first because it creates what the page and tab below belong to; tests that
  // need page 1, 3 or 4, or the pump or accessory tab, overwrite these values themselves.
  void SetUp() override {
    SeriesTest::SetUp();
    host_.activePage = kSetupPage;
    host_.activeCodeTab = 0;
  }
  void TearDown() override {
    // The trees hold raw pointers to window_ and possibly to a sink local to one test, so both are
    // cleared while the data still exists and before the base teardown releases it.
    if (data_) {
      Data().Trees.Window = nullptr;
      Data().Trees.SelText = nullptr;
    }
    SeriesTest::TearDown();
  }

  TSelectionTrees& Trees() {
    // The window is attached again on every access, so any tree call made through this helper has
    // it in place without a separate setup step.
    Data().Trees.Window = &window_;
    return Data().Trees;
  }

  std::string Load(SelTree& tree, const std::string& str) {
    // Nodes are set from the string first, then the images are recomputed, which writes the
    // derived string into out; EXPECT rather than ASSERT lets a failing load still return what was
    // derived.
    EXPECT_TRUE(Trees().SetupSelectionTreeNodes(tree, str)) << str;
    std::string out;
    EXPECT_TRUE(Trees().UpdateTreeImages(tree, out));
    return out;
  }

  // Which selection nodes a string admits, by the parsed field against each selection's group
  // and sign (at a multiple position, against the flags the signs stand for).
  std::vector<bool> Admitted(SelTree& tree, const std::string& str) {
    std::vector<bool> admitted;
    for (const auto& series : tree.Roots()) {
      for (const auto& position : series->children) {
        // The string's field is taken at the position's own number, not at its index among the
        // children.
        const codes::ParsedCodeField field =
            codes::ParseCodeField(Data().Model.CodeState, position->data.position, str);
        for (const auto& selection : position->children) {
          const codes::SignSet signs =
              position->data.kind == "M" ? codes::GetMultipleCodeBases(field.signs) : field.signs;
          // An empty sign set admits nothing, so a position the string leaves empty counts every
          // one of its selections as not admitted.
          admitted.push_back(!field.signs.Empty() &&
                             codes::CodeFieldsMatch(field.groups, selection->data.groups, signs,
                                                    selection->data.signs));
        }
      }
    }
    return admitted;
  }
  std::vector<bool> Checked(SelTree& tree) {
    std::vector<bool> checked;
    for (const auto& series : tree.Roots())
      for (const auto& position : series->children)
        for (const auto& selection : position->children)
          checked.push_back(selection->image == codes::kImgChecked ||
                            selection->image == codes::kImgDominant);
    return checked;
  }

  // Code filter strings of every field kind, made from the series' own selections.
  std::vector<std::string> Strings(SelTree& tree) {
    // The order is fixed and tests index into it: 0 empty, 1 the any-code string, 2 sixteen 0:*
    // fields, then 3 groups, 4 signs, 5 ranges and 6 mixed.
    std::vector<std::string> strings = {"", codes::MakeAnyCodeStr({}, 0, true)};
    std::string anyCode;
    // Gives sixteen fields joined by ';', the first without a leading separator.
    for (int k = 1; k <= 16; ++k) anyCode += k == 1 ? "0:*" : ";0:*";
    strings.push_back(anyCode);
    std::string groups;
    std::string signs;
    std::string ranges;
    std::string mixed;
    // Only the first root is used; the tests that call this assert that the tree has exactly one
    // root.
    const SelNode& series = *tree.Roots().front();
    for (const auto& position : series.children) {
      const int k = position->data.position;
      // Positions 1 and 2 and positions with no selections are skipped, so those fields stay empty
      // in all four built strings.
      if (k <= 2 || position->children.empty()) continue;
      const auto& first = position->children.front()->data;
      const auto& last = position->children.back()->data;
      // The group is the lowest group of the position's first selection; for a multiple position
      // it is combined with flags rather than with that selection's sign.
      const std::string g = std::to_string(first.groups.Lowest());
      if (position->data.kind == "M") {
        // Two flags together: both dominate when a flag is named beside their sum.
        int sum = 0;
        std::string flags;
        for (const auto& s : position->children) {
          const std::string sign = s->data.signs.ToText();
          // At most two single-character flags from 1, 2, 4, 8 and G are taken, G counting as 16;
          // for example flags "12" give sum 3, and combined is the sign for 3.
          if (flags.size() < 2 && sign.size() == 1 &&
              std::string("1248G").find(sign) != std::string::npos) {
            flags += sign;
            sum += sign == "G" ? 16 : std::stoi(sign);
          }
        }
        const std::string combined(1, codes::MulValueToSign(sum));
        // The groups string names only the first flag, while the signs string names that flag
        // beside the combined sign.
        groups = codes::SetCodeField(g + ":" + flags.substr(0, 1), groups, k);
        signs = codes::SetCodeField(g + ":" + flags.substr(0, 1) + combined, signs, k);
        ranges = codes::SetCodeField("0:0", ranges, k);
        mixed = codes::SetCodeField("0:*", mixed, k);
      } else {
        // The groups field is group:first sign, while the signs field joins the first and last
        // selections' signs with no group part, for example "AB".
        groups = codes::SetCodeField(g + ":" + first.signs.ToText(), groups, k);
        signs = codes::SetCodeField(first.signs.ToText() + last.signs.ToText(), signs, k);
        // The range runs from 1 to the last selection's lowest group, raised to at least 1; a
        // lowest group of 0 gives "1..1:" and the last sign.
        ranges = codes::SetCodeField(
            "1.." + std::to_string(std::max(1, last.groups.Lowest())) + ":" + last.signs.ToText(),
            ranges, k);
        // The mixed string alternates "*" at even positions with "0" at odd ones.
        mixed = codes::SetCodeField(k % 2 == 0 ? "*" : "0", mixed, k);
      }
    }
    for (const std::string& s : {groups, signs, ranges, mixed}) strings.push_back(s);
    return strings;
  }

  // Records what the trees write to the window, such as code edit texts and hints, inspector rows,
  // grids and item grid row changes, for the tests to inspect.
  PlainSelWindow window_ = PlainSelWindow::WithStandardControls();
};

TEST_F(SelTreesTest, StringsRoundTripAndClicksUndoThemselvesOnEveryGeneratedSeries) {
  // The summary lists every generated series, and each one is opened in turn below with its
  // accessory validity.
  const sampledb::Summary summary = Generate("kvt");
  for (const sampledb::SeriesInfo& info : summary.series) {
    SCOPED_TRACE(info.centre + "/" + info.series);
    ASSERT_TRUE(Open(Dir("kvt"), info.centre, info.series, info.accValidFor));
    SelTree& tree = Trees().treeSetupSelectionDataCodes;
    ASSERT_TRUE(Trees().SetupSelectionTree(tree));
    ASSERT_EQ(tree.Roots().size(), 1U);
    // One position node per position of the series, in position order, so children[k - 1] is
    // position k throughout these tests.
    ASSERT_EQ(static_cast<int>(tree.Roots()[0]->children.size()), info.Positions());
    for (const std::string& str : Strings(tree)) {
      SCOPED_TRACE(str);
      const std::string out = Load(tree, str);
      // Loading must check exactly what the input string admits; the derived string must admit the
      // same and must load to itself.
      EXPECT_EQ(Checked(tree), Admitted(tree, str));
      EXPECT_EQ(Admitted(tree, out), Admitted(tree, str));
      EXPECT_EQ(Load(tree, out), out);
      // Positions 1 and 2 are fixed on here and never reach the item's CODES.
      EXPECT_EQ(tree.Roots()[0]->children[0]->image, codes::kImgFixedOn);
      EXPECT_TRUE(codes::GetCodeField(out, 1).empty() && codes::GetCodeField(out, 2).empty());
    }
    // Sixteen fields 0:* check every selection.
    Load(tree, Strings(tree)[2]);
    for (bool checked : Checked(tree)) EXPECT_TRUE(checked);
    // Every clickable selection of a single position, clicked twice, comes back.
    // Loaded twice: a derived multiple field names "0" beside its flags, which makes them
    // dominant when it is loaded again.
    const std::string start = Load(tree, Load(tree, Strings(tree)[3]));
    // Taken after the double load, so the click round trip below is compared against a tree
    // already in its fixed point.
    const std::vector<int> images = Images(tree);
    for (const auto& position : tree.Roots()[0]->children) {
      if (position->data.kind == "M") continue;  // a flag cycles through three states
      for (const auto& selection : position->children) {
        // Fixed selections are skipped because a click on them is not expected to change anything.
        if (codes::IsFixedImage(selection->image)) continue;
        ASSERT_TRUE(Trees().ToggleTreeNode(tree, *selection));
        std::string once;
        ASSERT_TRUE(Trees().UpdateTreeImages(tree, once));
        // After one click exactly one selection should differ from what the start string admitted.
        const std::vector<bool> before = Admitted(tree, start);
        const std::vector<bool> after = Checked(tree);
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
        if (changed != 1) {
          // Groups and signs are separate sets of a code field: checking (2:A) beside (1:B)
          // admits (1:A) and (2:B) too, and one more click cannot take those back.
          EXPECT_GT(changed, 1) << selection->caption;
          // The tree is restored from the start string so the next selection is clicked from the
          // same state.
          Load(tree, start);
          continue;
        }
        ASSERT_TRUE(Trees().ToggleTreeNode(tree, *selection));
        std::string twice;
        ASSERT_TRUE(Trees().UpdateTreeImages(tree, twice));
        // The second click must restore every image as well as the admitted set.
        EXPECT_EQ(Images(tree), images) << selection->caption;
        EXPECT_EQ(Admitted(tree, twice), Admitted(tree, start)) << selection->caption;
      }
    }
    // Each series is closed before the next one is opened.
    CloseSeries();
  }
  // No report may come from any series, loads and clicks included.
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(SelTreesTest, CaptionsShowSelectionTextsAndWhatIsMissing) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  model::EditModel& m = Data().Model;
  SelTree& tree = Trees().treeOverviewCodes;
  ASSERT_TRUE(Trees().SetupSelectionTree(tree));
  // Positions 1 and 2 carry the text of their selection in their own caption.
  ASSERT_TRUE(m.memKVTSelection.Locate("CODEPOS", db::Value(1)));
  const std::string text1 = m.memKVTSelection.FieldByName("_SelText_UK").AsString();
  const std::string& caption1 = tree.Roots()[0]->children[0]->caption;
  // The caption starts with the two-digit position number and a space.
  EXPECT_EQ(caption1.substr(0, 3), "01 ");
  // The last text1.size() + 2 characters are the text in brackets, so the caption ends with "("
  // text ")".
  EXPECT_EQ(caption1.substr(caption1.size() - text1.size() - 2), "(" + text1 + ")");
  EXPECT_TRUE(tree.Roots()[0]->children[0]->children.empty());

  // An invalid selection and a position without header rows.
  m.MemCommonEventsDisable(m.memKVTSelection);
  m.MemCommonEventsDisable(m.memKVTHeader);
  ASSERT_TRUE(m.memKVTSelection.Locate("CODEPOS", db::Value(3)));
  const std::string selText = m.memKVTSelection.FieldByName("_SelText_UK").AsString();
  const int group = static_cast<int>(m.memKVTSelection.FieldByName("SELGROUP").AsInteger());
  const std::string code = m.memKVTSelection.FieldByName("CODE").AsString();
  m.memKVTSelection.Edit();
  m.memKVTSelection.FieldByName("_IsValid").SetValue(db::Value(false));
  m.memKVTSelection.Post();
  // Each pass moves one position 4 header row to 17, beyond the sixteen positions, and Locate then
  // finds the next one, so the loop ends when position 4 has no header rows left.
  while (m.memKVTHeader.Locate("CODEPOS", db::Value(4))) {
    m.memKVTHeader.Edit();
    m.memKVTHeader.FieldByName("CODEPOS").SetValue(db::Value(17));
    m.memKVTHeader.Post();
  }
  ASSERT_TRUE(Trees().SetupSelectionTree(tree));
  SelNode& pos3 = *tree.Roots()[0]->children[2];
  const std::string missing = services::GetMsgTxt("3012");
  // The invalid selection shows its group and code in brackets, then the message and its own text;
  // for example group 2 and code A give "(2:A) " followed by the message.
  EXPECT_EQ(pos3.children[0]->caption,
            "(" + std::to_string(group) + ":" + code + ") " + missing + ": " + selText);
  EXPECT_EQ(pos3.children[0]->image, codes::kImgInvalid);
  SelNode& pos4 = *tree.Roots()[0]->children[3];
  // The position without header rows shows its number and the message in place of a description,
  // and is marked invalid.
  EXPECT_EQ(pos4.caption, "04 " + services::GetMsgTxt("3011"));
  EXPECT_EQ(pos4.image, codes::kImgInvalid);

  // Clicks on every node of such a tree are handled without a failure escaping, and the
  // invalid ones change nothing.
  host_.activePage = 4;
  Load(tree, "");
  // Every node is clicked, positions and series included; only the fixed ones must leave the
  // tree's string as it was, while clickable ones may change it.
  ForEachNode(tree, [&](SelNode& node) {
    const bool fixed = codes::IsFixedImage(node.image);
    const std::string before = tree.CodeStr;
    EXPECT_NO_THROW(Trees().evTreeSelectionsMouseDown(tree, node));
    if (fixed) {
      EXPECT_EQ(tree.CodeStr, before) << node.caption;
    }
  });
  // The invalid marks survive the clicks.
  EXPECT_EQ(pos3.children[0]->image, codes::kImgInvalid);
  EXPECT_EQ(pos4.image, codes::kImgInvalid);
  EXPECT_TRUE(TakeReports().empty());
  // After the clicks the overview edit box and the product selection both hold the tree's final
  // string.
  EXPECT_EQ(window_.codeEdits["txtOverviewCodesTop"], tree.CodeStr);
  EXPECT_EQ(Data().ProductSelection.overviewCodes, tree.CodeStr);

  // With no header rows at all, every position shows its message.
  m.memKVTHeader.EmptyTable();
  ASSERT_TRUE(Trees().SetupSelectionTree(tree));
  for (const auto& position : tree.Roots()[0]->children) {
    // With the header table empty, every position caption contains the message instead of a
    // description.
    EXPECT_NE(position->caption.find(services::GetMsgTxt("3011")), std::string::npos);
    EXPECT_NO_THROW(Trees().evTreeSelectionsMouseDown(tree, *position));
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(SelTreesTest, BadStringIsReportedAndTheTreeKeepsItsString) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  SelTree& tree = Trees().treeSetupSelectionDataCodes;
  ASSERT_TRUE(Trees().SetupSelectionTree(tree));
  // The good state is the derived string of the groups filter, kept with the images to compare
  // after each rejected load.
  const std::string good = Load(tree, Strings(tree)[3]);
  const std::vector<int> images = Images(tree);
  // Field 3 of each string is bad in its own way: a group of 500, a range running from 2 down to
  // 1, and a group list with a non-number.
  for (const char* bad : {";;500:A", ";;2..1:A", ";;1,x:A"}) {
    // Each rejected string gives exactly one report, named after the failing operation.
    EXPECT_FALSE(Trees().SetupSelectionTreeNodes(tree, bad));
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1U) << bad;
    EXPECT_EQ(reports[0].operation, "SetupSelectionTreeNodes");
    std::string out;
    ASSERT_TRUE(Trees().UpdateTreeImages(tree, out));
    // The tree keeps the state of the last good load: the same derived string and the same images.
    EXPECT_EQ(out, good);
    EXPECT_EQ(Images(tree), images);
  }
}

TEST_F(SelTreesTest, ClickStoresTheStringInTheCurrentItemAndItsEditBox) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  model::EditModel& m = Data().Model;
  ASSERT_FALSE(m.memKVTPart.IsEmpty());
  m.memKVTPart.First();
  // Category 1 and the item's own PARTTYPE make this the current item, so the click below writes
  // to it.
  m.Cursor.category = 1;
  m.Cursor.itemNo = static_cast<int>(m.memKVTPart.FieldByName("PARTTYPE").AsInteger());
  SelTree& tree = Trees().treeSetupSelectionDataCodes;
  ASSERT_TRUE(Trees().SetupSelectionTree(tree));
  Load(tree, m.memKVTPart.FieldByName("CODES").AsString());
  // The first selection of position 3, the first position that is not fixed.
  SelNode& selection = *tree.Roots()[0]->children[2]->children[0];
  ASSERT_TRUE(Trees().evTreeSelectionsMouseDown(tree, selection));
  // The click writes the tree's string to the item's CODES, the edit box text and its hint.
  EXPECT_EQ(m.memKVTPart.FieldByName("CODES").AsString(), tree.CodeStr);
  EXPECT_EQ(window_.codeEdits["txtSetupSelectionDataCodesTop"], tree.CodeStr);
  EXPECT_EQ(window_.codeEditHints["txtSetupSelectionDataCodesTop"], tree.CodeStr);
  // Grid events suspended during the store are resumed, leaving the counter at zero.
  EXPECT_EQ(host_.gridEventsSuspended, 0);
  // No page keeps a string on page 1.
  host_.activePage = 1;
  EXPECT_FALSE(Trees().StoreTreeCodeStr("x"));
  // The refused store gives exactly one report.
  EXPECT_EQ(TakeReports().size(), 1U);
}

TEST_F(SelTreesTest, DependentPositionToggleChangesTheMaskTheItemsAndTheTree) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  model::EditModel& m = Data().Model;
  m.memKVTPart.First();
  const int number = static_cast<int>(m.memKVTPart.FieldByName("PARTTYPE").AsInteger());
  m.Cursor.category = 1;
  m.Cursor.itemNo = number;
  const int positions = Data().Selection().CodePositions;
  SelTree& tree = Trees().treeSetupSelectionDataCodes;
  ASSERT_TRUE(Trees().SetupSelectionTree(tree));
  // Fills the sixteen inspector rows of the dependent positions from the item's mask.
  ASSERT_TRUE(Trees().SetupSelectionTreeDepPoses());
  const auto mask = [&] {
    return static_cast<std::int32_t>(m.memKVTProdInfo.FieldByName("DepPoses").AsInteger());
  };
  EXPECT_GT(mask(), 0);
  for (int k = 1; k <= 16; ++k) {
    const auto& row = window_.inspectorRows["inspSetupSelectionDataDepCodes" + std::to_string(k)];
    // Only rows 3 up to the series' position count can be edited and carry a checked value; the
    // others are read-only with no value at all.
    const bool editable = k >= 3 && k <= positions;
    EXPECT_EQ(row.readOnly, !editable) << k;
    if (editable)
      EXPECT_EQ(row.checked, std::optional<bool>(codes::IsDependent(k, mask()))) << k;
    else
      EXPECT_FALSE(row.checked.has_value()) << k;
  }
  // Position 3 off: the mask loses it, the items forget their field 3 and the tree greys it.
  ASSERT_TRUE(
      Trees().evSetupSelectionDataDepCodesToggleClick("inspSetupSelectionDataDepCodes3", 0));
  // Position k has bit 1 << (k - 1), so position 3 is bit 4.
  EXPECT_EQ(mask() & 4, 0);
  // Every item with this PARTTYPE, not only the current one, loses field 3 of its CODES.
  for (int row = 0; row < m.memKVTPart.RecordCount(); ++row) {
    if (m.memKVTPart.ValueAt(row, m.memKVTPart.FieldByName("PARTTYPE")).AsInteger() != number)
      continue;
    EXPECT_TRUE(codes::GetCodeField(
                    m.memKVTPart.ValueAt(row, m.memKVTPart.FieldByName("CODES")).AsString(), 3)
                    .empty());
  }
  std::string out;
  ASSERT_TRUE(Trees().UpdateTreeImages(tree, out));
  SelNode& pos3 = *tree.Roots()[0]->children[2];
  // The position node and each of its selections show the off image.
  EXPECT_EQ(pos3.image, codes::kImgOff);
  for (const auto& selection : pos3.children) EXPECT_EQ(selection->image, codes::kImgOff);
  // The toggle refreshes the item grid exactly once.
  EXPECT_EQ(window_.itemGridRowChanges, 1);
  // And on again; positions 1 and 2 go together.
  ASSERT_TRUE(
      Trees().evSetupSelectionDataDepCodesToggleClick("inspSetupSelectionDataDepCodes3", 1));
  EXPECT_EQ(mask() & 4, 4);
  // Turning position 1 off clears bits 1 and 2 together, so mask & 3 is 0.
  ASSERT_TRUE(
      Trees().evSetupSelectionDataDepCodesToggleClick("inspSetupSelectionDataDepCodes1", 0));
  EXPECT_EQ(mask() & 3, 0);
  // Any report from the toggles above fails the test with its text.
  for (const auto& r : TakeReports()) ADD_FAILURE() << r;

  struct Bad {
    const char* row;
    int state;
    int page;
    const char* message;
  };
  // The cases are a state of 2, a row name without a number, a row name with a letter before the
  // number, and a valid click on page 3; each must be refused.
  for (const Bad& bad : {Bad{"inspSetupSelectionDataDepCodes3", 2, 2, "2038"},
                         Bad{"inspSetupSelectionDataDepCodes", 1, 2, "2061"},
                         Bad{"inspSetupSelectionDataDepCodesX3", 1, 2, "2061"},
                         Bad{"inspSetupSelectionDataDepCodes3", 1, 3, "2032"}}) {
    host_.activePage = bad.page;
    const std::int32_t before = mask();
    EXPECT_FALSE(Trees().evSetupSelectionDataDepCodesToggleClick(bad.row, bad.state));
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1U) << bad.row;
    EXPECT_EQ(reports[0].operation, "evSetupSelectionDataDepCodesToggleClick");
    // Each refusal gives one report from the toggle handler in unit Main, and the mask stays as it
    // was.
    EXPECT_EQ(reports[0].unit, "Main");
    EXPECT_EQ(mask(), before);
  }
}

// A PUMPCODES or ACCECODES mask of 0 is "not determined", shown as every position: a click on one
// position changes that position only, and never clears what the items restrict elsewhere.
TEST_F(SelTreesTest, ToggleOnAMaskNotDeterminedChangesOnlyThatPosition) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  model::EditModel& m = Data().Model;
  db::MemTable& parts = m.memKVTPart;
  db::MemTable& info = m.memKVTProdInfo;
  const int positions = Data().Selection().CodePositions;
  // At least five positions are needed, since the item filters below have five fields and position
  // 4 is toggled.
  ASSERT_GE(positions, 5);
  // An item number with several items.
  std::map<int, int> itemsOf;
  // Counts items per PARTTYPE; the first number in ascending order with two or more items is used.
  for (int row = 0; row < parts.RecordCount(); ++row)
    ++itemsOf[static_cast<int>(parts.ValueAt(row, parts.FieldByName("PARTTYPE")).AsInteger())];
  const auto many = std::find_if(itemsOf.begin(), itemsOf.end(),
                                 [](const auto& entry) { return entry.second >= 2; });
  ASSERT_NE(many, itemsOf.end());
  const int number = many->first;
  m.Cursor.category = 1;
  m.Cursor.itemNo = number;
  // Both dependency flags are off for the series, so the item filters are edited directly below.
  Data().Selection().IsPumpDependent = false;
  Data().Selection().IsAccDependent = false;

  struct Tab {
    int tab;
    const char* filter;
    const char* mask;
  };
  // Field 4 is the empty one in "P;Q;R;;T", so toggling it removes nothing from the items.
  constexpr int kToggled = 4;
  for (const Tab& t : {Tab{1, "PUMPCODES", "DepPosesProd"}, Tab{2, "ACCECODES", "DepPosesAcc"}}) {
    SCOPED_TRACE(t.filter);
    host_.activeCodeTab = t.tab;
    // The tab number picks the inspector name, and also the index of the tab's filter in the
    // before and now vectors below (1 PUMPCODES, 2 ACCECODES).
    const std::string inspector = kDepInspectors[static_cast<std::size_t>(t.tab)];
    const std::string row = inspector + std::to_string(kToggled);
    // The first item has an empty filter, as a series that does not depend on it is loaded; the
    // others restrict positions around the one toggled, in both filters.
    bool first = true;
    for (parts.First(); !parts.Eof(); parts.Next()) {
      if (parts.FieldByName("PARTTYPE").AsInteger() != number) continue;
      parts.Edit();
      for (const char* field : {"PUMPCODES", "ACCECODES"})
        parts.FieldByName(field).SetAsString(first ? "" : "P;Q;R;;T");
      parts.Post();
      first = false;
    }
    // All three masks of the item's info row are set to 0, so the mask has to be worked out
    // afresh.
    ASSERT_TRUE(info.Locate("CATEGORY;PNO", {db::Value(1), db::Value(number)}));
    info.Edit();
    for (const char* field : {"DepPoses", "DepPosesProd", "DepPosesAcc"})
      info.FieldByName(field).SetValue(db::Value(0));
    info.Post();
    // With one item's filter empty, the mask computed from the filters is 0, the not-determined
    // case.
    ASSERT_EQ(m.ComputeItemDepPoses(1, number, t.filter, false), 0);

    // Snapshot of the three code strings of every item row, in table order, to check that the
    // toggles keep them.
    std::vector<std::vector<std::string>> before;
    for (parts.First(); !parts.Eof(); parts.Next())
      before.push_back({Str(parts, "CODES"), Str(parts, "PUMPCODES"), Str(parts, "ACCECODES")});
    ASSERT_TRUE(Trees().SetupSelectionTreeDepPoses());
    // Copy of every inspector row before the toggle, to compare after the round trip.
    const std::map<std::string, PlainSelWindow::InspRow> rowsBefore = window_.inspectorRows;
    // A mask of 0 shows position 4 as checked, like every other position.
    EXPECT_EQ(window_.inspectorRows[row].checked, std::optional<bool>(true));
    const auto mask = [&] {
      return static_cast<std::int32_t>(info.FieldByName(t.mask).AsInteger());
    };
    // Every filter as it was, field by field where the toggled one was rewritten to 16 fields;
    // position kToggled is empty in every item, so clearing it loses nothing.
    const auto expectFiltersAsBefore = [&] {
      std::size_t i = 0;
      for (parts.First(); !parts.Eof(); parts.Next(), ++i) {
        ASSERT_LT(i, before.size());
        const bool adjusted = parts.FieldByName("PARTTYPE").AsInteger() == number;
        const std::vector<std::string> now = {Str(parts, "CODES"), Str(parts, "PUMPCODES"),
                                              Str(parts, "ACCECODES")};
        for (std::size_t f = 0; f < now.size(); ++f) {
          // Rows of other items, and the fields other than the tab's filter, must match whole; the
          // tab's filter of this item only field by field.
          if (!adjusted || f != static_cast<std::size_t>(t.tab)) {
            EXPECT_EQ(now[f], before[i][f]) << i << " " << f;
            continue;
          }
          for (int k = 1; k <= 16; ++k)
            EXPECT_EQ(codes::GetCodeField(now[f], k), codes::GetCodeField(before[i][f], k))
                << i << " " << k;
        }
      }
    };

    ASSERT_TRUE(Trees().evSetupSelectionDataDepCodesToggleClick(row, 0));
    // Off from not determined gives the all-positions mask without bit 8 (position 4), not a mask
    // with only the toggled position.
    EXPECT_EQ(mask(), codes::kAllPositionsMask & ~(1 << (kToggled - 1)));
    expectFiltersAsBefore();
    ASSERT_TRUE(Trees().SetupSelectionTreeDepPoses());
    // Only position 4 is now unchecked among the editable rows.
    for (int k = 3; k <= positions; ++k)
      EXPECT_EQ(window_.inspectorRows[inspector + std::to_string(k)].checked,
                std::optional<bool>(k != kToggled))
          << k;

    ASSERT_TRUE(Trees().evSetupSelectionDataDepCodesToggleClick(row, 1));
    // Back on gives the all-positions mask rather than 0 again.
    EXPECT_EQ(mask(), codes::kAllPositionsMask);
    expectFiltersAsBefore();
    ASSERT_TRUE(Trees().SetupSelectionTreeDepPoses());
    // All sixteen rows, checked and read-only flags both, look as they did before the toggle.
    for (int k = 1; k <= 16; ++k) {
      const std::string name = inspector + std::to_string(k);
      EXPECT_EQ(window_.inspectorRows[name].checked, rowsBefore.at(name).checked) << k;
      EXPECT_EQ(window_.inspectorRows[name].readOnly, rowsBefore.at(name).readOnly) << k;
    }
  }
  for (const auto& r : TakeReports()) ADD_FAILURE() << r;
}

// Unchecking the only dependent position must not store 0, which reads as every position.
TEST_F(SelTreesTest, UncheckingTheLastPositionKeepsOnlyTheSeriesLetters) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  model::EditModel& m = Data().Model;
  db::MemTable& info = m.memKVTProdInfo;
  m.memKVTPart.First();
  const int number = static_cast<int>(m.memKVTPart.FieldByName("PARTTYPE").AsInteger());
  m.Cursor.category = 1;
  m.Cursor.itemNo = number;
  host_.activeCodeTab = 1;
  ASSERT_TRUE(info.Locate("CATEGORY;PNO", {db::Value(1), db::Value(number)}));
  info.Edit();
  // A mask of 4 has only position 3 as dependent.
  info.FieldByName("DepPosesProd").SetValue(db::Value(4));
  info.Post();
  ASSERT_TRUE(
      Trees().evSetupSelectionDataDepCodesToggleClick(std::string(kDepInspectors[1]) + "3", 0));
  // Clearing bit 4 would leave 0; instead 3, the bits of positions 1 and 2, is stored.
  EXPECT_EQ(info.FieldByName("DepPosesProd").AsInteger(), 3);
  ASSERT_TRUE(Trees().SetupSelectionTreeDepPoses());
  // Position 3 reads back as unchecked rather than being shown as every position.
  EXPECT_EQ(window_.inspectorRows[std::string(kDepInspectors[1]) + "3"].checked,
            std::optional<bool>(false));
  for (const auto& r : TakeReports()) ADD_FAILURE() << r;
}

TEST_F(SelTreesTest, SelectionTextsSpellOutTheString) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  model::EditModel& m = Data().Model;
  PlainSelTextSink sink;
  // The sink is local to this test; TearDown clears the pointer to it.
  Trees().SelText = &sink;
  auto text = [&](const std::string& str) {
    // Each call puts a one-row grid holding str in its CODES column where the setup page's item
    // grid is read, then asks for the texts.
    PlainSelWindow::Grid grid;
    grid.columns = {"CODES"};
    grid.rows = {{{"CODES", str}}};
    window_.grids["dxDBGridMainSetupSelectionDataItem"] = grid;
    return Trees().GetSelectionTexts();
  };
  // The selections of a position by group, in table order, and a sign used in several groups.
  std::map<int, std::vector<std::pair<int, std::string>>> rows;
  for (int row = 0; row < m.memKVTSelection.RecordCount(); ++row) {
    // Rows with an empty CODEPOS go under key 0; each entry is group and code in table order.
    rows[static_cast<int>(MemText(m.memKVTSelection, row, "CODEPOS").empty()
                              ? 0
                              : std::stoi(MemText(m.memKVTSelection, row, "CODEPOS")))]
        .emplace_back(std::stoi(MemText(m.memKVTSelection, row, "SELGROUP")),
                      MemText(m.memKVTSelection, row, "CODE"));
  }
  // "*" tries every sign of the alphabet; "0" gives no paragraph.
  ASSERT_TRUE(text(";;*;0"));
  ASSERT_EQ(sink.paragraphs.size(), 1U);
  // The paragraph title starts with the two-digit position number and " - ".
  EXPECT_EQ(sink.paragraphs[0].first.substr(0, 5), "03 - ");
  const std::string& lines = sink.paragraphs[0].second;
  // Lines start with a tab, one tab per selection row of position 3, so every selection there gets
  // a line.
  EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\t')), rows[3].size());
  EXPECT_EQ(lines.substr(0, 1), "\t");

  int position = 0;
  std::string sign;
  for (const auto& [k, list] : rows) {
    for (const auto& [g, c] : list) {
      int groups = 0;
      for (const auto& other : list) groups += other.second == c && other.first <= 3;
      // Picks the lowest position above 2 with a group 1 sign that at least two rows of groups up
      // to 3 share.
      if (k > 2 && g == 1 && groups >= 2 && position == 0) {
        position = k;
        sign = c;
      }
    }
  }
  ASSERT_GT(position, 0);
  // Field at that position with the group range 1..3 and the shared sign, for example "1..3:A".
  std::string str = codes::SetCodeField("1..3:" + sign, "", position);
  ASSERT_TRUE(text(str));
  ASSERT_EQ(sink.paragraphs.size(), 1U);
  std::vector<int> groups;
  std::string rest = sink.paragraphs[0].second;
  // Reads the group digit after each tab and bracket; one character is enough because the groups
  // here are 1 to 3.
  for (std::size_t at = rest.find("\t("); at != std::string::npos; at = rest.find("\t(", at + 1))
    groups.push_back(rest[at + 2] - '0');
  // The lines come out in ascending group order, with at least two groups for the shared sign.
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end()));
  EXPECT_GE(groups.size(), 2U);

  // An empty position description still gives the paragraph its number.
  m.memKVTHeaderDescr.First();
  m.memKVTHeaderDescr.Edit();
  m.memKVTHeaderDescr.FieldByName("_Pos" + std::to_string(position)).SetValue(db::Value(""));
  m.memKVTHeaderDescr.Post();
  ASSERT_TRUE(text(str));
  // The title keeps its number with nothing after the dash; position 5 gives "05 - :".
  EXPECT_EQ(sink.paragraphs[0].first, text::Format("%.2d - :", {position}));
  EXPECT_TRUE(TakeReports().empty());

  // A group list that is not numbers fails the text; another page has no grid of its own.
  EXPECT_FALSE(text(codes::SetCodeField("*:" + sign, "", position)));
  EXPECT_EQ(TakeReports().size(), 1U);
  host_.activePage = 1;
  // A page other than the setup page has no item grid to read, which fails with one report whose
  // text names page 1.
  EXPECT_FALSE(Trees().GetSelectionTexts());
  const auto reports = TakeReports();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].text, services::FormatMessageText(services::GetMsgTxt("2019"), {1}));
}

TEST_F(SelTreesTest, MarkedTreesAreRebuiltAndUnmarkedOnesFollowTextEdits) {
  Generate("kvt");
  ASSERT_TRUE(Open(Dir("kvt"), "HXA", "CF"));
  model::EditModel& m = Data().Model;
  SelTree& setup = Trees().treeSetupSelectionDataCodes;
  SelTree& overview = Trees().treeOverviewCodes;
  ASSERT_TRUE(Trees().SetupSelectionTree(setup));
  ASSERT_TRUE(Trees().SetupSelectionTree(overview));
  // The setup edit box holds 0:* at field 3; after the rebuild below the new selection comes out
  // checked.
  window_.codeEdits["txtSetupSelectionDataCodesTop"] = ";;0:*";
  // A text edit reaches the trees that are not marked for rebuilding.
  overview.RebuildMark = true;
  // Renames the header of position 3 of series CF; only the unmarked setup tree takes the new
  // caption at once.
  Trees().UpdateTxtNodeLevel1("New header", "CF", 3);
  EXPECT_EQ(setup.Roots()[0]->children[2]->caption, "03 New header");
  EXPECT_NE(overview.Roots()[0]->children[2]->caption, "03 New header");
  // A new selection at position 3 appears once the structure change is seen.
  const std::size_t before = setup.Roots()[0]->children[2]->children.size();
  m.MemCommonEventsDisable(m.memKVTSelection);
  ASSERT_TRUE(m.memKVTSelection.Locate("CODEPOS", db::Value(3)));
  // The new row copies every field of the first position 3 selection, then gets its own ID, code Z
  // and group 9.
  std::map<std::string, db::Value> copy;
  for (int i = 0; i < m.memKVTSelection.FieldCount(); ++i)
    copy[m.memKVTSelection.Fields(i).FieldName()] = m.memKVTSelection.Fields(i).GetValue();
  m.memKVTSelection.Append();
  for (const auto& [name, value] : copy) m.memKVTSelection.FieldByName(name).SetValue(value);
  m.memKVTSelection.FieldByName("ID").SetValue(db::Value("new"));
  m.memKVTSelection.FieldByName("CODE").SetValue(db::Value("Z"));
  m.memKVTSelection.FieldByName("SELGROUP").SetValue(db::Value(9));
  m.memKVTSelection.Post();
  setup.RebuildMark = true;
  Trees().RebuildSelectionTrees();  // no structure change noted: nothing happens
  EXPECT_EQ(setup.Roots()[0]->children[2]->children.size(), before);
  // With the structure change noted, every marked tree is rebuilt and unmarked, and both trees now
  // show the new selection last.
  m.StructureChanged = true;
  Trees().RebuildSelectionTrees();
  EXPECT_FALSE(setup.RebuildMark);
  EXPECT_FALSE(overview.RebuildMark);
  ASSERT_EQ(setup.Roots()[0]->children[2]->children.size(), before + 1);
  EXPECT_EQ(setup.Roots()[0]->children[2]->children.back()->image, codes::kImgChecked);
  EXPECT_EQ(overview.Roots()[0]->children[2]->children.size(), before + 1);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(SelTreesTest, PumpAndAccessoryTreesShowTheOtherSeries) {
  const sampledb::Summary summary = Generate("kvt");
  const sampledb::SeriesInfo* acc = nullptr;
  // The first accessory series in summary order that names series it is valid for.
  for (const auto& info : summary.series)
    if (info.accessory && !info.accValidFor.empty() && acc == nullptr) acc = &info;
  ASSERT_NE(acc, nullptr);
  ASSERT_TRUE(Open(Dir("kvt"), acc->centre, acc->series, acc->accValidFor));
  SelTree& prod = Trees().treeSetupSelectionDataCodesProd;
  ASSERT_TRUE(Trees().SetupSelectionTreeProd(prod));
  std::vector<std::string> expected;
  // Expected are the non-accessory series whose name occurs in the accessory's validity string, in
  // summary order.
  for (const auto& info : summary.series) {
    if (info.accessory || acc->accValidFor.find(info.series) == std::string::npos) continue;
    expected.push_back(info.series);
  }
  std::vector<std::string> shown;
  for (const auto& root : prod.Roots()) {
    // A root the summary does not know must be one of the validity names left unknown, shown
    // invalid with the message and the name.
    const sampledb::SeriesInfo* info = summary.FindSeries(root->data.series);
    if (info == nullptr) {
      // Named by the accessory but not in the catalogue: shown as a series that is not found.
      EXPECT_NE(std::find(summary.unknownValidFor.begin(), summary.unknownValidFor.end(),
                          root->data.series),
                summary.unknownValidFor.end());
      EXPECT_EQ(root->image, codes::kImgInvalid);
      EXPECT_EQ(root->caption, services::GetMsgTxt("3010") + ": " + root->data.series);
      continue;
    }
    shown.push_back(root->data.series);
    // Each known series shows all its positions, at least three, and the first position has a
    // text.
    EXPECT_EQ(static_cast<int>(root->children.size()), info->Positions());
    ASSERT_GE(root->children.size(), 3U);
    EXPECT_EQ(root->children[0]->data.text.empty(), false);
  }
  EXPECT_EQ(shown, expected);
  SelTree& others = Trees().treeSetupSelectionDataCodesAcc;
  ASSERT_TRUE(Trees().SetupSelectionTreeAcc(others));
  // The accessory tree shows only other accessory series of the same centre as the opened one.
  for (const auto& root : others.Roots()) {
    const sampledb::SeriesInfo* info = summary.FindSeries(root->data.series);
    ASSERT_NE(info, nullptr) << root->data.series;
    EXPECT_TRUE(info->accessory);
    EXPECT_EQ(info->centre, acc->centre);
    EXPECT_NE(info->series, acc->series);
  }
  EXPECT_TRUE(TakeReports().empty());
}

}  // namespace
}  // namespace datamodule::test
