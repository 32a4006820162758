// Product generation of the make-price page: 10,000 products (the most it ever builds) of a
// generated series whose parts are replaced by 100 parts of 10 x 10 codes, and the part filter
// the generation runs over every part row once per required item number.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "datamodule/data_module.h"
#include "editor_services.h"
#include "platform/sys/file_system.h"
#include "services/ports.h"
#include "tools/sample_db/generator.h"

namespace {

constexpr int kMakePricePage = 6;
const std::string kSigns = "0123456789ABCDEFGHJKLMNPQRSTUVWYZ";

struct TempRoot {
  std::string dir = sys::CreateTempDirectory("tavros-bench-gen-");
  ~TempRoot() { sys::RemoveDirectoryTree(dir); }
};

std::string Root() {
  static const TempRoot root;
  return root.dir;
}

class Session : public EditorServices {
 public:
  Session() : EditorServices(Root(), kMakePricePage) {}
};

// A pump series of a priceable sample with `parts` parts of 10 x 10 codes at positions 3 and 4.
struct Bench {
  Session session;
  std::unique_ptr<datamodule::TfrmData> data;
  bool ok = false;

  explicit Bench(int parts) {
    const std::string dir = Root() + "kvt/";
    static const sampledb::Summary summary = [&] {
      sampledb::Options options;
      options.priceable = true;
      return sampledb::Generate(dir, options);
    }();
    const sampledb::SeriesInfo* series = nullptr;
    for (const auto& s : summary.series)
      if (!s.accessory && s.Positions() >= 4) {
        series = &s;
        break;
      }
    if (series == nullptr) return;
    data = std::make_unique<datamodule::TfrmData>();
    session.Dialogs().QueueOpenProduct(
        services::OpenProductResult{dir, series->centre, series->series, ""});
    session.Dialogs().SetDefaultAnswer(services::kBtnYes);
    if (!(data->OpenLanguage() && data->OpenSystem() && data->OpenBackup() && data->OpenUpdate() &&
          data->OpenKVT(services::qfOpen)))
      return;
    data->Selection().CodePositions = 4;
    model::EditModel& m = data->Model;
    m.MemCommonEventsDisable(m.memKVTProdInfo);
    m.memKVTProdInfo.EmptyTable();
    m.memKVTProdInfo.Append();
    m.memKVTProdInfo.FieldByName("PNO").SetValue(1);
    m.memKVTProdInfo.FieldByName("CATEGORY").SetValue(1);
    m.memKVTProdInfo.FieldByName("REQUIRED").SetValue("Y");
    m.memKVTProdInfo.FieldByName("DepPoses").SetValue(12);
    m.memKVTProdInfo.Post();
    m.MemCommonEventsDisable(m.memKVTPart);
    m.memKVTPart.BeforePost = nullptr;
    m.memKVTPart.EmptyTable();
    for (int n = 0; n < parts; ++n) {
      m.memKVTPart.Append();
      m.memKVTPart.FieldByName("PARTTYPE").SetValue(1);
      m.memKVTPart.FieldByName("_X900").SetValue(false);
      m.memKVTPart.FieldByName("CODES").SetValue(";;0:" + kSigns.substr(n % 24, 10) +
                                                 ";0:" + kSigns.substr(n / 24 % 24, 10));
      m.memKVTPart.Post();
    }
    // Positions 3 and 4 offer every sign, the later ones nothing.
    db::MemTable& selections = m.memKVTSelection;
    m.MemCommonEventsDisable(selections);
    selections.BeforePost = nullptr;
    selections.SetFiltered(false);
    selections.EmptyTable();
    auto addSelection = [&](int k, char sign) {
      selections.Append();
      selections.FieldByName("PUMPSERIE").SetValue(series->series);
      selections.FieldByName("CODEPOS").SetValue(k);
      selections.FieldByName("CODE").SetValue(std::string(1, sign));
      selections.Post();
    };
    addSelection(1, series->series[0]);
    addSelection(2, series->series[1]);
    for (int k = 3; k <= 4; ++k)
      for (char sign : kSigns) addSelection(k, sign);
    ok = true;
  }
};

void BM_GenerateProducts(benchmark::State& state) {
  Bench bench(100);
  if (!bench.ok) {
    state.SkipWithError("the series could not be prepared");
    return;
  }
  std::int64_t products = 0;
  for (auto _ : state) {
    if (!bench.data->LoadMemMakePriceProducts("Loading: %s")) {
      const auto& shown = bench.session.Dialogs().Messages();
      state.SkipWithError(shown.empty() ? "generation failed" : shown.back().text.c_str());
      return;
    }
    products += bench.data->Model.memKVTProducts.RecordCount();
  }
  state.counters["products/s"] =
      benchmark::Counter(static_cast<double>(products), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenerateProducts)->Unit(benchmark::kMillisecond);

void BM_PartFilterEvaluations(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  if (!bench.ok) {
    state.SkipWithError("the series could not be prepared");
    return;
  }
  model::EditModel& m = bench.data->Model;
  m.Cursor.itemNo = 1;
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    int accepted = 0;
    for (m.memKVTPart.First(); !m.memKVTPart.Eof(); m.memKVTPart.Next()) {
      bool accept = false;
      m.memOnFilterRecordKVTPartX900PartTypeClass(m.memKVTPart, accept);
      accepted += accept ? 1 : 0;
    }
    benchmark::DoNotOptimize(accepted);
    evaluations += m.memKVTPart.RecordCount();
  }
  state.counters["evaluations/s"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PartFilterEvaluations)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
