// What a crash-safe save costs: the series with the most rows of a sample product database is
// saved into an update directory, once into an empty one (the first save) and once into one that
// already holds an earlier save of it, and each save is counted in wall time, bytes the process
// wrote (to the page cache and, by page dirtying, to the disk) and fsync/fdatasync calls. The same
// source builds against older trees of the project, so that two ways of committing a save can be
// compared on one database (bench/compare_save_commit.sh).
//
// TAVROS_BENCH_DB names the database directory: a directory without tables gets a generated
// database of scale TAVROS_BENCH_SCALE (default 10), one with tables is used as it is and never
// written. Without it the database is generated into the scratch directory. The scratch
// directory (settings, program directory, update directory) is made beside the database, on the
// same file system, and removed at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "platform/paradox/family.h"
#include "platform/paradox/format.h"
#include "platform/paradox/table.h"
#include "services/options.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"
#include "tools/sample_db/generator.h"

// ---- sync calls ---------------------------------------------------------------------------------

// The engine's sync calls land here before they reach the C library, so a save can be charged
// with how many it made and how long the process waited in them, without tracing the process.
namespace {

std::atomic<std::uint64_t> gSyncCalls{0};
std::atomic<std::uint64_t> gSyncNanoseconds{0};

using SyncFunction = int (*)(int);

SyncFunction NextSync(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();  // no C library to pass the call on to: nothing is safe
  return reinterpret_cast<SyncFunction>(found);
}

int CountedSync(SyncFunction next, int fd) {
  const auto start = std::chrono::steady_clock::now();
  const int result = next(fd);
  const auto spent = std::chrono::steady_clock::now() - start;
  gSyncCalls += 1;
  gSyncNanoseconds += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  return result;
}

}  // namespace

extern "C" int fsync(int fd) {
  static const SyncFunction next = NextSync("fsync");
  return CountedSync(next, fd);
}

extern "C" int fdatasync(int fd) {
  static const SyncFunction next = NextSync("fdatasync");
  return CountedSync(next, fd);
}

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultScale = 10;
constexpr int kLargestScale = 200;

// ---- what the process wrote -----------------------------------------------------------------

struct IoCounters {
  std::uint64_t wchar = 0;       // bytes handed to write calls
  std::uint64_t writeBytes = 0;  // bytes of page cache the process dirtied (what reaches disk)
  std::uint64_t cancelledWriteBytes = 0;  // dirtied bytes of files removed before write-back
  std::uint64_t syncCalls = 0;
  std::uint64_t syncNanoseconds = 0;
};

IoCounters ReadIoCounters() {
  IoCounters counters;
  std::ifstream in("/proc/self/io");
  if (!in) throw std::runtime_error("/proc/self/io cannot be read (no I/O accounting)");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") counters.wchar = value;
    if (key == "write_bytes:") counters.writeBytes = value;
    if (key == "cancelled_write_bytes:") counters.cancelledWriteBytes = value;
  }
  counters.syncCalls = gSyncCalls.load();
  counters.syncNanoseconds = gSyncNanoseconds.load();
  return counters;
}

// Sums of the counted saves, reported per save.
struct SaveTotals {
  IoCounters sum;
  std::uint64_t saves = 0;

  void Add(const IoCounters& before, const IoCounters& after) {
    sum.wchar += after.wchar - before.wchar;
    sum.writeBytes += after.writeBytes - before.writeBytes;
    sum.cancelledWriteBytes += after.cancelledWriteBytes - before.cancelledWriteBytes;
    sum.syncCalls += after.syncCalls - before.syncCalls;
    sum.syncNanoseconds += after.syncNanoseconds - before.syncNanoseconds;
    ++saves;
  }

  void Report(benchmark::State& state) const {
    if (saves == 0) return;
    const double n = static_cast<double>(saves);
    state.counters["write_MB"] = static_cast<double>(sum.writeBytes) / 1e6 / n;
    state.counters["wchar_MB"] = static_cast<double>(sum.wchar) / 1e6 / n;
    state.counters["cancelled_MB"] = static_cast<double>(sum.cancelledWriteBytes) / 1e6 / n;
    state.counters["syncs"] = static_cast<double>(sum.syncCalls) / n;
    state.counters["sync_s"] = static_cast<double>(sum.syncNanoseconds) / 1e9 / n;
  }
};

