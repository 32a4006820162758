// Two processes working on the same database directories at once: saves of two series (or of
// one series and a new one) into one update database, a load while the series is being
// deleted, two deletions of one series.
// Whatever the interleaving, no saved row is lost and nobody sees or leaves a half state.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/db/table.h"
#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "tests/app/series_leftovers.h"
#include "tests/support/directory_state.h"
#include "tools/sample_db/generator.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 6;

using testsupport::CopyDirectory;
using testsupport::Differences;
using Content = testsupport::DirectoryContent;

// Every table of a directory, each table's rows sorted.
Content ReadContent(const std::string& dir) {
  Content content;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (text::UpperCase(entry.path().extension().string()) != ".DB") continue;
    db::Table table;
    table.SetDatabaseName(dir);
    table.SetTableName(entry.path().stem().string());
    table.Open();
    std::vector<std::string>& rows = content[text::UpperCase(entry.path().stem().string())];
    for (table.First(); !table.Eof(); table.Next()) {
      std::string row;
      for (int i = 0; i < table.FieldCount(); ++i) row += table.Fields(i).AsString() + "|";
      rows.push_back(std::move(row));
    }
    table.Close();
    std::sort(rows.begin(), rows.end());
  }
  return content;
}

// How a command says that the series it was given does not exist (any longer).
bool SaysGone(const std::string& output) {
  return output.find("Locate error") != std::string::npos ||
         output.find(" is not in ") != std::string::npos;
}

struct Outcome {
  int code = 0;
  std::string out;
};

// Runs the commands in child processes at the same time, each with a settings folder of its
// own; the children write what they printed into files the parent reads.
class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::ScratchRoot("tavros-concurrency-");
    setenv("TAVROS_CONFIG_HOME", (root_ + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
    // Waiting for the other process is the point; refusing after a while is another test's.
    setenv("TAVROS_LOCK_WAIT_MS", "120000", 1);
    summary_ = sampledb::Generate(root_ + "kvt", {});
  }
  void TearDown() override {
    unsetenv("TAVROS_CONFIG_HOME");
    unsetenv("TAVROS_MACHINE_REGISTRY");
    unsetenv("TAVROS_LOCK_WAIT_MS");
    sys::RemoveDirectoryTree(root_);
  }

  static Outcome Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.code = app::RunCli(args, out, err);
    outcome.out = out.str() + err.str();
    return outcome;
  }

  std::vector<Outcome> RunTogether(const std::vector<std::function<Outcome()>>& commands) {
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const pid_t child = fork();
      if (child == 0) {
        setenv("TAVROS_CONFIG_HOME", (root_ + "config" + std::to_string(i)).c_str(), 1);
        const Outcome outcome = commands[i]();
        std::ofstream(root_ + "out" + std::to_string(i)) << outcome.out;
        _exit(outcome.code);
      }
      children.push_back(child);
    }
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      EXPECT_EQ(waitpid(children[i], &status, 0), children[i]);
      Outcome outcome;
      outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::ifstream in(root_ + "out" + std::to_string(i));
      outcome.out.assign(std::istreambuf_iterator<char>(in), {});
      outcomes.push_back(outcome);
    }
    return outcomes;
  }

  std::string root_;
  sampledb::Summary summary_;
};

TEST_F(ConcurrencyTest, TwoSavesIntoOneUpdateDatabaseKeepBothSeries) {
  const sampledb::SeriesInfo& a = summary_.series[0];
  const sampledb::SeriesInfo& b = summary_.series[1];
  const std::string kvt = root_ + "kvt";
  const auto save = [&](const sampledb::SeriesInfo& info, const std::string& update) {
    return [&info, update, kvt] {
      return Run({"save", kvt, info.centre, info.series, "--update", update});
    };
  };
  // One after the other, in both orders: the same database.
  ASSERT_EQ(save(a, root_ + "ab")().code, app::kExitOk);
  ASSERT_EQ(save(b, root_ + "ab")().code, app::kExitOk);
  ASSERT_EQ(save(b, root_ + "ba")().code, app::kExitOk);
  ASSERT_EQ(save(a, root_ + "ba")().code, app::kExitOk);
  const Content expected = ReadContent(root_ + "ab");
  ASSERT_EQ(ReadContent(root_ + "ba"), expected)
      << Differences(expected, ReadContent(root_ + "ba"));

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string update = root_ + "update" + std::to_string(round);
    const std::vector<Outcome> outcomes = RunTogether({save(a, update), save(b, update)});
    for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.code, app::kExitOk) << outcome.out;
    const Content content = ReadContent(update);
    EXPECT_EQ(content, expected) << Differences(expected, content);
  }
}

