// Merging between two generated databases that differ on purpose: a series only in the source, a
// series of the same centre only in the destination, translations made only in the destination,
// an English text changed in the source, and the same IMPORTORDER numbers in both.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "datamodule/data_module.h"
#include "platform/db/table.h"
#include "platform/paradox/commit.h"
#include "platform/paradox/fault.h"
#include "platform/paradox/table.h"
#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"
#include "tests/support/pxlib_rows.h"
#include "tools/sample_db/generator.h"

// pxlib keeps small allocations until process exit; they are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpx.so\n";
}

namespace {

namespace fs = std::filesystem;

constexpr char kCentre[] = "HXA";

// The rows of a table as text, in key order, optionally filtered and without some columns.
std::vector<std::string> Rows(const std::string& dir, const std::string& table,
                              const std::string& filter = {},
                              const std::set<std::string>& skip = {}) {
  db::Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(table);
  if (!t.Exists()) return {"<no table>"};
  t.SetFilter(filter);
  t.SetFiltered(!filter.empty());
  t.Open();
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string line;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const db::Field& field = t.Fields(i);
      if (skip.count(field.FieldName()) != 0) continue;
      line += field.AsString() + "|";
    }
    rows.push_back(line);
  }
  t.Close();
  return rows;
}

// The item key words of a series in LangKVTParts, in key order.
std::vector<std::string> KeyWords(const std::string& dir, const std::string& prefix) {
  db::Table t;
  t.SetDatabaseName(dir);
  t.SetTableName("LangKVTParts");
  t.Open();
  std::vector<std::string> words;
  for (t.First(); !t.Eof(); t.Next()) {
    const std::string word = t.FieldByName("KeyWord").AsString();
    if (word.rfind(prefix, 0) == 0) words.push_back(word);
  }
  t.Close();
  return words;
}

// Changes one row, found by its key word, of a text table.
void SetText(const std::string& dir, const std::string& table, const std::string& keyWord,
             const std::map<std::string, std::string>& values) {
  db::Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(table);
  t.Open();
  ASSERT_TRUE(t.Locate("KeyWord", db::Value(keyWord))) << table << " " << keyWord;
  t.Edit();
  for (const auto& [field, value] : values) {
    if (value.empty()) {
      t.FieldByName(field).SetValue(db::Value());
    } else {
      t.FieldByName(field).SetAsString(value);
    }
  }
  t.Post();
  t.Close();
}

void SetCell(const std::string& dir, const std::string& table, const std::string& keyField,
             const std::string& key, const std::string& field, const std::string& value) {
  db::Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(table);
  t.Open();
  ASSERT_TRUE(t.Locate(keyField, db::Value(key)));
  t.Edit();
  t.FieldByName(field).SetAsString(value);
  t.Post();
  t.Close();
}

// Every file of a directory, by name, with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

// Every file and folder below a directory, by relative path, with the files' bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    tree[name] = bytes.str();
  }
  return tree;
}

// The names of the files that differ between two snapshots (missing on one side included).
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& now) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    const auto it = now.find(name);
    if (it == now.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : now) {
    if (before.count(name) == 0) names.push_back(name);
  }
  return names;
}

