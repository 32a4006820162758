#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/paradox/family.h"
#include "platform/sys/file_system.h"
#include "tools/sample_db/generator.h"

namespace {

struct CliRun {
  int code = 0;
  std::string out;
  std::string err;
};

CliRun RunCommand(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  CliRun run;
  run.code = app::RunCli(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sys::CreateTempDirectory("tavros-cli-");
    // A keyed table whose texts need CSV quoting, written in reverse key order.
    paradox::TableSchema schema;
    schema.fields = {{"CODE", paradox::FieldType::kAlpha, 4},
                     {"TEXT", paradox::FieldType::kAlpha, 20},
                     {"QTY", paradox::FieldType::kShort, 0}};
    schema.keyFieldCount = 1;
    paradox::TableBuilder rows(schema);
    const std::vector<std::vector<paradox::Value>> values = {
        {std::string("B"), std::string("say \"hi\", twice"), std::int64_t{2}},
        {std::string("A"), std::string("plain"), paradox::Value{}},
    };
    for (const auto& row : values) rows.AddRow(row);
    paradox::WriteTableFamily(dir_, "Items", rows);
  }
  void TearDown() override { sys::RemoveDirectoryTree(dir_); }

  std::string dir_;
};

TEST_F(CliTest, DumpPrintsRowsInKeyOrderAndQuotesCsvFields) {
  const CliRun csv = RunCommand({"dump", dir_, "items", "--csv"});
  ASSERT_EQ(csv.code, app::kExitOk) << csv.err;
  EXPECT_EQ(csv.out, "CODE,TEXT,QTY\r\nA,plain,\r\nB,\"say \"\"hi\"\", twice\",2\r\n");

  const CliRun plain = RunCommand({"dump", dir_, "Items"});
  ASSERT_EQ(plain.code, app::kExitOk) << plain.err;
  EXPECT_EQ(plain.out, "CODE\tTEXT\tQTY\nA\tplain\t\nB\tsay \"hi\", twice\t2\n");
}

TEST_F(CliTest, TablesAndVerifyDescribeTheDirectory) {
  const CliRun tables = RunCommand({"tables", dir_});
  ASSERT_EQ(tables.code, app::kExitOk) << tables.err;
  EXPECT_EQ(tables.out, "table\trows\tkey fields\tcode page\nItems\t2\tCODE\t1252\n");

  const CliRun verify = RunCommand({"verify", dir_, "Items"});
  EXPECT_EQ(verify.code, app::kExitOk) << verify.err;
}

TEST_F(CliTest, ExitCodesSeparateUsageFromFailures) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errContains;
  };
  const std::vector<Case> cases = {
      {{}, app::kExitUsage, "usage"},
      {{"frobnicate"}, app::kExitUsage, "unknown command"},
      {{"dump", dir_}, app::kExitUsage, "dump DIR TABLE"},
      {{"message", "abc"}, app::kExitUsage, "message NUMBER"},
      {{"dump", dir_, "Missing"}, app::kExitFailure, "Missing.db: table not found"},
      {{"tables", dir_ + "nowhere"}, app::kExitFailure, "not a directory"},
  };
  for (const Case& c : cases) {
    const CliRun run = RunCommand(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST_F(CliTest, DamagedTableFailsWithOneLineNamingIt) {
  sys::WriteFileAtomic(dir_ + "Broken.db", std::string(40, '\x7f'));
  const CliRun run = RunCommand({"dump", dir_, "Broken"});
  EXPECT_EQ(run.code, app::kExitFailure);
  EXPECT_NE(run.err.find("Broken"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace

namespace {

TEST(CliSampleDatabase, SeriesListsTheGeneratedCatalogueInKeyOrder) {
  const std::string dir = sys::CreateTempDirectory("tavros-cli-sample-");
  const CliRun made = RunCommand({"make-sample", dir, "--old"});
  ASSERT_EQ(made.code, app::kExitOk) << made.err;
  EXPECT_FALSE(sys::FileExists(dir + "KVTHeaderDescription.db")) << "--old leaves it out";

  // The generator is deterministic: the same options describe the catalogue just written.
  sampledb::Options options;
  options.old = true;
  const std::string again = sys::CreateTempDirectory("tavros-cli-sample-");
  const sampledb::Summary summary = sampledb::Generate(again, options);
  const CliRun listed = RunCommand({"series", dir});
  ASSERT_EQ(listed.code, app::kExitOk) << listed.err;
  std::vector<std::string> lines;
  std::string line;
  for (char c : listed.out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  ASSERT_EQ(lines.size(), summary.series.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const sampledb::SeriesInfo& series = summary.series[i];
    const std::string prefix =
        series.centre + '\t' + series.series + '\t' + (series.accessory ? "1" : "0") + '\t';
    EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    EXPECT_GT(lines[i].size(), prefix.size()) << "every generated series has a name";
  }
  EXPECT_EQ(RunCommand({"make-sample", dir, "--scale", "0"}).code, app::kExitUsage);
  sys::RemoveDirectoryTree(dir);
  sys::RemoveDirectoryTree(again);
}

}  // namespace

namespace {

TEST(CliSampleDatabase, TreeGroupsSeriesUnderCentresSortedByName) {
  const std::string dir = sys::CreateTempDirectory("tavros-cli-tree-");
  sampledb::Generate(dir, {});
  // The flat listing gives centre, code and name of every series; the tree must hold the same
  // series, grouped under centres in code order and sorted by name within a centre.
  const CliRun flat = RunCommand({"series", dir});
  ASSERT_EQ(flat.code, app::kExitOk) << flat.err;
  std::vector<std::array<std::string, 3>> series;  // centre, name, code
  std::istringstream lines(flat.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
    ASSERT_EQ(parts.size(), 4u) << line;
    series.push_back({parts[0], parts[3], parts[1]});
  }
  std::sort(series.begin(), series.end());
  std::string expected;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (i == 0 || series[i][0] != series[i - 1][0]) expected += series[i][0] + '\n';
    expected += "  " + series[i][2] + "  -  " + series[i][1] + '\n';
  }
  const CliRun tree = RunCommand({"series", dir, "--tree"});
  ASSERT_EQ(tree.code, app::kExitOk) << tree.err;
  EXPECT_EQ(tree.out, expected);
  EXPECT_GT(series.size(), 4u);
  sys::RemoveDirectoryTree(dir);
}

}  // namespace

namespace {

// The options the command-line tool keeps live in a folder of this test's own.
class CliLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sys::CreateTempDirectory("tavros-cli-load-");
    setenv("TAVROS_CONFIG_HOME", (root_ + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
    summary_ = sampledb::Generate(root_ + "kvt", {});
  }
  void TearDown() override {
    unsetenv("TAVROS_CONFIG_HOME");
    unsetenv("TAVROS_MACHINE_REGISTRY");
    sys::RemoveDirectoryTree(root_);
  }

  std::string root_;
  sampledb::Summary summary_;
};

TEST_F(CliLoadTest, LoadSummarisesTheSeriesAndReportsFailures) {
  const sampledb::SeriesInfo& info = summary_.series.front();
  const CliRun loaded = RunCommand({"load", root_ + "kvt", info.centre, info.series});
  ASSERT_EQ(loaded.code, app::kExitOk) << loaded.err << loaded.out;
  EXPECT_NE(loaded.out.find("series " + info.centre + "/" + info.series), std::string::npos)
      << loaded.out;
  EXPECT_NE(loaded.out.find("memKVTSelection\t" + std::to_string(info.selections) + "\n"),
            std::string::npos)
      << loaded.out;
  EXPECT_NE(loaded.out.find("messages: 0\n"), std::string::npos) << loaded.out;
  EXPECT_EQ(loaded.out.find("== memKVTMain"), std::string::npos) << "tables only with --verbose";

  const CliRun verbose = RunCommand({"load", root_ + "kvt", info.centre, info.series, "--verbose"});
  ASSERT_EQ(verbose.code, app::kExitOk) << verbose.err;
  EXPECT_NE(verbose.out.find("== memKVTMain\n"), std::string::npos);

  const CliRun missing = RunCommand({"load", root_ + "kvt", info.centre, "QQ"});
  EXPECT_EQ(missing.code, app::kExitFailure);
  EXPECT_NE(missing.out.find("Data.LoadMemMain: QQ: Locate error!"), std::string::npos)
      << missing.out;
  EXPECT_EQ(RunCommand({"load", root_ + "kvt", info.centre}).code, app::kExitUsage);
  EXPECT_EQ(RunCommand({"load", root_ + "nowhere", "A", "B"}).code, app::kExitFailure);
}

}  // namespace

namespace {

TEST_F(CliLoadTest, SaveNewAndDeleteWorkOnTheDirectoriesGiven) {
  const sampledb::SeriesInfo& info = summary_.series.front();
  const std::string kvt = root_ + "kvt";
  const std::string update = root_ + "update";
  const CliRun saved = RunCommand({"save", kvt, info.centre, info.series, "--update", update});
  ASSERT_EQ(saved.code, app::kExitOk) << saved.out << saved.err;
  EXPECT_TRUE(paradox::FindTableFile(update, "KVTMain").has_value());
  EXPECT_TRUE(paradox::FindTableFile(update, info.recordedNames[0]).has_value());
  EXPECT_EQ(RunCommand({"save", kvt, info.centre, info.series}).code, app::kExitUsage)
      << "saving needs the update directory";

  const CliRun created = RunCommand({"new", kvt, info.centre, "QN", "--update", update});
  ASSERT_EQ(created.code, app::kExitOk) << created.out << created.err;
  const CliRun listed = RunCommand({"series", update});
  EXPECT_NE(listed.out.find(info.centre + "\tQN\t"), std::string::npos) << listed.out;

  // Without --yes the deletion only says what it would remove.
  const auto stamp = std::filesystem::last_write_time(kvt + "/KVTMain.db");
  const CliRun dry = RunCommand({"delete", kvt, info.centre, info.series});
  ASSERT_EQ(dry.code, app::kExitOk) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("KVTHeader: "), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("nothing was changed"), std::string::npos) << dry.out;
  EXPECT_EQ(std::filesystem::last_write_time(kvt + "/KVTMain.db"), stamp);
  EXPECT_TRUE(paradox::FindTableFile(kvt, info.recordedNames[0]).has_value());

  const CliRun deleted = RunCommand({"delete", kvt, info.centre, info.series, "--yes"});
  ASSERT_EQ(deleted.code, app::kExitOk) << deleted.out << deleted.err;
  EXPECT_FALSE(paradox::FindTableFile(kvt, info.recordedNames[0]).has_value());
  EXPECT_EQ(RunCommand({"series", kvt}).out.find("\t" + info.series + "\t"), std::string::npos);
  EXPECT_EQ(RunCommand({"delete", kvt, info.centre, info.series, "--yes"}).code, app::kExitFailure)
      << "a series no longer listed cannot be deleted";
}

}  // namespace
