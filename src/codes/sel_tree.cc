#include "codes/sel_tree.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "codes/code_strings.h"
#include "codes/failure.h"
#include "codes/selection_structure.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"

namespace codes {

namespace {

constexpr int kSetupPage = 2;
constexpr SignSet kCheckedDominant = SignSet::FromText("1248G");

struct TreeInfo {
  const char* name;
  int page;
  int tab;
};

constexpr std::array<TreeInfo, kTreeCount> kTrees = {{
    {"treeSetupSelectionDataCodes", 2, 0},
    {"treeSetupSelectionDataCodesProd", 2, 1},
    {"treeSetupSelectionDataCodesAcc", 2, 2},
    {"treePreviewCodesProd", 3, 0},
    {"treePreviewCodesAcc", 3, 1},
    {"treeOverviewCodes", 4, 0},
    {"treeOverviewCodesProd", 4, 1},
    {"treeOverviewCodesAcc", 4, 2},
    {"treeMakePriceDataCodes", 6, 0},
}};

const TreeInfo& Info(TreeId id) {
  return kTrees[static_cast<std::size_t>(id)];
}

// The series letter at position 1 or 2; '\0' when the code is too short.
char SeriesLetter(const TTreeItemSel& data, int k) {
  const auto index = static_cast<std::size_t>(k - 1);
  return index < data.series.size() ? data.series[index] : '\0';
}

SignSet LetterSet(const TTreeItemSel& data, int k) {
  const char letter = SeriesLetter(data, k);
  return letter == '\0' ? SignSet() : SignSet::Of(letter);
}

bool MaskHas(int k, std::int32_t mask) {
  if (mask == 0) return true;
  return k >= 1 && k <= kCodePositions && ((static_cast<std::uint32_t>(mask) >> (k - 1)) & 1U);
}

// The image a parent shows for the images of its children.
int DerivedImage(const std::vector<std::unique_ptr<SelNode>>& children) {
  bool allOff = true;
  bool allChecked = true;
  bool allUnchecked = true;
  for (const auto& child : children) {
    const int image = child->data.image;
    allOff = allOff && image == kImgOff;
    allChecked = allChecked && (image == kImgChecked || image == kImgOff || image == kImgFixedOn ||
                                image == kImgDominant);
    allUnchecked =
        allUnchecked && (image == kImgUnchecked || image == kImgOff || image == kImgFixedOn);
  }
  if (allOff) return kImgOff;
  if (allChecked) return kImgChecked;
  if (allUnchecked) return kImgUnchecked;
  return kImgPartly;
}

bool IsMultipleNode(const SelNode& node) {
  if (node.Level() == 1) return node.data.kind == "M";
  return node.Level() == 2 && node.parent->data.kind == "M";
}

void ForEachNode(SelNode& node, const std::function<void(SelNode&)>& fn) {
  fn(node);
  for (auto& child : node.children) ForEachNode(*child, fn);
}

// Checking or unchecking one position node of a click.
void SetPositionNode(const SelTree& tree, SelNode& position, bool check) {
  TTreeItemSel& d = position.data;
  const int k = d.position;
  if (!check) {
    if (k <= 2) {
      if (tree.Id() == TreeId::kSetupCodes) return;
      d.groups = {};
      d.signs = {};
      d.dominant = {};
    } else if (d.kind == "M") {
      d.groups = GroupSet::Of(0);
      d.signs = SignSet::Of('0');
      d.dominant = {};
    } else {
      d.groups = {};
      d.signs = {};
      d.dominant = {};
    }
    return;
  }
  d.groups = GroupSet::Of(0);
  if (k <= 2) {
    d.signs = LetterSet(d, k);
    d.dominant = {};
  } else {
    d.signs = SignSet::Any();
    d.dominant = kCheckedDominant;
  }
}

SelNode* PositionOf(const SelNode& series, int k) {
  for (const auto& child : series.children)
    if (child->data.position == k) return child.get();
  return nullptr;
}

}  // namespace

const char* TreeImageName(int image) {
  static constexpr std::array<const char*, kTreeImageCount> kNames = {
      "unchecked", "checked", "partly", "off", "fixed-on", "invalid", "dominant"};
  return image >= 0 && image < kTreeImageCount ? kNames[static_cast<std::size_t>(image)] : "?";
}

const char* TreeName(TreeId id) {
  return Info(id).name;
}
int TreePage(TreeId id) {
  return Info(id).page;
}
int TreeTab(TreeId id) {
  return Info(id).tab;
}
bool IsProdTree(TreeId id) {
  return id == TreeId::kSetupCodesProd || id == TreeId::kPreviewCodesProd ||
         id == TreeId::kOverviewCodesProd;
}
bool IsAccTree(TreeId id) {
  return id == TreeId::kSetupCodesAcc || id == TreeId::kPreviewCodesAcc ||
         id == TreeId::kOverviewCodesAcc;
}

TTreeItemSel::TTreeItemSel(const void* datasetValue, std::string identifierValue, bool validValue,
                           bool dependentValue, int imageValue, std::string seriesValue,
                           int positionValue, std::string kindValue, GroupSet groupsValue,
                           SignSet signsValue, SignSet dominantValue, std::string textValue)
    : dataset(datasetValue),
      identifier(std::move(identifierValue)),
      valid(validValue),
      dependent(dependentValue),
      image(imageValue),
      series(std::move(seriesValue)),
      position(positionValue),
      kind(std::move(kindValue)),
      groups(groupsValue),
      signs(signsValue),
      dominant(dominantValue),
      text(std::move(textValue)) {
  if (identifier.size() > kMaxIdentifier) throw services::KvtError("2002");
}

// ---- the tree ---------------------------------------------------------------------------------

SelNode& SelTree::AddNode(SelNode* parent, TTreeItemSel data, std::string caption) {
  auto node = std::make_unique<SelNode>(std::move(data), std::move(caption));
  node->image = node->selectedImage = node->data.image;
  node->parent = parent;
  auto& siblings = parent != nullptr ? parent->children : roots_;
  node->row = static_cast<int>(siblings.size());
  siblings.push_back(std::move(node));
  ++nodeCount_;
  SelNode& added = *siblings.back();
  Notify([&](SelTreeObserver& o) { o.NodeAdded(*this, added); });
  return added;
}

void SelTree::RemoveNode(SelNode& node) {
  Notify([&](SelTreeObserver& o) { o.NodeAboutToBeRemoved(*this, node); });
  std::size_t removed = 0;
  ForEachNode(node, [&](SelNode& n) {
    ++removed;
    if (selected_ == &n) selected_ = nullptr;
  });
  SelNode* parent = node.parent;
  const int row = node.row;
  auto& siblings = parent != nullptr ? parent->children : roots_;
  siblings.erase(siblings.begin() + row);
  for (std::size_t i = static_cast<std::size_t>(row); i < siblings.size(); ++i)
    siblings[i]->row = static_cast<int>(i);
  nodeCount_ -= removed;
  Notify([&](SelTreeObserver& o) { o.NodeRemoved(*this, parent, row); });
}

void SelTree::Clear() {
  roots_.clear();
  selected_ = nullptr;
  nodeCount_ = 0;
  Notify([&](SelTreeObserver& o) { o.TreeReset(*this); });
}

void SelTree::SetCaption(SelNode& node, std::string caption) {
  if (node.caption == caption) return;
  node.caption = std::move(caption);
  Notify([&](SelTreeObserver& o) { o.NodeCaptionChanged(*this, node); });
}

void SelTree::SetImage(SelNode& node, int image) {
  if (node.image == image && node.selectedImage == image) return;
  node.image = node.selectedImage = image;
  Notify([&](SelTreeObserver& o) { o.NodeImageChanged(*this, node); });
}

void SelTree::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0 && changedWhileUpdating_) {
    changedWhileUpdating_ = false;
    for (SelTreeObserver* o : observers_) o->TreeReset(*this);
  }
}

