/*
 * Runs the command-line tool in-process through app::RunCli, with string streams for standard
 * output and error, and checks its exact output and exit codes. CliTest writes a small keyed table
 * into a fresh directory for each test, to cover dumping, listing, verifying, usage errors, help,
 * output streams that fail and table paths that are no files. The sample-database tests build
 * catalogues with sampledb::Generate and compare the series listings against the generator's
 * summary. CliLoadTest also points the configuration and machine registry at its own root, so
 * load, save, new, delete, options and make-sample run without touching the user's settings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/db/table.h"
#include "platform/paradox/family.h"
#include "platform/sys/file_system.h"
#include "tests/app/cli_support.h"
#include "tests/app/series_leftovers.h"
#include "tools/sample_db/generator.h"

namespace {

using clitest::CliRun;
using clitest::RunCommand;

// Each test gets a fresh directory holding one table, Items, which TearDown removes.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sys::CreateTempDirectory("tavros-cli-");
    // A keyed table whose texts need CSV quoting, written in reverse key order.
    paradox::TableSchema schema;
    schema.fields = {{"CODE", paradox::FieldType::kAlpha, 4},
                     {"TEXT", paradox::FieldType::kAlpha, 20},
                     {"QTY", paradox::FieldType::kShort, 0}};
    // One key field makes CODE the key, so dumps come out ordered by CODE whatever the insertion
    // order.
    schema.keyFieldCount = 1;
    paradox::TableBuilder rows(schema);
    // B is written before A. B's text holds quotes and a comma, and A's QTY is an empty Value,
    // which dumps as an empty field.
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
  // The lower-case "items" still finds Items. In CSV the lines end in CRLF, and B's text is quoted
  // with its inner quotes doubled: say "hi", twice becomes "say ""hi"", twice".
  const CliRun csv = RunCommand({"dump", dir_, "items", "--csv"});
  ASSERT_EQ(csv.code, app::kExitOk) << csv.err;
  EXPECT_EQ(csv.out, "CODE,TEXT,QTY\r\nA,plain,\r\nB,\"say \"\"hi\"\", twice\",2\r\n");

  const CliRun plain = RunCommand({"dump", dir_, "Items"});
  ASSERT_EQ(plain.code, app::kExitOk) << plain.err;
  // The plain form is tab-separated with LF line ends and no quoting at all.
  EXPECT_EQ(plain.out, "CODE\tTEXT\tQTY\nA\tplain\t\nB\tsay \"hi\", twice\t2\n");
}

TEST_F(CliTest, TablesAndVerifyDescribeTheDirectory) {
  const CliRun tables = RunCommand({"tables", dir_});
  ASSERT_EQ(tables.code, app::kExitOk) << tables.err;
  // One header line, then one line for each table: its name, 2 rows, the key field CODE and code
  // page 1252.
  EXPECT_EQ(tables.out, "table\trows\tkey fields\tcode page\nItems\t2\tCODE\t1252\n");

  const CliRun verify = RunCommand({"verify", dir_, "Items"});
  EXPECT_EQ(verify.code, app::kExitOk) << verify.err;
  EXPECT_EQ(verify.out, "Items: ok\n");

  // A keyed table without its primary index, or with a directory in its place, is no table
  // in order.
  std::filesystem::remove(dir_ + "Items.px");
  const CliRun missing = RunCommand({"verify", dir_, "Items"});
  EXPECT_EQ(missing.code, app::kExitFailure);
  EXPECT_NE(missing.out.find("Items.px"), std::string::npos) << missing.out;
  // A directory standing where the index file should be must be reported as a directory.
  std::filesystem::create_directory(dir_ + "Items.px");
  const CliRun directory = RunCommand({"verify", dir_, "Items"});
  EXPECT_EQ(directory.code, app::kExitFailure);
  EXPECT_NE(directory.out.find("directory"), std::string::npos) << directory.out;
}

TEST_F(CliTest, ExitCodesSeparateUsageFromFailures) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errContains;
  };
  // kExitUsage is expected for malformed command lines, and kExitFailure for well-formed commands
  // whose work fails.
  const std::vector<Case> cases = {
      {{}, app::kExitUsage, "usage"},
      {{"frobnicate"}, app::kExitUsage, "unknown command"},
      {{"dump", dir_}, app::kExitUsage, "dump DIR TABLE"},
      {{"message", "abc"}, app::kExitUsage, "message NUMBER"},
      {{"dump", dir_, "Missing"}, app::kExitFailure, "Missing.db: table not found"},
      {{"tables", dir_ + "nowhere"}, app::kExitFailure, "not a directory"},
      // Typed options: whole decimal numbers in their range, nothing the parser would also take.
      {{"message", "0x10"}, app::kExitUsage, "'0x10' is not a whole decimal number"},
      {{"message", "12", "13"}, app::kExitUsage, "message NUMBER"},
      {{"make-sample", dir_ + "new", "--scale", "0x10"}, app::kExitUsage, "make-sample DIR"},
      {{"make-sample", dir_ + "new", "--scale", "2147483647"}, app::kExitUsage, "1 to 200"},
      {{"make-sample", dir_ + "new", "--scale", "0"}, app::kExitUsage, "1 to 200"},
      {{"make-sample", dir_ + "new", "--scale"}, app::kExitUsage, "--scale"},
      {{"dump", dir_, "Items", "--bogus"}, app::kExitUsage, "--bogus"},
      {{"series", dir_, "--csv"}, app::kExitUsage, "usage: tavros-cli series DIR [--tree]"},
      {{"save", dir_, "A", "B"}, app::kExitUsage, "--update is required"},
      {{"help", "frobnicate"}, app::kExitUsage, "unknown command 'frobnicate'"},
      // An unset variable in a script must not mean the working directory.
      {{"delete", "", "A", "B", "--yes"}, app::kExitUsage, "DIR must not be empty"},
      {{"new", dir_, "A", "B", "--update", ""}, app::kExitUsage, "UPDATEDIR must not be empty"},
  };
  for (const Case& c : cases) {
    const CliRun run = RunCommand(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    // An unknown command has no usage of its own, and an empty command line has no command name,
    // so both are left out of the format check.
    if (c.code == app::kExitUsage && !c.args.empty() && c.args[0] != "frobnicate") {
      // The reason on one line, then the command's usage.
      EXPECT_EQ(run.err.rfind("tavros-cli " + c.args[0] + ": ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find("\nusage: tavros-cli " + c.args[0]), std::string::npos) << run.err;
    }
  }
  // make-sample was given bad scales for this path, and none of those runs may create the
  // directory.
  EXPECT_FALSE(sys::DirectoryExists(dir_ + "new")) << "a bad scale is refused before any work";
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string outContains;
  };
  // Every form of help, general or for one command, and the version all succeed, and they write
  // only to standard output.
  const std::vector<Case> cases = {
      {{"--help"}, "usage: tavros-cli <command> [arguments]"},
      {{"-h"}, "make-sample"},
      {{"help"}, "delete"},
      {{"help", "dump"}, "usage: tavros-cli dump DIR TABLE [--csv]\n"},
      {{"dump", "--help"}, "--csv"},
      {{"save", "-h"}, "usage: tavros-cli save DIR CENTRE SERIES --update UPDATEDIR\n"},
      {{"make-sample", "--help"}, "--force"},
      {{"load", dir_, "--help"}, "--verbose"},
      {{"--version"}, "TAVROS "},
  };
  for (const Case& c : cases) {
    const CliRun run = RunCommand(c.args);
    EXPECT_EQ(run.code, app::kExitOk) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.out.find(c.outContains), std::string::npos) << c.args[0] << ": " << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
}

// A stream that takes `room` characters and then fails, as a full disk does.
class FullBuffer : public std::streambuf {
 public:
  explicit FullBuffer(std::size_t room) : room_(room) {}

 protected:
  int_type overflow(int_type c) override {
    // An eof argument is reported as a failure too.
    if (room_ == 0 || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    --room_;
    return c;
  }

 private:
  std::size_t room_;
};

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
  // Room 0 fails on the first character, while 10 and 40 let part of the output through before the
  // failure, so the error must be caught wherever the writing stops.
  for (const std::size_t room : {std::size_t{0}, std::size_t{10}, std::size_t{40}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", dir_, "Items"}, {"tables", dir_}, {"--help"}}) {
      FullBuffer full(room);
      std::ostream out(&full);
      std::ostringstream err;
      EXPECT_EQ(app::RunCli(args, out, err), app::kExitFailure) << args[0] << " room " << room;
      const std::string text = err.str();
      // The error must start with the write-failure message and consist of exactly one line.
      EXPECT_EQ(text.rfind("tavros-cli: cannot write the output", 0), 0u) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
  }
}

TEST_F(CliTest, TableFilesThatAreNoFilesAreNamedAsSuch) {
  // A directory and a FIFO are given table names, so each must be rejected by its file type before
  // anything tries to read it.
  std::filesystem::create_directory(dir_ + "Folder.db");
  ASSERT_EQ(::mkfifo((dir_ + "Pipe.db").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"dump", dir_, "Folder"}, dir_ + "Folder.db: is a directory, not a table file"},
      {{"verify", dir_, "folder"}, dir_ + "Folder.db: is a directory, not a table file"},
      // Read, a pipe would never end.
      {{"dump", dir_, "Pipe"}, dir_ + "Pipe.db: is a device, pipe or socket, not a table file"},
      {{"load", dir_, "HXA", "CF"}, "is a directory, not a table file"},
  };
  for (const Case& c : cases) {
    const CliRun run = RunCommand(c.args);
    EXPECT_EQ(run.code, app::kExitFailure) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // The listing of tables passes over what is no table.
  const CliRun tables = RunCommand({"tables", dir_});
  EXPECT_EQ(tables.code, app::kExitOk) << tables.err;
  EXPECT_EQ(tables.out, "table\trows\tkey fields\tcode page\nItems\t2\tCODE\t1252\n");
}

TEST_F(CliTest, DamagedTableFailsWithOneLineNamingIt) {
  // Forty identical bytes are not a valid table file. The failure must name the table on a single
  // line.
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
  // With --old, the generated catalogue leaves out the header description table.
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
  // Splits the output at each '\n'. A trailing piece without a newline would be dropped, so the
  // check relies on every line being terminated.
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
    // Each line must start with the centre, the series code and the accessory flag as 1 or 0, each
    // followed by a tab. The name after them must not be empty.
    const std::string prefix =
        series.centre + '\t' + series.series + '\t' + (series.accessory ? "1" : "0") + '\t';
    EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    EXPECT_GT(lines[i].size(), prefix.size()) << "every generated series has a name";
  }
  // A scale of 0 is a usage error even when the directory already exists.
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
  // The fields are stored as centre, name, code, so std::sort orders by centre, then by name, then
  // by code, which is the order the tree must use.
  std::vector<std::array<std::string, 3>> series;  // centre, name, code
  std::istringstream lines(flat.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
    // The flat listing has four columns: centre, code, accessory flag and name.
    ASSERT_EQ(parts.size(), 4u) << line;
    series.push_back({parts[0], parts[3], parts[1]});
  }
  std::sort(series.begin(), series.end());
  std::string expected;
  for (std::size_t i = 0; i < series.size(); ++i) {
    // A centre line is written whenever the centre changes. For example, (C1, Alpha, A1) and (C1,
    // Beta, B2) give "C1\n  A1  -  Alpha\n  B2  -  Beta\n".
    if (i == 0 || series[i][0] != series[i - 1][0]) expected += series[i][0] + '\n';
    expected += "  " + series[i][2] + "  -  " + series[i][1] + '\n';
  }
  const CliRun tree = RunCommand({"series", dir, "--tree"});
  ASSERT_EQ(tree.code, app::kExitOk) << tree.err;
  EXPECT_EQ(tree.out, expected);
  // More than four series make sure the grouping and sorting are actually exercised.
  EXPECT_GT(series.size(), 4u);
  sys::RemoveDirectoryTree(dir);
}

}  // namespace

namespace {

// The options the command-line tool keeps live in a folder of this test's own.
class CliLoadTest : public ::testing::Test {
 protected:
  // Redirects the configuration and machine registry into root_ and generates the default sample
  // catalogue in root_ + "kvt". summary_ records what was generated.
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
  // The load summary lists each in-memory table with its row count, and the selection count must
  // match the generator's.
  EXPECT_NE(loaded.out.find("memKVTSelection\t" + std::to_string(info.selections) + "\n"),
            std::string::npos)
      << loaded.out;
  EXPECT_NE(loaded.out.find("messages: 0\n"), std::string::npos) << loaded.out;
  // Table dumps appear only with --verbose.
  EXPECT_EQ(loaded.out.find("== memKVTMain"), std::string::npos) << "tables only with --verbose";

  const CliRun verbose = RunCommand({"load", root_ + "kvt", info.centre, info.series, "--verbose"});
  ASSERT_EQ(verbose.code, app::kExitOk) << verbose.err;
  EXPECT_NE(verbose.out.find("== memKVTMain\n"), std::string::npos);

  const CliRun missing = RunCommand({"load", root_ + "kvt", info.centre, "QQ"});
  EXPECT_EQ(missing.code, app::kExitFailure);
  // root_ + "kvt" has no trailing slash, but the message shows the directory as "kvt/", so the
  // directory is normalised before it is reported.
  EXPECT_EQ(missing.err, "tavros-cli: series " + info.centre + "/QQ is not in " + root_ + "kvt/\n");
  EXPECT_TRUE(missing.out.empty()) << missing.out;
  // A missing series argument is a usage error, while a directory that does not exist is a
  // failure.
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
  // Saving writes the catalogue and the series' own recorded tables into the update directory.
  EXPECT_TRUE(paradox::FindTableFile(update, "KVTMain").has_value());
  EXPECT_TRUE(paradox::FindTableFile(update, info.recordedNames[0]).has_value());
  EXPECT_EQ(RunCommand({"save", kvt, info.centre, info.series}).code, app::kExitUsage)
      << "saving needs the update directory";

  const CliRun created = RunCommand({"new", kvt, info.centre, "QN", "--update", update});
  ASSERT_EQ(created.code, app::kExitOk) << created.out << created.err;
  const CliRun listed = RunCommand({"series", update});
  // The new series QN is created in the update directory, so it shows up in that directory's
  // listing.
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
  EXPECT_EQ(RunCommand({"series", kvt}).out.find("\t" + info.series + "\t"), std::string::npos);
  const std::vector<std::string> own(info.recordedNames.begin(), info.recordedNames.end());
  // After the real deletion, SeriesLeftovers finds no row or file of the series anywhere in kvt.
  EXPECT_EQ(apptest::SeriesLeftovers(kvt, info.centre, info.series, own),
            std::vector<std::string>{});
  // With nothing of it left, the series is simply not there.
  const CliRun again = RunCommand({"delete", kvt, info.centre, info.series, "--yes"});
  EXPECT_EQ(again.code, app::kExitFailure);
  EXPECT_EQ(again.err,
            "tavros-cli: series " + info.centre + "/" + info.series + " is not in " + kvt + "/\n");
}

// Deletes the rows of a table whose field has the value, as a deletion that stopped early did.
void RemoveRows(const std::string& dir, const std::string& name, const char* field,
                const std::string& value) {
  // After Delete the loop does not call Next, so the row that follows a deleted one is still
  // checked rather than skipped.
  db::Table table;
  table.SetDatabaseName(dir);
  table.SetTableName(name);
  table.Open();
  for (table.First(); !table.Eof();) {
    if (table.FieldByName(field).AsString() == value) {
      table.Delete();
    } else {
      table.Next();
    }
  }
  table.Close();
}

TEST_F(CliLoadTest, ADeletionThatStoppedAfterTheCatalogueIsFinishedByTheNextOne) {
  const sampledb::SeriesInfo& info = summary_.series[1];
  // A second series is kept as a witness that the clean-up touches nothing outside the deleted
  // series.
  const sampledb::SeriesInfo& other = summary_.series[0];
  const std::string kvt = root_ + "kvt/";
  const std::vector<std::string> own(info.recordedNames.begin(), info.recordedNames.end());
  const std::vector<std::string> otherOwn(other.recordedNames.begin(), other.recordedNames.end());
  // The other series' leftovers are recorded before anything changes, to be compared after the
  // deletion.
  const std::vector<std::string> otherRows =
      apptest::SeriesLeftovers(kvt, other.centre, other.series, otherOwn);
  // The catalogue rows are gone; every other row and table of the series is still there.
  RemoveRows(kvt, "KVTMain", "PUMPSERIE", info.series);
  RemoveRows(kvt, "LangKVTMain", "ProdSerie", info.series);
  const std::vector<std::string> left =
      apptest::SeriesLeftovers(kvt, info.centre, info.series, own);
  // More than three leftovers make sure a real remainder exists for the next deletion to finish.
  ASSERT_GT(left.size(), 3U) << ::testing::PrintToString(left);

  const CliRun dry = RunCommand({"delete", kvt, info.centre, info.series});
  ASSERT_EQ(dry.code, app::kExitOk) << dry.out << dry.err;
  // Without --yes, the leftovers are reported with their file paths, and nothing changes.
  EXPECT_NE(dry.out.find("left by an earlier deletion"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("  file " + kvt + info.recordedNames[0]), std::string::npos) << dry.out;
  EXPECT_EQ(apptest::SeriesLeftovers(kvt, info.centre, info.series, own), left);

  const CliRun done = RunCommand({"delete", kvt, info.centre, info.series, "--yes"});
  ASSERT_EQ(done.code, app::kExitOk) << done.out << done.err;
  // With --yes every leftover goes, and the other series keeps exactly the rows it had.
  EXPECT_EQ(apptest::SeriesLeftovers(kvt, info.centre, info.series, own),
            std::vector<std::string>{});
  EXPECT_EQ(apptest::SeriesLeftovers(kvt, other.centre, other.series, otherOwn), otherRows);
  // With the series fully gone, even a dry run fails as an unknown series. Here kvt already ends
  // in '/', and the message shows it without a doubled slash.
  const CliRun again = RunCommand({"delete", kvt, info.centre, info.series});
  EXPECT_EQ(again.code, app::kExitFailure);
  EXPECT_EQ(again.err,
            "tavros-cli: series " + info.centre + "/" + info.series + " is not in " + kvt + "\n");
}

}  // namespace

namespace {

TEST_F(CliLoadTest, ASeriesTheCatalogueLacksIsNamedBeforeAnythingOpens) {
  const sampledb::SeriesInfo& info = summary_.series.front();
  const std::string kvt = root_ + "kvt/";
  // A centre that exists, but not with this series.
  std::string otherCentre;
  // Takes the last centre that differs from the series' own centre, so the lookup by centre and
  // series together is tested.
  for (const std::string& centre : summary_.centres) {
    if (centre != info.centre) otherCentre = centre;
  }
  ASSERT_FALSE(otherCentre.empty());
  struct Case {
    std::vector<std::string> args;
    std::string key;
  };
  // The cases cover an unknown series, a series under the wrong centre, an unknown centre, and
  // names with '%' characters. The '%' names must be taken literally, neither as patterns nor as
  // format strings.
  const std::vector<Case> cases = {
      {{"load", kvt, info.centre, "ZZ"}, info.centre + "/ZZ"},
      {{"load", kvt, otherCentre, info.series}, otherCentre + "/" + info.series},
      {{"save", kvt, info.centre, "Z%", "--update", root_ + "upd"}, info.centre + "/Z%"},
      {{"delete", kvt, "ZZZ", info.series, "--yes"}, "ZZZ/" + info.series},
      {{"delete", kvt, info.centre, "%d%s"}, info.centre + "/%d%s"},
  };
  // KVTMain.db must keep its time stamp through every case, which shows that no failed command
  // wrote to it.
  const auto stamp = std::filesystem::last_write_time(kvt + "KVTMain.db");
  for (const Case& c : cases) {
    const CliRun run = RunCommand(c.args);
    EXPECT_EQ(run.code, app::kExitFailure) << run.out;
    EXPECT_EQ(run.err, "tavros-cli: series " + c.key + " is not in " + kvt + "\n");
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_EQ(std::filesystem::last_write_time(kvt + "KVTMain.db"), stamp);

  // Letter case is ignored; the catalogue's spelling is what the core gets.
  std::string lower = info.centre + ' ' + info.series;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  const CliRun loaded = RunCommand(
      {"load", kvt, lower.substr(0, info.centre.size()), lower.substr(info.centre.size() + 1)});
  ASSERT_EQ(loaded.code, app::kExitOk) << loaded.err << loaded.out;
  EXPECT_EQ(loaded.out.rfind("series " + info.centre + "/" + info.series, 0), 0u) << loaded.out;
}

TEST_F(CliLoadTest, RelativeDirectoriesAreUsedAndStoredAbsolute) {
  const sampledb::SeriesInfo& info = summary_.series.front();
  // The working directory is restored before any assertion, so a failing check cannot leave later
  // tests running somewhere else.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  const CliRun saved = RunCommand({"save", "kvt", info.centre, info.series, "--update", "./upd"});
  // options runs from "/", where the relative paths would point elsewhere, so only absolute stored
  // paths can match.
  std::filesystem::current_path("/");
  const CliRun options = RunCommand({"options"});
  std::filesystem::current_path(previous);
  ASSERT_EQ(saved.code, app::kExitOk) << saved.err << saved.out;
  EXPECT_EQ(
      saved.out.rfind("saved " + info.centre + "/" + info.series + " into " + root_ + "upd/\n", 0),
      0u)
      << saved.out;
  ASSERT_EQ(options.code, app::kExitOk) << options.err;
  // Both directories are stored absolute, each ending in a single '/'.
  EXPECT_NE(options.out.find("\nUpdateDir\t" + root_ + "upd/\n"), std::string::npos) << options.out;
  EXPECT_NE(options.out.find("\nKVTDir\t" + root_ + "kvt/\n"), std::string::npos) << options.out;
}

TEST_F(CliLoadTest, RepairedSettingsAreReportedOnceOnOneLine) {
  const sampledb::SeriesInfo& info = summary_.series.front();
  const std::string update = root_ + "upd/";
  ASSERT_EQ(RunCommand({"save", root_ + "kvt", info.centre, info.series, "--update", update}).code,
            app::kExitOk);
  // Removing the saved update directory makes the next start find its setting invalid and repair
  // it.
  sys::RemoveDirectoryTree(update);
  const CliRun first = RunCommand({"options"});
  ASSERT_EQ(first.code, app::kExitOk) << first.err;
  // The report names the setting and quotes the old value, followed by the new one.
  const std::string prefix = "Common.InitOptions: Setting Directories\\UpdateDir repaired at " +
                             std::string("start-up: was \"") + update + "\", now \"";
  EXPECT_EQ(first.err.rfind(prefix, 0), 0u) << first.err;
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
  EXPECT_EQ(first.err.find('\r'), std::string::npos);
  // The repaired value persists, so the second start has nothing to report.
  const CliRun second = RunCommand({"options"});
  EXPECT_TRUE(second.err.empty()) << second.err;
}

TEST(CliMakeSample, ADirectoryWithTablesIsOnlyOverwrittenWithForce) {
  const std::string dir = sys::CreateTempDirectory("tavros-cli-make-");
  // notes.txt is no table, but Mine.DB counts as one despite its upper-case extension, so only
  // Mine.DB is named in the refusal.
  for (const char* table : {"notes.txt", "Mine.DB"}) {
    std::ofstream(dir + table) << "mine";
  }
  const CliRun refused = RunCommand({"make-sample", dir});
  EXPECT_EQ(refused.code, app::kExitFailure);
  // The message names the directory without its trailing delimiter.
  EXPECT_EQ(refused.err, "tavros-cli: " + sys::ExcludeTrailingPathDelimiter(dir) +
                             ": already holds tables (Mine.DB); add --force to overwrite them\n");
  // A refused run must leave the directory exactly as it was.
  EXPECT_EQ(sys::ListDirectory(dir), (std::vector<std::string>{"Mine.DB", "notes.txt"}));
  const CliRun forced = RunCommand({"make-sample", dir, "--force"});
  EXPECT_EQ(forced.code, app::kExitOk) << forced.err;
  EXPECT_TRUE(sys::FileExists(dir + "KVTMain.db"));
  // After the forced run the directory holds the generated tables, so a plain make-sample refuses
  // again.
  EXPECT_EQ(RunCommand({"make-sample", dir}).code, app::kExitFailure) << "its own tables too";
  sys::RemoveDirectoryTree(dir);
}

}  // namespace
