// Selection trees on a generated database: building the own-series tree of its largest series and
// loading a 16-field string into it, and one click with its recomputation, in the own-series tree
// and in the accessory tree (which grows with the number of accessory series). A click must stay
// well under a frame (16 ms) and grow linearly with the tree.
//
// The scales run are 1 and those in TAVROS_BENCH_TREES_SCALES (comma-separated, e.g. "10,50").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes/sel_tree.h"
#include "datamodule/data_module.h"
#include "editor_services.h"
#include "platform/sys/file_system.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"
#include "tools/sample_db/generator.h"

namespace {

// The generated databases go with the run: at scale 50 one is 1.4 GB.
struct TempRoot {
  std::string dir = sys::CreateTempDirectory("tavros-bench-trees-");
  ~TempRoot() { sys::RemoveDirectoryTree(dir); }
};

std::string Root() {
  static const TempRoot root;
  return root.dir;
}

struct Database {
  std::string dir;
  sampledb::Summary summary;
  const sampledb::SeriesInfo* largest = nullptr;    // most selections
  const sampledb::SeriesInfo* accessory = nullptr;  // an accessory series of a busy centre
};

Database& DatabaseOfScale(int scale) {
  static std::map<int, std::unique_ptr<Database>> made;
  auto& slot = made[scale];
  if (slot) return *slot;
  slot = std::make_unique<Database>();
  Database& db = *slot;
  db.dir = Root() + "kvt" + std::to_string(scale) + "/";
  sampledb::Options options;
  options.scale = scale;
  db.summary = sampledb::Generate(db.dir, options);
  std::map<std::string, int> accessoriesOfCentre;
  for (const auto& s : db.summary.series) accessoriesOfCentre[s.centre] += s.accessory ? 1 : 0;
  for (const auto& s : db.summary.series) {
    if (db.largest == nullptr || s.selections > db.largest->selections) db.largest = &s;
    if (s.accessory && (db.accessory == nullptr ||
                        accessoriesOfCentre[s.centre] > accessoriesOfCentre[db.accessory->centre]))
      db.accessory = &s;
  }
  return db;
}

// The services of one editor session on the set-up page.
class Session : public EditorServices {
 public:
  Session() : EditorServices(Root(), 2) {}
};

bool Open(datamodule::TfrmData& data, Session& session, const Database& db,
          const sampledb::SeriesInfo& series) {
  session.Dialogs().QueueOpenProduct(
      services::OpenProductResult{db.dir, series.centre, series.series, series.accValidFor});
  return data.OpenLanguage() && data.OpenSystem() && data.OpenBackup() && data.OpenUpdate() &&
         data.OpenKVT(services::qfOpen);
}

// Sixteen fields: at every position of the tree its first and last selection, by group.
std::string SixteenFields(const codes::SelTree& tree) {
  std::string str;
  for (int k = 1; k <= codes::kCodePositions; ++k) str = codes::SetCodeField("", str, k);
  for (const auto& series : tree.Roots()) {
    for (const auto& position : series->children) {
      const int k = position->data.position;
      if (k <= 2 || position->children.empty()) continue;
      const auto& first = position->children.front()->data;
      const auto& last = position->children.back()->data;
      str = codes::SetCodeField(std::to_string(first.groups.Lowest()) + "," +
                                    std::to_string(last.groups.Lowest()) + ":" +
                                    first.signs.ToText() + last.signs.ToText(),
                                str, k);
    }
  }
  return str;
}

void BM_BuildOwnTreeAndLoad16Fields(benchmark::State& state) {
  Database& db = DatabaseOfScale(static_cast<int>(state.range(0)));
  Session session;
  datamodule::TfrmData data;
  if (!Open(data, session, db, *db.largest)) {
    state.SkipWithError("the series did not load");
    return;
  }
  codes::SelTree& tree = data.Trees.treeSetupSelectionDataCodes;
  data.Trees.SetupSelectionTree(tree);
  const std::string str = SixteenFields(tree);
  for (auto _ : state) {
    std::string out;
    if (!data.Trees.SetupSelectionTree(tree) || !data.Trees.SetupSelectionTreeNodes(tree, str) ||
        !data.Trees.UpdateTreeImages(tree, out)) {
      state.SkipWithError("the tree failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["nodes"] = static_cast<double>(tree.NodeCount());
  state.counters["selections"] = db.largest->selections;
  data.CloseKVTMem();
}

// One click on a selection and the recomputation of every image and the string.
void Click(benchmark::State& state, bool accessoryTree) {
  Database& db = DatabaseOfScale(static_cast<int>(state.range(0)));
  Session session;
  session.Host().activeCodeTab = accessoryTree ? 2 : 0;
  datamodule::TfrmData data;
  const sampledb::SeriesInfo* series = accessoryTree ? db.accessory : db.largest;
  if (series == nullptr || !Open(data, session, db, *series)) {
    state.SkipWithError("the series did not load");
    return;
  }
  codes::SelTree& tree = accessoryTree ? data.Trees.treeSetupSelectionDataCodesAcc
                                       : data.Trees.treeSetupSelectionDataCodes;
  if (!data.Trees.BuildTree(tree) || tree.Empty()) {
    state.SkipWithError("no tree: the centre has no other accessory series at this scale");
    return;
  }
  std::string out;
  data.Trees.SetupSelectionTreeNodes(tree, accessoryTree ? "" : SixteenFields(tree));
  data.Trees.UpdateTreeImages(tree, out);
  // A selection that can be clicked: the first one of position 3 of the first series.
  codes::SelNode* node = nullptr;
  for (const auto& position : tree.Roots().front()->children)
    if (node == nullptr && position->data.position >= 3 && !position->children.empty())
      node = position->children.front().get();
  if (node == nullptr) {
    state.SkipWithError("no selection to click");
    return;
  }
  for (auto _ : state) {
    if (!data.Trees.ToggleTreeNode(tree, *node) || !data.Trees.UpdateTreeImages(tree, out)) {
      state.SkipWithError("the click failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["nodes"] = static_cast<double>(tree.NodeCount());
  state.counters["series"] = static_cast<double>(tree.Roots().size());
  data.CloseKVTMem();
}

void BM_ClickOwnTree(benchmark::State& state) {
  Click(state, false);
}
void BM_ClickAccessoryTree(benchmark::State& state) {
  Click(state, true);
}

void Scales(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (const char* scales = std::getenv("TAVROS_BENCH_TREES_SCALES")) {
    std::stringstream list(scales);
    std::string item;
    while (std::getline(list, item, ','))
      if (!item.empty()) b->Arg(std::stoi(item));
  }
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_BuildOwnTreeAndLoad16Fields)->Apply(Scales);
BENCHMARK(BM_ClickOwnTree)->Apply(Scales);
BENCHMARK(BM_ClickAccessoryTree)->Apply(Scales);
BENCHMARK_MAIN();