// The rows of every table of a directory, by table name.
std::map<std::string, std::vector<std::string>> AllRows(const std::string& dir) {
  std::map<std::string, std::vector<std::string>> tables;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    const std::string table = entry.path().stem().string();
    tables[table] = Rows(dir, table);
  }
  return tables;
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed when the machine has it: the merges' syncs then cost nothing.
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) {
      root_ = "/dev/shm/tavros-merge-" + std::to_string(getpid()) + "/";
      fs::remove_all(root_);
      fs::create_directories(root_);
    } else {
      root_ = sys::CreateTempDirectory("tavros-merge-");
    }
    setenv("TAVROS_CONFIG_HOME", (root_ + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
    src_ = root_ + "src/";
    dst_ = root_ + "dst/";
    sampledb::Options options;
    options.series = 12;
    const sampledb::Summary summary = sampledb::Generate(src_, options);
    sampledb::Generate(dst_, options);
    for (const sampledb::SeriesInfo& series : summary.series) {
      if (series.centre == kCentre) centreSeries_.push_back(series.series);
    }
    ASSERT_GE(centreSeries_.size(), 3u);
    both_ = centreSeries_[0];
    onlySource_ = centreSeries_[1];
    onlyDestination_ = centreSeries_[2];
    for (const sampledb::SeriesInfo& series : summary.series) {
      if (series.centre == "HXB" && otherCentre_.empty()) otherCentre_ = series.series;
    }
    ASSERT_EQ(Run({"delete", dst_, kCentre, onlySource_, "--yes"}), app::kExitOk);
    ASSERT_EQ(Run({"delete", src_, kCentre, onlyDestination_, "--yes"}), app::kExitOk);

    // A translation made only in the destination, the English text unchanged in the source.
    const std::vector<std::string> own = KeyWords(src_, std::string(kCentre) + both_);
    const std::vector<std::string> other = KeyWords(src_, "HXB" + otherCentre_);
    ASSERT_GE(own.size(), 3u);
    ASSERT_GE(other.size(), 1u);
    kept_ = own[0];
    SetText(src_, "LangKVTParts", kept_, {{"HU", ""}});
    SetText(dst_, "LangKVTParts", kept_, {{"HU", "Csak itt"}});
    // An English text changed in the source: the destination's row of it goes.
    changed_ = own[1];
    SetText(src_, "LangKVTParts", changed_, {{"UK", "Changed in the source"}});
    // Two key words with one English text, one outside the merged centre, which keeps its
    // translation although the other one's text changed.
    shared_ = own[2];
    outside_ = other[0];
    SetText(dst_, "LangKVTParts", shared_, {{"UK", "One text for two"}});
    SetText(dst_, "LangKVTParts", outside_, {{"UK", "One text for two"}, {"HU", "Megmarad"}});
    SetText(src_, "LangKVTParts", shared_, {{"UK", "A new text"}});
    before_ = root_ + "before/";
    fs::copy(dst_, before_, fs::copy_options::recursive);
  }
  void TearDown() override {
    unsetenv("TAVROS_CONFIG_HOME");
    unsetenv("TAVROS_MACHINE_REGISTRY");
    sys::RemoveDirectoryTree(root_);
  }

  int Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app::RunCli(args, out, err);
    out_ = out.str();
    err_ = err.str();
    return code;
  }

  std::string Centre(const char* field = "PROCENTR") const {
    return std::string("(") + field + "='" + kCentre + "')";
  }
  std::string NotCentre(const char* field = "PROCENTR") const {
    return std::string("NOT (") + field + "='" + kCentre + "')";
  }

  std::string root_, src_, dst_, before_;
  std::vector<std::string> centreSeries_;
  std::string both_, onlySource_, onlyDestination_, otherCentre_;
  std::string kept_, changed_, shared_, outside_;
  std::string out_, err_;
};