void SelTree::AddObserver(SelTreeObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void SelTree::RemoveObserver(SelTreeObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// ---- captions ---------------------------------------------------------------------------------

std::string SeriesNodeCaption(const std::string& series, bool valid) {
  if (valid) return series;
  const std::string missing = services::GetMsgTxt("3010");
  return series.empty() ? missing : text::Format("%s: %s", {missing, series});
}

std::string PositionNodeCaption(int position, const std::string& headerText, bool valid) {
  const std::string pos = text::Format("%.2d", {position});
  const std::string missing = services::GetMsgTxt("3011");
  if (valid) return text::Format("%s %s", {pos, headerText.empty() ? missing : headerText});
  return headerText.empty() ? text::Format("%s %s", {pos, missing})
                            : text::Format("%s %s: %s", {pos, missing, headerText});
}

std::string SelectionNodeCaption(int group, const std::string& code, const std::string& selText,
                                 bool valid) {
  const std::string missing = services::GetMsgTxt("3012");
  if (valid) return text::Format("(%d:%s) %s", {group, code, selText.empty() ? missing : selText});
  return selText.empty() ? text::Format("(%d:%s) %s", {group, code, missing})
                         : text::Format("(%d:%s) %s: %s", {group, code, missing, selText});
}

std::string SelectionInPositionCaption(const std::string& positionCaption,
                                       const std::string& selText, bool valid) {
  const std::string missing = services::GetMsgTxt("3012");
  if (valid) return text::Format("%s (%s)", {positionCaption, selText.empty() ? missing : selText});
  return selText.empty() ? text::Format("%s (%s)", {positionCaption, missing})
                         : text::Format("%s (%s: %s)", {positionCaption, missing, selText});
}

// ---- images and strings -----------------------------------------------------------------------

bool UpdateTreeViewImage(SelTree& tree, SelNode& node) {
  tree.SetImage(node, node.data.image);
  return node.image == node.data.image && node.selectedImage == node.data.image;
}

bool SeriesNodeMatches(const SelTree& tree, const SelNode& series, const SeriesCodeState& state,
                       std::string_view str) {
  if (series.Level() != 0) throw services::KvtError("2002");
  const int page = TreePage(tree.Id());
  if (page == 1) return true;
  for (int k = 1; k <= 2; ++k) {
    const ParsedCodeField field = ParseCodeField(state, k, str);
    if (!field.ok) throw services::KvtError("2002");
    if (field.signs.Empty()) continue;
    if (!CodeFieldsMatch(GroupSet::Of(0), field.groups, field.signs, LetterSet(series.data, k)))
      return false;
  }
  return true;
}

bool SeriesNodeSelected(const SelTree& tree, const SelNode& series) {
  if (series.children.empty()) return false;
  if (series.children.size() < 2 || series.children[0]->data.position != 1 ||
      series.children[1]->data.position != 2)
    throw services::KvtError("2002");
  int matches = 0;
  for (int k = 1; k <= 2; ++k) {
    const TTreeItemSel& p = series.children[static_cast<std::size_t>(k - 1)]->data;
    if (CodeFieldsMatch(p.groups, GroupSet::Of(0), p.signs, LetterSet(series.data, k))) ++matches;
  }
  return TreePage(tree.Id()) == kSetupPage ? matches == 2 : matches >= 1;
}

bool SetupSelectionTreeNodes(SelTree& tree, const SeriesCodeState& state, std::string_view str) {
  return services::Guard(kUnitCommon, "SetupSelectionTreeNodes", [&] {
    // Everything is parsed before a node changes: a string that fails leaves the tree as it was.
    std::array<ParsedCodeField, kCodePositions> fields;
    for (int k = 1; k <= kCodePositions; ++k) {
      fields[static_cast<std::size_t>(k - 1)] = ParseCodeField(state, k, str);
      if (!fields[static_cast<std::size_t>(k - 1)].ok)
        throw services::KvtError::WithText(
            "2002", services::GetMsgTxt("2002") + " " +
                        text::Format("(%d: %s)", {k, std::string(GetCodeField(str, k))}));
    }
    // A field beyond the last position would silently be lost.
    if (!GetCodeField(str, kCodePositions + 1).empty() ||
        std::count(str.begin(), str.end(), ';') > kCodePositions)
      throw services::KvtError::WithText(
          "2002",
          services::GetMsgTxt("2002") + " " +
              text::Format("(%d: %s)", {kCodePositions + 1,
                                        std::string(GetCodeField(str, kCodePositions + 1))}));
    std::vector<bool> matches;
    for (const auto& series : tree.Roots())
      matches.push_back(SeriesNodeMatches(tree, *series, state, str));
    std::size_t index = 0;
    for (const auto& series : tree.Roots()) {
      const bool take = matches[index++] || tree.Id() == TreeId::kSetupCodes;
      for (const auto& position : series->children) {
        TTreeItemSel& d = position->data;
        const int k = d.position;
        if (k < 1 || k > kCodePositions) continue;
        if (k <= 2) {
          d.groups = take ? GroupSet::Of(0) : GroupSet();
          d.signs = take ? LetterSet(d, k) : SignSet();
          d.dominant = {};
        } else {
          const ParsedCodeField& f = fields[static_cast<std::size_t>(k - 1)];
          d.groups = f.groups;
          d.signs = f.signs;
          d.dominant = GetMultipleCodeDominantSet(f.signs);
        }
      }
    }
  });
}

bool UpdateTreeImages(SelTree& tree, std::string& out) {
  SelTreeUpdate update(tree);
  return services::Guard(kUnitCommon, "UpdateTreeImages", [&] {
    std::array<GroupSet, kCodePositions> groups{};
    std::array<SignSet, kCodePositions> signs{};
    const bool fixedOnTree =
        tree.Id() == TreeId::kSetupCodes || tree.Id() == TreeId::kMakePriceCodes;
    for (const auto& seriesNode : tree.Roots()) {
      SelNode& n = *seriesNode;
      const bool selected = SeriesNodeSelected(tree, n);
      const auto rule = [selected](const TTreeItemSel& d) {
        if (!d.valid) return static_cast<int>(kImgInvalid);
        return static_cast<int>(d.dependent && selected ? kImgUnchecked : kImgOff);
      };
      n.data.image = rule(n.data);
      for (const auto& positionNode : n.children) {
        TTreeItemSel& p = positionNode->data;
        const int k = p.position;
        p.image = rule(p);
        if (k > 2) {
          for (const auto& selectionNode : positionNode->children) {
            TTreeItemSel& l = selectionNode->data;
            l.image = rule(l);
            if (l.image != kImgUnchecked || !selected) continue;
            if (p.kind == "M") {
              if (CodeFieldsMatch(p.groups, l.groups, GetMultipleCodeBases(p.signs), l.signs))
                l.image = (l.signs & p.dominant).Empty() ? kImgChecked : kImgDominant;
            } else if (CodeFieldsMatch(p.groups, l.groups, p.signs, l.signs)) {
              l.image = kImgChecked;
            }
          }
          if (!selected) {
            p.groups = {};
            p.signs = {};
          }
        } else if (p.valid) {
          if (!selected) {
            p.image = kImgUnchecked;
          } else if (CodeFieldsMatch(p.groups, GroupSet::Of(0), p.signs, LetterSet(n.data, k))) {
            p.image = fixedOnTree ? kImgFixedOn : kImgChecked;
          }
        }
        if (!IsFixedImage(p.image) && !positionNode->children.empty())
          p.image = DerivedImage(positionNode->children);
        if (selected && k >= 1 && k <= kCodePositions) {
          if (p.kind == "M") p.signs = ExpandMulCodes(GetMultipleCodeBases(p.signs), p.dominant);
          groups[static_cast<std::size_t>(k - 1)] |= p.groups;
          signs[static_cast<std::size_t>(k - 1)] |= p.signs;
        }
      }
      if (n.children.empty() && n.data.valid) {
        for (int k = 1; k <= 2; ++k) {
          groups[static_cast<std::size_t>(k - 1)].Add(0);
          signs[static_cast<std::size_t>(k - 1)] |= LetterSet(n.data, k);
        }
      }
      if (!IsFixedImage(n.data.image) && !n.children.empty())
        n.data.image = DerivedImage(n.children);
    }
    for (const auto& root : tree.Roots())
      ForEachNode(*root, [&](SelNode& node) { UpdateTreeViewImage(tree, node); });

    std::string str;
    for (int k = 1; k <= kCodePositions; ++k) {
      if (k <= 2 && tree.Id() == TreeId::kSetupCodes) continue;
      const GroupSet& g = groups[static_cast<std::size_t>(k - 1)];
      const SignSet& s = signs[static_cast<std::size_t>(k - 1)];
      const std::string groupsText = g.Contains(0) || g.Empty() ? "0" : GroupSetToText(g);
      // "*" from one series and signs from another still admit everything.
      std::string codesText;
      if (s.HasAny())
        codesText = "*";
      else if (s == SignSet::Of('0'))
        codesText = "0";
      else
        codesText = KeepSignsInSet(kSignAlphabet, s);
      if (!codesText.empty()) str = SetCodeField(groupsText + ":" + codesText, str, k);
    }
    tree.CodeStr = str;
    out = std::move(str);
  });
}

bool UpdateTreeDepPoses(SelTree& tree, std::int32_t mask) {
  return services::Guard(kUnitCommon, "UpdateTreeDepPoses", [&] {
    const bool ownLetters = !IsProdTree(tree.Id()) && !IsAccTree(tree.Id());
    for (const auto& series : tree.Roots()) {
      bool any = false;
      for (const auto& position : series->children) {
        const int k = position->data.position;
        const bool dependent = (k <= 2 && ownLetters) ? true : MaskHas(k, mask);
        position->data.dependent = dependent;
        for (const auto& selection : position->children) selection->data.dependent = dependent;
        any = any || dependent;
      }
      series->data.dependent = any;
    }
  });
}

bool ToggleTreeNode(SelTree& tree, SelNode& node) {
  return services::Guard(kUnitCommon, "ToggleTreeNode", [&] {
    const int image = node.data.image;
    if (IsFixedImage(image)) return;
    int next = 0;
    switch (image) {
      case kImgUnchecked:
        next = IsMultipleNode(node) ? kImgDominant : kImgChecked;
        break;
      case kImgPartly:
      case kImgDominant:
        next = kImgChecked;
        break;
      case kImgChecked:
        next = kImgUnchecked;
        break;
      default:
        throw services::KvtError("2033", {image});
    }
    const bool check = next != kImgUnchecked;
    const int level = node.Level();
    int clickedPosition = 0;
    SignSet removedSigns;
    bool positionUnchecked = false;
    if (level == 0) {
      for (const auto& position : node.children) {
        // A position the user cannot click is not changed by a click on its series either.
        if (IsFixedImage(position->data.image)) continue;
        SetPositionNode(tree, *position, check);
      }
    } else if (level == 1) {
      const int k = node.data.position;
      clickedPosition = k;
      positionUnchecked = !check;
      if (TreePage(tree.Id()) == kSetupPage && k <= 2) {
        for (const auto& position : node.parent->children) {
          if (check && position->data.position > 2) continue;
          SetPositionNode(tree, *position, check);
        }
      } else {
        SetPositionNode(tree, node, check);
      }
    } else {
      SelNode& position = *node.parent;
      TTreeItemSel& p = position.data;
      clickedPosition = p.position;
      p.groups = {};
      p.signs = {};
      p.dominant = {};
      for (const auto& sibling : position.children) {
        if (sibling.get() == &node) continue;
        const TTreeItemSel& l = sibling->data;
        switch (l.image) {
          case kImgUnchecked:
          case kImgInvalid:
            break;
          case kImgChecked:
          case kImgPartly:
          case kImgFixedOn:
            p.groups |= l.groups;
            p.signs |= l.signs;
            break;
          case kImgDominant:
            p.groups |= l.groups;
            p.signs |= l.signs;
            p.dominant |= l.signs;
            break;
          default:
            throw services::KvtError("2033", {l.image});
        }
      }
      const TTreeItemSel& l = node.data;
      if (!check) {
        // The rebuild above already leaves the clicked selection out. Taking its signs away as
        // well would also uncheck a checked selection of another group with the same sign.
        removedSigns = l.signs;
      } else {
        p.groups |= l.groups;
        p.signs |= l.signs;
        if (next == kImgDominant) p.dominant |= l.signs;
      }
    }
    if (IsProdTree(tree.Id()) || IsAccTree(tree.Id())) {
      for (int k = 3; k <= kCodePositions; ++k) {
        GroupSet mergedGroups;
        SignSet mergedSigns;
        for (const auto& series : tree.Roots()) {
          if (!SeriesNodeSelected(tree, *series)) continue;
          if (const SelNode* position = PositionOf(*series, k)) {
            mergedGroups |= position->data.groups;
            mergedSigns |= position->data.signs;
          }
        }
        if (k == clickedPosition && level == 1 && positionUnchecked) {
          mergedGroups = {};
          mergedSigns = {};
        } else if (k == clickedPosition && level == 2 && !check) {
          mergedSigns = mergedSigns - removedSigns;
        }
        for (const auto& series : tree.Roots()) {
          if (SelNode* position = PositionOf(*series, k)) {
            position->data.groups = mergedGroups;
            position->data.signs = mergedSigns;
          }
        }
      }
    }
  });
}

SelNode* FindSeriesNode(const SelTree& tree, std::string_view series) {
  for (const auto& root : tree.Roots())
    if (text::SameText(root->data.series, series)) return root.get();
  return nullptr;
}

bool UpdateTxtNodeLevel1(const std::string& newText, SelTree& tree, const std::string& series,
                         int k) {
  return services::Guard(kUnitCommon, "UpdateTxtNodeLevel1", [&] {
    SelNode* seriesNode = FindSeriesNode(tree, series);
    SelNode* position = seriesNode != nullptr ? PositionOf(*seriesNode, k) : nullptr;
    if (position == nullptr) throw services::KvtError("2002");
    TTreeItemSel& d = position->data;
    d.text = newText;
    std::string caption = PositionNodeCaption(k, newText, d.valid);
    if (k <= 2) caption = SelectionInPositionCaption(caption, d.selectionText, d.selectionValid);
    tree.SetCaption(*position, std::move(caption));
  });
}

bool UpdateTxtNodeLevel2(const std::string& newText, SelTree& tree, const std::string& series,
                         int k, int group, const std::string& code) {
  return services::Guard(kUnitCommon, "UpdateTxtNodeLevel2", [&] {
    SelNode* seriesNode = FindSeriesNode(tree, series);
    SelNode* position = seriesNode != nullptr ? PositionOf(*seriesNode, k) : nullptr;
    if (position == nullptr) throw services::KvtError("2002");
    if (k <= 2) {
      position->data.selectionText = newText;
      tree.SetCaption(
          *position, SelectionInPositionCaption(
                         PositionNodeCaption(k, position->data.text, position->data.valid), newText,
                         position->data.selectionValid));
      return;
    }
    for (const auto& selection : position->children) {
      TTreeItemSel& d = selection->data;
      if (d.groups == GroupSet::Of(group) && d.signs == SignSet::FromText(code)) {
        d.text = newText;
        tree.SetCaption(*selection, SelectionNodeCaption(group, code, newText, d.valid));
        return;
      }
    }
    throw services::KvtError("2002");
  });
}

std::string SelectedSeriesOfTree(const SelTree& tree) {
  const SelNode* node = tree.Selected();
  return node != nullptr ? node->data.series : std::string();
}

}  // namespace codes
