// What merging a whole product centre costs: the centre HXA of a generated database (scale
// TAVROS_BENCH_SCALE, default 2; the figure of record is 50, which takes minutes and 1.4 GB to
// generate) is merged into a fresh copy of another generated database, as one commit. Beside it
// the same tables, as the merge leaves them, are written with the engine alone (each table
// written on its own, no staging, no language update), so that the merge's cost can be read as
// a ratio against the plain writing of what it produces.
//
// Counters: bytes the commit moves into the destination, tables written, and the heap's peak
// during one run. The scratch root is TAVROS_BENCH_DIR (default: a temporary directory); it
// should be on the file system whose sync costs are to be measured.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "merge/merge.h"
#include "platform/sys/file_system.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"
#include "storage/qf_table.h"
#include "tools/sample_db/generator.h"

#include "heap_counter.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCentre[] = "HXA";

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct World {
  std::string root;
  std::string source;
  std::string destination;  // the database merged into, never written
  std::string work;         // a fresh copy of it for every run
  std::string baseline;     // where the engine alone writes the same tables
  merge::MergeReport report;
};

void Copy(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// Services of the editor with scripted dialogs, for the whole program.
struct Services {
  services::ScriptedDialogPort dialogs;
  services::ScopedRuntime runtime;
  explicit Services(const std::string& root) {
    setenv("TAVROS_CONFIG_HOME", (root + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root + "machine.reg").c_str(), 1);
    runtime->dialogs = &dialogs;
    if (!services::InitServices()) std::abort();
    services::SetMsgDetails(false);
  }
  ~Services() { services::DoneServices(); }
};

bool Merge(World& world, Services& services, merge::MergeReport& report) {
  services.dialogs.QueueOpenProduct(services::OpenProductResult{world.source, kCentre, "", ""});
  services.dialogs.QueueOpenProduct(services::OpenProductResult{world.work, kCentre, "", ""});
  datamodule::TfrmData data;
  return data.OpenLanguage() && data.MergeKVTData(&report, false);
}

World& GetWorld() {
  static World world = [] {
    World w;
    const char* dir = std::getenv("TAVROS_BENCH_DIR");
    w.root = dir != nullptr && *dir != '\0'
                 ? sys::IncludeTrailingPathDelimiter(dir) + "tavros-bench-merge/"
                 : sys::CreateTempDirectory("tavros-bench-merge-");
    fs::create_directories(w.root);
    w.source = w.root + "source/";
    w.destination = w.root + "destination/";
    w.work = w.root + "work/";
    w.baseline = w.root + "baseline/";
    sampledb::Options source;
    source.scale = EnvInt("TAVROS_BENCH_SCALE", 2);
    if (!fs::exists(w.source + "KVTMain.db")) sampledb::Generate(w.source, source);
    sampledb::Options destination;
    destination.seed = 2;
    if (!fs::exists(w.destination + "KVTMain.db")) sampledb::Generate(w.destination, destination);
    return w;
  }();
  return world;
}

Services& GetServices() {
  static Services services(GetWorld().root);
  return services;
}

void BM_MergeWholeCentre(benchmark::State& state) {
  World& world = GetWorld();
  Services& services = GetServices();
  merge::MergeReport report;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy(world.destination, world.work);
    gPeak.store(gLive.load());
    state.ResumeTiming();
    if (!Merge(world, services, report)) {
      state.SkipWithError("the merge failed");
      return;
    }
    peak = std::max(peak, gPeak.load());
  }
  world.report = report;
  state.counters["bytes_written"] = static_cast<double>(report.bytesWritten);
  state.counters["files_written"] = static_cast<double>(report.filesWritten.size());
  state.counters["heap_peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_MergeWholeCentre)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tables the merge wrote, as it left them, written again with the engine alone.
void BM_EngineWritesTheSameTables(benchmark::State& state) {
  World& world = GetWorld();
  if (world.report.filesWritten.empty()) {
    Services& services = GetServices();
    Copy(world.destination, world.work);
    if (!Merge(world, services, world.report)) {
      state.SkipWithError("the merge failed");
      return;
    }
  }
  std::vector<std::string> tables;
  for (const std::string& file : world.report.filesWritten) {
    const fs::path path(file);
    if (path.extension() == ".db") tables.push_back(path.stem().string());
  }
  std::uintmax_t bytes = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(world.baseline);
    fs::create_directories(world.baseline);
    gPeak.store(gLive.load());
    state.ResumeTiming();
    for (const std::string& name : tables) {
      storage::TqfTable from;
      from.SetDatabaseName(world.work);
      from.SetTableName(name);
      from.Open();
      storage::TqfTable to;
      to.SetDatabaseName(world.baseline);
      to.SetTableName(name);
      if (!from.CopyStructureTo(&to)) std::abort();
      to.Open();
      if (from.RecordCount() != 0 &&
          from.CopyRecordsTo(&to, storage::CopyMode::kAppend) != from.RecordCount()) {
        std::abort();
      }
      to.Close();
      from.Close();
    }
    peak = std::max(peak, gPeak.load());
    state.PauseTiming();
    bytes = 0;
    for (const auto& entry : fs::directory_iterator(world.baseline)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    state.ResumeTiming();
  }
  state.counters["bytes_written"] = static_cast<double>(bytes);
  state.counters["files_written"] = static_cast<double>(tables.size());
  state.counters["heap_peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_EngineWritesTheSameTables)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