TEST_F(MergeTest, AWholeCentreIsTheSourcesTableByTable) {
  ASSERT_EQ(Run({"merge", src_, dst_, kCentre}), app::kExitOk) << err_;
  const std::set<std::string> order = {"IMPORTORDER"};
  // The shared tables: the centre's rows are the source's, every other row is as it was.
  struct Shared {
    const char* table;
    const char* centreField;
    std::set<std::string> skip;
  };
  const Shared shared[] = {{"KVTMain", "PROCENTR", order},
                           {"KVTHeader", "PROCENTR", {}},
                           {"KVTProdInfo", "PROCENTR", {}},
                           {"LangKVTHeader", "ProdCentr", {}},
                           {"LangKVTMain", "ProdCentr", {}}};
  for (const Shared& s : shared) {
    EXPECT_EQ(Rows(dst_, s.table, Centre(s.centreField), s.skip),
              Rows(src_, s.table, Centre(s.centreField), s.skip))
        << s.table;
    EXPECT_EQ(Rows(dst_, s.table, NotCentre(s.centreField), s.skip),
              Rows(before_, s.table, NotCentre(s.centreField), s.skip))
        << s.table;
  }
  // Item-number texts carry their series in the key word: those of a series the destination did
  // not hold before are not taken over.
  const std::string bothTexts = "ProdSerie='" + both_ + "'";
  EXPECT_EQ(Rows(dst_, "LangKVTProdInfo", bothTexts), Rows(src_, "LangKVTProdInfo", bothTexts));
  EXPECT_EQ(Rows(dst_, "LangKVTProdInfo", "ProdSerie='" + onlySource_ + "'"),
            std::vector<std::string>{});
  EXPECT_EQ(Rows(dst_, "LangKVTProdInfo", NotCentre("ProdCentr")),
            Rows(before_, "LangKVTProdInfo", NotCentre("ProdCentr")));
  // The stale series is gone from them all, its own tables and item texts stay.
  for (const char* table : {"KVTMain", "KVTHeader", "KVTProdInfo"}) {
    ASSERT_FALSE(Rows(before_, table, "PUMPSERIE='" + onlyDestination_ + "'").empty()) << table;
    EXPECT_EQ(Rows(dst_, table, "PUMPSERIE='" + onlyDestination_ + "'"), std::vector<std::string>{})
        << table;
  }
  for (const char* table : {"LangKVTMain", "LangKVTHeader", "LangKVTProdInfo"}) {
    ASSERT_FALSE(Rows(before_, table, "ProdSerie='" + onlyDestination_ + "'").empty()) << table;
    EXPECT_EQ(Rows(dst_, table, "ProdSerie='" + onlyDestination_ + "'"), std::vector<std::string>{})
        << table;
  }
  const std::string staleTable = std::string(kCentre) + "_" + onlyDestination_ + "01";
  EXPECT_EQ(Rows(dst_, staleTable), Rows(before_, staleTable));
  EXPECT_NE(Rows(dst_, staleTable), std::vector<std::string>{"<no table>"});
  const std::string staleTexts = "KeyWord LIKE '" + std::string(kCentre) + onlyDestination_ + "%'";
  EXPECT_EQ(Rows(dst_, "LangKVTParts", staleTexts), Rows(before_, "LangKVTParts", staleTexts));
  EXPECT_FALSE(Rows(dst_, "LangKVTParts", staleTexts).empty());

  // The series' own tables are the source's.
  for (const std::string& series : {both_, onlySource_}) {
    for (const char* kind : {"01", "02", "03"}) {
      const std::string table = std::string(kCentre) + "_" + series + kind;
      EXPECT_EQ(Rows(dst_, table), Rows(src_, table)) << table;
    }
    const std::string selection = std::string("KVTSel_") + kCentre + "_" + series;
    EXPECT_EQ(Rows(dst_, selection), Rows(src_, selection)) << selection;
  }
  // Tables only their name is merged of.
  for (const char* table :
       {"KVTSelection", "KVTParts", "KVTPricesX", "KVTInfoX", "LangKVTSelection"}) {
    EXPECT_EQ(Rows(dst_, table), std::vector<std::string>{}) << table;
  }
  // Texts: the destination's translation survives an unchanged English text, a changed one
  // takes the row with it, and a row outside the centre sharing an English text is untouched.
  const auto text = [&](const std::string& keyWord) {
    return Rows(dst_, "LangKVTParts", "KeyWord='" + keyWord + "'", {"SE", "DE", "ES", "FR"});
  };
  ASSERT_EQ(text(kept_).size(), 1u);
  EXPECT_NE(text(kept_)[0].find("|Csak itt|"), std::string::npos) << text(kept_)[0];
  EXPECT_EQ(text(changed_), std::vector<std::string>{});
  EXPECT_EQ(text(shared_), std::vector<std::string>{});
  EXPECT_EQ(Rows(dst_, "LangKVTParts", "KeyWord='" + outside_ + "'"),
            Rows(before_, "LangKVTParts", "KeyWord='" + outside_ + "'"));
  EXPECT_EQ(Rows(dst_, "LangKVTParts", "NOT (KeyWord LIKE 'HXA%')"),
            Rows(before_, "LangKVTParts", "NOT (KeyWord LIKE 'HXA%')"));

  // The unique import order holds, and the source was not written.
  std::set<std::string> numbers;
  for (const std::string& row : Rows(dst_, "KVTMain", {}, {})) {
    numbers.insert(row.substr(row.find('|') + 1, 5));
  }
  EXPECT_EQ(numbers.size(), Rows(dst_, "KVTMain").size());
  // Every table reads the same through pxlib.
  for (const auto& entry : fs::directory_iterator(dst_)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    const paradox::TableFile file = paradox::TableFile::Read(entry.path());
    EXPECT_EQ(testsupport::Shown(testsupport::PxlibRows(entry.path(), file.CodePage()), false),
              testsupport::Shown(testsupport::EngineRows(file), false))
        << entry.path();
  }
}

