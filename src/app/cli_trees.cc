// tavros-cli tree and seltext: a selection tree of a series with the images a code filter string
// gives it, and the selection text of a string, with plain controls standing in for the window's.

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "app/cli.h"
#include "app/cli_internal.h"
#include "app/cli_session.h"
#include "codes/sel_tree.h"
#include "datamodule/data_module.h"
#include "datamodule/sel_trees.h"
#include "platform/text/strings.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"

namespace app::detail {
namespace {

// The page index the host reports as active while tree commands open the series.
constexpr int kSetupPage = 2;

// A series opened on the set-up page, with the plain controls the trees report to.
class TreeSession {
 public:
  // Registers the plain window with the trees on construction. The destructor clears both Window
  // and SelText, so the trees keep no pointer to a window or sink that is about to be destroyed.
  TreeSession(const CommandLine& line, int tab, std::ostream& err)
      : session_(line, kSetupPage, tab, err) {
    window_ = datamodule::PlainSelWindow::WithStandardControls();
    session_.Data().Trees.Window = &window_;
  }
  ~TreeSession() {
    session_.Data().Trees.Window = nullptr;
    session_.Data().Trees.SelText = nullptr;
  }
  TreeSession(const TreeSession&) = delete;
  TreeSession& operator=(const TreeSession&) = delete;

  bool Open() {
    if (!session_.Open()) return false;
    // The open dialog gives an accessory's valid-for list; here the series row does.
    datamodule::TfrmData& data = session_.Data();
    db::MemTable& main = data.Model.memKVTMain;
    // The series row's ACCVALIDFOR is used only when no list was set and the main table is open
    // and has a row.
    if (data.Selection().KVTAccValidFor.empty() && main.Active() && !main.IsEmpty())
      data.Selection().KVTAccValidFor = main.FieldByName("ACCVALIDFOR").AsString();
    return true;
  }
  datamodule::TfrmData& Data() { return session_.Data(); }
  datamodule::PlainSelWindow& Window() { return window_; }
  void FlushReports() { session_.FlushReports(); }
  // True as soon as any message was shown during the session.
  bool Reported() const { return !session_.Dialogs().Messages().empty(); }

 private:
  CliSeriesSession session_;
  datamodule::PlainSelWindow window_;
};

// Prints depth-first, indented two spaces per level, as image name, a tab, then the caption.
void PrintNode(const codes::SelNode& node, std::ostream& out) {
  out << std::string(static_cast<std::size_t>(node.Level()) * 2, ' ')
      << codes::TreeImageName(node.image) << '\t' << node.caption << '\n';
  for (const auto& child : node.children) PrintNode(*child, out);
}

int Tree(const CommandLine& line, std::ostream& out, std::ostream& err) {
  int tab = 0;
  // --kind own, prod and acc map to tabs 0, 1 and 2; the same tab is given to the session and to
  // SetupTree.
  if (line.kind == "prod")
    tab = 1;
  else if (line.kind == "acc")
    tab = 2;
  else if (line.kind != "own")
    throw CliFailure{"--kind must be own, prod or acc, not '" + line.kind + "'"};
  TreeSession session(line, tab, err);
  if (!session.Open()) {
    session.FlushReports();
    throw CliFailure{"series " + line.centre + '/' + line.series + " could not be loaded from " +
                     line.dir};
  }
  datamodule::TSelectionTrees& trees = session.Data().Trees;
  codes::SelTree& tree = *trees.SetupTree(tab);
  bool ok = trees.BuildTree(tree);
  std::string derived;
  if (ok && line.hasCodes) {
    // Images are updated only if the filter string was loaded into the nodes, and the string they
    // derive is printed only on full success.
    ok = trees.SetupSelectionTreeNodes(tree, line.codes) && trees.UpdateTreeImages(tree, derived);
  }
  // The tree and the reports are printed even when a step failed, before the failure is thrown.
  for (const auto& root : tree.Roots()) PrintNode(*root, out);
  if (ok && line.hasCodes) out << "string: " << derived << '\n';
  CheckOutput(out);
  session.FlushReports();
  if (!ok) {
    throw CliFailure{line.hasCodes ? "the code filter string '" + line.codes +
                                         "' could not be loaded into the tree"
                                   : "the tree could not be built"};
  }
  return kExitOk;
}

int SelText(const CommandLine& line, std::ostream& out, std::ostream& err) {
  TreeSession session(line, 0, err);
  if (!session.Open()) {
    session.FlushReports();
    throw CliFailure{"series " + line.centre + '/' + line.series + " could not be loaded from " +
                     line.dir};
  }
  // A one-row grid whose CODES cell holds the command's string is placed in the window's grids
  // under this name; GetSelectionTexts writes its result into the sink.
  datamodule::PlainSelWindow::Grid grid;
  grid.columns = {"CODES"};
  grid.rows.push_back({{"CODES", line.codes}});
  session.Window().grids["dxDBGridMainSetupSelectionDataItem"] = grid;
  datamodule::PlainSelTextSink sink;
  datamodule::TSelectionTrees& trees = session.Data().Trees;
  trees.SelText = &sink;
  const bool ok = trees.GetSelectionTexts();
  // The pointer is cleared before the local sink goes out of scope.
  trees.SelText = nullptr;
  std::string text;
  // Carriage returns are dropped, so CRLF breaks print as plain newlines.
  for (char c : sink.text)
    if (c != '\r') text += c;
  out << text << (text.empty() ? "" : "\n");
  CheckOutput(out);
  session.FlushReports();
  if (!ok) throw CliFailure{"no selection text for '" + line.codes + "'"};
  return kExitOk;
}

}  // namespace

int RunTrees(const CommandLine& line, std::ostream& out, std::ostream& err) {
  // Any command other than "seltext" builds a tree.
  return line.command == "seltext" ? SelText(line, out, err) : Tree(line, out, err);
}

}  // namespace app::detail
