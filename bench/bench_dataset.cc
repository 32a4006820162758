// Cost of the dataset cursor itself under the patterns the program's bulk work uses: appending
// into a sorted memory table, locate-edit-post loops, deleting from the first row, and writing
// a Paradox table whole at close.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/db/memtable.h"
#include "platform/db/table.h"

namespace {

namespace fs = std::filesystem;
using db::FieldType;
using db::Value;

std::string Key(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "K%07d", i);
  return buffer;
}

void Define(db::MemTable& table) {
  table.AddField({"ID", FieldType::kString, 40});
  table.AddField({"_Order", FieldType::kFloat});
  table.AddField({"CODEPOS", FieldType::kSmallInt});
  table.AddField({"TEXT", FieldType::kString, 100});
}

void Fill(db::MemTable& table, int rows) {
  for (int i = 0; i < rows; ++i) {
    table.Append();
    table.FieldByName("ID").SetAsString(Key(i));
    table.FieldByName("_Order").SetAsFloat((i * 7919) % rows);
    table.FieldByName("CODEPOS").SetAsInteger(i % 16);
    table.FieldByName("TEXT").SetAsString("text of row " + std::to_string(i));
    table.Post();
  }
}

void BM_AppendSorted(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    db::MemTable table("memBench");
    Define(table);
    table.SetSortedField("_Order");
    table.Open();
    table.DisableControls();
    Fill(table, rows);
    benchmark::DoNotOptimize(table.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_AppendSorted)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Append-or-update by key, as record copies into memory tables do it: every row is located,
// edited and posted, so the search index is updated instead of rebuilt each time.
void BM_LocateEditPost(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  db::MemTable table("memBench");
  Define(table);
  table.SetSortedField("_Order");
  table.Open();
  table.DisableControls();
  Fill(table, rows);
  int i = 0;
  for (auto _ : state) {
    if (!table.Locate("ID", Value(Key(i % rows)), {true, false})) state.SkipWithError("missing");
    table.Edit();
    table.FieldByName("_Order").SetAsFloat((i * 104729) % rows);
    table.Post();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateEditPost)->Arg(10000)->Arg(100000);

void BM_DeleteFromFirst(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    db::MemTable table("memBench");
    Define(table);
    table.Open();
    table.DisableControls();
    Fill(table, rows);
    table.OnFilterRecord = [](db::Dataset& d, bool& accept) {
      accept = d.FieldByName("CODEPOS").AsInteger() != 3;
    };
    table.SetFiltered(true);
    state.ResumeTiming();
    for (table.First(); !table.Eof();) table.Delete();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_DeleteFromFirst)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Open, append every row, close (one write of the whole family).
void BM_TableWriteAtClose(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  fs::path dir = fs::temp_directory_path() / ("tavros_bench_dataset_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (auto _ : state) {
    db::Table table("tblBench");
    table.SetDatabaseName(dir.string());
    table.SetTableName("Bench");
    table.FieldDefs().Add("ID", FieldType::kString, 10);
    table.FieldDefs().Add("CODEPOS", FieldType::kSmallInt);
    table.FieldDefs().Add("TEXT", FieldType::kString, 100);
    table.IndexDefs().Add("", "ID", true);
    table.CreateTable();
    table.Open();
    for (int i = 0; i < rows; ++i) {
      table.Append();
      table.FieldByName("ID").SetAsString(Key((i * 7919) % rows));
      table.FieldByName("CODEPOS").SetAsInteger(i % 16);
      table.FieldByName("TEXT").SetAsString("text of row " + std::to_string(i));
      table.Post();
    }
    table.Close();
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_TableWriteAtClose)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
