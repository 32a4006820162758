#include "platform/paradox/commit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/paradox/fault.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

namespace fs = std::filesystem;

using Contents = std::map<std::string, std::string>;  // file name -> bytes

// A family whose files all change size, one file that appears and one that goes away, next to
// a table of another family that no commit may touch.
const Contents kOldFamily = {
    {"Parts.db", std::string(3000, 'A')},
    {"Parts.px", std::string(1100, 'a')},
    {"Parts.XG0", std::string(64, 'g')},
};
const Contents kNewFamily = {
    {"Parts.db", std::string(5000, 'B')},
    {"Parts.px", std::string(700, 'b')},
    {"Parts.val", std::string(10, 'v')},
};
const std::vector<std::string> kRemoved = {"Parts.XG0"};
const Contents kBystander = {{"Other.db", std::string(2048, 'o')}};

using testing::TempDir;

void WriteFiles(const fs::path& directory, const Contents& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream(directory / name, std::ios::binary) << bytes;
  }
}

Contents ReadDirectory(const fs::path& directory) {
  Contents files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

std::vector<FileImage> Images(const Contents& files) {
  std::vector<FileImage> images;
  for (const auto& [name, bytes] : files) images.push_back({name, {bytes.begin(), bytes.end()}});
  return images;
}

Contents Merged(Contents family) {
  family.insert(kBystander.begin(), kBystander.end());
  return family;
}

enum class State { Old, New, Mixed };

// Old or new family beside the untouched bystander, and no bookkeeping file; anything else
// (including a leftover temporary file) is Mixed. The directory lock files belong to whoever
// holds the locks at the moment, so a test holding them may leave them out.
State StateOf(const fs::path& directory, bool withoutLockFile = false) {
  Contents files = ReadDirectory(directory);
  if (withoutLockFile) {
    files.erase(".tavros-commit.lck");
    files.erase(".tavros-dir.lck");
  }
  if (files == Merged(kOldFamily)) return State::Old;
  if (files == Merged(kNewFamily)) return State::New;
  return State::Mixed;
}

std::string Describe(const fs::path& directory) {
  std::string text;
  for (const auto& [name, bytes] : ReadDirectory(directory)) {
    text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
  }
  return text;
}

void CommitNewFamily(const fs::path& directory) {
  CommitFamily(directory, Images(kNewFamily), kRemoved);
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(TAVROS_TEST_HOOKS)
    fault::SetDeathAt(0);
    fault::SetFailureAt(0, 0);
#endif
    WriteFiles(dir(), Merged(kOldFamily));
  }
  void TearDown() override {
#if defined(TAVROS_TEST_HOOKS)
    fault::SetDeathAt(0);
    fault::SetFailureAt(0, 0);
#endif
  }
  const fs::path& dir() const {
    return temp_.Path();
  }

  // Runs `body` in a child process; returns its wait status.
  template <typename Body>
  static int InChild(Body&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        code = body();
      } catch (...) {
        code = 99;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

 private:
  TempDir temp_;
};

TEST_F(CommitTest, ReplacesFamilyAndLeavesNoBookkeeping) {
  CommitNewFamily(dir());
  EXPECT_EQ(StateOf(dir()), State::New) << Describe(dir());
}

TEST_F(CommitTest, ReplacedFileKeepsItsPermissions) {
  fs::permissions(dir() / "Parts.db",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  CommitNewFamily(dir());
  EXPECT_EQ(fs::status(dir() / "Parts.db").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(CommitTest, RejectsNamesThatAreNotPlainFamilyFiles) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"../Parts.db"}, {}},
      {{""}, {}},
      {{".."}, {}},
      {{"Parts\n.db"}, {}},
      {{".tavros-tmp-1-1"}, {}},
      {{"Parts.db", "Parts.db"}, {}},
      {{"Parts.db"}, {"Parts.db"}},
      {{}, {"sub/Parts.px"}},
  };
  for (const auto& [written, removed] : cases) {
    std::vector<FileImage> images;
    for (const std::string& name : written) images.push_back({name, {'x'}});
    EXPECT_THROW(CommitFamily(dir(), images, removed), std::invalid_argument)
        << (written.empty() ? removed.front() : written.front());
    EXPECT_EQ(StateOf(dir()), State::Old) << Describe(dir());
  }
}

