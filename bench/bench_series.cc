// Opening and saving a series of a large product database, as the editor does, against reading
// the bytes of the table files that loading reads, at several database sizes: loading should cost
// a small multiple of the raw read and grow linearly with the shared tables.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "platform/paradox/family.h"
#include "platform/sys/file_system.h"
#include "services/options.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"
#include "storage/templates.h"
#include "tools/sample_db/generator.h"

#include "editor_services.h"
#include "heap_counter.h"

namespace {

namespace fs = std::filesystem;

struct Database {
  std::string dir;
  sampledb::Summary summary;
  const sampledb::SeriesInfo* series = nullptr;  // the one that is opened
  std::vector<fs::path> files;                   // the table files loading reads
  std::uintmax_t bytes = 0;
};

std::string Root() {
  static const std::string root = sys::CreateTempDirectory("tavros-bench-load-");
  return root;
}

// Generated once per scale and kept for the run.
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
  db.series = &db.summary.series[db.summary.series.size() / 2];
  std::vector<std::string> names;
  for (storage::TableKind kind : storage::AllTableKinds()) {
    const storage::TableTemplate& definition = storage::GetTableTemplate(kind);
    if (!definition.PerSeries()) names.push_back(definition.tableName);
  }
  for (const std::string& name : db.series->recordedNames) names.push_back(name);
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (const auto file = paradox::FindTableFile(db.dir, name)) {
      db.files.push_back(*file);
      db.bytes += fs::file_size(*file);
    }
  }
  return db;
}

std::size_t LanguageRows(const Database& db) {
  return db.summary.languageRows;
}

// Each file into a fresh buffer, as opening a table reads it.
void BM_ReadTableBytes(benchmark::State& state) {
  Database& db = DatabaseOfScale(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::uintmax_t total = 0;
    for (const fs::path& file : db.files) {
      std::ifstream in(file, std::ios::binary);
      const auto size = static_cast<std::size_t>(fs::file_size(file));
      std::unique_ptr<char[]> buffer(new char[size]);
      in.read(buffer.get(), static_cast<std::streamsize>(size));
      total += static_cast<std::uintmax_t>(in.gcount());
      benchmark::DoNotOptimize(buffer.get());
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["MB"] = static_cast<double>(db.bytes) / 1e6;
  state.counters["language_rows"] = static_cast<double>(LanguageRows(db));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * db.bytes));
}

// The services of one editor session, in a configuration folder of the benchmark's own.
class Session : public EditorServices {
 public:
  Session() : EditorServices(Root()) {}
};

void BM_LoadSeries(benchmark::State& state) {
  Database& db = DatabaseOfScale(static_cast<int>(state.range(0)));
  Session session;
  datamodule::TfrmData data;
  // As in the editor, closing a series keeps the language list of the logged-on user.
  data.SetLoggedOn(true);
  if (!data.OpenLanguage() || !data.OpenSystem() || !data.OpenBackup() || !data.OpenUpdate()) {
    state.SkipWithError("the connections could not be opened");
    return;
  }
  std::size_t heapPeak = 0;
  std::size_t heapLoaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t before = gLive.load();
    gPeak = before;
    state.ResumeTiming();
    session.Dialogs().QueueOpenProduct(services::OpenProductResult{
        db.dir, db.series->centre, db.series->series, db.series->accValidFor});
    if (!data.OpenKVT(services::qfOpen)) {
      std::string why = "the series did not load:";
      for (const auto& message : session.Dialogs().Messages()) {
        why += " " + message.operationName + ": " + message.text;
      }
      state.SkipWithError(why.c_str());
      return;
    }
    state.PauseTiming();
    heapPeak = gPeak.load() - before;
    heapLoaded = gLive.load() - before;
    data.CloseKVTMem();
    data.CloseKVT();
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(db.bytes) / 1e6;
  state.counters["language_rows"] = static_cast<double>(LanguageRows(db));
  // The memory tables of the open series, and the most the load held at once.
  state.counters["heap_loaded_MB"] = static_cast<double>(heapLoaded) / 1e6;
  state.counters["heap_peak_MB"] = static_cast<double>(heapPeak) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * db.bytes));
}

// Saving the loaded series into an empty update directory: every shared table is written whole
// (the product database's rows plus the series'), the series' own tables anew.
void BM_SaveSeries(benchmark::State& state) {
  Database& db = DatabaseOfScale(static_cast<int>(state.range(0)));
  Session session;
  const std::string update = Root() + "update" + std::to_string(state.range(0)) + "/";
  datamodule::TfrmData data;
  data.SetLoggedOn(true);
  services::OptionsStore()->SetUpdateDir(update);
  services::OptionsStore()->SetUseUpdate(true);
  if (!data.OpenLanguage() || !data.OpenSystem() || !data.OpenBackup()) {
    state.SkipWithError("the connections could not be opened");
    return;
  }
  std::uintmax_t written = 0;
  std::size_t heapPeak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    data.CloseUpdate();
    sys::RemoveDirectoryTree(update);
    sys::ForceDirectories(update);
    session.Dialogs().QueueOpenProduct(services::OpenProductResult{
        db.dir, db.series->centre, db.series->series, db.series->accValidFor});
    if (!data.OpenUpdate() || !data.OpenKVT(services::qfOpen)) {
      state.SkipWithError("the series did not load");
      return;
    }
    const std::size_t before = gLive.load();
    gPeak = before;
    state.ResumeTiming();
    if (!data.SaveKVTData()) {
      state.SkipWithError("the series was not saved");
      return;
    }
    state.PauseTiming();
    heapPeak = gPeak.load() - before;
    written = 0;
    for (const auto& entry : fs::directory_iterator(update)) written += entry.file_size();
    data.CloseKVTMem();
    data.CloseKVT();
    state.ResumeTiming();
  }
  state.counters["written_MB"] = static_cast<double>(written) / 1e6;
  state.counters["heap_peak_MB"] = static_cast<double>(heapPeak) / 1e6;
  state.counters["language_rows"] = static_cast<double>(LanguageRows(db));
}

BENCHMARK(BM_ReadTableBytes)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSeries)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSeries)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