TEST_F(ConcurrencyTest, ANewSeriesAndASaveIntoOneUpdateDatabaseKeepBothSeries) {
  const sampledb::SeriesInfo& a = summary_.series[0];
  const std::string kvt = root_ + "kvt";
  const auto save = [&](const std::string& update) {
    return [&a, update, kvt] { return Run({"save", kvt, a.centre, a.series, "--update", update}); };
  };
  const auto create = [&](const std::string& update) {
    return [&a, update, kvt] { return Run({"new", kvt, a.centre, "QN", "--update", update}); };
  };
  ASSERT_EQ(save(root_ + "sn")().code, app::kExitOk);
  ASSERT_EQ(create(root_ + "sn")().code, app::kExitOk);
  ASSERT_EQ(create(root_ + "ns")().code, app::kExitOk);
  ASSERT_EQ(save(root_ + "ns")().code, app::kExitOk);
  const Content expected = ReadContent(root_ + "sn");
  ASSERT_EQ(ReadContent(root_ + "ns"), expected)
      << Differences(expected, ReadContent(root_ + "ns"));

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string update = root_ + "update" + std::to_string(round);
    const std::vector<Outcome> outcomes = RunTogether({save(update), create(update)});
    for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.code, app::kExitOk) << outcome.out;
    const Content content = ReadContent(update);
    EXPECT_EQ(content, expected) << Differences(expected, content);
  }
}

TEST_F(ConcurrencyTest, ALoadDuringADeletionSeesTheWholeSeriesOrNone) {
  const sampledb::SeriesInfo& a = summary_.series[0];
  const std::string work = root_ + "work";
  const Outcome whole = Run({"load", root_ + "kvt", a.centre, a.series});
  ASSERT_EQ(whole.code, app::kExitOk) << whole.out;
  int sawWhole = 0;
  int sawNone = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CopyDirectory(root_ + "kvt", work);
    const auto loads = [&] {
      // Loads until one finds the series gone; every one that finds it must find all of it.
      std::string seen;
      for (int i = 0; i < 200; ++i) {
        const Outcome load = Run({"load", work, a.centre, a.series});
        if (load.code != app::kExitOk) {
          seen += "gone\n";
          if (!SaysGone(load.out)) return Outcome{1, load.out};
          break;
        }
        if (load.out != whole.out) return Outcome{1, "partial:\n" + load.out};
        seen += "whole\n";
      }
      return Outcome{0, seen};
    };
    const auto deletion = [&] { return Run({"delete", work, a.centre, a.series, "--yes"}); };
    const std::vector<Outcome> outcomes = RunTogether({loads, deletion});
    EXPECT_EQ(outcomes[0].code, app::kExitOk) << outcomes[0].out;
    EXPECT_EQ(outcomes[1].code, app::kExitOk) << outcomes[1].out;
    sawWhole += outcomes[0].out.find("whole") != std::string::npos ? 1 : 0;
    sawNone += outcomes[0].out.find("gone") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(sawNone, 0);
  RecordProperty("rounds_that_loaded_before_the_deletion", sawWhole);
}

TEST_F(ConcurrencyTest, TwoDeletionsOfOneSeriesLeaveNothingOfIt) {
  const sampledb::SeriesInfo& a = summary_.series[0];
  const std::string once = root_ + "once";
  CopyDirectory(root_ + "kvt", once);
  ASSERT_EQ(Run({"delete", once, a.centre, a.series, "--yes"}).code, app::kExitOk);
  const std::vector<std::string> own(a.recordedNames.begin(), a.recordedNames.end());
  ASSERT_EQ(apptest::SeriesLeftovers(once, a.centre, a.series, own), std::vector<std::string>{});
  const Content expected = ReadContent(once);
  const std::string work = root_ + "work";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CopyDirectory(root_ + "kvt", work);
    const auto deletion = [&] { return Run({"delete", work, a.centre, a.series, "--yes"}); };
    const std::vector<Outcome> outcomes = RunTogether({deletion, deletion});
    // The first to come deletes; the other finds the series gone, or deletes nothing more.
    int deleted = 0;
    for (const Outcome& outcome : outcomes) {
      if (outcome.code == app::kExitOk) {
        ++deleted;
      } else {
        EXPECT_TRUE(SaysGone(outcome.out)) << outcome.out;
      }
    }
    EXPECT_GE(deleted, 1);
    const Content content = ReadContent(work);
    EXPECT_EQ(content, expected) << Differences(expected, content);
    // Nothing is left that a later deletion would still have to remove: it would remove it.
    const Outcome third = Run({"delete", work, a.centre, a.series, "--yes"});
    EXPECT_EQ(third.code, app::kExitFailure) << third.out;
    EXPECT_NE(third.out.find(" is not in "), std::string::npos) << third.out;
  }
}

}  // namespace