// Dirty pages left by generating the database or by the previous save would be written back
// while the next save is timed; every save starts on a clean file system.
void SyncFileSystemOf(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// ---- the database -------------------------------------------------------------------------------

struct SeriesChoice {
  std::string centre;
  std::string series;
  std::string accValidFor;
  std::uint64_t rows = 0;  // rows of the series' own tables together
};

bool HoldsTables(const fs::path& directory) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return false;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    std::string extension = entry.path().extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".db") return true;
  }
  return false;
}

// The row count a table's header declares, read from the header alone: the series' tables of a
// large database together are far too big to read whole just to be counted.
std::uint64_t DeclaredRows(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::uint64_t size = fs::file_size(file);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 0x10000)));
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (static_cast<std::size_t>(in.gcount()) != head.size()) {
    throw std::runtime_error("cannot read the header of " + file.string());
  }
  return paradox::ParseHeader(head, size, file.filename().string()).numRecords;
}

std::string TextAt(const paradox::TableFile& table, std::size_t row, const char* field) {
  const std::optional<std::size_t> index = table.FieldIndex(field);
  if (!index) throw std::runtime_error(std::string("KVTMain has no field ") + field);
  std::string text;
  table.AppendText(row, *index, text);
  return text;
}

// The series whose own tables (those its KVTMain row names) hold the most rows; of equals the
// first in KVTMain's key order, so a database always gives the same series.
SeriesChoice LargestSeries(const fs::path& directory) {
  static constexpr const char* kRecordedNameFields[] = {
      "DBSEL",    "DBSELLANG", "DBPARTS", "DBPARTSX", "DBDOCS",   "DBDOCSX", "DBPRICE",
      "DBPRICEX", "DBCOMM",    "DBCOMMX", "DBNOTES",  "DBNOTESX", "DBINFO",  "DBINFOX"};
  const std::optional<fs::path> mainFile = paradox::FindTableFile(directory, "KVTMain");
  if (!mainFile) throw std::runtime_error(directory.string() + " holds no KVTMain table");
  const paradox::TableFile main = paradox::TableFile::Read(*mainFile);
  std::optional<SeriesChoice> best;
  for (std::size_t row = 0; row < main.RowCount(); ++row) {
    SeriesChoice candidate{TextAt(main, row, "PROCENTR"), TextAt(main, row, "PUMPSERIE"),
                           TextAt(main, row, "ACCVALIDFOR")};
    for (const char* field : kRecordedNameFields) {
      const std::string name = datamodule::BareTableName(TextAt(main, row, field));
      if (name.empty()) continue;
      if (const auto file = paradox::FindTableFile(directory, name)) {
        candidate.rows += DeclaredRows(*file);
      }
    }
    if (!best || candidate.rows > best->rows) best = candidate;
  }
  if (!best) throw std::runtime_error("KVTMain of " + directory.string() + " has no series");
  return *best;
}

