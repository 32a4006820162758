// A price update of the series with the most price rows of a generated database: Apply over
// every row (rows per second) and Apply followed by saving the prices into the update database
// (rows per second, and the bytes written against the size of the price tables). The scale is
// TAVROS_BENCH_SCALE (default 2; 50 is the large database of the issue, about 1.4 GB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "datamodule/data_module.h"
#include "editor_services.h"
#include "platform/sys/file_system.h"
#include "services/options.h"
#include "services/runtime.h"
#include "storage/templates.h"
#include "tools/sample_db/generator.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUpdatePricesPage = 5;

std::string Root() {
  // The static local makes one temporary directory per process, so the generated database and
  // every session's update directory share it.
  static const std::string root = sys::CreateTempDirectory("tavros-bench-reprice-");
  return root;
}

int Scale() {
  const char* value = std::getenv("TAVROS_BENCH_SCALE");
  // atoi gives 0 for text that is not a number, so an unset, non-numeric, zero or negative value
  // all fall back to 2; "50" gives 50.
  const int scale = value != nullptr ? std::atoi(value) : 2;
  return scale > 0 ? scale : 2;
}

struct Database {
  std::string dir;
  sampledb::Summary summary;
  const sampledb::SeriesInfo* series = nullptr;
};

// The database is generated on the first call and kept for the run, so both benchmarks use it
// without paying for generation; series points into summary.series, which must stay unchanged
// afterwards.
Database& TheDatabase() {
  static std::unique_ptr<Database> made;
  if (made) return *made;
  made = std::make_unique<Database>();
  Database& db = *made;
  db.dir = Root() + "kvt/";
  sampledb::Options options;
  options.scale = Scale();
  db.summary = sampledb::Generate(db.dir, options);
  // The price category constant, less one, is the index into each series' items and itemsX counts.
  constexpr std::size_t kPrice = storage::kCategoryPrice - 1;
  // The strict comparison keeps the first of several series with equal price rows.
  for (const sampledb::SeriesInfo& s : db.summary.series) {
    if (db.series == nullptr ||
        s.items[kPrice] + s.itemsX[kPrice] > db.series->items[kPrice] + db.series->itemsX[kPrice])
      db.series = &s;
  }
  return db;
}

// Counts only regular files directly inside dir; errors are reported through ec instead of being
// thrown.
std::uintmax_t DirectoryBytes(const std::string& dir) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  }
  return bytes;
}

// The size of the largest file of a directory: the price table the update rewrites.
std::uintmax_t LargestFile(const std::string& dir) {
  std::uintmax_t largest = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) largest = std::max(largest, entry.file_size(ec));
  }
  return largest;
}

class Session {
 public:
  // services_ is built before the body runs. The update directory is emptied so each session
  // starts from nothing, and the options are set before the data module opens. The product answer
  // is queued before OpenKVT, which reads it. The && chain stops at the first connection that
  // fails to open.
  explicit Session(const Database& db) : services_(Root(), kUpdatePricesPage) {
    update_ = Root() + "update/";
    fs::remove_all(update_);
    sys::ForceDirectories(update_);
    services::Options& options = *services::OptionsStore();
    options.SetUpdateDir(update_);
    options.SetUseUpdate(true);
    data_ = std::make_unique<datamodule::TfrmData>();
    services_.Dialogs().QueueOpenProduct(services::OpenProductResult{
        db.dir, db.series->centre, db.series->series, db.series->accValidFor});
    opened_ = data_->OpenLanguage() && data_->OpenSystem() && data_->OpenBackup() &&
              data_->OpenUpdate() && data_->OpenKVT(services::qfOpen);
  }
  // Memory tables are closed and the data module destroyed here, before services_, the first
  // declared member, is destroyed last.
  ~Session() {
    data_->CloseKVTMem();
    data_.reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Opened() const { return opened_; }
  datamodule::TfrmData& Data() { return *data_; }
  const std::string& Update() const { return update_; }
  // Rows are the records of the in-memory price table; both benchmarks report this count.
  int Rows() const { return data_->Model.memKVTPrice.RecordCount(); }

 private:
  EditorServices services_;
  std::unique_ptr<datamodule::TfrmData> data_;
  std::string update_;
  bool opened_ = false;
};

void BM_RepriceApply(benchmark::State& state) {
  Session session(TheDatabase());
  if (!session.Opened()) {
    state.SkipWithError("the series did not load");
    return;
  }
  // Odd iterations pass "10" and even ones "-5" as the first argument.
  bool up = true;
  for (auto _ : state) {
    if (!session.Data().UpdatePricesApply(up ? "10" : "-5", "0.5", "", "", {})) {
      state.SkipWithError("apply failed");
      return;
    }
    up = !up;
  }
  state.counters["rows"] = session.Rows();
  // kIsIterationInvariantRate multiplies the value by the iterations and divides by the time:
  // 100000 rows, 20 iterations in 2 s give 1000000 rows/s.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(session.Rows()),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RepriceApplyAndSave(benchmark::State& state) {
  Session session(TheDatabase());
  if (!session.Opened()) {
    state.SkipWithError("the series did not load");
    return;
  }
  // The sum of the update directory's size after each save, averaged over the iterations below.
  std::uintmax_t written = 0;
  bool up = true;
  for (auto _ : state) {
    if (!session.Data().UpdatePricesApply(up ? "10" : "-5", "0.5", "", "", {}) ||
        !session.Data().SavePrices({})) {
      state.SkipWithError("the price update was not saved");
      return;
    }
    // Every save writes the tables whole: what the directory holds afterwards is what was
    // written.
    written += DirectoryBytes(session.Update());
    up = !up;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rows"] = session.Rows();
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(session.Rows()),
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes written/save"] = static_cast<double>(written) / iterations;
  // Measured after the last save, beside bytes written per save.
  state.counters["largest table bytes"] = static_cast<double>(LargestFile(session.Update()));
}

// Both benchmarks report in milliseconds per iteration.
BENCHMARK(BM_RepriceApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepriceApplyAndSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
