// A save killed at any file-system step leaves every table of the update directory readable,
// through the engine and through pxlib, with either its content from before the save or the one
// the save writes: never a torn table.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/paradox/commit.h"
#include "platform/paradox/family.h"
#include "platform/paradox/fault.h"
#include "platform/paradox/verify.h"
#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "storage/qf_table.h"
#include "tests/support/pxlib_rows.h"
#include "tools/sample_db/generator.h"

// pxlib keeps small allocations until process exit; they are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpx.so\n";
}

namespace {

namespace fs = std::filesystem;

// Table name -> rows as text; a table missing from the directory is absent.
using DirectoryContent = std::map<std::string, std::vector<std::string>>;

DirectoryContent ReadDirectory(const std::string& dir) {
  DirectoryContent content;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    const paradox::TableFile file = paradox::TableFile::Read(entry.path());
    content[entry.path().stem().string()] =
        testsupport::Shown(testsupport::EngineRows(file), false);
  }
  return content;
}

void CopyDirectory(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// Memory-backed when the machine has it: the thousands of syncs of the kill runs cost nothing.
std::string ScratchRoot() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) {
    const std::string root = "/dev/shm/tavros-kill-" + std::to_string(getpid()) + "/";
    fs::create_directories(root);
    return root;
  }
  return sys::CreateTempDirectory("tavros-kill-");
}

class SaveKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchRoot();
    setenv("TAVROS_CONFIG_HOME", (root_ + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
    summary_ = sampledb::Generate(root_ + "kvt", {});
  }
  void TearDown() override {
    paradox::fault::SetDeathAt(0);
    unsetenv("TAVROS_CONFIG_HOME");
    unsetenv("TAVROS_MACHINE_REGISTRY");
    sys::RemoveDirectoryTree(root_);
  }

  int Save(const std::string& update) {
    std::ostringstream out;
    std::ostringstream err;
    return app::RunCli({"save", root_ + "kvt", series_.centre, series_.series, "--update", update},
                       out, err);
  }

  std::string root_;
  sampledb::Summary summary_;
  sampledb::SeriesInfo series_;
};

TEST_F(SaveKillTest, EveryTableIsWhollyOldOrWhollyNewAfterAKill) {
  series_ = summary_.series.front();
  const std::string start = root_ + "start/";
  const std::string update = root_ + "update/";

  // The state before: a complete earlier save whose shared tables have since lost the rows of
  // every other series, so that the save below changes them (it refreshes them in full).
  ASSERT_EQ(Save(start), app::kExitOk);
  const std::string own = series_.centre + series_.series;
  const std::vector<std::pair<std::string, std::string>> trims = {
      {"KVTHeader", "NOT (PUMPSERIE='" + series_.series + "')"},
      {"KVTProdInfo", "NOT (PUMPSERIE='" + series_.series + "')"},
      {"LangKVTHeader", "NOT (ProdSerie='" + series_.series + "')"},
      {"LangKVTParts", "NOT (KeyWord LIKE '" + own + "%')"},
      {"LangKVTPrices", "NOT (KeyWord LIKE '" + own + "%')"},
  };
  for (const auto& [table, condition] : trims) {
    storage::DeleteBySQL(start + table, condition);
  }
  const DirectoryContent before = ReadDirectory(start);

  // The state after: the same save run to its end, counting its file-system steps.
  CopyDirectory(start, update);
  paradox::fault::SetDeathAt(0);
  ASSERT_EQ(Save(update), app::kExitOk);
  const std::int64_t steps = paradox::fault::StepCount();
  const DirectoryContent after = ReadDirectory(update);
  ASSERT_GT(steps, 50);
  int changed = 0;
  for (const auto& [table, rows] : after) {
    if (before.count(table) == 0 || before.at(table) != rows) ++changed;
  }
  ASSERT_GT(changed, 3) << "the save must change tables for the kills to mean anything";

  // Kill points spread over the whole save, the first and last steps included.
  std::vector<std::int64_t> points;
  const std::int64_t stride = std::max<std::int64_t>(1, steps / 120);
  for (std::int64_t k = 1; k <= steps; k += stride) points.push_back(k);
  if (points.back() != steps) points.push_back(steps);
  int killed = 0;
  for (const std::int64_t k : points) {
    SCOPED_TRACE("killed at step " + std::to_string(k) + " of " + std::to_string(steps));
    CopyDirectory(start, update);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      paradox::fault::SetDeathAt(k);
      _exit(Save(update));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), paradox::fault::kDeathExitCode);
    ++killed;

    // What the next start does before it opens a table, then every table as it is.
    paradox::RecoverDirectory(update);
    for (const auto& entry : fs::directory_iterator(update)) {
      const std::string extension = text::UpperCase(entry.path().extension().string());
      if (extension != ".DB") continue;
      const std::string table = entry.path().stem().string();
      const paradox::TableFile file = paradox::TableFile::Read(entry.path());
      const fs::path px = fs::path(entry.path()).replace_extension(".px");
      if (fs::exists(px)) {
        const std::vector<std::string> problems = paradox::VerifyPrimaryIndex(file, px);
        EXPECT_TRUE(problems.empty()) << table << ": " << problems.front();
      }
      const std::vector<std::string> rows =
          testsupport::Shown(testsupport::EngineRows(file), false);
      EXPECT_EQ(testsupport::Shown(testsupport::PxlibRows(entry.path(), file.CodePage()), false),
                rows)
          << table;
      const bool old = before.count(table) != 0 && before.at(table) == rows;
      const bool fresh = after.count(table) != 0 && after.at(table) == rows;
      // A destination the save creates exists, empty, before its rows are written in one step.
      const bool created = before.count(table) == 0 && rows.empty();
      EXPECT_TRUE(old || fresh || created) << table << " holds neither its old nor its new rows";
    }
    // Every table the save does not reach yet is still there.
    for (const auto& [table, rows] : before) {
      EXPECT_TRUE(paradox::FindTableFile(update, table).has_value() || after.count(table) == 0)
          << table << " vanished";
    }
  }
  EXPECT_EQ(killed, static_cast<int>(points.size()));
  RecordProperty("kill_points", killed);
  RecordProperty("file_system_steps", static_cast<int>(steps));
}

}  // namespace
