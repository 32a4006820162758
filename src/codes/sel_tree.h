#pragma once

// The selection trees without their widgets: three levels of nodes (series, code positions,
// selections), each carrying a TTreeItemSel, a caption and a check-state image, and the
// operations that load a code filter string into the nodes, derive the images and the string back,
// and apply one click. A Qt item model observes a SelTree through SelTreeObserver; nothing here
// knows of a widget.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codes/series_code_state.h"
#include "codes/sign_set.h"

namespace codes {

// The seven images of ilChkState.
enum TreeImage : int {
  kImgUnchecked = 0,
  kImgChecked = 1,
  kImgPartly = 2,
  kImgOff = 3,
  kImgFixedOn = 4,
  kImgInvalid = 5,
  kImgDominant = 6,
};
inline constexpr int kTreeImageCount = 7;
// "unchecked", "checked", "partly", "off", "fixed-on", "invalid", "dominant"; "?" for others.
const char* TreeImageName(int image);
// Off, fixed on and invalid cannot be clicked, and no derivation overwrites them.
constexpr bool IsFixedImage(int image) {
  return image == kImgOff || image == kImgFixedOn || image == kImgInvalid;
}

// The nine tree controls of the main window.
enum class TreeId {
  kSetupCodes,         // treeSetupSelectionDataCodes, item set-up page tab 0
  kSetupCodesProd,     // treeSetupSelectionDataCodesProd, tab 1
  kSetupCodesAcc,      // treeSetupSelectionDataCodesAcc, tab 2
  kPreviewCodesProd,   // treePreviewCodesProd, preview page tab 0
  kPreviewCodesAcc,    // treePreviewCodesAcc, tab 1
  kOverviewCodes,      // treeOverviewCodes, overview page tab 0
  kOverviewCodesProd,  // treeOverviewCodesProd, tab 1
  kOverviewCodesAcc,   // treeOverviewCodesAcc, tab 2
  kMakePriceCodes,     // treeMakePriceDataCodes, price database page
};
inline constexpr int kTreeCount = 9;
const char* TreeName(TreeId id);
// The main page index and code tab the tree lives on.
int TreePage(TreeId id);
int TreeTab(TreeId id);
// The trees of the pump series an accessory fits (Prod) and of the other accessories (Acc).
bool IsProdTree(TreeId id);
bool IsAccTree(TreeId id);

// The data of one node, made with all its fields at once.
struct TTreeItemSel {
  static constexpr std::size_t kMaxIdentifier = 40;
  // Throws KvtError (2002) for an identifier longer than 40 characters.
  TTreeItemSel(const void* dataset, std::string identifier, bool valid, bool dependent, int image,
               std::string series, int position, std::string kind, GroupSet groups, SignSet signs,
               SignSet dominant, std::string text);

  const void* dataset;  // the memory table the node was built from; null for query nodes
  std::string identifier;
  bool valid;
  bool dependent;
  int image;
  std::string series;  // two characters
  int position;        // 1..16; 0 for series nodes
  std::string kind;    // "S", "Z", "M" for positions; empty otherwise
  GroupSet groups;
  SignSet signs;
  SignSet dominant;
  std::string text;
  // Positions 1 and 2 have no selection nodes; their one selection's text is kept here so that a
  // header text edit can rebuild the caption without losing it.
  std::string selectionText;
  bool selectionValid = true;
};

class SelTree;

struct SelNode {
  SelNode(TTreeItemSel nodeData, std::string nodeCaption)
      : data(std::move(nodeData)), caption(std::move(nodeCaption)) {}
  TTreeItemSel data;
  std::string caption;
  // What the view shows; the data's image is what the logic decided.
  int image = kImgUnchecked;
  int selectedImage = kImgUnchecked;
  bool expanded = false;
  SelNode* parent = nullptr;
  int row = 0;  // index among the parent's children (or the roots)
  std::vector<std::unique_ptr<SelNode>> children;

  int Level() const { return parent == nullptr ? 0 : parent->Level() + 1; }
};

// What an item model adapter needs to follow a tree. While the tree's updates are suspended no
// single change is reported; the adapter gets one reset when they resume.
class SelTreeObserver {
 public:
  virtual ~SelTreeObserver() = default;
  virtual void NodeAdded(const SelTree& /*tree*/, const SelNode& /*node*/) {}
  // Before the node (and everything below it) goes; parent null for a root.
  virtual void NodeAboutToBeRemoved(const SelTree& /*tree*/, const SelNode& /*node*/) {}
  virtual void NodeRemoved(const SelTree& /*tree*/, const SelNode* /*parent*/, int /*row*/) {}
  virtual void NodeImageChanged(const SelTree& /*tree*/, const SelNode& /*node*/) {}
  virtual void NodeCaptionChanged(const SelTree& /*tree*/, const SelNode& /*node*/) {}
  virtual void TreeReset(const SelTree& /*tree*/) {}
};

class SelTree {
 public:
  explicit SelTree(TreeId id) : id_(id) {}
  SelTree(const SelTree&) = delete;
  SelTree& operator=(const SelTree&) = delete;

