/*
 * Builds code-selection trees with three levels (series, code position, selection) and keeps them
 * in step with the item tables, the page state, the code edit fields and the dependent-position
 * inspectors. Rows come from memory tables or from two database joins. They are gathered into
 * per-position lists (SeriesRows), and AddSeries turns them into nodes through the three
 * qfAddTreeNode builders. A click toggles a node, derives a code string from the node images,
 * stores it by active page and tab, and writes it to that page's code edit. Dependent-position
 * masks are read or computed in the product info table, then shown in the inspector rows and the
 * trees. The plain window and text sink classes implement the ports with simple maps and strings.
 */
#include "datamodule/sel_trees.h"

#include <algorithm>
#include <map>
#include <utility>

#include "codes/code_strings.h"
#include "codes/selection_structure.h"
#include "datamodule/data_module.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/runtime.h"

namespace datamodule {

namespace {

using codes::SelNode;
using codes::SelTree;
using codes::SelTreeUpdate;
using codes::TreeId;

// Unit names passed to services::Guard and services::ReportCurrentException with each method name.
constexpr char kUnit[] = "Common";
constexpr char kUnitMain[] = "Main";
// Page indices compared with ActivePage(). Page 1 has no constant here but shares the setup page's
// code edit in CodeEditOfPage.
constexpr int kSetupPage = 2;
constexpr int kPreviewPage = 3;
constexpr int kOverviewPage = 4;
constexpr int kUpdatePricesPage = 5;
constexpr int kMakePricePage = 6;
// Indexed by setup tab 0..2. kFilterFields names the item-table field that holds that tab's code
// string, and kMaskFields the product-info field that holds its dependent-position mask.
constexpr std::array<const char*, 3> kFilterFields = {"CODES", "PUMPCODES", "ACCECODES"};
constexpr std::array<const char*, 3> kMaskFields = {"DepPoses", "DepPosesProd", "DepPosesAcc"};

// With no host both helpers return -1. That matches no page constant or tab range, so callers take
// their error branches.
int ActivePage() {
  services::HostPort* host = services::Host();
  return host != nullptr ? host->ActivePageIndex() : -1;
}
int ActiveTab() {
  services::HostPort* host = services::Host();
  return host != nullptr ? host->ActiveCodeTab() : -1;
}

// Grid events of the main window are held back while a stored string or mask is posted, so that
// the row-change handling does not reload the tree the user is clicking in.
class GridEventsSuspended {
 public:
  // Suspends in the constructor and resumes in the destructor, so events come back even when the
  // guarded work throws. Copying is deleted so each suspend is paired with exactly one resume.
  GridEventsSuspended() {
    if (services::Host() != nullptr) services::Host()->SuspendGridEvents();
  }
  ~GridEventsSuspended() {
    if (services::Host() != nullptr) services::Host()->ResumeGridEvents();
  }
  GridEventsSuspended(const GridEventsSuspended&) = delete;
  GridEventsSuspended& operator=(const GridEventsSuspended&) = delete;
};

// Visits every row of a memory table whatever filter a page has put on it, leaving its filter
// and position as they were. A row being edited keeps the view it has.
template <class F>
void ForAllRows(db::MemTable& table, F&& visit) {
  // The filter is lifted only when no row is being edited. The bookmark is taken before
  // unfiltering so the same row can be found again afterwards.
  const bool unfilter = table.Filtered() && !table.IsEditing();
  const db::Bookmark position = table.GetBookmark();
  if (unfilter) table.SetFiltered(false);
  auto restore = [&] {
    if (unfilter) table.SetFiltered(true);
    // Returns to the saved row only when there was one and it still exists, since a visit may have
    // deleted or moved rows.
    if (position != db::kNoBookmark && table.BookmarkValid(position)) table.GotoBookmark(position);
  };
  // Any exception from a visit restores filter and position before it is rethrown, so a failed
  // build never leaves a page's table unfiltered.
  try {
    // The count is read once after unfiltering, and rows are passed as indices for ValueAt rather
    // than by moving the cursor.
    const int count = table.RecordCount();
    for (int row = 0; row < count; ++row) visit(row);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// A field the table lacks reads as an empty string, 0 or false rather than raising, so builders
// can read tables without optional columns. A null value reads as 0 or false too.
std::string Text(const db::MemTable& table, int row, const char* field) {
  const db::Field* f = table.FindField(field);
  return f != nullptr ? table.ValueAt(row, *f).AsString() : std::string();
}
long long Integer(const db::MemTable& table, int row, const char* field) {
  const db::Field* f = table.FindField(field);
  if (f == nullptr) return 0;
  const db::Value v = table.ValueAt(row, *f);
  return v.IsNull() ? 0 : v.AsInteger();
}
bool Boolean(const db::MemTable& table, int row, const char* field) {
  const db::Field* f = table.FindField(field);
  if (f == nullptr) return false;
  const db::Value v = table.ValueAt(row, *f);
  return !v.IsNull() && v.AsBoolean();
}

// What the builders take from a series, header or selection row, whether it came from a memory
// table or from a query.
struct SeriesIn {
  // Series record. positions is the number of code positions to build, and selTable/selTableLang
  // name the tables the database join reads selections from. valid starts false, while header and
  // selection records start true.
  std::string id;
  bool valid = false;
  std::string series;
  std::string centre;
  int positions = 0;
  std::string selTable;
  std::string selTableLang;
  bool isAcc = false;
};
struct HeaderIn {
  std::string id;
  bool valid = true;
  std::string kind;
  std::string text;
};
struct SelectionIn {
  std::string id;
  bool valid = true;
  int group = 0;
  std::string code;
  std::string text;
  double order = 0;
};
// Header and selection rows keyed by code position k, counted from 1. std::map keeps positions in
// ascending order, and AddSeries looks them up by k.
struct SeriesRows {
  std::map<int, std::vector<HeaderIn>> headers;
  std::map<int, std::vector<SelectionIn>> selections;
};

// The series code must be exactly two characters, because the level-1 nodes of positions 1 and 2
// each take one character of it. An invalid series sets image to kImgInvalid through the
// reference, so its position nodes start from that image.
SelNode& qfAddTreeNodeLevel0(SelTree& tree, const void* dataset, const SeriesIn& s, int& image) {
  if (s.series.size() != 2) throw services::KvtError("2002");
  if (!s.valid) image = codes::kImgInvalid;
  codes::TTreeItemSel data(dataset, s.id, s.valid, true, image, s.series, 0, "", {}, {}, {}, "");
  return tree.AddNode(nullptr, std::move(data), codes::SeriesNodeCaption(s.series, s.valid));
}

// Collapses all header rows of one position into one node. One row gives its id, validity, kind
// and text. Several rows give no id, the text " ", validity only if every row is valid, and all
// must share one kind (case-insensitive) or the call throws. No rows leave id, kind and text empty
// and the node invalid.
SelNode& qfAddTreeNodeLevel1(SelTree& tree, const void* dataset, const std::vector<HeaderIn>& rows,
                             SelNode& series, int& image, int k) {
  if (series.Level() != 0 || series.data.series.size() != 2) throw services::KvtError("2002");
  std::string id;
  std::string kind;
  std::string headerText;
  bool valid = false;
  if (rows.size() == 1) {
    id = rows[0].id;
    valid = rows[0].valid;
    kind = text::UpperCase(rows[0].kind);
    headerText = rows[0].text;
  } else if (rows.size() > 1) {
    headerText = " ";
    kind = text::UpperCase(rows[0].kind);
    valid = true;
    for (const HeaderIn& row : rows) {
      if (text::UpperCase(row.kind) != kind) throw services::KvtError("2002");
      valid = valid && row.valid;
    }
  }
  // The position is invalid if its series or its header is. The result goes back through image so
  // the selection nodes under it start from it.
  image =
      series.data.image == codes::kImgInvalid || !valid ? codes::kImgInvalid : codes::kImgFixedOn;
  codes::SignSet signs;
  // Positions 1 and 2 take their sign from the matching character of the series code; for series
  // "AB", k=2 gives 'B'. Higher positions get an empty sign set here.
  if (k <= 2) signs = codes::SignSet::Of(series.data.series[static_cast<std::size_t>(k - 1)]);
  codes::TTreeItemSel data(dataset, id, valid, true, image, series.data.series, k, kind, {}, signs,
                           {}, headerText);
  return tree.AddNode(&series, std::move(data), codes::PositionNodeCaption(k, headerText, valid));
}

// For positions 1 and 2 no child node is added. The selection text and validity are merged into
// the position node and its caption, and nullptr is returned. Higher positions get a child node
// carrying the row's group and the signs read from its code.
SelNode* qfAddTreeNodeLevel2(SelTree& tree, const void* dataset, const SelectionIn& row,
                             SelNode& position, int image, int k) {
  if (position.Level() != 1 || position.data.series.size() != 2) throw services::KvtError("2002");
  // image is taken by value, so an invalid row marks only its own node, not the siblings that
  // follow.
  if (!row.valid) image = codes::kImgInvalid;
  if (k <= 2) {
    position.data.selectionText = row.text;
    position.data.selectionValid = row.valid;
    tree.SetCaption(position,
                    codes::SelectionInPositionCaption(
                        codes::PositionNodeCaption(k, position.data.text, position.data.valid),
                        row.text, row.valid));
    return nullptr;
  }
  codes::TTreeItemSel data(dataset, row.id, row.valid, true, image, position.data.series, k, "",
                           codes::GroupSet::Of(row.group), codes::SignSet::FromText(row.code), {},
                           row.text);
  return &tree.AddNode(&position, std::move(data),
                       codes::SelectionNodeCaption(row.group, row.code, row.text, row.valid));
}

// Positions are clamped to 0..kCodePositions, so a negative count builds the series node alone.
// Every position in range gets a header node, even without header rows. kNoHeaders is static so
// the reference passed down stays valid.
void AddSeries(SelTree& tree, const void* seriesTable, const void* headerTable,
               const void* selectionTable, const SeriesIn& s, const SeriesRows& rows) {
  int image = codes::kImgUnchecked;
  SelNode& seriesNode = qfAddTreeNodeLevel0(tree, seriesTable, s, image);
  static const std::vector<HeaderIn> kNoHeaders;
  const int positions = std::clamp(s.positions, 0, codes::kCodePositions);
  for (int k = 1; k <= positions; ++k) {
    const auto headers = rows.headers.find(k);
    // Each position starts from the series image. qfAddTreeNodeLevel1 overwrites it, and that
    // value seeds the selections under the position.
    int positionImage = seriesNode.data.image;
    SelNode& position = qfAddTreeNodeLevel1(
        tree, headerTable, headers != rows.headers.end() ? headers->second : kNoHeaders, seriesNode,
        positionImage, k);
    const auto selections = rows.selections.find(k);
    if (selections == rows.selections.end()) continue;
    // For positions 1 and 2 each row overwrites the text merged into the position node, so the
    // last row in sorted order is the one shown.
    for (const SelectionIn& row : selections->second) {
      SelNode* added = qfAddTreeNodeLevel2(tree, selectionTable, row, position, positionImage, k);
      if (k > 2 && added == nullptr) throw services::KvtError("2002");
    }
  }
}

// Does nothing on an empty tree. Otherwise it selects and expands the first root, which is the
// first series added.
void SelectFirst(SelTree& tree) {
  if (tree.Empty()) return;
  tree.Select(tree.Roots().front().get());
  tree.Expand(*tree.Roots().front());
}

}  // namespace

// ---- plain controls ---------------------------------------------------------------------------

PlainSelWindow PlainSelWindow::WithStandardControls() {
  // Registers one inspector row per inspector and position, named inspector name plus position
  // number (inspector "X" gives "X1", "X2", ...). It also registers the four code edits that
  // CodeEditOfPage can return.
  PlainSelWindow window;
  for (const char* inspector : kDepInspectors)
    for (int k = 1; k <= codes::kCodePositions; ++k)
      window.inspectorRows[inspector + std::to_string(k)] = InspRow{};
  for (const char* edit : {"txtSetupSelectionDataCodesTop", "txtPreviewCodesTop",
                           "txtOverviewCodesTop", "txtMakePriceDataCodesTop"})
    window.codeEdits[edit] = "";
  return window;
}

// Unknown names fail rather than being created. Only registered edits can be read or set, and the
// text and hint are stored only after a match.
bool PlainSelWindow::GetCodeEdit(const std::string& name, std::string& text) {
  const auto it = codeEdits.find(name);
  if (it == codeEdits.end()) return false;
  text = it->second;
  return true;
}

bool PlainSelWindow::SetCodeEdit(const std::string& name, const std::string& text,
                                 const std::string& hint) {
  const auto it = codeEdits.find(name);
  if (it == codeEdits.end()) return false;
  it->second = text;
  codeEditHints[name] = hint;
  return true;
}

// Unknown rows report kMissing. Known rows are kCheckRow only when their checkRow flag is set.
SelWindowPort::RowClass PlainSelWindow::InspectorRow(const std::string& name) {
  const auto it = inspectorRows.find(name);
  if (it == inspectorRows.end()) return RowClass::kMissing;
  return it->second.checkRow ? RowClass::kCheckRow : RowClass::kOther;
}

void PlainSelWindow::SetInspectorRow(const std::string& name, bool readOnly,
                                     std::optional<bool> checked) {
  // Unlike InspectorRow, this creates the row if the name is unknown. A nullopt checked value
  // means the row shows no checked state.
  InspRow& row = inspectorRows[name];
  row.readOnly = readOnly;
  row.checked = checked;
}

// An unknown grid reads as unavailable, 0 rows, focused row -1 or an empty value. FocusGridRow
// instead creates the grid entry.
bool PlainSelWindow::GridAvailable(const std::string& grid) {
  return grids.count(grid) > 0;
}
bool PlainSelWindow::GridHasColumn(const std::string& grid, const std::string& field) {
  const auto it = grids.find(grid);
  if (it == grids.end()) return false;
  const auto& columns = it->second.columns;
  // Column names are matched case-insensitively, like GridValue's field lookup.
  return std::any_of(columns.begin(), columns.end(),
                     [&](const std::string& c) { return text::SameText(c, field); });
}
int PlainSelWindow::GridRowCount(const std::string& grid) {
  const auto it = grids.find(grid);
  return it == grids.end() ? 0 : static_cast<int>(it->second.rows.size());
}
int PlainSelWindow::GridFocusedRow(const std::string& grid) {
  const auto it = grids.find(grid);
  return it == grids.end() ? -1 : it->second.focused;
}
void PlainSelWindow::FocusGridRow(const std::string& grid, int row) {
  grids[grid].focused = row;
}
std::string PlainSelWindow::GridValue(const std::string& grid, const std::string& field, int row) {
  const auto it = grids.find(grid);
  // A row outside 0..size-1 reads as empty. Within the row, the first field whose name matches
  // case-insensitively wins.
  if (it == grids.end() || row < 0 || row >= static_cast<int>(it->second.rows.size())) return {};
  for (const auto& [name, value] : it->second.rows[static_cast<std::size_t>(row)])
    if (text::SameText(name, field)) return value;
  return {};
}

void PlainSelTextSink::Clear() {
  text.clear();
  paragraphs.clear();
}

// Paragraphs are separated by CRLF, and each is its caption, CRLF, then its lines. Paragraphs
// ("A","x") then ("B","y") give "A\r\nx\r\nB\r\ny". The pairs are also kept apart in paragraphs.
void PlainSelTextSink::AddParagraph(const std::string& caption, const std::string& lines) {
  if (!text.empty()) text += "\r\n";
  text += caption + "\r\n" + lines;
  paragraphs.emplace_back(caption, lines);
}

// ---- the trees --------------------------------------------------------------------------------

TSelectionTrees::TSelectionTrees(TfrmData& data) : data_(data) {}

// kMakePriceCodes, and any value outside the listed cases, falls through to
// treeMakePriceDataCodes.
SelTree& TSelectionTrees::Tree(TreeId id) {
  switch (id) {
    case TreeId::kSetupCodes:
      return treeSetupSelectionDataCodes;
    case TreeId::kSetupCodesProd:
      return treeSetupSelectionDataCodesProd;
    case TreeId::kSetupCodesAcc:
      return treeSetupSelectionDataCodesAcc;
    case TreeId::kPreviewCodesProd:
      return treePreviewCodesProd;
    case TreeId::kPreviewCodesAcc:
      return treePreviewCodesAcc;
    case TreeId::kOverviewCodes:
      return treeOverviewCodes;
    case TreeId::kOverviewCodesProd:
      return treeOverviewCodesProd;
    case TreeId::kOverviewCodesAcc:
      return treeOverviewCodesAcc;
    case TreeId::kMakePriceCodes:
      break;
  }
  return treeMakePriceDataCodes;
}

// Maps setup tab 0..2 to its tree. Any other tab gives nullptr, which callers check before use.
SelTree* TSelectionTrees::SetupTree(int tab) {
  switch (tab) {
    case 0:
      return &treeSetupSelectionDataCodes;
    case 1:
      return &treeSetupSelectionDataCodesProd;
    case 2:
      return &treeSetupSelectionDataCodesAcc;
    default:
      return nullptr;
  }
}

// The update object spans the whole build. The tree is cleared first and cleared again on failure,
// so a half-built tree is never left showing.
bool TSelectionTrees::SetupSelectionTree(SelTree& tree) {
  SelTreeUpdate update(tree);
  tree.Clear();
  const bool ok = services::Guard(kUnit, "SetupSelectionTree", [&] {
    model::EditModel& m = data_.Model;
    if (!m.memKVTSeries.Active() || !m.memKVTHeader.Active() || !m.memKVTSelection.Active())
      throw services::KvtError("2002");
    const SeriesSelection& selection = data_.Selection();
    std::optional<SeriesIn> series;
    // Takes the first series row matching the selected series and centre, compared
    // case-insensitively. Later matches are skipped once series is set.
    ForAllRows(m.memKVTSeries, [&](int row) {
      if (series || !text::SameText(Text(m.memKVTSeries, row, "PumpSerie"), selection.KVTSeries) ||
          !text::SameText(Text(m.memKVTSeries, row, "PumpCenter"), selection.KVTCenter))
        return;
      // The position count comes from the current selection rather than the row. The
      // selection-table names stay empty because this tree reads memory tables, not the database.
      series = SeriesIn{Text(m.memKVTSeries, row, "ID"),
                        Boolean(m.memKVTSeries, row, "ProdInMain"),
                        Text(m.memKVTSeries, row, "PumpSerie"),
                        Text(m.memKVTSeries, row, "PumpCenter"),
                        selection.CodePositions,
                        {},
                        {}};
    });
    if (!series) throw services::KvtError("2002");
    SeriesRows rows;
    const std::string headerText = model::LangField("SectHeader", "UK");
    ForAllRows(m.memKVTHeader, [&](int row) {
      // Headers are grouped by CODEPOS. A null or missing CODEPOS reads as 0, a position AddSeries
      // never visits because it starts at 1.
      rows.headers[static_cast<int>(Integer(m.memKVTHeader, row, "CODEPOS"))].push_back(HeaderIn{
          Text(m.memKVTHeader, row, "ID"), Boolean(m.memKVTHeader, row, "_IsValid"),
          Text(m.memKVTHeader, row, "SINGLESEL"), Text(m.memKVTHeader, row, headerText.c_str())});
    });
    const std::string selText = model::LangField("SelText", "UK");
    // _Order is looked up with FieldByName, so it is required here, while other fields may be
    // missing. A null order sorts as 0.
    const db::Field& order = m.memKVTSelection.FieldByName("_Order");
    ForAllRows(m.memKVTSelection, [&](int row) {
      const db::Value o = m.memKVTSelection.ValueAt(row, order);
      rows.selections[static_cast<int>(Integer(m.memKVTSelection, row, "CODEPOS"))].push_back(
          SelectionIn{
              Text(m.memKVTSelection, row, "ID"), Boolean(m.memKVTSelection, row, "_IsValid"),
              static_cast<int>(std::max<long long>(1, Integer(m.memKVTSelection, row, "SELGROUP"))),
              Text(m.memKVTSelection, row, "CODE"), Text(m.memKVTSelection, row, selText.c_str()),
              o.IsNull() ? 0 : o.AsFloat()});
    });
    // Reading a code field depends on which positions have several groups; the strings loaded
    // into this tree are read with the groups of the rows it shows.
    std::vector<codes::SelectionGroupRow> groupRows;
    // Stable sort by _Order keeps table order among equal orders. The group summary is built from
    // the sorted rows before the tree is built, as the builders read codes with it.
    for (auto& [k, list] : rows.selections) {
      std::stable_sort(list.begin(), list.end(), [](const SelectionIn& a, const SelectionIn& b) {
        return a.order < b.order;
      });
      for (const SelectionIn& row : list) groupRows.push_back({k, row.group});
    }
    m.CodeState.SetGroupSummaryFromSelections(groupRows);
    AddSeries(tree, &m.memKVTSeries, &m.memKVTHeader, &m.memKVTSelection, *series, rows);
    SelectFirst(tree);
  });
  if (!ok) tree.Clear();
  return ok;
}

namespace {

// The rows of a series read from the database by the two joins of the pump and accessory trees.
SeriesRows QuerySeriesRows(TfrmData& data, const SeriesIn& s) {
  std::vector<std::string> languages = data.LangArray();
  std::string columns;
  for (const std::string& language : languages) columns += ", " + language;
  SeriesRows rows;
  db::Query header("qryHeader", data.Session());
  header.SetDatabaseName(kDbKVT);
  header.SetSQL(text::Format(
      "SELECT CODEPOS, SINGLESEL, SECTHEADER%s FROM KVTHeader INNER JOIN LangKVTHeader ON "
      "(PROCENTR = ProdCentr) AND (PUMPSERIE = ProdSerie) AND (SECTHEADER = KeyWord) WHERE "
      "(PROCENTR = '%s') AND (PUMPSERIE = '%s') ORDER BY CODEPOS",
      {columns, s.centre, s.series}));
  header.Open();
  const bool hasUk = header.FindField("UK") != nullptr;
  // Headers are read in CODEPOS order and grouped by position, as for the memory tables.
  for (header.First(); !header.Eof(); header.Next()) {
    rows.headers[static_cast<int>(header.FieldByName("CODEPOS").AsInteger())].push_back(
        HeaderIn{"", true, header.FieldByName("SINGLESEL").AsString(),
                 header.FieldByName(hasUk ? "UK" : "SECTHEADER").AsString()});
  }
  header.Close();
  // Without both selection table names only headers are returned, so the series shows positions
  // with no selections under them.
  if (s.selTable.empty() || s.selTableLang.empty()) return rows;
  db::Query selection("qrySelection", data.Session());
  selection.SetDatabaseName(kDbKVT);
  selection.SetSQL(text::Format(
      "SELECT CODEPOS, IMPORTORDER, SELGROUP, CODE, SELTEXT%s FROM %s INNER JOIN %s ON (PROCENTR "
      "= ProdCentr) AND (PUMPSERIE = ProdSerie) AND (SELTEXT = KeyWord) WHERE (PROCENTR = '%s') "
      "AND (PUMPSERIE = '%s') ORDER BY CODEPOS, IMPORTORDER",
      {columns, BareTableName(s.selTable), BareTableName(s.selTableLang), s.centre, s.series}));
  selection.Open();
  const bool selUk = selection.FindField("UK") != nullptr;
  for (selection.First(); !selection.Eof(); selection.Next()) {
    // As in the memory-table build, a group below 1 becomes 1.
    const long long group = selection.FieldByName("SELGROUP").AsInteger();
    rows.selections[static_cast<int>(selection.FieldByName("CODEPOS").AsInteger())].push_back(
        SelectionIn{"", true, static_cast<int>(std::max<long long>(1, group)),
                    selection.FieldByName("CODE").AsString(),
                    selection.FieldByName(selUk ? "UK" : "SELTEXT").AsString(), 0});
  }
  selection.Close();
  return rows;
}

// Reads every series row whatever the table's filter. Rows are sorted by series code with a
// case-sensitive byte compare, and the stable sort keeps table order among equal codes.
std::vector<SeriesIn> SeriesInOrder(db::MemTable& series) {
  std::vector<SeriesIn> list;
  ForAllRows(series, [&](int row) {
    SeriesIn s{Text(series, row, "ID"),
               Boolean(series, row, "ProdInMain"),
               Text(series, row, "PumpSerie"),
               Text(series, row, "PumpCenter"),
               static_cast<int>(Integer(series, row, "_SelPoses")),
               Text(series, row, "_SelTable"),
               Text(series, row, "_SelTableLang"),
               Boolean(series, row, "IsAcc")};
    list.push_back(std::move(s));
  });
  std::stable_sort(list.begin(), list.end(),
                   [](const SeriesIn& a, const SeriesIn& b) { return a.series < b.series; });
  return list;
}

}  // namespace

// KVTAccValidFor is split on commas, then trimmed and uppercased, so "ab, CD" gives {"AB","CD"}. A
// series is added only if its uppercased code is in that list. Only the first row with each code,
// in sorted order, is added.
bool TSelectionTrees::SetupSelectionTreeProd(SelTree& tree) {
  SelTreeUpdate update(tree);
  tree.Clear();
  const bool ok = services::Guard(kUnit, "SetupSelectionTreeProd", [&] {
    db::MemTable& series = data_.Model.memKVTSeries;
    if (!series.Active()) throw services::KvtError("2002");
    std::vector<std::string> validFor;
    text::SplitText(data_.Selection().KVTAccValidFor, ",", validFor);
    for (std::string& code : validFor) code = text::UpperCase(text::Trim(code));
    std::vector<std::string> taken;
    for (const SeriesIn& s : SeriesInOrder(series)) {
      const std::string code = text::UpperCase(s.series);
      if (std::find(validFor.begin(), validFor.end(), code) == validFor.end() ||
          std::find(taken.begin(), taken.end(), code) != taken.end())
        continue;
      taken.push_back(code);
      AddSeries(tree, &series, nullptr, nullptr, s, QuerySeriesRows(data_, s));
    }
    SelectFirst(tree);
  });
  if (!ok) tree.Clear();
  return ok;
}

// Adds every accessory series of the selected centre except the selected series itself. Unlike the
// pump tree, rows with the same code are not deduplicated.
bool TSelectionTrees::SetupSelectionTreeAcc(SelTree& tree) {
  SelTreeUpdate update(tree);
  tree.Clear();
  const bool ok = services::Guard(kUnit, "SetupSelectionTreeAcc", [&] {
    db::MemTable& series = data_.Model.memKVTSeries;
    if (!series.Active()) throw services::KvtError("2002");
    const SeriesSelection& selection = data_.Selection();
    for (const SeriesIn& s : SeriesInOrder(series)) {
      if (!s.isAcc || !text::SameText(s.centre, selection.KVTCenter) ||
          text::SameText(s.series, selection.KVTSeries))
        continue;
      AddSeries(tree, &series, nullptr, nullptr, s, QuerySeriesRows(data_, s));
    }
    SelectFirst(tree);
  });
  if (!ok) tree.Clear();
  return ok;
}

// Picks the builder from the tree id: pump trees, accessory trees, then the common tree for any
// other id.
bool TSelectionTrees::BuildTree(SelTree& tree) {
  if (codes::IsProdTree(tree.Id())) return SetupSelectionTreeProd(tree);
  if (codes::IsAccTree(tree.Id())) return SetupSelectionTreeAcc(tree);
  return SetupSelectionTree(tree);
}

bool TSelectionTrees::SetupSelectionTreeNodes(SelTree& tree, const std::string& str) {
  return codes::SetupSelectionTreeNodes(tree, data_.Model.CodeState, str);
}

bool TSelectionTrees::UpdateTreeImages(SelTree& tree, std::string& str) {
  return codes::UpdateTreeImages(tree, str);
}

bool TSelectionTrees::UpdateTreeDepPoses(SelTree& tree, std::int32_t mask) {
  return codes::UpdateTreeDepPoses(tree, mask);
}

bool TSelectionTrees::ToggleTreeNode(SelTree& tree, SelNode& node) {
  return codes::ToggleTreeNode(tree, node);
}

// The chain stops at the first false: toggle the node, derive the code string from the images,
// store it, then show it in the page's code edit. An exception is reported under the main unit and
// gives false.
bool TSelectionTrees::evTreeSelectionsMouseDown(SelTree& tree, SelNode& node) {
  SelTreeUpdate update(tree);
  try {
    std::string str;
    return ToggleTreeNode(tree, node) && UpdateTreeImages(tree, str) && StoreTreeCodeStr(str) &&
           UpdateCodeEdits(str);
  } catch (...) {
    services::ReportCurrentException(kUnitMain, "evTreeSelectionsMouseDown");
    return false;
  }
}

// On the pump and accessory setup trees, a change of selected series (case-insensitive) refreshes
// the dependent positions, since the position count depends on the series.
void TSelectionTrees::SelectTreeNode(SelTree& tree, SelNode* node) {
  const std::string before = SelectedSeriesOfTree(tree);
  tree.Select(node);
  if (tree.Id() == TreeId::kSetupCodesProd || tree.Id() == TreeId::kSetupCodesAcc) {
    if (!text::SameText(before, SelectedSeriesOfTree(tree))) SetupSelectionTreeDepPoses();
  }
}

// Setup tabs 0..2 write the string into the current item row. Preview tabs 0..1 and overview tabs
// 0..2 keep it in the product selection state. The make-price page is accepted without storing.
// Anything else throws with the tab for tabbed pages and the page otherwise.
bool TSelectionTrees::StoreTreeCodeStr(const std::string& str) {
  return services::Guard(kUnit, "StoreTreeCodeStr", [&] {
    const int page = ActivePage();
    const int tab = ActiveTab();
    model::ProductSelectionState& state = data_.ProductSelection;
    if (page == kSetupPage && tab >= 0 && tab <= 2) {
      db::MemTable* items = data_.Model.ItemTable(data_.Model.Cursor.category);
      const char* field = kFilterFields[static_cast<std::size_t>(tab)];
      if (items == nullptr || !items->Active() || items->FindField(field) == nullptr ||
          items->IsEmpty())
        throw services::KvtError("2002");
      // With grid events suspended and controls disabled, the field is set. It is posted only if
      // this call opened the edit, so a caller's open edit stays open.
      GridEventsSuspended suspended;
      items->DisableControls();
      try {
        const bool editing = items->IsEditing();
        if (!editing) items->Edit();
        items->FieldByName(field).SetValue(db::Value(str));
        if (!editing) items->Post();
      } catch (...) {
        // Controls are re-enabled before rethrowing, so the item table's controls are never left
        // disabled.
        if (items->IsEditing()) items->Cancel();
        items->EnableControls();
        throw;
      }
      items->EnableControls();
    } else if (page == kPreviewPage && (tab == 0 || tab == 1)) {
      (tab == 0 ? state.previewPumpCodes : state.previewAccCodes) = str;
    } else if (page == kOverviewPage && tab >= 0 && tab <= 2) {
      (tab == 0   ? state.overviewCodes
       : tab == 1 ? state.overviewPumpCodes
                  : state.overviewAccCodes) = str;
    } else if (page != kMakePricePage) {
      throw services::KvtError(
          "2032",
          {page == kSetupPage || page == kPreviewPage || page == kOverviewPage ? tab : page});
    }
  });
}

namespace {
// Page 1 and the setup page share one edit. Pages without a code edit give nullptr, which callers
// turn into an error.
const char* CodeEditOfPage(int page) {
  switch (page) {
    case 1:
    case kSetupPage:
      return "txtSetupSelectionDataCodesTop";
    case kPreviewPage:
      return "txtPreviewCodesTop";
    case kOverviewPage:
      return "txtOverviewCodesTop";
    case kMakePricePage:
      return "txtMakePriceDataCodesTop";
    default:
      return nullptr;
  }
}
}  // namespace

// The update-prices page has no code edit and returns false at once, without a report. The string
// is also stored as the edit's hint.
bool TSelectionTrees::UpdateCodeEdits(const std::string& str) {
  const int page = ActivePage();
  if (page == kUpdatePricesPage) return false;
  return services::Guard(kUnit, "UpdateCodeEdits", [&] {
    const char* edit = CodeEditOfPage(page);
    if (edit == nullptr) throw services::KvtError("2032", {page});
    if (Window == nullptr || !Window->SetCodeEdit(edit, str, str))
      throw services::KvtError("2030", {std::string(edit)});
  });
}

// str is assigned only after the edit was read, so on failure it keeps its prior value.
bool TSelectionTrees::GetCodeEdits(std::string& str) {
  return services::Guard(kUnit, "GetCodeEdits", [&] {
    const int page = ActivePage();
    const char* edit = CodeEditOfPage(page);
    if (edit == nullptr) throw services::KvtError("2032", {page});
    std::string value;
    if (Window == nullptr || !Window->GetCodeEdit(edit, value))
      throw services::KvtError("2030", {std::string(edit)});
    str = value;
  });
}

// Only the three common trees carry these texts. Trees marked for rebuild or empty are skipped,
// since a rebuild reloads their texts anyway.
void TSelectionTrees::UpdateTxtNodeLevel1(const std::string& text, const std::string& series,
                                          int k) {
  for (SelTree* tree : {&treeSetupSelectionDataCodes, &treeOverviewCodes, &treeMakePriceDataCodes})
    if (!tree->RebuildMark && !tree->Empty()) codes::UpdateTxtNodeLevel1(text, *tree, series, k);
}

void TSelectionTrees::UpdateTxtNodeLevel2(const std::string& text, const std::string& series, int k,
                                          int group, const std::string& code) {
  for (SelTree* tree : {&treeSetupSelectionDataCodes, &treeOverviewCodes, &treeMakePriceDataCodes})
    if (!tree->RebuildMark && !tree->Empty())
      codes::UpdateTxtNodeLevel2(text, *tree, series, k, group, code);
}

// Runs only after a structure change. A marked, non-empty tree is rebuilt, and its mark is cleared
// only when every step succeeds, so a failed rebuild is tried again on the next call.
void TSelectionTrees::RebuildSelectionTrees() {
  if (!data_.Model.StructureChanged) return;
  if (treeSetupSelectionDataCodes.RebuildMark && !treeSetupSelectionDataCodes.Empty()) {
    std::string str;
    std::string derived;
    SelTree& tree = treeSetupSelectionDataCodes;
    // The setup tree reads its code string from the edit, rebuilds, refreshes dependent positions,
    // restores the checked nodes from the string, then recomputes images.
    if (GetCodeEdits(str) && SetupSelectionTree(tree) && SetupSelectionTreeDepPoses() &&
        SetupSelectionTreeNodes(tree, str) && UpdateTreeImages(tree, derived))
      tree.RebuildMark = false;
  }
  if (treeOverviewCodes.RebuildMark && !treeOverviewCodes.Empty()) {
    if (SetupSelectionTree(treeOverviewCodes)) treeOverviewCodes.RebuildMark = false;
  }
  if (treeMakePriceDataCodes.RebuildMark && !treeMakePriceDataCodes.Empty()) {
    std::string str;
    std::string derived;
    SelTree& tree = treeMakePriceDataCodes;
    // The make-price tree rebuilds, restores nodes from the edit, applies the category's
    // dependent-position mask, and writes the derived string back to the edit.
    if (SetupSelectionTree(tree) && GetCodeEdits(str) && SetupSelectionTreeNodes(tree, str) &&
        UpdateTreeDepPoses(tree, data_.Model.ComputeCategoryDepPoses(1, 0)) &&
        UpdateTreeImages(tree, derived) && UpdateCodeEdits(derived))
      tree.RebuildMark = false;
  }
}

std::string TSelectionTrees::SelectedSeriesOfTree(const SelTree& tree) const {
  return codes::SelectedSeriesOfTree(tree);
}

// ---- dependent positions ------------------------------------------------------------------------

int TSelectionTrees::NumberOfPositions(const std::string& series) const {
  const SeriesSelection& selection = data_.Selection();
  if (series.empty() || text::SameText(series, selection.KVTSeries)) return selection.CodePositions;
  db::MemTable& main = data_.Model.memKVTMain;
  int positions = codes::kCodePositions;
  if (!main.Active()) return positions;
  bool found = false;
  ForAllRows(main, [&](int row) {
    if (found || !text::SameText(Text(main, row, "PUMPSERIE"), series) ||
        !text::SameText(Text(main, row, "PROCENTR"), selection.KVTCenter))
      return;
    found = true;
    positions =
        static_cast<int>(Integer(main, row, "SELECTION1") + Integer(main, row, "SELECTION2"));
  });
  return positions;
}

// Every row 1..kCodePositions must exist and be a check row, or the call throws before later rows
// are changed. Positions 1 and 2, and those past positions, become read-only with no checked
// state. The rest are editable and checked when the mask marks them dependent.
void TSelectionTrees::SetInspectorRows(const std::string& inspector, int positions,
                                       std::int32_t mask) {
  for (int k = 1; k <= codes::kCodePositions; ++k) {
    const std::string name = inspector + std::to_string(k);
    const SelWindowPort::RowClass rowClass = Window->InspectorRow(name);
    if (rowClass == SelWindowPort::RowClass::kMissing) throw services::KvtError("2030", {name});
    if (rowClass == SelWindowPort::RowClass::kOther) throw services::KvtError("2031", {name});
    if (k <= 2 || k > positions)
      Window->SetInspectorRow(name, true, std::nullopt);
    else
      Window->SetInspectorRow(name, false, codes::IsDependent(k, mask));
  }
}

// Events stay suspended for the whole call, including any post of the mask to the info table.
bool TSelectionTrees::SetupSelectionTreeDepPoses() {
  GridEventsSuspended suspended;
  return services::Guard(kUnit, "SetupSelectionTreeDepPoses", [&] {
    const int tab = ActiveTab();
    SelTree* tree = SetupTree(tab);
    if (tree == nullptr) throw services::KvtError("2032", {tab});
    if (Window == nullptr) throw services::KvtError("2030", {std::string(kDepInspectors[0])});
    const auto index = static_cast<std::size_t>(tab);
    const std::string inspector = kDepInspectors[index];
    model::EditModel& m = data_.Model;
    db::MemTable& info = m.memKVTProdInfo;
    std::int32_t mask = 0;
    // While the info row is being edited, all inspector rows show as editable and unchecked, and
    // the tree gets mask 0.
    if (info.Active() && info.IsEditing()) {
      SetInspectorRows(inspector, codes::kCodePositions, 0);
    } else {
      // The current info row is reused when it already belongs to the cursor item. Otherwise
      // Locate moves the table to that item's row.
      const bool current = info.Active() && !info.IsEmpty() &&
                           info.FieldByName("CATEGORY").AsInteger() == m.Cursor.category &&
                           info.FieldByName("PNO").AsInteger() == m.Cursor.itemNo;
      const bool found =
          current || (info.Active() && info.Locate("CATEGORY;PNO", {db::Value(m.Cursor.category),
                                                                    db::Value(m.Cursor.itemNo)}));
      if (found) {
        const int positions = NumberOfPositions(SelectedSeriesOfTree(*tree));
        const db::Field& maskField = info.FieldByName(kMaskFields[index]);
        mask = maskField.IsNull() ? 0 : static_cast<std::int32_t>(maskField.AsInteger());
        db::MemTable* items = m.ItemTable(m.Cursor.category);
        // A stored mask below 1 is computed from the item codes when the item table has the tab's
        // filter field. Tab 0 always counts an empty filter as every position; tabs 1 and 2 follow
        // the series' pump and accessory dependence.
        if (mask < 1 && items != nullptr && items->FindField(kFilterFields[index]) != nullptr) {
          const SeriesSelection& selection = data_.Selection();
          const std::array<bool, 3> allIfEmpty = {true, selection.IsPumpDependent,
                                                  selection.IsAccDependent};
          if (codes::IsValidCategoryItem(m.Cursor.category, m.Cursor.itemNo)) {
            mask = m.ComputeItemDepPoses(m.Cursor.category, m.Cursor.itemNo, kFilterFields[index],
                                         allIfEmpty[index]);
          }
          // A computed or kept mask of 0 or more is stored, opening and posting an edit only if
          // none was open. A negative mask is not stored.
          if (mask >= 0) {
            const bool editing = info.IsEditing();
            if (!editing) info.Edit();
            info.FieldByName(kMaskFields[index]).SetValue(db::Value(static_cast<long long>(mask)));
            if (!editing) info.Post();
          }
        }
        SetInspectorRows(inspector, positions, mask);
      } else {
        SetInspectorRows(inspector, codes::kCodePositions, 0);
      }
    }
    // The tree receives the mask even when it is 0 or no info row was found.
    if (!UpdateTreeDepPoses(*tree, mask)) throw services::KvtError("2002");
  });
}

// The row name must be the tab's inspector name followed by one or two digits; inspector "X" and
// row "X12" give k=12. k must lie in 1..kCodePositions and name a check row, and state must be 0
// or 1.
bool TSelectionTrees::evSetupSelectionDataDepCodesToggleClick(const std::string& rowName,
                                                              int state) {
  return services::Guard(kUnitMain, "evSetupSelectionDataDepCodesToggleClick", [&] {
    const int page = ActivePage();
    const int tab = ActiveTab();
    if (page != kSetupPage) throw services::KvtError("2032", {page});
    if (tab < 0 || tab > 2) throw services::KvtError("2032", {tab});
    const auto index = static_cast<std::size_t>(tab);
    const std::string inspector = kDepInspectors[index];
    int k = 0;
    const bool named = rowName.size() > inspector.size() &&
                       rowName.compare(0, inspector.size(), inspector) == 0 &&
                       rowName.size() - inspector.size() <= 2 &&
                       std::all_of(rowName.begin() + static_cast<long>(inspector.size()),
                                   rowName.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (named) k = std::stoi(rowName.substr(inspector.size()));
    if (Window == nullptr || !named || k < 1 || k > codes::kCodePositions ||
        Window->InspectorRow(rowName) != SelWindowPort::RowClass::kCheckRow)
      throw services::KvtError("2061", {rowName});
    if (state != 0 && state != 1) throw services::KvtError("2038");
    model::EditModel& m = data_.Model;
    db::MemTable& info = m.memKVTProdInfo;
    if (!info.Active() || info.IsEmpty()) throw services::KvtError("2002");
    const char* maskName = kMaskFields[index];
    auto readMask = [&] {
      const db::Field& f = info.FieldByName(maskName);
      return f.IsNull() ? std::int32_t{0} : static_cast<std::int32_t>(f.AsInteger());
    };
    std::int32_t mask = readMask();
    // A missing or non-positive mask is first worked out by the dependent-position set-up. It is
    // then read again from the info row, which that set-up may have written.
    if (mask <= 0) {
      if (!SetupSelectionTreeDepPoses()) throw services::KvtError("2002");
      mask = readMask();
    }
    if (mask < 0) throw services::KvtError("2002");
    // A mask still 0 after the set-up is "not determined", which the inspector and the trees show
    // as every position; the click changes one position of that, not of an empty mask.
    if (mask == 0) mask = codes::kAllPositionsMask;
    // Positions 1 and 2 both act on bits 0 and 1 together, and position k above 2 on bit k-1. Mask
    // 19 with k=5 unchecked gives 19 & ~16 = 3. Mask 3 with k=4 checked gives 3 | 8 = 11.
    const std::uint32_t bits = k <= 2 ? 3U : (1U << (k - 1));
    auto value = static_cast<std::uint32_t>(mask);
    value = state == 1 ? (value | bits) : (value & ~bits);
    // Unchecking the last position must not store 0, which would read as every position again.
    // Positions 1 and 2 are never cleared from a filter, so keeping them means "no other".
    if (value == 0) value = 3U;
    mask = static_cast<std::int32_t>(value);
    {
      GridEventsSuspended suspended;
      const bool editing = info.IsEditing();
      if (!editing) info.Edit();
      info.FieldByName(maskName).SetValue(db::Value(static_cast<long long>(mask)));
      if (!editing) info.Post();
    }
    // Adjusting the filters reads the series' figures from the code state, which only the
    // product selection page fills; a series opened straight on this page has them from its row.
    codes::SeriesCodeState& codeState = m.CodeState;
    if (codeState.selection1 + codeState.selection2 < 1) {
      db::MemTable& main = m.memKVTMain;
      if (main.Active() && !main.IsEmpty()) {
        codeState.selection1 = static_cast<int>(main.FieldByName("SELECTION1").AsInteger());
        codeState.selection2 = static_cast<int>(main.FieldByName("SELECTION2").AsInteger());
      }
    }
    // Category and item number come from the info row, so the adjustment applies to the item whose
    // mask was just stored.
    const int category = static_cast<int>(info.FieldByName("CATEGORY").AsInteger());
    const int number = static_cast<int>(info.FieldByName("PNO").AsInteger());
    // SetupTree(tab) is non-null here because the tab was checked to be 0..2. The grid is notified
    // only when both the adjustment and the tree update succeed.
    if (m.AdjustAllItemCodes(category, number) && UpdateTreeDepPoses(*SetupTree(tab), mask) &&
        Window != nullptr)
      Window->ItemGridRowChanged();
  });
}

// ---- selection texts --------------------------------------------------------------------------

std::string TSelectionTrees::GetCurrentCodeText() {
  // Each page's grid and the field that holds its code string.
  struct GridOfPage {
    int page;
    const char* grid;
    const char* field;
  };
  static constexpr std::array<GridOfPage, 5> kGrids = {{
      {kSetupPage, "dxDBGridMainSetupSelectionDataItem", "CODES"},
      {kPreviewPage, "gridMainKVTSelectionPreview", "_Code"},
      {kOverviewPage, "gridMainKVTSelectionOverview", "_Code"},
      {kUpdatePricesPage, "dxDBGridMainUpdatePrices", "CODES"},
      {kMakePricePage, "dxDBGridMainMakePriceDatabase", "Code"},
  }};
  const int page = ActivePage();
  const auto it = std::find_if(kGrids.begin(), kGrids.end(),
                               [page](const GridOfPage& g) { return g.page == page; });
  // Pages not in the table throw. A missing window, grid or column throws too, while an empty grid
  // gives an empty string.
  if (it == kGrids.end()) throw services::KvtError("2019", {page});
  if (Window == nullptr || !Window->GridAvailable(it->grid) ||
      !Window->GridHasColumn(it->grid, it->field))
    throw services::KvtError("2002");
  if (Window->GridRowCount(it->grid) == 0) return {};
  int row = Window->GridFocusedRow(it->grid);
  // With no focused row, row 0 is focused and read.
  if (row < 0) {
    row = 0;
    Window->FocusGridRow(it->grid, row);
  }
  return Window->GridValue(it->grid, it->field, row);
}

namespace {
// Group numbers of a groups text: a comma-separated list of whole numbers.
std::vector<int> GroupNumbers(const std::string& groups) {
  std::vector<std::string> items;
  text::SplitText(groups, ",", items);
  std::vector<int> numbers;
  for (const std::string& raw : items) {
    const std::string item = text::Trim(raw);
    // Each item must be 1 to 9 digits after trimming; nine digits stay below the int range, so
    // stoi cannot overflow. Signs, inner spaces and empty items such as the middle of "1,,2"
    // throw.
    const bool digits =
        !item.empty() && item.size() <= 9 &&
        std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
      throw services::KvtError::WithText("2002",
                                         text::Format("'%s' is not a valid integer value", {item}));
    numbers.push_back(std::stoi(item));
  }
  return numbers;
}
}  // namespace

void TSelectionTrees::SelectionTextsOf(const std::string& str, SelTextSink& sink) {
  model::EditModel& m = data_.Model;
  db::MemTable& descr = m.memKVTHeaderDescr;
  db::MemTable& selections = m.memKVTSelection;
  // The header description table is loaded on demand. Both tables must be active afterwards.
  if (!descr.Active()) data_.LoadMemHeaderDescr();
  if (!descr.Active() || !selections.Active()) throw services::KvtError("2002");
  // The rows by position, in selection order, read once.
  struct Sel {
    int group;
    std::string code;
    std::string text;
    double order;
  };
  std::map<int, std::vector<Sel>> byPosition;
  const std::string language = services::CurLanguage();
  const db::Field& orderField = selections.FieldByName("_Order");
  // The text column of the current language is optional; without it every line shows the
  // missing-text message.
  const db::Field* textField = selections.FindField(model::LangField("SelText", language));
  ForAllRows(selections, [&](int row) {
    const db::Value order = selections.ValueAt(row, orderField);
    // Groups are taken as stored here, without the raise to 1 the tree builders apply, so a row
    // with group 0 matches only group 0 in a groups list.
    byPosition[static_cast<int>(Integer(selections, row, "CODEPOS"))].push_back(
        Sel{static_cast<int>(Integer(selections, row, "SELGROUP")), Text(selections, row, "CODE"),
            textField != nullptr ? selections.ValueAt(row, *textField).AsString() : std::string(),
            order.IsNull() ? 0 : order.AsFloat()});
  });
  for (auto& [k, list] : byPosition)
    std::stable_sort(list.begin(), list.end(),
                     [](const Sel& a, const Sel& b) { return a.order < b.order; });
  std::vector<std::string> headerTexts(codes::kCodePositions + 1);
  // Header captions come from the description table's current row, uppercased. They stay empty
  // when the table has no rows.
  if (!descr.IsEmpty()) {
    for (int k = 1; k <= codes::kCodePositions; ++k)
      headerTexts[static_cast<std::size_t>(k)] =
          text::UpperCase(descr.FieldByName("_Pos" + std::to_string(k)).AsString());
  }
  const std::string missing = services::GetMsgTxt("3012");
  const int positions = std::min(data_.Selection().CodePositions, codes::kCodePositions);
  for (int b = 1; b <= positions; ++b) {
    // Position 3 with header "VOLTAGE" gives "03 - VOLTAGE:".
    const std::string caption = text::Format(
        "%s - %s:", {text::Format("%.2d", {b}), headerTexts[static_cast<std::size_t>(b)]});
    const codes::CodeFieldText field = codes::SplitCodeFieldText(b, str);
    if (!field.ok) throw services::KvtError("2002");
    // Positions whose field has no codes add no paragraph.
    if (field.codes.empty()) continue;
    std::vector<std::string> lines;
    const auto& rows = byPosition[b];
    auto line = [&](int group, char code, const std::string& selText) {
      lines.push_back(text::Format("(%d%s%s) - %s", {group, ":", std::string(1, code),
                                                     selText.empty() ? missing : selText}));
    };
    // With a groups list, lines follow that list's order, then the code order, then selection
    // order. Without one they follow code order, each with the row's own group. A row of group 2,
    // code 'A' and text "x" gives "(2:A) - x".
    if (!field.groups.empty()) {
      for (int g : GroupNumbers(field.groups))
        for (char c : field.codes)
          for (const Sel& row : rows)
            if (row.group == g && row.code == std::string(1, c)) line(g, c, row.text);
    } else {
      for (char c : field.codes)
        for (const Sel& row : rows)
          if (row.code == std::string(1, c)) line(row.group, c, row.text);
    }
    std::string joined;
    text::JoinText(lines, "\r\n\t", joined);
    // Lines are joined by CRLF and tab, and the block is indented by a tab. A position with codes
    // but no matching rows shows a tab and the missing-text message.
    joined = lines.empty() ? "\t" + missing : "\t" + joined;
    if (!caption.empty() && !joined.empty()) sink.AddParagraph(caption, joined);
  }
}

bool TSelectionTrees::GetSelectionTexts() {
  // Without a sink, or with a hidden one, there is nothing to fill, which counts as success.
  if (SelText == nullptr || !SelText->Visible()) return true;
  SelText->Clear();
  SelText->BeginUpdate();
  // EndUpdate is called after Guard returns whatever its result, so the sink is never left in
  // update mode. On failure it may hold the paragraphs added before the error.
  const bool ok = services::Guard(kUnit, "GetSelectionTexts",
                                  [&] { SelectionTextsOf(GetCurrentCodeText(), *SelText); });
  SelText->EndUpdate();
  return ok;
}

}  // namespace datamodule
