#pragma once

// The nine selection trees of the main window bound to the open series: building them from the
// memory tables (and, for the pump and accessory series, from the database), loading and storing
// the code filter strings where the active page keeps them, the dependent-position inspector,
// and the selection texts. The window's controls are reached through SelWindowPort and the
// selection-text box through SelTextSink; the Qt window implements both, tests and the
// command-line tool use the plain implementations below.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codes/sel_tree.h"

namespace datamodule {

class TfrmData;

// The controls of the main window that the tree logic reads and writes, found by component name.
class SelWindowPort {
 public:
  virtual ~SelWindowPort() = default;

  // A code edit box (txtSetupSelectionDataCodesTop, ...); false when the window has none.
  virtual bool GetCodeEdit(const std::string& name, std::string& text) = 0;
  virtual bool SetCodeEdit(const std::string& name, const std::string& text,
                           const std::string& hint) = 0;

  // A row of a dependent-position inspector ("inspSetupSelectionDataDepCodes3", ...).
  enum class RowClass { kMissing, kCheckRow, kOther };
  virtual RowClass InspectorRow(const std::string& name) = 0;
  // checked empty: the row shows no value.
  virtual void SetInspectorRow(const std::string& name, bool readOnly,
                               std::optional<bool> checked) = 0;

  // A grid of the active page (dxDBGridMainSetupSelectionDataItem, ...).
  virtual bool GridAvailable(const std::string& grid) = 0;
  virtual bool GridHasColumn(const std::string& grid, const std::string& field) = 0;
  virtual int GridRowCount(const std::string& grid) = 0;
  // -1 when no row is focused.
  virtual int GridFocusedRow(const std::string& grid) = 0;
  virtual void FocusGridRow(const std::string& grid, int row) = 0;
  virtual std::string GridValue(const std::string& grid, const std::string& field, int row) = 0;

  // The item grid's current-row handling of the item set-up page.
  virtual void ItemGridRowChanged() = 0;
};

// The rich-text box txtSelections of the selection-text window. A paragraph is a caption (shown
// emphasised) and its lines, which begin with a tab and are separated by CR LF and a tab.
class SelTextSink {
 public:
  virtual ~SelTextSink() = default;
  virtual bool Visible() const = 0;
  virtual void Clear() = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void AddParagraph(const std::string& caption, const std::string& lines) = 0;
};

// The window's controls as plain values.
class PlainSelWindow : public SelWindowPort {
 public:
  struct Grid {
    std::vector<std::string> columns;
    std::vector<std::map<std::string, std::string>> rows;
    int focused = -1;
  };
  struct InspRow {
    bool checkRow = true;
    bool readOnly = false;
    std::optional<bool> checked;
  };
  std::map<std::string, std::string> codeEdits;
  std::map<std::string, std::string> codeEditHints;
  std::map<std::string, InspRow> inspectorRows;
  std::map<std::string, Grid> grids;
  int itemGridRowChanges = 0;

  // Gives the window the three inspectors with rows 1..16 and the code edit boxes of every page.
  static PlainSelWindow WithStandardControls();

  bool GetCodeEdit(const std::string& name, std::string& text) override;
  bool SetCodeEdit(const std::string& name, const std::string& text,
                   const std::string& hint) override;
  RowClass InspectorRow(const std::string& name) override;
  void SetInspectorRow(const std::string& name, bool readOnly,
                       std::optional<bool> checked) override;
  bool GridAvailable(const std::string& grid) override;
  bool GridHasColumn(const std::string& grid, const std::string& field) override;
  int GridRowCount(const std::string& grid) override;
  int GridFocusedRow(const std::string& grid) override;
  void FocusGridRow(const std::string& grid, int row) override;
  std::string GridValue(const std::string& grid, const std::string& field, int row) override;
  void ItemGridRowChanged() override { ++itemGridRowChanges; }
};

class PlainSelTextSink : public SelTextSink {
 public:
  bool visible = true;
  // Paragraphs as plain text: caption, CR LF, lines; paragraphs separated by CR LF.
  std::string text;
  std::vector<std::pair<std::string, std::string>> paragraphs;
  int updating = 0;