  TreeId Id() const { return id_; }
  const char* Name() const { return TreeName(id_); }

  const std::vector<std::unique_ptr<SelNode>>& Roots() const { return roots_; }
  bool Empty() const { return roots_.empty(); }
  std::size_t NodeCount() const { return nodeCount_; }

  // Appends a node below parent (a root for null) and returns it.
  SelNode& AddNode(SelNode* parent, TTreeItemSel data, std::string caption);
  void RemoveNode(SelNode& node);
  void Clear();

  void SetCaption(SelNode& node, std::string caption);
  // Sets the shown image and selected image.
  void SetImage(SelNode& node, int image);

  SelNode* Selected() const { return selected_; }
  void Select(SelNode* node) { selected_ = node; }
  void Expand(SelNode& node) { node.expanded = true; }

  // Suspends single notifications; the last EndUpdate sends one reset when anything changed.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  bool Updating() const { return updateCount_ > 0; }

  void AddObserver(SelTreeObserver* observer);
  void RemoveObserver(SelTreeObserver* observer);

  // The own-series trees are rebuilt when their page is set up and this is set.
  bool RebuildMark = false;
  // The code filter string the images were last derived into.
  std::string CodeStr;

 private:
  template <class F>
  void Notify(F&& f) {
    if (updateCount_ > 0) {
      changedWhileUpdating_ = true;
      return;
    }
    for (SelTreeObserver* o : observers_) f(*o);
  }

  TreeId id_;
  std::vector<std::unique_ptr<SelNode>> roots_;
  std::vector<SelTreeObserver*> observers_;
  SelNode* selected_ = nullptr;
  std::size_t nodeCount_ = 0;
  int updateCount_ = 0;
  bool changedWhileUpdating_ = false;
};

// Suspends a tree's single notifications for a scope; one reset follows when anything changed.
class SelTreeUpdate {
 public:
  explicit SelTreeUpdate(SelTree& tree) : tree_(tree) { tree_.BeginUpdate(); }
  ~SelTreeUpdate() { tree_.EndUpdate(); }
  SelTreeUpdate(const SelTreeUpdate&) = delete;
  SelTreeUpdate& operator=(const SelTreeUpdate&) = delete;

 private:
  SelTree& tree_;
};

// Captions with messages 3010, 3011 and 3012.
std::string SeriesNodeCaption(const std::string& series, bool valid);
std::string PositionNodeCaption(int position, const std::string& text, bool valid);
std::string SelectionNodeCaption(int group, const std::string& code, const std::string& text,
                                 bool valid);
// Positions 1 and 2 carry the text of their one selection in their own caption.
std::string SelectionInPositionCaption(const std::string& positionCaption, const std::string& text,
                                       bool valid);

// Copies the data's image to the node; true when the node shows it afterwards.
bool UpdateTreeViewImage(SelTree& tree, SelNode& node);

// Does the code filter string admit the series' letters at positions 1 and 2? Throws KvtError
// (2002) for a node that is no series node.
bool SeriesNodeMatches(const SelTree& tree, const SelNode& series, const SeriesCodeState& state,
                       std::string_view str);
// Do the sets of the series' position nodes 1 and 2 hold its letters?
bool SeriesNodeSelected(const SelTree& tree, const SelNode& series);

// Loads a code filter string into the node sets. A string that does not parse is reported and
// leaves every node as it was.
bool SetupSelectionTreeNodes(SelTree& tree, const SeriesCodeState& state, std::string_view str);
// Derives every image from the node sets and builds the tree's code filter string into out (and
// CodeStr).
bool UpdateTreeImages(SelTree& tree, std::string& out);
// Sets the dependent flags of the positions (and their selections and series) from the mask.
bool UpdateTreeDepPoses(SelTree& tree, std::int32_t mask);
// One click on a node: changes the node sets; UpdateTreeImages shows the result. Fixed states
// leave everything as it was (true: nothing to do is no failure).
bool ToggleTreeNode(SelTree& tree, SelNode& node);
// The caption text of a position (level 1) or selection (level 2) node of a series. A missing
// node is reported (2002).
bool UpdateTxtNodeLevel1(const std::string& text, SelTree& tree, const std::string& series, int k);
bool UpdateTxtNodeLevel2(const std::string& text, SelTree& tree, const std::string& series, int k,
                         int group, const std::string& code);
// The series code of the selected node; empty without a selection.
std::string SelectedSeriesOfTree(const SelTree& tree);

// Finds the series node of a code, compared without regard to case; null when there is none.
SelNode* FindSeriesNode(const SelTree& tree, std::string_view series);

}  // namespace codes
