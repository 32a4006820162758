// The product selection page on the series with the most parts of generated databases: setting
// the page up (command 1) and one choice with its look-ahead and preview (command 10). A choice is
// what the user waits for after each click; it should stay well under a frame and grow linearly
// with the parts of the series.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "codes/psp_slots.h"
#include "datamodule/data_module.h"
#include "datamodule/psp_page.h"
#include "editor_services.h"
#include "platform/sys/file_system.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"
#include "tools/sample_db/generator.h"

namespace {

std::string Root() {
  static const std::string root = sys::CreateTempDirectory("tavros-bench-psp-");
  return root;
}

struct Database {
  std::string dir;
  sampledb::Summary summary;
  const sampledb::SeriesInfo* series = nullptr;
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
  options.series = 4;
  db.summary = sampledb::Generate(db.dir, options);
  for (const sampledb::SeriesInfo& s : db.summary.series) {
    if (s.accessory) continue;
    if (db.series == nullptr ||
        s.items[0] + s.itemsX[0] > db.series->items[0] + db.series->itemsX[0])
      db.series = &s;
  }
  return db;
}

// One editor session with the preview page active and the series of the scale open.
class Session {
 public:
  explicit Session(const Database& db) : services_(Root(), 3) {
    data_ = std::make_unique<datamodule::TfrmData>();
    services_.Dialogs().QueueOpenProduct(
        services::OpenProductResult{db.dir, db.series->centre, db.series->series, ""});
    opened_ = data_->OpenLanguage() && data_->OpenSystem() && data_->OpenBackup() &&
              data_->OpenUpdate() && data_->OpenKVT(services::qfOpen);
    data_->ProductSelection.showSpecial = true;
    page_ = std::make_unique<datamodule::ProductSelectionPage>(*data_, slots_);
    parameters_ = {db.series->centre, db.series->series, ""};
  }
  ~Session() {
    page_.reset();
    data_->CloseKVTMem();
    data_.reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Opened() const { return opened_; }
  datamodule::ProductSelectionPage& Page() { return *page_; }
  codes::PspPlainSlots& Slots() { return slots_; }
  const std::vector<std::string>& Parameters() const { return parameters_; }
  int Parts() const { return data_->Model.memKVTPart.RecordCount(); }

 private:
  EditorServices services_;
  std::unique_ptr<datamodule::TfrmData> data_;
  codes::PspPlainSlots slots_;
  std::unique_ptr<datamodule::ProductSelectionPage> page_;
  std::vector<std::string> parameters_;
  bool opened_ = false;
};

void BM_PspSetup(benchmark::State& state) {
  Database& db = DatabaseOfScale(static_cast<int>(state.range(0)));
  Session session(db);
  if (!session.Opened()) {
    state.SkipWithError("the series did not load");
    return;
  }
  for (auto _ : state) session.Page().SetupKVTPage(session.Parameters());
  state.counters["parts"] = session.Parts();
}

// One click in the combo box of position 3, alternating between its first two entries.
void BM_PspChoice(benchmark::State& state) {
  Database& db = DatabaseOfScale(static_cast<int>(state.range(0)));
  Session session(db);
  if (!session.Opened()) {
    state.SkipWithError("the series did not load");
    return;
  }
  session.Page().SetupKVTPage(session.Parameters());
  const std::size_t entries = session.Slots().At(3).comboItems.size();
  if (entries == 0) {
    state.SkipWithError("position 3 offers nothing");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    session.Slots().Choose(3, static_cast<int>(next));
    session.Page().KVTPageCommand(datamodule::PspSender::kCombo, datamodule::kPspSelectionChanged,
                                  3);
    next = (next + 1) % std::min<std::size_t>(entries, 2);
  }
  state.counters["parts"] = session.Parts();
}

}  // namespace

BENCHMARK(BM_PspSetup)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PspChoice)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