std::uint64_t DirectoryBytes(const fs::path& directory) {
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

int ScaleFromEnvironment() {
  const char* text = std::getenv("TAVROS_BENCH_SCALE");
  if (text == nullptr || *text == '\0') return kDefaultScale;
  char* end = nullptr;
  const long scale = std::strtol(text, &end, 10);
  if (*end != '\0' || scale < 1 || scale > kLargestScale) {
    throw std::runtime_error("TAVROS_BENCH_SCALE must be a number from 1 to " +
                             std::to_string(kLargestScale));
  }
  return static_cast<int>(scale);
}

// The database and the scratch directory of the run, made on first use.
class Workspace {
 public:
  // Null, with the benchmark stopped, when the database cannot be made or read.
  static Workspace* Get(benchmark::State& state) {
    try {
      static Workspace workspace;
      return &workspace;
    } catch (const std::exception& e) {
      state.SkipWithError((std::string("no database: ") + e.what()).c_str());
      return nullptr;
    }
  }

  const fs::path& Database() const { return database_; }
  const fs::path& Scratch() const { return scratch_; }
  fs::path Update() const { return scratch_ / "update"; }
  const SeriesChoice& Series() const { return series_; }
  double DatabaseMB() const { return static_cast<double>(databaseBytes_) / 1e6; }

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }

 private:
  Workspace() {
    const char* named = std::getenv("TAVROS_BENCH_DB");
    const bool given = named != nullptr && *named != '\0';
    fs::path parent = given ? fs::absolute(named).lexically_normal() : fs::temp_directory_path();
    if (given) {
      if (!parent.has_filename()) parent = parent.parent_path();
      database_ = parent;
      parent = parent.parent_path();
      fs::create_directories(parent);
    }
    std::string pattern = (parent / "tavros-bench-save-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a scratch directory in " + parent.string() + ": " +
                               std::strerror(errno));
    }
    scratch_ = pattern;
    try {
      if (!given) database_ = scratch_ / "kvt";
      // An existing database is only read: generating never replaces a user's tables. A database
      // is generated beside its place and moved there whole, so that an interrupted run leaves
      // no half database that the next run would take for a finished one.
      if (!HoldsTables(database_)) {
        sampledb::Options options;
        options.scale = ScaleFromEnvironment();
        const fs::path generated = scratch_ / "generated";
        sampledb::Generate(generated, options);
        SyncFileSystemOf(generated);
        std::error_code error;
        if (fs::is_directory(database_, error) && fs::is_empty(database_, error)) {
          fs::remove(database_, error);
        }
        if (fs::exists(database_)) {
          throw std::runtime_error(database_.string() +
                                   " is not an empty directory and holds no tables");
        }
        fs::rename(generated, database_);
      }
      series_ = LargestSeries(database_);
      databaseBytes_ = DirectoryBytes(database_);
      SyncFileSystemOf(database_);
    } catch (...) {
      std::error_code ignored;
      fs::remove_all(scratch_, ignored);
      throw;
    }
  }

  fs::path database_;
  fs::path scratch_;
  SeriesChoice series_;
  std::uint64_t databaseBytes_ = 0;
};

// ---- the editor ---------------------------------------------------------------------------------