TEST_F(MergeTest, TheSourceIsOnlyRead) {
  const std::map<std::string, std::string> source = Files(src_);
  ASSERT_EQ(Run({"merge", src_, dst_, kCentre}), app::kExitOk) << err_;
  EXPECT_EQ(Files(src_), source);
}

TEST_F(MergeTest, ASingleSeriesMergeTouchesOnlyThatSeries) {
  ASSERT_EQ(Run({"merge", src_, dst_, kCentre, both_}), app::kExitOk) << err_;
  const std::string own =
      "(PROCENTR='" + std::string(kCentre) + "') AND (PUMPSERIE='" + both_ + "')";
  const std::string others = "NOT " + own;
  for (const char* table : {"KVTHeader", "KVTProdInfo"}) {
    EXPECT_EQ(Rows(dst_, table, own), Rows(src_, table, own)) << table;
    EXPECT_EQ(Rows(dst_, table, others), Rows(before_, table, others)) << table;
  }
  EXPECT_EQ(Rows(dst_, "KVTMain", others, {"IMPORTORDER"}),
            Rows(before_, "KVTMain", others, {"IMPORTORDER"}));

  // A series only the destination has is removed from the shared tables, its own stay.
  ASSERT_EQ(Run({"merge", src_, dst_, kCentre, onlyDestination_}), app::kExitOk) << err_;
  const std::string stale = "PUMPSERIE='" + onlyDestination_ + "'";
  for (const char* table : {"KVTMain", "KVTHeader", "KVTProdInfo"}) {
    EXPECT_EQ(Rows(dst_, table, stale), std::vector<std::string>{}) << table;
  }
  const std::string staleTable = std::string(kCentre) + "_" + onlyDestination_ + "01";
  EXPECT_EQ(Rows(dst_, staleTable), Rows(before_, staleTable));
}

TEST_F(MergeTest, TheDryRunPrintsWhatTheMergeThenDoesAndWritesNothing) {
  const std::map<std::string, std::string> destination = Files(dst_);
  ASSERT_EQ(Run({"merge", src_, dst_, kCentre, "--dry-run"}), app::kExitOk) << err_;
  const std::string plan = out_;
  EXPECT_EQ(Files(dst_), destination);
  EXPECT_NE(plan.find("stale series removed: " + onlyDestination_), std::string::npos) << plan;
  ASSERT_EQ(Run({"merge", src_, dst_, kCentre}), app::kExitOk) << err_;
  const auto withoutLastLine = [](const std::string& text) {
    return text.substr(0, text.rfind('\n', text.size() - 2));
  };
  EXPECT_EQ(withoutLastLine(out_), withoutLastLine(plan));
}

