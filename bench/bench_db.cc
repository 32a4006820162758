// Speed of the dataset layer on tables of the size a large product database reaches: searches,
// filters, the local SQL and batch moves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/db/batch_move.h"
#include "platform/db/memtable.h"
#include "platform/db/query.h"
#include "platform/db/table.h"

namespace {

namespace fs = std::filesystem;
using db::FieldType;
using db::Value;

constexpr int kRows = 200000;
const char* const kCentres[] = {"HXA", "HXB", "HXC", "HXD", "HXE"};

std::string Key(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "K%07d", i);
  return buffer;
}

std::string Series(int i) {
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("Q") + letters[i % 26];
}

// A memory table of kRows rows: CODE (unique), PROCENTR, PUMPSERIE, CODEPOS.
db::MemTable& Rows() {
  static db::MemTable* table = [] {
    auto* t = new db::MemTable("memBench");
    t->FieldDefs().Add("CODE", FieldType::kString, 10);
    t->FieldDefs().Add("PROCENTR", FieldType::kString, 3);
    t->FieldDefs().Add("PUMPSERIE", FieldType::kString, 2);
    t->FieldDefs().Add("CODEPOS", FieldType::kSmallInt);
    t->Open();
    t->DisableControls();
    for (int i = 0; i < kRows; ++i) {
      t->Append();
      t->Fields(0).SetAsString(Key(i));
      t->Fields(1).SetAsString(kCentres[i % 5]);
      t->Fields(2).SetAsString(Series(i / 5));
      t->Fields(3).SetAsInteger(i % 16 + 1);
      t->Post();
    }
    t->EnableControls();
    return t;
  }();
  return *table;
}

fs::path BenchDir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tavros_bench_db_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "work");
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() / ("tavros_bench_db_" + std::to_string(::getpid())));
    });
    return d;
  }();
  return dir;
}

// A Paradox table "name" in the bench directory with `count` rows of Rows() from `first`,
// keyed by KeyWord (the CODE of the row, prefixed with its centre).
void MakeTable(const fs::path& dir, const std::string& name, int first, int count) {
  db::Table table;
  table.SetDatabaseName(dir.string());
  table.SetTableName(name);
  table.FieldDefs().Add("KeyWord", FieldType::kString, 12);
  table.FieldDefs().Add("PROCENTR", FieldType::kString, 3);
  table.FieldDefs().Add("PUMPSERIE", FieldType::kString, 2);
  table.FieldDefs().Add("UK", FieldType::kString, 40);
  table.IndexDefs().Add("", "KeyWord", true, true);
  table.CreateTable();
  table.Open();
  table.DisableControls();
  // Appended in key order, as a table is written back, so that setting up stays quick.
  std::vector<int> order;
  for (int i = first; i < first + count; ++i) order.push_back(i);
  std::sort(order.begin(), order.end(), [](int a, int b) {
    return std::string(kCentres[a % 5]) + Key(a) < std::string(kCentres[b % 5]) + Key(b);
  });
  for (int i : order) {
    table.Append();
    table.Fields(0).SetAsString(std::string(kCentres[i % 5]) + Key(i));
    table.Fields(1).SetAsString(kCentres[i % 5]);
    table.Fields(2).SetAsString(Series(i / 5));
    table.Fields(3).SetAsString("Text of row " + std::to_string(i));
    table.Post();
  }
  table.Close();
}

// The family of a prepared table, copied over the working copy before each run.
void Restore(const std::string& name) {
  for (const char* ext : {".db", ".px"}) {
    fs::path from = BenchDir() / (name + ext);
    if (fs::exists(from)) {
      fs::copy_file(from, BenchDir() / "work" / (name + ext), fs::copy_options::overwrite_existing);
    }
  }
}

void BM_LocateRepeated(benchmark::State& state) {
  db::MemTable& table = Rows();
  std::mt19937 random(7);
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < 10000; ++i) {
      found += table.Locate("CODE", Value(Key(static_cast<int>(random() % kRows)))) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LocateRepeated)->Unit(benchmark::kMillisecond);

void BM_LookupUniqueKey(benchmark::State& state) {
  db::MemTable& table = Rows();
  std::mt19937 random(7);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      benchmark::DoNotOptimize(
          table.Lookup("CODE", Value(Key(static_cast<int>(random() % kRows))), "CODEPOS"));
    }
  }
}
BENCHMARK(BM_LookupUniqueKey)->Unit(benchmark::kMillisecond);

