// A save, a new series or a deletion killed at any file-system step leaves the directory it
// changes readable, through the engine and through pxlib, and as a whole either as it was
// before the command or as the command leaves it: never a torn table, never some tables new and
// others old, never a table created empty.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
#include "tests/support/directory_state.h"
#include "tests/support/pxlib_rows.h"
#include "tools/sample_db/generator.h"

// pxlib keeps small allocations until process exit; they are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpx.so\n";
}

namespace {

namespace fs = std::filesystem;

using testsupport::CopyDirectory;
using testsupport::Differences;
using testsupport::DirectoryContent;

// Every table of the directory, each checked: its primary index agrees with it and pxlib reads
// the same rows as the engine.
DirectoryContent ReadDirectory(const std::string& dir) {
  DirectoryContent content;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    const std::string table = entry.path().stem().string();
    const paradox::TableFile file = paradox::TableFile::Read(entry.path());
    const fs::path px = fs::path(entry.path()).replace_extension(".px");
    if (fs::exists(px)) {
      const std::vector<std::string> problems = paradox::VerifyPrimaryIndex(file, px);
      EXPECT_TRUE(problems.empty()) << table << ": " << problems.front();
    }
    std::vector<std::string> rows = testsupport::Shown(testsupport::EngineRows(file), false);
    EXPECT_EQ(testsupport::Shown(testsupport::PxlibRows(entry.path(), file.CodePage()), false),
              rows)
        << table;
    content[table] = std::move(rows);
  }
  return content;
}

// Nothing of the engine's own bookkeeping may stay behind once a directory is recovered.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".tavros-", 0) == 0 && name.find(".lck") == std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::ScratchRoot("tavros-kill-");
    setenv("TAVROS_CONFIG_HOME", (root_ + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
    summary_ = sampledb::Generate(root_ + "kvt", {});
    series_ = summary_.series.front();
  }
  void TearDown() override {
    paradox::fault::SetDeathAt(0);
    unsetenv("TAVROS_CONFIG_HOME");
    unsetenv("TAVROS_MACHINE_REGISTRY");
    sys::RemoveDirectoryTree(root_);
  }

  static int Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    return app::RunCli(args, out, err);
  }
  int Save(const std::string& update) {
    return Run({"save", root_ + "kvt", series_.centre, series_.series, "--update", update});
  }

  // Runs `command` on a fresh copy of `start` in `work`, once to its end and then killed at
  // file-system steps spread over its whole length; after every kill and recovery, the
  // directory `checked` must be, as a whole, its state before or its state after the command.
  void KillEverywhere(const std::string& start, const std::string& work,
                      const std::function<int()>& command, const std::string& checked,
                      int kills = 100) {
    CopyDirectory(start, work);
    const DirectoryContent before = ReadDirectory(checked);
    paradox::fault::SetDeathAt(0);
    ASSERT_EQ(command(), app::kExitOk);
    const std::int64_t steps = paradox::fault::StepCount();
    const DirectoryContent after = ReadDirectory(checked);
    ASSERT_GT(steps, 20);
    int changed = 0;
    for (const auto& [table, rows] : after) {
      if (before.count(table) == 0 || before.at(table) != rows) ++changed;
    }
    ASSERT_GT(changed, 3) << "the command must change tables for the kills to mean anything";

    std::vector<std::int64_t> points;
    const std::int64_t stride = std::max<std::int64_t>(1, steps / kills);
    for (std::int64_t k = 1; k <= steps; k += stride) points.push_back(k);
    if (points.back() != steps) points.push_back(steps);
    int old = 0;
    int fresh = 0;
    for (const std::int64_t k : points) {
      SCOPED_TRACE("killed at step " + std::to_string(k) + " of " + std::to_string(steps));
      CopyDirectory(start, work);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        paradox::fault::SetDeathAt(k);
        _exit(command());
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), paradox::fault::kDeathExitCode);

      // What the next start does before it opens a table, then the whole directory.
      paradox::RecoverDirectory(checked);
      EXPECT_EQ(Leftovers(checked), std::vector<std::string>{});
      const DirectoryContent now = ReadDirectory(checked);
      if (now == before) {
        ++old;
      } else if (now == after) {
        ++fresh;
      } else {
        ADD_FAILURE() << "neither the state before nor the one after; differs from before in"
                      << Differences(before, now) << ", from after in" << Differences(after, now);
      }
    }
    // Kills early in the command keep the old state, kills at its end the new one.
    EXPECT_GT(old, 0);
    EXPECT_GT(fresh, 0);
    RecordProperty("kill_points", static_cast<int>(points.size()));
    RecordProperty("file_system_steps", static_cast<int>(steps));
  }

  std::string root_;
  sampledb::Summary summary_;
  sampledb::SeriesInfo series_;
};

TEST_F(KillTest, ASaveIsWhollyBeforeOrWhollyAfter) {
  const std::string start = root_ + "start/";
  const std::string update = root_ + "update/";
  // The state before: a complete earlier save whose shared tables have since lost the rows of
  // other series and whose catalogue is gone, so that the save below refreshes them again.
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
  for (const char* table : {"KVTMain", "LangKVTMain"}) {
    db::Table main;
    main.SetDatabaseName(start);
    main.SetTableName(table);
    main.DeleteTable();
  }
  KillEverywhere(
      start, update, [&] { return Save(update); }, update);
}

TEST_F(KillTest, ANewSeriesIsWhollyBeforeOrWhollyAfter) {
  const std::string start = root_ + "start/";
  const std::string update = root_ + "update/";
  ASSERT_EQ(Save(start), app::kExitOk);
  KillEverywhere(
      start, update,
      [&] {
        return Run({"new", root_ + "kvt", series_.centre, "QN", "--update", update});
      },
      update);
}

TEST_F(KillTest, ADeletionIsWhollyBeforeOrWhollyAfter) {
  const std::string work = root_ + "work/";
  KillEverywhere(
      root_ + "kvt/", work,
      [&] {
        return Run({"delete", work, series_.centre, series_.series, "--yes"});
      },
      work);
}

TEST_F(KillTest, AMergeIsWhollyBeforeOrWhollyAfter) {
  // Another generated database: series of the centre that the source lacks, its own texts, and
  // the same import order numbers as the source's.
  sampledb::Options options;
  options.seed = 2;
  const std::string start = root_ + "other/";
  sampledb::Generate(start, options);
  const std::string work = root_ + "work/";
  KillEverywhere(
      start, work,
      [&] {
        return Run({"merge", root_ + "kvt/", work, "HXA"});
      },
      work, 60);
}

}  // namespace