TEST_F(CommitTest, MissingDirectoryIsAWriteErrorNamingIt) {
  const fs::path missing = dir() / "absent";
  try {
    CommitFamily(missing, Images(kNewFamily));
    FAIL() << "commit into a missing directory succeeded";
  } catch (const WriteError& error) {
    EXPECT_EQ(error.path(), missing);
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

TEST_F(CommitTest, EngineFilesAreRecognised) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".tavros-tmp-12-0", true},   {".tavros-commit-parts.journal", true},
      {".tavros-commit.lck", true}, {"parts.tavros-lck", true},
      {"PARTS.TAVROS-LCK", true},   {"Parts.db", false},
      {"Parts.XG0", false},         {"tavros.db", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(IsEngineFile(name), expected) << name;
}

TEST_F(CommitTest, RecoveryOfACleanDirectoryChangesNothing) {
  RecoverDirectory(dir());
  EXPECT_EQ(StateOf(dir()), State::Old) << Describe(dir());
}

TEST_F(CommitTest, TornJournalRollsBackAndOrphansAreRemoved) {
  // What a journal cut short looks like, with the temporary file it names and one of an
  // unrelated dead commit.
  WriteFiles(dir(), {{".tavros-tmp-1-0", kNewFamily.at("Parts.db")},
                     {".tavros-tmp-2-7", "orphan"},
                     {".tavros-commit-parts.journal",
                      "tavros-commit 1\nrename\t.tavros-tmp-1-0"
                      "\tParts.db\nremove\tParts.XG0\nend\t0"}});
  RecoverDirectory(dir());
  EXPECT_EQ(StateOf(dir()), State::Old) << Describe(dir());
}

// A journal as the engine seals it, so that only its content decides.
std::string SealedJournal(const std::string& lines) {
  const std::string body = "tavros-commit 1\n" + lines;
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : body) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char end[40];
  std::snprintf(end, sizeof end, "end\t%016llx\n", static_cast<unsigned long long>(hash));
  return body + end;
}

// A journal is data found in a shared directory; one that names files elsewhere is not ours,
// and recovery must not be talked into replacing or removing them.
TEST_F(CommitTest, JournalNamingFilesOutsideTheDirectoryIsIgnored) {
  const TempDir outside;
  const fs::path victim = outside.Path() / "victim";
  const std::string relative = "../" + outside.Path().filename().string() + "/victim";
  const std::vector<std::string> cases = {
      "remove\t" + relative + "\n",
      "remove\t" + victim.string() + "\n",
      "rename\t.tavros-tmp-1-0\t" + relative + "\n",
      "rename\t.tavros-stage-1/../" + relative + "\tParts.db\n",
      "rename\t" + relative + "\tParts.db\n",
  };
  for (const std::string& lines : cases) {
    SCOPED_TRACE(lines);
    WriteFiles(outside.Path(), {{"victim", "precious"}});
    WriteFiles(dir(), {{".tavros-tmp-1-0", "new"},
                       {".tavros-commit-parts.journal", SealedJournal(lines)}});
    RecoverDirectory(dir());
    EXPECT_EQ(ReadDirectory(outside.Path()), (Contents{{"victim", "precious"}}));
    EXPECT_EQ(StateOf(dir()), State::Old) << Describe(dir());
  }
}

TEST_F(CommitTest, ReadGuardRefusesACommitOfTheSameProcess) {
  {
    DirectoryReadGuard guard(dir());
    EXPECT_THROW(CommitNewFamily(dir()), std::logic_error);
    DirectoryReadGuard nested(dir());
  }
  CommitNewFamily(dir());
  EXPECT_EQ(StateOf(dir()), State::New) << Describe(dir());
}