// Bad input leaves the destination exactly as it was and says what is wrong.
TEST_F(MergeTest, BadInputIsRefusedAndChangesNothing) {
  const std::map<std::string, std::string> destination = Files(dst_);
  const std::string empty = root_ + "empty/";
  fs::create_directories(empty);
  // A source series naming a table every database shares would empty it in the destination.
  const std::string hostile = root_ + "hostile/";
  fs::copy(src_, hostile, fs::copy_options::recursive);
  SetCell(hostile, "KVTMain", "PUMPSERIE", both_, "DBPARTS", "KVTInfo");
  // One naming the own table of a series the destination keeps would overwrite it.
  const std::string foreign = root_ + "foreign/";
  fs::copy(src_, foreign, fs::copy_options::recursive);
  const std::string staleTable = std::string(kCentre) + "_" + onlyDestination_ + "01";
  SetCell(foreign, "KVTMain", "PUMPSERIE", both_, "DBPARTS", staleTable);
  // A damaged series table.
  const std::string damaged = root_ + "damaged/";
  fs::copy(src_, damaged, fs::copy_options::recursive);
  const std::string damagedTable = std::string(kCentre) + "_" + both_ + "03";
  fs::resize_file(damaged + damagedTable + ".db", 3000);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"merge", dst_, dst_, kCentre}, "same directory"},
      {{"merge", empty, dst_, kCentre}, "KVTMain"},
      {{"merge", hostile, dst_, kCentre}, "KVTInfo"},
      {{"merge", damaged, dst_, kCentre}, damagedTable},
      {{"merge", foreign, dst_, kCentre}, staleTable},
      {{"merge", src_, dst_, kCentre, "QQ"}, "series HXA/QQ is not in " + src_ + " or in " + dst_},
      // A centre neither database holds, or one given in other letters than the catalogues',
      // would take nothing and still renumber and empty the destination's shared tables.
      {{"merge", src_, dst_, "HXQ"}, "centre HXQ is not in " + src_ + " or in " + dst_},
      {{"merge", src_, dst_, "hxa"}, "holds HXA"},
      {{"merge", src_, dst_, "hxa", both_}, "holds HXA/" + both_},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), app::kExitFailure) << c.args[1];
    EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
    EXPECT_EQ(Files(dst_), destination) << c.args[1];
  }
}

// A damaged destination catalogue may name, for the series the merge replaces, a table every
// series uses; where the source's row leaves that field empty, the merge would delete it. A
// source row may name one for its language table, which the merge would fill and thin out.
TEST_F(MergeTest, NoCatalogueRowTakesATableEverySeriesUses) {
  struct Case {
    const char* field;
    const char* destinationNames;  // null: the source's row names `sourceNames` instead
    const char* sourceNames;
    const char* table;
  };
  const Case cases[] = {
      {"DBINFOX", "LangKVT", "", "LangKVT"},
      {"DBSEL", "LangKVTFiles", "", "LangKVTFiles"},
      {"DBNOTES", "langkvt", "", "langkvt"},
      {"DBDOCS", "KVTInfo", "", "KVTInfo"},
      {"DBSELLANG", nullptr, "LangKVTInfoExtra", "LangKVTInfoExtra"},
      {"DBSELLANG", nullptr, "LangKVT", "LangKVT"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.table);
    const std::string source = root_ + "source" + std::to_string(n) + "/";
    const std::string destination = root_ + "destination" + std::to_string(n++) + "/";
    fs::copy(src_, source, fs::copy_options::recursive);
    fs::copy(before_, destination, fs::copy_options::recursive);
    SetCell(source, "KVTMain", "PUMPSERIE", both_, c.field, c.sourceNames);
    if (c.destinationNames != nullptr) {
      SetCell(destination, "KVTMain", "PUMPSERIE", both_, c.field, c.destinationNames);
    }
    const std::map<std::string, std::string> files = Files(destination);
    EXPECT_EQ(Run({"merge", source, destination, kCentre}), app::kExitFailure);
    EXPECT_NE(err_.find(std::string(c.table) + ": Table name error!"), std::string::npos) << err_;
    EXPECT_EQ(Changed(files, Files(destination)), std::vector<std::string>{});
  }
}

// A dry run opens the destination for reading only: it plans in a copy elsewhere, so it works
// on a destination nobody may write, leaves no trace in it and keeps no options.
TEST_F(MergeTest, ADryRunWritesNothingAnywhere) {
  const std::string config = root_ + "config";
  const std::map<std::string, std::string> options = Tree(config);
  const std::map<std::string, std::string> destination = Tree(dst_);
  ASSERT_EQ(Run({"merge", src_, dst_, kCentre, "--dry-run"}), app::kExitOk) << err_;
  const std::string plan = out_;
  EXPECT_EQ(Changed(options, Tree(config)), std::vector<std::string>{});
  EXPECT_EQ(Changed(destination, Tree(dst_)), std::vector<std::string>{});

  // The same run as a user who may not write the destination (root may write anything).
  ASSERT_EQ(chmod(dst_.c_str(), 0555), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    const int code = Run({"merge", src_, dst_, kCentre, "--dry-run"});
    const std::string report = out_ + err_;
    if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(101);
    _exit(code);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(dst_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), app::kExitOk) << report;
  EXPECT_EQ(report, plan);
  EXPECT_EQ(Changed(destination, Tree(dst_)), std::vector<std::string>{});
}

