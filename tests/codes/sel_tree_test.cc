// The selection-tree logic on small hand-built trees: loading strings, deriving images and strings,
// clicks, fixed states, dependent positions, captions and the observer hooks.

#include "codes/sel_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes/selection_structure.h"
#include "codes_fixture.h"
#include "services/kvt_error.h"

namespace codes::testing {
namespace {

struct Sel {
  int group;
  char code;
};
struct Pos {
  int k;
  const char* kind;
  bool valid;
  std::vector<Sel> selections;
};

// Series "AB": positions 1 and 2, 3 (S: 1:A, 1:B, 2:A), 4 (M: flags 1, 2, 4), 5 (Z, an invalid
// header with one selection).
std::vector<Pos> SamplePositions() {
  return {{1, "S", true, {}},
          {2, "S", true, {}},
          {3, "S", true, {{1, 'A'}, {1, 'B'}, {2, 'A'}}},
          {4, "M", true, {{1, '1'}, {1, '2'}, {1, '4'}}},
          {5, "Z", false, {{1, 'C'}}}};
}

void AddSeries(SelTree& tree, const std::string& series, const std::vector<Pos>& positions,
               bool valid = true) {
  SelNode& s = tree.AddNode(
      nullptr, TTreeItemSel(nullptr, "S" + series, valid, true, 0, series, 0, "", {}, {}, {}, ""),
      SeriesNodeCaption(series, valid));
  for (const Pos& p : positions) {
    SignSet signs;
    if (p.k <= 2) signs = SignSet::Of(series[static_cast<std::size_t>(p.k - 1)]);
    SelNode& pos = tree.AddNode(&s,
                                TTreeItemSel(nullptr, "", p.valid, true, p.valid ? 4 : 5, series,
                                             p.k, p.kind, {}, signs, {}, "Header"),
                                PositionNodeCaption(p.k, "Header", p.valid));
    for (const Sel& sel : p.selections) {
      tree.AddNode(&pos,
                   TTreeItemSel(nullptr, "", true, true, pos.data.image, series, p.k, "",
                                GroupSet::Of(sel.group), SignSet::Of(sel.code), {}, "Text"),
                   SelectionNodeCaption(sel.group, std::string(1, sel.code), "Text", true));
    }
  }
}

SelNode& Node(SelTree& tree, std::size_t series, int k, int selection = -1) {
  SelNode& pos = *tree.Roots()[series]->children[static_cast<std::size_t>(k - 1)];
  return selection < 0 ? pos : *pos.children[static_cast<std::size_t>(selection)];
}

std::vector<int> Images(const SelTree& tree) {
  std::vector<int> images;
  std::function<void(const SelNode&)> walk = [&](const SelNode& n) {
    images.push_back(n.image);
    for (const auto& c : n.children) walk(*c);
  };
  for (const auto& r : tree.Roots()) walk(*r);
  return images;
}

// A derived string has all 16 fields once it has one; the empty ones at its end are dropped here.
std::string Short(std::string str) {
  while (!str.empty() && str.back() == ';') str.pop_back();
  return str;
}

// Which selection nodes a string admits, decided without the tree's own sets: the parsed field
// against each selection's group and sign (at a multiple position, against the flags of the signs).
std::vector<bool> Admitted(const SeriesCodeState& state, const SelTree& tree,
                           const std::string& str) {
  std::vector<bool> admitted;
  for (const auto& series : tree.Roots()) {
    for (const auto& position : series->children) {
      const int k = position->data.position;
      const ParsedCodeField field = ParseCodeField(state, k, str);
      for (const auto& selection : position->children) {
        const SignSet signs =
            position->data.kind == "M" ? GetMultipleCodeBases(field.signs) : field.signs;
        admitted.push_back(
            !field.signs.Empty() &&
            CodeFieldsMatch(field.groups, selection->data.groups, signs, selection->data.signs));
      }
    }
  }
  return admitted;
}

class SelTreeTest : public CodesTest {
 protected:
  void SetUp() override {
    CodesTest::SetUp();
    const std::vector<int> groups = {1, 2};
    state_.SetPosGroups(3, groups);
  }
  std::string Load(SelTree& tree, const std::string& str) {
    EXPECT_TRUE(SetupSelectionTreeNodes(tree, state_, str));
    std::string out;
    EXPECT_TRUE(UpdateTreeImages(tree, out));
    EXPECT_TRUE(out.empty() || std::count(out.begin(), out.end(), ';') == 15) << out;
    return Short(out);
  }
  std::string Click(SelTree& tree, SelNode& node) {
    EXPECT_TRUE(ToggleTreeNode(tree, node));
    std::string out;
    EXPECT_TRUE(UpdateTreeImages(tree, out));
    return Short(out);
  }
  SeriesCodeState state_;
};

TEST_F(SelTreeTest, LoadingAStringChecksWhatItAdmitsAndDerivesItBack) {
  struct Case {
    const char* in;
    const char* out;
    std::vector<int> pos3;  // images of the selections of position 3
    std::vector<int> pos4;  // of position 4
  };
  const std::vector<Case> cases = {
      {"", "", {0, 0, 0}, {0, 0, 0}},
      // "*" alone restricts nothing, like an empty field; with a group it admits everything.
      {";;*", "", {0, 0, 0}, {0, 0, 0}},
      {";;0:*", ";;0:*", {1, 1, 1}, {0, 0, 0}},
      {";;1:A", ";;1:A", {1, 0, 0}, {0, 0, 0}},
      {";;2:A", ";;2:A", {0, 0, 1}, {0, 0, 0}},
      {";;1..2:B", ";;1,2:B", {0, 1, 0}, {0, 0, 0}},
      {";;AB", ";;0:AB", {1, 1, 1}, {0, 0, 0}},
      // The flags are selections of group 1, the position's only group, which "0" stands for.
      // A single flag does not dominate; its combinations are all its signs.
      {";;;0:1", ";;;1:01", {0, 0, 0}, {1, 0, 0}},
      // 3 is 1+2 alone: no flag dominates.
      {";;;0:3", ";;;1:0123", {0, 0, 0}, {1, 1, 0}},
      // With 1 beside 3, flag 1 dominates and shows as state 6.
      {";;;0:13", ";;;1:013", {0, 0, 0}, {6, 1, 0}},
      {";;;0:0", "", {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SelTree tree(TreeId::kSetupCodes);
    AddSeries(tree, "AB", SamplePositions());
    EXPECT_EQ(Load(tree, c.in), c.out) << c.in;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Node(tree, 0, 3, i).image, c.pos3[static_cast<std::size_t>(i)]) << c.in << " " << i;
      EXPECT_EQ(Node(tree, 0, 4, i).image, c.pos4[static_cast<std::size_t>(i)]) << c.in << " " << i;
    }
    // The derived string is a fixed point.
    EXPECT_EQ(Load(tree, c.out), c.out) << c.in;
    EXPECT_EQ(Node(tree, 0, 1).image, kImgFixedOn);
    EXPECT_EQ(Node(tree, 0, 5).image, kImgInvalid);
  }
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(SelTreeTest, MultiplePositionClickedOnGetsEveryFlagCombinationAndOffAgain) {
  SelTree tree(TreeId::kSetupCodes);
  AddSeries(tree, "AB", SamplePositions());
  Load(tree, "");
  SelNode& pos4 = Node(tree, 0, 4);
  EXPECT_EQ(pos4.image, kImgUnchecked);
  const std::string checked = Click(tree, pos4);
  EXPECT_EQ(pos4.image, kImgChecked);  // every flag below is dominant: the position is checked
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Node(tree, 0, 4, i).image, kImgDominant);
  EXPECT_EQ(checked, ";;;0:0123456789ABCDEFGHJKLMNPQRSTUVWX");
  EXPECT_EQ(Click(tree, pos4), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Node(tree, 0, 4, i).image, kImgUnchecked);
}

TEST_F(SelTreeTest, FixedStatesIgnoreClicksAndRecomputation) {
  SelTree tree(TreeId::kSetupCodes);
  AddSeries(tree, "AB", SamplePositions());
  const std::string str = Load(tree, ";;1:A;0:3");
  const std::vector<int> before = Images(tree);
  for (SelNode* node : {&Node(tree, 0, 1), &Node(tree, 0, 2), &Node(tree, 0, 5)}) {
    const int image = node->image;
    ASSERT_TRUE(IsFixedImage(image));
    EXPECT_EQ(Click(tree, *node), str);
    EXPECT_EQ(node->image, image);
  }
  EXPECT_EQ(Images(tree), before);
  // Position 4 off: its selections are off too, and clicks there change nothing.
  ASSERT_TRUE(UpdateTreeDepPoses(tree, 0xFFFF & ~(1 << 3)));
  std::string out;
  ASSERT_TRUE(UpdateTreeImages(tree, out));
  EXPECT_EQ(Node(tree, 0, 4).image, kImgOff);
  EXPECT_EQ(Node(tree, 0, 4, 1).image, kImgOff);
  EXPECT_EQ(Click(tree, Node(tree, 0, 4, 1)), Short(out));
  EXPECT_EQ(Node(tree, 0, 4, 1).image, kImgOff);
  EXPECT_EQ(Node(tree, 0, 1).image, kImgFixedOn);
  EXPECT_TRUE(TakeReports().empty());
}

TEST_F(SelTreeTest, ClickingTwiceRestoresImagesAndString) {
  // Groups and signs are separate sets in a code field: starting states whose checked
  // selections are exactly their cross product come back.
  for (const char* start : {";;1:A", ";;1:AB", ";;0:*;0:13", ";;;0:1"}) {
    SelTree tree(TreeId::kSetupCodes);
    AddSeries(tree, "AB", SamplePositions());
    const std::string str = Load(tree, start);
    const std::vector<int> images = Images(tree);
    for (int i = -1; i < 3; ++i) {
      SelNode& node = Node(tree, 0, 3, i);
      if (node.image == kImgPartly) continue;  // its first click checks, the second unchecks
      const std::string once = Click(tree, node);
      EXPECT_NE(once, str) << start << " " << i;
      // "0:*" may come back as the list of what it admitted.
      const std::string twice = Click(tree, node);
      EXPECT_EQ(Admitted(state_, tree, twice), Admitted(state_, tree, str)) << start << " " << i;
      if (std::string(start).find('*') == std::string::npos) {
        EXPECT_EQ(twice, str) << start << " " << i;
      }
      EXPECT_EQ(Images(tree), images) << start << " " << i;
    }
  }
}

TEST_F(SelTreeTest, MultipleSelectionCyclesThroughDominantAndChecked) {
  SelTree tree(TreeId::kSetupCodes);
  AddSeries(tree, "AB", SamplePositions());
  const std::string str = Load(tree, ";;;0:1");
  const std::vector<int> images = Images(tree);
  SelNode& flag2 = Node(tree, 0, 4, 1);
  ASSERT_EQ(flag2.image, kImgUnchecked);
  EXPECT_EQ(Click(tree, flag2), ";;;1:023");  // 2 dominates: 2 and 2+1 are offered
  EXPECT_EQ(flag2.image, kImgDominant);
  EXPECT_EQ(Click(tree, flag2), ";;;1:0123");
  EXPECT_EQ(flag2.image, kImgChecked);
  EXPECT_EQ(Click(tree, flag2), str);
  EXPECT_EQ(Images(tree), images);
}

TEST_F(SelTreeTest, UnparsableStringIsReportedAndLeavesTheTree) {
  SelTree tree(TreeId::kSetupCodes);
  AddSeries(tree, "AB", SamplePositions());
  const std::string str = Load(tree, ";;1:A");
  const GroupSet groups = Node(tree, 0, 3).data.groups;
  const SignSet signs = Node(tree, 0, 3).data.signs;
  for (const char* bad : {";;200:B", ";;1..x:B", ";;;;;;;;;;;;;;;;;A"}) {
    EXPECT_FALSE(SetupSelectionTreeNodes(tree, state_, bad)) << bad;
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1U) << bad;
    EXPECT_EQ(reports[0].operation, "SetupSelectionTreeNodes");
    EXPECT_EQ(Node(tree, 0, 3).data.groups, groups);
    EXPECT_EQ(Node(tree, 0, 3).data.signs, signs);
  }
  std::string out;
  ASSERT_TRUE(UpdateTreeImages(tree, out));
  EXPECT_EQ(Short(out), str);
}

TEST_F(SelTreeTest, PumpTreeMergesPositionsOverChosenSeries) {
  SelTree tree(TreeId::kSetupCodesProd);
  AddSeries(tree, "AB", SamplePositions());
  AddSeries(tree, "AC", SamplePositions());
  ASSERT_TRUE(UpdateTreeDepPoses(tree, 0xFFFF));
  // An empty filter admits both series.
  EXPECT_EQ(Load(tree, ""), "0:A;0:BC");
  // A selection checked in one series is merged into the other's position as well.
  EXPECT_EQ(Click(tree, Node(tree, 1, 3, 1)), "0:A;0:BC;1:B");
  EXPECT_EQ(Node(tree, 0, 3, 1).image, kImgChecked);
  // Unchecking a series letter on the item set-up page drops the whole series.
  EXPECT_EQ(Click(tree, Node(tree, 0, 2)), "0:A;0:C;1:B");
  EXPECT_EQ(tree.Roots()[0]->image, kImgOff);
  EXPECT_EQ(Node(tree, 0, 2).image, kImgUnchecked);
  EXPECT_EQ(Node(tree, 0, 3, 1).image, kImgOff);
  // Choosing it again gives it the merged selections.
  EXPECT_EQ(Click(tree, Node(tree, 0, 2)), "0:A;0:BC;1:B");
  EXPECT_EQ(Node(tree, 0, 3, 1).image, kImgChecked);
  EXPECT_EQ(Node(tree, 0, 3, 0).image, kImgUnchecked);
  // Unchecking a selection in one series removes it from every series.
  EXPECT_EQ(Click(tree, Node(tree, 0, 3, 1)), "0:A;0:BC");
  EXPECT_EQ(Node(tree, 1, 3, 1).image, kImgUnchecked);
}

TEST_F(SelTreeTest, CaptionsNameWhatIsMissing) {
  const std::string series = Msg("3010");
  const std::string header = Msg("3011");
  const std::string selection = Msg("3012");
  EXPECT_EQ(SeriesNodeCaption("QZ", true), "QZ");
  EXPECT_EQ(SeriesNodeCaption("QZ", false), series + ": QZ");
  EXPECT_EQ(SeriesNodeCaption("", false), series);
  EXPECT_EQ(PositionNodeCaption(3, "Motor", true), "03 Motor");
  EXPECT_EQ(PositionNodeCaption(3, "", true), "03 " + header);
  EXPECT_EQ(PositionNodeCaption(12, "Motor", false), "12 " + header + ": Motor");
  EXPECT_EQ(PositionNodeCaption(12, "", false), "12 " + header);
  EXPECT_EQ(SelectionNodeCaption(2, "A", "Steel", true), "(2:A) Steel");
  EXPECT_EQ(SelectionNodeCaption(2, "A", "", true), "(2:A) " + selection);
  EXPECT_EQ(SelectionNodeCaption(2, "A", "Steel", false), "(2:A) " + selection + ": Steel");
  EXPECT_EQ(SelectionInPositionCaption("01 Type", "Pump", true), "01 Type (Pump)");
  EXPECT_EQ(SelectionInPositionCaption("01 Type", "", false), "01 Type (" + selection + ")");
  EXPECT_EQ(SelectionInPositionCaption("01 Type", "Pump", false),
            "01 Type (" + selection + ": Pump)");
}

TEST_F(SelTreeTest, TextEditsReachTheCaptions) {
  SelTree tree(TreeId::kSetupCodes);
  AddSeries(tree, "AB", SamplePositions());
  ASSERT_TRUE(UpdateTxtNodeLevel2("Sel", tree, "AB", 1, 0, "A"));
  ASSERT_TRUE(UpdateTxtNodeLevel1("Type", tree, "ab", 1));
  EXPECT_EQ(Node(tree, 0, 1).caption, "01 Type (Sel)");
  ASSERT_TRUE(UpdateTxtNodeLevel2("Cast iron", tree, "AB", 3, 2, "A"));
  EXPECT_EQ(Node(tree, 0, 3, 2).caption, "(2:A) Cast iron");
  EXPECT_TRUE(TakeReports().empty());
  EXPECT_FALSE(UpdateTxtNodeLevel2("x", tree, "AB", 3, 3, "A"));
  EXPECT_FALSE(UpdateTxtNodeLevel1("x", tree, "XY", 3));
  EXPECT_EQ(TakeReports().size(), 2U);
}

class Recorder : public SelTreeObserver {
 public:
  void NodeAdded(const SelTree&, const SelNode& n) override { log.push_back("add " + n.caption); }
  void NodeAboutToBeRemoved(const SelTree&, const SelNode& n) override {
    log.push_back("removing " + n.caption);
  }
  void NodeRemoved(const SelTree&, const SelNode*, int row) override {
    log.push_back("removed " + std::to_string(row));
  }
  void NodeImageChanged(const SelTree&, const SelNode& n) override {
    log.push_back("image " + n.caption + " " + std::to_string(n.image));
  }
  void NodeCaptionChanged(const SelTree&, const SelNode& n) override {
    log.push_back("caption " + n.caption);
  }
  void TreeReset(const SelTree&) override { log.push_back("reset"); }
  std::vector<std::string> log;
};

TEST_F(SelTreeTest, ObserversFollowEveryChangeOrOneReset) {
  SelTree tree(TreeId::kOverviewCodes);
  Recorder recorder;
  tree.AddObserver(&recorder);
  AddSeries(tree, "AB", {{1, "S", true, {}}, {3, "S", true, {{1, 'A'}, {1, 'B'}}}});
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"add AB", "add 01 Header", "add 03 Header",
                                                    "add (1:A) Text", "add (1:B) Text"}));
  recorder.log.clear();
  SelNode& first = *tree.Roots()[0]->children[1]->children[0];
  tree.SetImage(first, kImgChecked);
  tree.SetCaption(first, "x");
  tree.RemoveNode(first);
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"image (1:A) Text 1", "caption x", "removing x",
                                                    "removed 0"}));
  EXPECT_EQ(tree.Roots()[0]->children[1]->children[0]->row, 0);
  EXPECT_EQ(tree.NodeCount(), 4U);
  recorder.log.clear();
  tree.BeginUpdate();
  tree.SetImage(*tree.Roots()[0], kImgPartly);
  tree.Clear();
  tree.EndUpdate();
  EXPECT_EQ(recorder.log, std::vector<std::string>{"reset"});
  EXPECT_EQ(tree.NodeCount(), 0U);
}

TEST_F(SelTreeTest, LongIdentifierIsRefused) {
  EXPECT_THROW(
      TTreeItemSel(nullptr, std::string(41, 'x'), true, true, 0, "AB", 0, "", {}, {}, {}, ""),
      services::KvtError);
}

}  // namespace
}  // namespace codes::testing
