// Reading a large Paradox table: the engine's read (file, chain walk, decoding every cell)
// against reading the same bytes raw.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/paradox/family.h"
#include "platform/paradox/files.h"
#include "platform/paradox/table.h"
#include "platform/paradox/writer.h"

namespace {

constexpr int kRows = 100'000;

// A 100,000-row keyed table shaped like the product tables: centre, series, three Short key
// parts and four long texts. Written once per process.
struct LargeTableFile {
  std::filesystem::path dir;
  std::filesystem::path db;
  ~LargeTableFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::filesystem::path& LargeTable() {
  static const LargeTableFile file = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench-paradox-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    paradox::TableSchema schema;
    schema.fields = {{"PROCENTR", paradox::FieldType::kAlpha, 3},
                     {"PUMPSERIE", paradox::FieldType::kAlpha, 2},
                     {"CODEPOS", paradox::FieldType::kShort, 0},
                     {"SELGROUP", paradox::FieldType::kShort, 0},
                     {"IMPORTORDER", paradox::FieldType::kShort, 0},
                     {"UK", paradox::FieldType::kAlpha, 100},
                     {"SE", paradox::FieldType::kAlpha, 100},
                     {"DE", paradox::FieldType::kAlpha, 100},
                     {"ES", paradox::FieldType::kAlpha, 100}};
    schema.keyFieldCount = 5;
    schema.blockSizeKiB = 4;
    paradox::TableBuilder builder(schema);
    std::mt19937 rng(1);
    const std::string filler =
        "Selection text with \xC3\xA9 and \xC3\xBC, long enough to be typical ";
    for (int i = 0; i < kRows; ++i) {
      const std::string text = filler.substr(0, 40 + rng() % 40) + std::to_string(i);
      const paradox::Value row[] = {std::string("HXA"),
                                    std::string(1, static_cast<char>('A' + i / 26000)) + "Z",
                                    std::int64_t{i / 1000 % 26},
                                    std::int64_t{i % 1000},
                                    std::int64_t{1},
                                    text,
                                    text,
                                    text,
                                    text};
      builder.AddRow(row);
    }
    paradox::WriteTableFamily(dir, "Large", builder);
    return LargeTableFile{dir, dir / "Large.db"};
  }();
  return file.db;
}

void BM_RawRead(benchmark::State& state) {
  const auto& path = LargeTable();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> data = paradox::ReadWholeFile(path);
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

void BM_ReadTable(benchmark::State& state) {
  const auto& path = LargeTable();
  const auto fileSize = std::filesystem::file_size(path);
  std::size_t held = 0;
  for (auto _ : state) {
    const paradox::TableFile table = paradox::TableFile::Read(path);
    held = table.MemoryUsage();
    benchmark::DoNotOptimize(table.RowCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(fileSize * state.iterations()));
  state.counters["held/file"] = static_cast<double>(held) / static_cast<double>(fileSize);
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);

// Read and decode every cell to UTF-8 text or numbers, as the dataset layer does on open.
void BM_ReadAndDecodeAll(benchmark::State& state) {
  const auto& path = LargeTable();
  const auto fileSize = std::filesystem::file_size(path);
  for (auto _ : state) {
    const paradox::TableFile table = paradox::TableFile::Read(path);
    std::string text;
    std::int64_t sum = 0;
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      for (std::size_t f = 0; f < table.FieldCount(); ++f) {
        text.clear();
        if (!table.AppendText(r, f, text)) {
          const paradox::Value v = table.Get(r, f);
          if (const auto* i = std::get_if<std::int64_t>(&v)) sum += *i;
        }
        benchmark::DoNotOptimize(text.data());
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(fileSize * state.iterations()));
}
BENCHMARK(BM_ReadAndDecodeAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