// Every bar the merge shows stays within its maximum.
TEST_F(MergeTest, NoProgressBarRunsPastItsEnd) {
  std::ostringstream echo;
  services::ScriptedDialogPort dialogs;
  services::ScriptedHostPort host;
  dialogs.SetEcho(&echo);
  {
    services::ScopedRuntime runtime;
    runtime->dialogs = &dialogs;
    ASSERT_TRUE(services::InitServices()) << echo.str();
    services::CurrentRuntime().host = &host;
    dialogs.QueueOpenProduct(services::OpenProductResult{src_, kCentre, "", ""});
    dialogs.QueueOpenProduct(services::OpenProductResult{dst_, kCentre, "", ""});
    bool ok = false;
    {
      datamodule::TfrmData data;
      ok = data.OpenLanguage() && data.MergeKVTData();
      data.CloseLanguage();
    }
    services::CurrentRuntime().host = nullptr;
    services::DoneServices();
    ASSERT_TRUE(ok) << echo.str();
  }
  int deleting = 0;
  for (const std::string& line : host.log) {
    if (line.rfind("InitProgress ", 0) != 0) continue;
    const std::size_t last = line.rfind(' ');
    const std::size_t before = line.rfind(' ', last - 1);
    const int maximum = std::stoi(line.substr(before + 1, last - before - 1));
    const int position = std::stoi(line.substr(last + 1));
    if (line.find("deleting invalid records") != std::string::npos) ++deleting;
    if (maximum > 0) {
      EXPECT_LE(position, maximum) << line;
    }
  }
  EXPECT_GT(deleting, 0) << "the fixture has invalid text rows to delete";
}

// A full disk at any file-system step of the merge: the command fails and the destination is
// byte for byte as it was, or the step was one the merge survives and it is wholly merged.
TEST_F(MergeTest, AFullDiskAtAnyStepLeavesTheDestinationAsItWas) {
#if defined(TAVROS_TEST_HOOKS)
  const std::string reference = root_ + "reference/";
  fs::copy(before_, reference, fs::copy_options::recursive);
  paradox::fault::SetFailureAt(0, 0);
  ASSERT_EQ(Run({"merge", src_, reference, kCentre}), app::kExitOk) << err_;
  const std::int64_t steps = paradox::fault::StepCount();
  const auto merged = AllRows(reference);
  ASSERT_GT(steps, 20);

  const std::map<std::string, std::string> original = Tree(before_);
  constexpr std::int64_t kPoints = 16;
  std::vector<std::int64_t> points;
  for (std::int64_t k = 1; k <= steps; k += std::max<std::int64_t>(1, steps / kPoints)) {
    points.push_back(k);
  }
  if (points.back() != steps) points.push_back(steps);
  int unchanged = 0;
  int n = 0;
  for (const std::int64_t k : points) {
    SCOPED_TRACE("no space at step " + std::to_string(k) + " of " + std::to_string(steps));
    const std::string work = root_ + "full" + std::to_string(n++) + "/";
    fs::copy(before_, work, fs::copy_options::recursive);
    paradox::fault::SetFailureAt(k, ENOSPC);
    const int code = Run({"merge", src_, work, kCentre});
    paradox::fault::SetFailureAt(0, 0);
    if (code != app::kExitOk) {
      EXPECT_NE(err_.find("the destination is unchanged"), std::string::npos) << err_;
      EXPECT_EQ(Changed(original, Tree(work)), std::vector<std::string>{});
      ++unchanged;
    } else {
      paradox::RecoverDirectory(work);
      EXPECT_EQ(AllRows(work), merged);
    }
    sys::RemoveDirectoryTree(work);
  }
  EXPECT_GT(unchanged, static_cast<int>(points.size()) / 2);
  RecordProperty("failure_points", static_cast<int>(points.size()));
#else
  GTEST_SKIP() << "needs the test-build fault switch";
#endif
}

}  // namespace