// A key that about 1,500 rows share, as centre and series are in the item tables.
void BM_LookupSharedKey(benchmark::State& state) {
  db::MemTable& table = Rows();
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      const std::vector<Value> key{Value(kCentres[i % 5]), Value(Series(i % 26))};
      benchmark::DoNotOptimize(table.Lookup("PROCENTR;PUMPSERIE", key, "CODE"));
    }
  }
}
BENCHMARK(BM_LookupSharedKey)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FilterText(benchmark::State& state) {
  db::MemTable& table = Rows();
  table.SetFilter("(PROCENTR='HXA') AND (PUMPSERIE='QZ') OR CODEPOS = 3");
  for (auto _ : state) {
    table.SetFiltered(true);
    benchmark::DoNotOptimize(table.RecordCount());
    table.SetFiltered(false);
  }
  table.SetFilter("");
}
BENCHMARK(BM_FilterText)->Unit(benchmark::kMillisecond);

void BM_FilterCallback(benchmark::State& state) {
  db::MemTable& table = Rows();
  db::Field& centre = table.FieldByName("PROCENTR");
  db::Field& series = table.FieldByName("PUMPSERIE");
  db::Field& position = table.FieldByName("CODEPOS");
  table.OnFilterRecord = [&](db::Dataset&, bool& accept) {
    accept = (centre.AsString() == "HXA" && series.AsString() == "QZ") || position.AsInteger() == 3;
  };
  for (auto _ : state) {
    table.SetFiltered(true);
    benchmark::DoNotOptimize(table.RecordCount());
    table.SetFiltered(false);
  }
  table.OnFilterRecord = nullptr;
}
BENCHMARK(BM_FilterCallback)->Unit(benchmark::kMillisecond);

void BM_SelectDistinct(benchmark::State& state) {
  static bool made = [] {
    MakeTable(BenchDir(), "LangBench", 0, kRows);
    return true;
  }();
  benchmark::DoNotOptimize(made);
  Restore("LangBench");
  db::Query query;
  query.SetDatabaseName((BenchDir() / "work").string());
  query.SetSQL("SELECT DISTINCT PROCENTR, PUMPSERIE FROM LangBench");
  for (auto _ : state) {
    query.Open();
    benchmark::DoNotOptimize(query.RecordCount());
    query.Close();
  }
}
BENCHMARK(BM_SelectDistinct)->Unit(benchmark::kMillisecond);

void BM_DeleteLike(benchmark::State& state) {
  static bool made = [] {
    MakeTable(BenchDir(), "LangBench", 0, kRows);
    return true;
  }();
  benchmark::DoNotOptimize(made);
  db::Query query;
  query.SetSQL("DELETE FROM '" + (BenchDir() / "work" / "LangBench").string() +
               "' WHERE KeyWord LIKE 'HXA%'");
  for (auto _ : state) {
    state.PauseTiming();
    Restore("LangBench");
    state.ResumeTiming();
    query.ExecSQL();
    benchmark::DoNotOptimize(query.RowsAffected());
  }
}
BENCHMARK(BM_DeleteLike)->Unit(benchmark::kMillisecond);

// 100,000 source rows onto a table of 100,000 rows: half of them change rows, half are new.
void BM_BatchMoveAppendUpdate(benchmark::State& state) {
  static db::Table* source = [] {
    MakeTable(BenchDir(), "BatchSource", kRows / 4, kRows / 2);
    MakeTable(BenchDir(), "BatchDest", 0, kRows / 2);
    auto* t = new db::Table;
    t->SetDatabaseName(BenchDir().string());
    t->SetTableName("BatchSource");
    t->SetReadOnly(true);
    t->Open();
    return t;
  }();
  db::Table destination;
  destination.SetDatabaseName((BenchDir() / "work").string());
  destination.SetTableName("BatchDest");
  for (auto _ : state) {
    state.PauseTiming();
    Restore("BatchDest");
    state.ResumeTiming();
    db::BatchMove move;
    move.Source = source;
    move.Destination = &destination;
    move.Mode = db::BatchMode::kAppendUpdate;
    benchmark::DoNotOptimize(move.Execute());
  }
}
BENCHMARK(BM_BatchMoveAppendUpdate)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
