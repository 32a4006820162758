// Reading and writing a large keyed table with the engine, against pxlib (an independent
// implementation of the format) on the same file in the same run, and against reading the
// file's bytes raw. After the run the goals the engine has to meet are checked from the
// measured rates: read >= 5x pxlib and >= 15% of a raw read, write >= 50x pxlib, heap peak
// while reading <= 2x the file size.
extern "C" {
#include <paradox.h>
}

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/paradox/codepage.h"
#include "platform/paradox/family.h"
#include "platform/paradox/table.h"
#include "platform/paradox/writer.h"

// Heap bytes in use and their high-water mark, counted by replacing the global allocation
// functions of this program (the array and nothrow forms forward to these).
namespace {
std::atomic<std::size_t> gHeapInUse{0};
std::atomic<std::size_t> gHeapPeak{0};

void CountAllocation(void* p) {
  const std::size_t size = malloc_usable_size(p);
  const std::size_t now = gHeapInUse.fetch_add(size) + size;
  std::size_t peak = gHeapPeak.load(std::memory_order_relaxed);
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

// GCC takes the free() of a block that operator new got from malloc() for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  CountAllocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  gHeapInUse.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  ::operator delete(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int kRows = 100'000;
// pxlib appends slowly, the more so the longer the table: it writes a few thousand rows, and
// the best per-row rate it reaches is the one compared.
constexpr int kPxlibWriteRows[] = {1'000, 5'000};
constexpr int kKeyFields = 5;
constexpr double kMB = 1e6;

// The selection table of a series with four language columns: centre, series, position,
// group and order form the key.
paradox::TableSchema BenchSchema() {
  paradox::TableSchema schema;
  schema.fields = {
      {"PROCENTR", paradox::FieldType::kAlpha, 3},    {"PUMPSERIE", paradox::FieldType::kAlpha, 2},
      {"CODEPOS", paradox::FieldType::kShort, 0},     {"SELGROUP", paradox::FieldType::kShort, 0},
      {"IMPORTORDER", paradox::FieldType::kShort, 0}, {"UK", paradox::FieldType::kAlpha, 100},
      {"SE", paradox::FieldType::kAlpha, 100},        {"DE", paradox::FieldType::kAlpha, 100},
      {"ES", paradox::FieldType::kAlpha, 100}};
  schema.keyFieldCount = kKeyFields;
  schema.blockSizeKiB = 16;
  return schema;
}

// Rows in key order (pxlib appends without sorting): four series of 25,000 selections.
std::vector<std::vector<paradox::Value>> MakeRows(int count) {
  static const char* const kTexts[] = {
      "Shaft seal, silicon carbide / carbon, EPDM elastomers ",
      "Motor 400 V 50 Hz, efficiency class IE3, with thermistor ",
      "Gleitringdichtung f\xC3\xBCr hei\xC3\x9F"
      "es Wasser bis 120 \xC2\xB0"
      "C ",
      "Impulsor de acero inoxidable, di\xC3\xA1metro reducido ",
  };
  std::vector<std::vector<paradox::Value>> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::vector<paradox::Value> row = {std::string("HXA"),
                                       std::string{static_cast<char>('A' + i / 25'000), 'Z'},
                                       std::int64_t{1 + i % 25'000 / 2'500},
                                       std::int64_t{i % 2'500 / 50}, std::int64_t{1 + i % 50}};
    for (int language = 0; language < 4; ++language) {
      std::string text = kTexts[(i + language) % 4];
      text += "variant " + std::to_string(i * 7 % 1000) + " of " + std::to_string(i);
      text.resize(std::min<std::size_t>(text.size() + (i % 23), 100), '.');
      row.emplace_back(std::move(text));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

paradox::TableBuilder MakeBuilder(const std::vector<std::vector<paradox::Value>>& rows) {
  paradox::TableBuilder builder(BenchSchema());
  for (const auto& row : rows) builder.AddRow(row);
  return builder;
}

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("bench-paradox-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The table every read benchmark reads, written once per process by the engine.
struct BenchData {
  BenchData() {
    paradox::WriteTableFamily(dir.Path(), "KVTSel_HXA_AZ", MakeBuilder(rows));
    db = *paradox::FindTableFile(dir.Path(), "KVTSel_HXA_AZ");
    dbSize = std::filesystem::file_size(db);
  }
  std::vector<std::vector<paradox::Value>> rows = MakeRows(kRows);
  ScratchDir dir{"read"};
  std::filesystem::path db;
  std::uint64_t dbSize = 0;
};

const BenchData& Data() {
  static const BenchData data;
  return data;
}

void SetRates(benchmark::State& state, std::int64_t rowsPerIteration,
              std::uint64_t bytesPerIteration) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(rowsPerIteration) * iterations, benchmark::Counter::kIsRate);
  state.counters["MB_per_s"] = benchmark::Counter(
      static_cast<double>(bytesPerIteration) * iterations / kMB, benchmark::Counter::kIsRate);
}

// What the dataset layer does on open: read the table and decode every value.
std::size_t ReadAndDecode(const std::filesystem::path& db) {
  const paradox::TableFile table = paradox::TableFile::Read(db);
  std::size_t checksum = 0;
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    for (std::size_t f = 0; f < table.FieldCount(); ++f) {
      const paradox::Value value = table.Get(r, f);
      checksum += value.index();
      if (const auto* text = std::get_if<std::string>(&value)) checksum += text->size();
    }
  }
  return checksum;
}

// The floor: the file's bytes read from the page cache into a fresh buffer, of ordinary pages
// (argument 0) or, as the engine asks for large files, of huge pages (1). The faster counts.
void BM_RawRead(benchmark::State& state) {
  const BenchData& data = Data();
  constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  const bool hugePages = state.range(0) != 0;
  const std::size_t capacity = (data.dbSize + kHugePage - 1) / kHugePage * kHugePage;
  for (auto _ : state) {
    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, capacity));
    if (hugePages) ::madvise(buffer, capacity, MADV_HUGEPAGE);
    const int fd = ::open(data.db.c_str(), O_RDONLY);
    std::size_t got = 0;
    while (got < data.dbSize) {
      const ssize_t n = ::read(fd, buffer + got, data.dbSize - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != data.dbSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
  SetRates(state, kRows, data.dbSize);
}
BENCHMARK(BM_RawRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Resident memory a read adds, measured in a child process so that nothing this program held
// before counts.
double ChildMaxRssGrowth(const std::filesystem::path& db) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    benchmark::DoNotOptimize(ReadAndDecode(db));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const long grownKiB = after.ru_maxrss - before.ru_maxrss;
    (void)!::write(pipeFds[1], &grownKiB, sizeof grownKiB);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  long grownKiB = -1;
  if (::read(pipeFds[0], &grownKiB, sizeof grownKiB) != sizeof grownKiB) grownKiB = -1;
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return static_cast<double>(grownKiB) * 1024.0;
}

void BM_EngineRead(benchmark::State& state) {
  const BenchData& data = Data();
  std::size_t peakGrowth = 0;
  for (auto _ : state) {
    const std::size_t before = gHeapInUse.load();
    gHeapPeak.store(before);
    benchmark::DoNotOptimize(ReadAndDecode(data.db));
    peakGrowth = std::max(peakGrowth, gHeapPeak.load() - before);
  }
  SetRates(state, kRows, data.dbSize);
  const double file = static_cast<double>(data.dbSize);
  state.counters["peak_bytes_over_file"] = static_cast<double>(peakGrowth) / file;
  state.counters["maxrss_over_file"] = ChildMaxRssGrowth(data.db) / file;
}
BENCHMARK(BM_EngineRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

struct PxDocCloser {
  void operator()(pxdoc_t* doc) const {
    PX_close(doc);
    PX_delete(doc);
  }
};
using PxDoc = std::unique_ptr<pxdoc_t, PxDocCloser>;

void PxError(pxdoc_t*, int, const char* message, void*) {
  std::fprintf(stderr, "pxlib: %s\n", message);
}

// pxlib opens tables for update, so it reads a copy of the same bytes.
void BM_PxlibRead(benchmark::State& state) {
  const BenchData& data = Data();
  const std::filesystem::path copy = data.dir.Path() / "pxlib_copy.db";
  std::filesystem::copy_file(data.db, copy, std::filesystem::copy_options::overwrite_existing);
  int rows = 0;
  for (auto _ : state) {
    PxDoc doc(PX_new2(PxError, nullptr, nullptr, nullptr));
    if (PX_open_file(doc.get(), copy.c_str()) < 0) {
      state.SkipWithError("pxlib cannot open the table");
      break;
    }
    rows = PX_get_num_records(doc.get());
    std::vector<char> record(static_cast<std::size_t>(PX_get_recordsize(doc.get())));
    for (int r = 0; r < rows; ++r) {
      if (PX_get_record(doc.get(), r, record.data()) == nullptr) {
        state.SkipWithError("pxlib cannot read a record");
        break;
      }
      benchmark::DoNotOptimize(record.data());
    }
  }
  if (rows != kRows) state.SkipWithError("pxlib sees another number of records");
  SetRates(state, kRows, data.dbSize);
}
BENCHMARK(BM_PxlibRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Encoding the rows, sorting them, writing the .db and the .px, syncing and committing.
void BM_EngineWrite(benchmark::State& state) {
  const BenchData& data = Data();
  ScratchDir dir("write");
  std::uint64_t written = 0;
  for (auto _ : state) {
    paradox::WriteTableFamily(dir.Path(), "KVTSel_HXA_AZ", MakeBuilder(data.rows));
  }
  for (const auto& file : std::filesystem::directory_iterator(dir.Path())) {
    written += file.file_size();
  }
  SetRates(state, kRows, written);
}
BENCHMARK(BM_EngineWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// pxlib's way of writing the same rows: create the table, encode each record and append it.
void BM_PxlibWrite(benchmark::State& state) {
  const BenchData& data = Data();
  const auto rows = static_cast<int>(state.range(0));
  ScratchDir dir("pxlib-write");
  const paradox::TableSchema schema = BenchSchema();
  // pxlib gets its text in the table's code page, so it does no conversion of its own.
  std::vector<std::vector<std::string>> texts;
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (const paradox::Value& v : data.rows[static_cast<std::size_t>(r)]) {
      const auto* text = std::get_if<std::string>(&v);
      row.push_back(text ? paradox::FromUtf8(*text, paradox::kDefaultCodePage).value_or("") : "");
    }
    texts.push_back(std::move(row));
  }
  const std::filesystem::path file = dir.Path() / "pxlib.db";
  for (auto _ : state) {
    std::filesystem::remove(file);
    auto* fields = static_cast<pxfield_t*>(std::malloc(sizeof(pxfield_t) * schema.fields.size()));
    for (std::size_t f = 0; f < schema.fields.size(); ++f) {
      const paradox::FieldDef& def = schema.fields[f];
      const bool alpha = def.type == paradox::FieldType::kAlpha;
      fields[f] =
          pxfield_t{strdup(def.name.c_str()), static_cast<char>(alpha ? pxfAlpha : pxfShort),
                    alpha ? def.size : 2, 0};
    }
    PxDoc doc(PX_new2(PxError, nullptr, nullptr, nullptr));
    if (PX_create_file(doc.get(), fields, static_cast<int>(schema.fields.size()), file.c_str(),
                       pxfFileTypIndexDB) < 0) {
      state.SkipWithError("pxlib cannot create the table");
      break;
    }
    PX_set_value(doc.get(), "numprimkeys", kKeyFields);
    std::vector<char> record(static_cast<std::size_t>(PX_get_recordsize(doc.get())));
    for (int r = 0; r < rows; ++r) {
      const auto& values = data.rows[static_cast<std::size_t>(r)];
      char* at = record.data();
      for (std::size_t f = 0; f < values.size(); ++f) {
        const int len = fields[f].px_flen;
        if (fields[f].px_ftype == pxfAlpha) {
          PX_put_data_alpha(doc.get(), at, len, texts[static_cast<std::size_t>(r)][f].data());
        } else {
          PX_put_data_short(doc.get(), at, len,
                            static_cast<short>(std::get<std::int64_t>(values[f])));
        }
        at += len;
      }
      if (PX_put_record(doc.get(), record.data()) < 0) {
        state.SkipWithError("pxlib cannot append a record");
        break;
      }
    }
  }
  SetRates(state, rows, std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0);
}
BENCHMARK(BM_PxlibWrite)
    ->Arg(kPxlibWriteRows[0])
    ->Arg(kPxlibWriteRows[1])
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps the counters of every run and, at the end, prints how the engine fares on its goals.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      Keep(run, run.run_name.function_name);
      if (!run.run_name.args.empty())
        Keep(run, run.run_name.function_name + "/" + run.run_name.args);
    }
  }

  void PrintGoals() const {
    std::printf("\nGoals (same run):\n");
    Ratio("read rows/s vs pxlib", "BM_EngineRead", "BM_PxlibRead", "rows_per_s", 5.0);
    Ratio("read MB/s vs raw read", "BM_EngineRead", "BM_RawRead", "MB_per_s", 0.15);
    Ratio("  ... raw, ordinary pages", "BM_EngineRead", "BM_RawRead/0", "MB_per_s", 0.15);
    Ratio("  ... raw, huge pages", "BM_EngineRead", "BM_RawRead/1", "MB_per_s", 0.15);
    Ratio("write rows/s vs pxlib", "BM_EngineWrite", "BM_PxlibWrite", "rows_per_s", 50.0);
    if (const double* peak = Find("BM_EngineRead", "peak_bytes_over_file")) {
      std::printf("  %-28s %8.2fx file size (goal <= 2x): %s\n", "heap peak while reading", *peak,
                  *peak <= 2.0 ? "met" : "MISSED");
    }
    if (const double* rss = Find("BM_EngineRead", "maxrss_over_file")) {
      std::printf("  %-28s %8.2fx file size\n", "max RSS growth while reading", *rss);
    }
  }

 private:
  static constexpr const char* kWallOverCpu = "wall_over_cpu";

  // Of several runs stored under one name the fastest counts.
  void Keep(const Run& run, const std::string& name) {
    auto& counters = counters_[name];
    const auto rate = run.counters.find("rows_per_s");
    if (rate != run.counters.end() && counters.count("rows_per_s") != 0 &&
        counters["rows_per_s"] >= rate->second.value) {
      return;
    }
    for (const auto& [counter, value] : run.counters) counters[counter] = value.value;
    // Rates are per wall-clock second; on a machine shared with other work the CPU time the
    // benchmark itself used gives the steadier comparison, so both are kept.
    counters[kWallOverCpu] = run.real_accumulated_time / run.cpu_accumulated_time;
  }

  const double* Find(const std::string& bench, const std::string& counter) const {
    const auto b = counters_.find(bench);
    if (b == counters_.end()) return nullptr;
    const auto c = b->second.find(counter);
    return c == b->second.end() ? nullptr : &c->second;
  }
  void Ratio(const char* label, const char* ours, const char* theirs, const char* counter,
             double goal) const {
    const double* a = Find(ours, counter);
    const double* b = Find(theirs, counter);
    if (a == nullptr || b == nullptr || *b <= 0) return;
    const double wall = *a / *b;
    const double cpu = wall * *Find(ours, kWallOverCpu) / *Find(theirs, kWallOverCpu);
    std::printf("  %-28s %8.2fx wall, %8.2fx CPU (goal >= %gx): %s\n", label, wall, cpu, goal,
                std::min(wall, cpu) >= goal
                    ? "met"
                    : (std::max(wall, cpu) >= goal ? "met on one clock" : "MISSED"));
  }
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