TEST_F(CommitTest, ReadGuardHoldsOffACommitOfAnotherProcess) {
  // The child is forked before the guard exists, as a separate program would be.
  int go[2];
  int started[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(started), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    char signal;
    int code = ::read(go[0], &signal, 1) == 1 ? 0 : 2;
    (void)!::write(started[1], "x", 1);
    try {
      if (code == 0) CommitNewFamily(dir());
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  ::close(go[0]);
  ::close(started[1]);
  std::optional<DirectoryReadGuard> guard(std::in_place, dir());
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  char signal;
  ASSERT_EQ(::read(started[0], &signal, 1), 1);
  // The child is committing now; while the guard stands, nothing of the family may change.
  ::usleep(200 * 1000);
  EXPECT_EQ(StateOf(dir(), true), State::Old) << Describe(dir());
  guard.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(go[1]);
  ::close(started[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(StateOf(dir()), State::New) << Describe(dir());
}

TEST_F(CommitTest, ReadOnlyDirectoryLeavesOldFamilyUntouched) {
  fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec | fs::perms::group_read |
                             fs::perms::group_exec);
  const int status = InChild([&] {
    // The superuser writes anywhere; an ordinary user meets the permissions.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    try {
      CommitNewFamily(dir());
    } catch (const WriteError& error) {
      const bool namesTable = error.path().filename() == "Parts.db" ||
                              error.path().filename() == "Parts.px" ||
                              error.path().filename() == "Parts.val";
      return namesTable && error.code() == std::errc::permission_denied ? 0 : 2;
    }
    return 1;
  });
  fs::permissions(dir(), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: commit succeeded, 2: wrong error, 3: no setuid";
  EXPECT_EQ(StateOf(dir()), State::Old) << Describe(dir());
}

#if defined(TAVROS_TEST_HOOKS)

std::int64_t StepsOfOneCommit() {
  TempDir scratch;
  WriteFiles(scratch.Path(), Merged(kOldFamily));
  fault::Reset();
  CommitNewFamily(scratch.Path());
  return fault::StepCount();
}

// A failing step before the journal is durable must leave the old family as it was; a failing
// step after it leaves a commit that recovery completes. Whatever fails, the error names a file
// of the family, never the engine's bookkeeping.
TEST_F(CommitTest, FailureAtEveryStepKeepsFamilyWhole) {
  const std::int64_t steps = StepsOfOneCommit();
  ASSERT_GT(steps, 8);
  std::set<State> seen;
  for (std::int64_t step = 1; step <= steps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    TempDir scratch;
    WriteFiles(scratch.Path(), Merged(kOldFamily));
    fault::SetFailureAt(step, ENOSPC);
    try {
      CommitNewFamily(scratch.Path());
      ADD_FAILURE() << "commit reported success";
    } catch (const WriteError& error) {
      EXPECT_EQ(error.code(), std::errc::no_space_on_device);
      EXPECT_FALSE(IsEngineFile(error.path().filename().string())) << error.what();
      EXPECT_EQ(error.path().parent_path(), scratch.Path()) << error.what();
    }
    fault::SetFailureAt(0, 0);
    const State before = StateOf(scratch.Path());
    RecoverDirectory(scratch.Path());
    const State after = StateOf(scratch.Path());
    // Only a decided commit may leave anything for recovery.
    if (before != State::Old) {
      EXPECT_EQ(after, State::New) << Describe(scratch.Path());
    }
    EXPECT_NE(after, State::Mixed) << Describe(scratch.Path());
    seen.insert(after);
  }
  EXPECT_EQ(seen, (std::set<State>{State::Old, State::New}));
}

// The same family commit is killed at every file-system step in turn; recovery (itself killed
// at every step of its own) must always end with the family wholly old or wholly new, and once
// a kill point yields the new family every later one must too.
TEST_F(CommitTest, KillAtEveryStepRecoversToOldOrNew) {
  const std::int64_t steps = StepsOfOneCommit();
  bool sawNew = false;
  bool sawOld = false;
  for (std::int64_t step = 1; step <= steps + 1; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    TempDir scratch;
    WriteFiles(scratch.Path(), Merged(kOldFamily));
    const int status = InChild([&] {
      ::setenv("TAVROS_FAULT_WRITES", std::to_string(step).c_str(), 1);
      fault::Reset();
      CommitNewFamily(scratch.Path());
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), step <= steps ? fault::kDeathExitCode : 0);

    // Recovery may be killed as well; every attempt must make progress or keep the state.
    for (std::int64_t recoveryStep = 1;; ++recoveryStep) {
      const int recovery = InChild([&] {
        fault::SetDeathAt(recoveryStep);
        RecoverDirectory(scratch.Path());
        return 0;
      });
      ASSERT_TRUE(WIFEXITED(recovery)) << recovery;
      if (WEXITSTATUS(recovery) == 0) break;
      ASSERT_EQ(WEXITSTATUS(recovery), fault::kDeathExitCode);
      ASSERT_LT(recoveryStep, 100) << "recovery does not finish";
    }
    const State state = StateOf(scratch.Path());
    ASSERT_NE(state, State::Mixed) << Describe(scratch.Path());
    if (sawNew) {
      EXPECT_EQ(state, State::New) << "an earlier kill point already committed";
    }
    sawNew = sawNew || state == State::New;
    sawOld = sawOld || state == State::Old;
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

#endif

}  // namespace
}  // namespace paradox