// The services of one editor session, with settings and program directory in the scratch
// directory, saving into its update directory.
class Session {
 public:
  explicit Session(const Workspace& workspace) {
    const fs::path scratch = workspace.Scratch();
    setenv("TAVROS_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (scratch / "machine.reg").c_str(), 1);
    runtime_->dialogs = &dialogs_;
    runtime_->host = &host_;
    runtime_->programDir = (scratch / "prog").string() + "/";
    fs::create_directories(runtime_->programDir);
    started_ = services::InitServices();
    services::SetMsgDetails(false);
    if (started_) {
      services::OptionsStore()->SetUpdateDir(workspace.Update().string() + "/");
      services::OptionsStore()->SetUseUpdate(true);
    }
  }
  ~Session() { services::DoneServices(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Started() const { return started_; }
  services::ScriptedDialogPort& Dialogs() { return dialogs_; }

  // What the data module reported, for a benchmark that has to stop.
  std::string Reported(const std::string& what) const {
    std::string text = what;
    for (const auto& message : dialogs_.Messages()) {
      text += " | " + message.operationName + ": " + message.text;
    }
    return text;
  }

 private:
  services::ScriptedDialogPort dialogs_;
  services::ScriptedHostPort host_;
  services::ScopedRuntime runtime_;
  bool started_ = false;
};

// Opens the chosen series as the open dialog would hand it over, with the update connection
// open on the update directory as it is now.
bool OpenSeries(datamodule::TfrmData& data, Session& session, const Workspace& workspace) {
  const SeriesChoice& series = workspace.Series();
  data.CloseUpdate();
  session.Dialogs().QueueOpenProduct(services::OpenProductResult{
      workspace.Database().string(), series.centre, series.series, series.accValidFor});
  return data.OpenUpdate() && data.OpenKVT(services::qfOpen);
}

void CloseSeries(datamodule::TfrmData& data) {
  data.CloseKVTMem();
  data.CloseKVT();
}

void ResetUpdateDirectory(datamodule::TfrmData& data, const Workspace& workspace) {
  data.CloseUpdate();
  fs::remove_all(workspace.Update());
  fs::create_directories(workspace.Update());
}

struct Prepared {
  std::unique_ptr<Session> session;
  std::unique_ptr<datamodule::TfrmData> data;
};

std::optional<Prepared> Prepare(benchmark::State& state, Workspace& workspace) {
  Prepared prepared;
  prepared.session = std::make_unique<Session>(workspace);
  if (!prepared.session->Started()) {
    state.SkipWithError("the services could not be started");
    return std::nullopt;
  }
  prepared.data = std::make_unique<datamodule::TfrmData>();
  datamodule::TfrmData& data = *prepared.data;
  data.SetLoggedOn(true);
  if (!data.OpenLanguage() || !data.OpenSystem() || !data.OpenBackup()) {
    state.SkipWithError(prepared.session->Reported("the connections could not be opened").c_str());
    return std::nullopt;
  }
  return prepared;
}

// One timed and counted save of the open series.
bool CountedSave(benchmark::State& state, datamodule::TfrmData& data, Session& session,
                 const Workspace& workspace, SaveTotals& totals) {
  SyncFileSystemOf(workspace.Update());
  const IoCounters before = ReadIoCounters();
  state.ResumeTiming();
  const bool saved = data.SaveKVTData();
  state.PauseTiming();
  const IoCounters after = ReadIoCounters();
  if (!saved) {
    state.SkipWithError(session.Reported("the series was not saved").c_str());
    return false;
  }
  totals.Add(before, after);
  return true;
}

void ReportCommon(benchmark::State& state, const Workspace& workspace) {
  state.counters["series_rows"] = static_cast<double>(workspace.Series().rows);
  state.counters["db_MB"] = workspace.DatabaseMB();
  state.counters["update_MB"] = static_cast<double>(DirectoryBytes(workspace.Update())) / 1e6;
  state.SetLabel(workspace.Series().centre + "/" + workspace.Series().series);
}

// Runs a benchmark body; a failure outside the data module's own reporting (the file system of
// the scratch directory) stops the benchmark instead of the program.
template <typename Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The first save of the series: the update directory is empty, so every shared table comes in
// whole from the product database and every table of the series is written anew.
void BM_SaveFirst(benchmark::State& state) {
  Guarded(state, [&] {
    Workspace* workspace = Workspace::Get(state);
    if (workspace == nullptr) return;
    std::optional<Prepared> prepared = Prepare(state, *workspace);
    if (!prepared) return;
    datamodule::TfrmData& data = *prepared->data;
    SaveTotals totals;
    for (auto _ : state) {
      state.PauseTiming();
      ResetUpdateDirectory(data, *workspace);
      if (!OpenSeries(data, *prepared->session, *workspace)) {
        state.SkipWithError(prepared->session->Reported("the series did not open").c_str());
        return;
      }
      if (!CountedSave(state, data, *prepared->session, *workspace, totals)) return;
      CloseSeries(data);
      state.ResumeTiming();
    }
    totals.Report(state);
    ReportCommon(state, *workspace);
  });
}

// Saving the series again into the update directory that holds its earlier save: the usual
// save of an editing session.
void BM_SaveAgain(benchmark::State& state) {
  Guarded(state, [&] {
    Workspace* workspace = Workspace::Get(state);
    if (workspace == nullptr) return;
    std::optional<Prepared> prepared = Prepare(state, *workspace);
    if (!prepared) return;
    datamodule::TfrmData& data = *prepared->data;
    ResetUpdateDirectory(data, *workspace);
    if (!OpenSeries(data, *prepared->session, *workspace) || !data.SaveKVTData()) {
      state.SkipWithError(prepared->session->Reported("the earlier save failed").c_str());
      return;
    }
    CloseSeries(data);
    SaveTotals totals;
    for (auto _ : state) {
      state.PauseTiming();
      if (!OpenSeries(data, *prepared->session, *workspace)) {
        state.SkipWithError(prepared->session->Reported("the series did not open").c_str());
        return;
      }
      if (!CountedSave(state, data, *prepared->session, *workspace, totals)) return;
      CloseSeries(data);
      state.ResumeTiming();
    }
    totals.Report(state);
    ReportCommon(state, *workspace);
  });
}

// A save lasts seconds and its set-up (loading the series) as long again; a few saves give a
// stable figure, the script asks for repetitions when it wants a spread.
BENCHMARK(BM_SaveFirst)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAgain)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