  bool Visible() const override { return visible; }
  void Clear() override;
  void BeginUpdate() override { ++updating; }
  void EndUpdate() override { --updating; }
  void AddParagraph(const std::string& caption, const std::string& lines) override;
};

// Component names of the inspectors and code edit boxes.
inline constexpr std::array<const char*, 3> kDepInspectors = {"inspSetupSelectionDataDepCodes",
                                                              "inspSetupSelectionDataDepCodesProd",
                                                              "inspSetupSelectionDataDepCodesAcc"};

class TSelectionTrees {
 public:
  explicit TSelectionTrees(TfrmData& data);
  TSelectionTrees(const TSelectionTrees&) = delete;
  TSelectionTrees& operator=(const TSelectionTrees&) = delete;

  codes::SelTree treeSetupSelectionDataCodes{codes::TreeId::kSetupCodes};
  codes::SelTree treeSetupSelectionDataCodesProd{codes::TreeId::kSetupCodesProd};
  codes::SelTree treeSetupSelectionDataCodesAcc{codes::TreeId::kSetupCodesAcc};
  codes::SelTree treePreviewCodesProd{codes::TreeId::kPreviewCodesProd};
  codes::SelTree treePreviewCodesAcc{codes::TreeId::kPreviewCodesAcc};
  codes::SelTree treeOverviewCodes{codes::TreeId::kOverviewCodes};
  codes::SelTree treeOverviewCodesProd{codes::TreeId::kOverviewCodesProd};
  codes::SelTree treeOverviewCodesAcc{codes::TreeId::kOverviewCodesAcc};
  codes::SelTree treeMakePriceDataCodes{codes::TreeId::kMakePriceCodes};

  codes::SelTree& Tree(codes::TreeId id);
  // The tree of the item set-up page's code tab 0..2.
  codes::SelTree* SetupTree(int tab);

  // Not owned; set by the main window (or a test) while it exists.
  SelWindowPort* Window = nullptr;
  SelTextSink* SelText = nullptr;

  // ---- building (unit "Common"; an empty tree after a reported failure) ----------------------
  bool SetupSelectionTree(codes::SelTree& tree);
  bool SetupSelectionTreeProd(codes::SelTree& tree);
  bool SetupSelectionTreeAcc(codes::SelTree& tree);
  // Builds a tree as its page does: own series, pump series or accessory series.
  bool BuildTree(codes::SelTree& tree);

  // ---- strings and images --------------------------------------------------------------------
  bool SetupSelectionTreeNodes(codes::SelTree& tree, const std::string& str);
  bool UpdateTreeImages(codes::SelTree& tree, std::string& str);
  bool UpdateTreeDepPoses(codes::SelTree& tree, std::int32_t mask);
  bool ToggleTreeNode(codes::SelTree& tree, codes::SelNode& node);
  // The mouse-down handler's work after a click on a node's icon (unit "Main").
  bool evTreeSelectionsMouseDown(codes::SelTree& tree, codes::SelNode& node);
  // Selects a node; in the pump and accessory trees of the item set-up page the inspector follows
  // the series.
  void SelectTreeNode(codes::SelTree& tree, codes::SelNode* node);
  bool StoreTreeCodeStr(const std::string& str);
  bool UpdateCodeEdits(const std::string& str);
  bool GetCodeEdits(std::string& str);
  void UpdateTxtNodeLevel1(const std::string& text, const std::string& series, int k);
  void UpdateTxtNodeLevel2(const std::string& text, const std::string& series, int k, int group,
                           const std::string& code);
  void RebuildSelectionTrees();
  std::string SelectedSeriesOfTree(const codes::SelTree& tree) const;

  // ---- dependent positions -------------------------------------------------------------------
  bool SetupSelectionTreeDepPoses();
  // The user toggled the inspector row rowName; state 0 unchecked, 1 checked, anything else is
  // no state of a check row (unit "Main").
  bool evSetupSelectionDataDepCodesToggleClick(const std::string& rowName, int state);

  // ---- selection texts -----------------------------------------------------------------------
  bool GetSelectionTexts();
  // The code filter string of the current row of the active page's grid. Throws KvtError.
  std::string GetCurrentCodeText();
  // The paragraphs that a code filter string gives, as GetSelectionTexts writes them. Throws.
  void SelectionTextsOf(const std::string& str, SelTextSink& sink);

 private:
  int NumberOfPositions(const std::string& series) const;
  void SetInspectorRows(const std::string& inspector, int positions, std::int32_t mask);

  TfrmData& data_;
};

}  // namespace datamodule
