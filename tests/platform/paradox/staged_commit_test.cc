#include "platform/paradox/staged_commit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/paradox/commit.h"
#include "platform/paradox/family.h"
#include "platform/paradox/fault.h"
#include "platform/paradox/lock.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

namespace fs = std::filesystem;

using Contents = std::map<std::string, std::string>;  // entry name -> bytes ("<dir>" for one)

constexpr const char* kDirectoryMark = "<dir>";

// One family rewritten (a file changes, one appears, one goes), one deleted, one created, and a
// bystander that no step touches.
const Contents kOld = {
    {"Parts.db", std::string(3000, 'A')}, {"Parts.px", std::string(1100, 'a')},
    {"Parts.XG0", std::string(64, 'g')},  {"Other.db", std::string(2048, 'o')},
    {"Gone.db", std::string(1500, 'c')},  {"Gone.px", std::string(500, 'C')},
};
const Contents kNew = {
    {"Parts.db", std::string(5000, 'B')}, {"Parts.px", std::string(700, 'b')},
    {"Parts.val", std::string(10, 'v')},  {"Other.db", std::string(2048, 'o')},
    {"Fresh.db", std::string(800, 'n')},  {"Fresh.px", std::string(100, 'N')},
};

// Memory-backed when the machine has it: the kill runs sync thousands of times.
fs::path ScratchRoot() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

class Scratch {
 public:
  Scratch() {
    std::random_device rd;
    path_ = ScratchRoot() / ("staged-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFiles(const fs::path& directory, const Contents& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream(directory / name, std::ios::binary) << bytes;
  }
}

// Every entry of the directory, a subdirectory (a staging directory) included.
Contents ReadDirectory(const fs::path& directory) {
  Contents files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      files[name] = kDirectoryMark;
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// The table files alone, without what a live staged commit keeps there (its lock file and its
// staging directory).
Contents TablesOf(const fs::path& directory) {
  Contents files = ReadDirectory(directory);
  std::erase_if(files, [](const auto& entry) { return IsEngineFile(entry.first); });
  return files;
}

enum class State { Old, New, Mixed };

// Anything but exactly the old or the new set (a leftover lock, journal, temporary file or
// staging directory too) is Mixed.
State StateOf(const fs::path& directory) {
  const Contents files = ReadDirectory(directory);
  if (files == kOld) return State::Old;
  if (files == kNew) return State::New;
  return State::Mixed;
}

std::string Describe(const fs::path& directory) {
  std::string text;
  for (const auto& [name, bytes] : ReadDirectory(directory)) {
    text += name + " (" + (bytes == kDirectoryMark ? bytes : std::to_string(bytes.size())) + ") ";
  }
  return text;
}

std::vector<FileImage> Images(const Contents& files, const std::vector<std::string>& names) {
  std::vector<FileImage> images;
  for (const std::string& name : names) {
    const std::string& bytes = files.at(name);
    images.push_back({name, {bytes.begin(), bytes.end()}});
  }
  return images;
}

// What a save does: several family commits in the staging directory, then one commit of all.
void StagedSave(StagedCommit& staged) {
  const fs::path& staging = staged.StagingDirectory();
  CommitFamily(staging, Images(kNew, {"Parts.db", "Parts.px", "Parts.val"}), {"Parts.XG0"});
  CommitFamily(staging, {}, {"Gone.db", "Gone.px"});
  CommitFamily(staging, Images(kNew, {"Fresh.db", "Fresh.px"}));
}

void RunStagedSave(const fs::path& directory) {
  StagedCommit staged(directory);
  StagedSave(staged);
  staged.Commit();
}

std::optional<std::pair<dev_t, ino_t>> InodeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair(info.st_dev, info.st_ino);
}

bool HasStagingDirectory(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().rfind(".tavros-stage-", 0) == 0) return true;
  }
  return false;
}

// A process of its own that runs `body` when told to and reports its result, as another
// instance of the program would; `body` returns the exit status.
class Child {
 public:
  explicit Child(std::function<int()> body) {
    int go[2];
    int ready[2];
    if (::pipe(go) != 0 || ::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      readyFd_ = ready[1];
      child_ = this;
      char signal;
      int code = ::read(go[0], &signal, 1) == 1 ? 0 : 90;
      try {
        if (code == 0) code = body();
      } catch (const DirectoryInUseError&) {
        code = 80;
      } catch (...) {
        code = 99;
      }
      ::_exit(code);
    }
    ::close(go[0]);
    ::close(ready[1]);
    go_ = go[1];
    ready_ = ready[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(go_);
    ::close(ready_);
  }
  void Start() { (void)!::write(go_, "g", 1); }
  // Waits for the child's Ready() (false when it ended without one).
  bool AwaitReady() {
    char signal;
    return ::read(ready_, &signal, 1) == 1;
  }
  // In the child: tells the parent it got so far.
  static void Ready() { (void)!::write(child_->readyFd_, "r", 1); }
  // In the child: waits until the parent ends it.
  static void Hold() { ::pause(); }
  // The exit status, or -1 for a child that did not exit normally.
  int Wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() { ::kill(pid_, SIGKILL); }

 private:
  static inline Child* child_ = nullptr;
  pid_t pid_ = -1;
  int go_ = -1;
  int ready_ = -1;
  int readyFd_ = -1;
};

class StagedCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(TAVROS_TEST_HOOKS)
    fault::SetDeathAt(0);
    fault::SetFailureAt(0, 0);
#endif
    WriteFiles(dir(), kOld);
  }
  void TearDown() override {
#if defined(TAVROS_TEST_HOOKS)
    fault::SetDeathAt(0);
    fault::SetFailureAt(0, 0);
#endif
    ::unsetenv("TAVROS_LOCK_WAIT_MS");
  }
  const fs::path& dir() const {
    return scratch_.Path();
  }

 private:
  Scratch scratch_;
};

TEST_F(StagedCommitTest, StagingHoldsEveryTableFileAsALink) {
  WriteFiles(dir(), {{".tavros-tmp-1-1", "engine"}});
  fs::create_directory(dir() / "sub");
  // Connections spell their directory with a trailing separator.
  StagedCommit staged(dir().string() + "/");
  EXPECT_EQ(staged.Directory(), dir());
  const fs::path& staging = staged.StagingDirectory();
  EXPECT_TRUE(staging.is_absolute());
  EXPECT_TRUE(staging.has_filename());
  EXPECT_EQ(staging.parent_path(), staged.Directory());
  EXPECT_EQ(staging.filename().string().rfind(".tavros-stage-", 0), 0u);
  EXPECT_TRUE(IsEngineFile(staging.filename().string()));
  // Recovery ran first, so the temporary file is gone; directories are nobody's table.
  EXPECT_TRUE(ReadDirectory(staging) == kOld) << Describe(staging);
  for (const auto& [name, bytes] : kOld) {
    EXPECT_EQ(InodeOf(staging / name), InodeOf(dir() / name)) << name;
  }
  const StagedCommit::Changes nothing = staged.Pending();
  EXPECT_TRUE(nothing.written.empty());
  EXPECT_TRUE(nothing.removed.empty());
  fs::remove(dir() / "sub");
}

TEST_F(StagedCommitTest, CommitAppliesEverySetAndLeavesNoBookkeeping) {
  const auto bystander = InodeOf(dir() / "Other.db");
  {
    StagedCommit staged(dir());
    StagedSave(staged);
    const StagedCommit::Changes pending = staged.Pending();
    EXPECT_EQ(pending.written, (std::vector<std::string>{"Fresh.db", "Fresh.px", "Parts.db",
                                                         "Parts.px", "Parts.val"}));
    EXPECT_EQ(pending.removed, (std::vector<std::string>{"Gone.db", "Gone.px", "Parts.XG0"}));
    EXPECT_EQ(pending.bytesWritten, 800u + 100u + 5000u + 700u + 10u);
    // Nothing reaches the directory before the commit.
    EXPECT_TRUE(TablesOf(dir()) == kOld);
    staged.Commit();
    EXPECT_TRUE(staged.Committed());
    EXPECT_TRUE(staged.Pending().written.empty());
    EXPECT_THROW(staged.Commit(), std::logic_error);
  }
  EXPECT_EQ(StateOf(dir()), State::New) << Describe(dir());
  EXPECT_EQ(InodeOf(dir() / "Other.db"), bystander) << "an unchanged table was rewritten";
}

TEST_F(StagedCommitTest, AbandonedStagingLeavesTheDirectoryAsItWas) {
  std::map<std::string, std::optional<std::pair<dev_t, ino_t>>> inodes;
  for (const auto& [name, bytes] : kOld) inodes[name] = InodeOf(dir() / name);
  {
    StagedCommit staged(dir());
    StagedSave(staged);
  }
  EXPECT_EQ(StateOf(dir()), State::Old) << Describe(dir());
  for (const auto& [name, inode] : inodes) EXPECT_EQ(InodeOf(dir() / name), inode) << name;
}

// Real tables through the engine: the tables the save rewrote read back new, the others as
// they were.
TEST_F(StagedCommitTest, TablesWrittenInStagingReadBackNewAfterCommit) {
  TableSchema schema;
  schema.fields = {{"Code", FieldType::kAlpha, 10}, {"Qty", FieldType::kLong, 0}};
  schema.keyFieldCount = 1;
  const auto write = [&](const fs::path& directory, const std::string& table, int rows) {
    TableBuilder builder(schema);
    for (int i = 0; i < rows; ++i) {
      builder.AddRow(std::vector<Value>{std::string("K") + std::to_string(i), std::int64_t{i}});
    }
    WriteTableFamily(directory, table, builder);
  };
  const Scratch scratch;
  const fs::path& db = scratch.Path();
  write(db, "Main", 3);
  write(db, "Prices", 4);
  write(db, "Series", 5);
  {
    StagedCommit staged(db);
    write(staged.StagingDirectory(), "Main", 30);
    write(staged.StagingDirectory(), "Extra", 7);
    fs::remove(staged.StagingDirectory() / "Series.db");
    fs::remove(staged.StagingDirectory() / "Series.px");
    // Readers of the database still see the old tables.
    EXPECT_EQ(OpenTableFamily(db, "Main").table.RowCount(), 3u);
    staged.Commit();
  }
  EXPECT_EQ(OpenTableFamily(db, "Main").table.RowCount(), 30u);
  EXPECT_EQ(OpenTableFamily(db, "Extra").table.RowCount(), 7u);
  EXPECT_EQ(OpenTableFamily(db, "Prices").table.RowCount(), 4u);
  EXPECT_FALSE(FindTableFile(db, "Series").has_value());
  EXPECT_FALSE(fs::exists(db / "Series.px"));
  for (const auto& entry : fs::directory_iterator(db)) {
    EXPECT_FALSE(IsEngineFile(entry.path().filename().string())) << entry.path();
  }
}

// A file this process changed in the directory itself while staging stays as changed: only
// what the staging directory changed is applied.
TEST_F(StagedCommitTest, DirectChangesOfThisProcessAreKept) {
  {
    StagedCommit staged(dir());
    CommitFamily(staged.StagingDirectory(), Images(kNew, {"Parts.db"}));
    // The directory lock is this process's own, so the family commit does not wait for it.
    CommitFamily(dir(), {FileImage{"Other.db", {'x'}}});
    staged.Commit();
  }
  Contents expected = kOld;
  expected["Parts.db"] = kNew.at("Parts.db");
  expected["Other.db"] = "x";
  EXPECT_TRUE(ReadDirectory(dir()) == expected) << Describe(dir());
}

TEST_F(StagedCommitTest, ReadGuardOfThisProcessAndStagedCommitAreProgrammingFaults) {
  {
    DirectoryReadGuard guard(dir());
    EXPECT_THROW(StagedCommit{dir()}, std::logic_error);
  }
  {
    StagedCommit staged(dir());
    StagedSave(staged);
    {
      // Reading the directory while staging is fine; committing under the guard would wait
      // for this very process.
      DirectoryReadGuard guard(dir());
      EXPECT_THROW(staged.Commit(), std::logic_error);
    }
    EXPECT_TRUE(TablesOf(dir()) == kOld) << Describe(dir());
    staged.Commit();
  }
  EXPECT_EQ(StateOf(dir()), State::New) << Describe(dir());
}

TEST_F(StagedCommitTest, RecoveryLeavesALiveStagingAloneAndRemovesADeadOne) {
  {
    StagedCommit staged(dir());
    StagedSave(staged);
    RecoverDirectory(dir());
    EXPECT_TRUE(fs::is_directory(staged.StagingDirectory()));
    // Another process cannot tell whether the owner lives, except by the lock it holds.
    Child other([&] {
      RecoverDirectory(dir());
      return 0;
    });
    other.Start();
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_TRUE(fs::is_directory(staged.StagingDirectory()));
    staged.Commit();
  }
  EXPECT_EQ(StateOf(dir()), State::New) << Describe(dir());

  // An owner that dies mid-save leaves its staging directory behind.
  WriteFiles(dir(), kOld);
  fs::remove(dir() / "Parts.val");
  fs::remove(dir() / "Fresh.db");
  fs::remove(dir() / "Fresh.px");
  Child owner([&] {
    StagedCommit staged(dir());
    StagedSave(staged);
    ::_exit(7);
    return 0;
  });
  owner.Start();
  ASSERT_EQ(owner.Wait(), 7);
  ASSERT_TRUE(HasStagingDirectory(dir())) << Describe(dir());
  RecoverDirectory(dir());
  EXPECT_EQ(StateOf(dir()), State::Old) << Describe(dir());
}

// What the family commits and the read guards of another process meet while a staged commit
// lives: a short wait ends in DirectoryInUseError with nothing changed.
TEST_F(StagedCommitTest, OtherProcessesAreRefusedWhileStaged) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"family commit",
       [&] {
         CommitFamily(dir(), {FileImage{"Other.db", {'x'}}});
       }},
      {"read guard", [&] { DirectoryReadGuard guard(dir()); }},
      {"staged commit", [&] { StagedCommit other(dir()); }},
  };
  StagedCommit staged(dir());
  for (const auto& [name, action] : cases) {
    SCOPED_TRACE(name);
    Child other([&] {
      ::setenv("TAVROS_LOCK_WAIT_MS", "50", 1);
      try {
        action();
      } catch (const DirectoryInUseError& error) {
        const bool right = error.directory() == dir() &&
                           std::string(error.what()) ==
                               "Database directory is in use by another process: " + dir().string();
        return right ? 0 : 2;
      }
      return 1;
    });
    other.Start();
    EXPECT_EQ(other.Wait(), 0) << "1: not refused, 2: wrong error";
  }
  EXPECT_TRUE(TablesOf(dir()) == kOld) << Describe(dir());
}

TEST_F(StagedCommitTest, FamilyCommitOfAnotherProcessWaitsForTheStagedCommit) {
  std::optional<StagedCommit> staged(std::in_place, dir());
  StagedSave(*staged);
  // Rewrites a table the staged commit rewrote as well: only waiting puts it last.
  Child other([&] {
    ::setenv("TAVROS_LOCK_WAIT_MS", "60000", 1);
    Child::Ready();
    CommitFamily(dir(), {FileImage{"Parts.db", {'l', 'a', 's', 't'}}});
    return 0;
  });
  other.Start();
  ASSERT_TRUE(other.AwaitReady());
  ::usleep(100 * 1000);  // lets the other process reach the lock; no result depends on it
  EXPECT_TRUE(ReadDirectory(dir()).at("Parts.db") == kOld.at("Parts.db"));
  staged->Commit();
  staged.reset();
  EXPECT_EQ(other.Wait(), 0);
  Contents expected = kNew;
  expected["Parts.db"] = "last";
  EXPECT_TRUE(ReadDirectory(dir()) == expected) << Describe(dir());
}

#if defined(TAVROS_TEST_HOOKS)

std::int64_t StepsOfOneSave() {
  const Scratch scratch;
  WriteFiles(scratch.Path(), kOld);
  fault::Reset();
  RunStagedSave(scratch.Path());
  return fault::StepCount();
}

// The whole save is killed at every file-system step in turn, and recovery (killed at every
// step of its own as well) must end with the whole set old or the whole set new, nothing left
// over; once a kill point yields the new set, every later one must too.
TEST_F(StagedCommitTest, KillAtEveryStepLeavesTheWholeSetOldOrNew) {
  const std::int64_t steps = StepsOfOneSave();
  ASSERT_GT(steps, 20);
  bool sawOld = false;
  bool sawNew = false;
  for (std::int64_t step = 1; step <= steps + 1; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    const Scratch scratch;
    WriteFiles(scratch.Path(), kOld);
    Child save([&] {
      ::setenv("TAVROS_FAULT_WRITES", std::to_string(step).c_str(), 1);
      fault::Reset();
      RunStagedSave(scratch.Path());
      return 0;
    });
    save.Start();
    ASSERT_EQ(save.Wait(), step <= steps ? fault::kDeathExitCode : 0);

    for (std::int64_t recoveryStep = 1;; ++recoveryStep) {
      Child recovery([&] {
        fault::SetDeathAt(recoveryStep);
        RecoverDirectory(scratch.Path());
        return 0;
      });
      recovery.Start();
      const int status = recovery.Wait();
      if (status == 0) break;
      ASSERT_EQ(status, fault::kDeathExitCode);
      ASSERT_LT(recoveryStep, 200) << "recovery does not finish";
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

// A failing step (a full disk) anywhere in the save: a failure before the commit's journal is
// durable leaves the directory exactly as before, with the staging directory gone; after that
// point recovery completes the new set.
TEST_F(StagedCommitTest, FailureAtEveryStepKeepsTheSetWhole) {
  const std::int64_t steps = StepsOfOneSave();
  std::set<State> seen;
  for (std::int64_t step = 1; step <= steps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    const Scratch scratch;
    WriteFiles(scratch.Path(), kOld);
    bool committing = false;
    bool failed = false;
    fault::SetFailureAt(step, ENOSPC);
    try {
      StagedCommit staged(scratch.Path());
      StagedSave(staged);
      committing = true;
      staged.Commit();
    } catch (const WriteError& error) {
      failed = true;
      EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
    }
    fault::SetFailureAt(0, 0);
    const State before = StateOf(scratch.Path());
    if (failed && !committing) {
      EXPECT_EQ(before, State::Old) << Describe(scratch.Path());
    }
    RecoverDirectory(scratch.Path());
    const State after = StateOf(scratch.Path());
    EXPECT_NE(after, State::Mixed) << Describe(scratch.Path());
    if (!failed) {
      EXPECT_EQ(after, State::New) << "success reported, old set kept";
    }
    if (before == State::Mixed && failed) {
      EXPECT_EQ(after, State::New) << "undecided leftovers";
    }
    seen.insert(after);
  }
  EXPECT_EQ(seen, (std::set<State>{State::Old, State::New}));
}

// Where linking fails (another file system, no hard links) the staging directory gets copies,
// and the save works the same.
TEST_F(StagedCommitTest, FilesThatCannotBeLinkedAreCopied) {
  bool sawCopy = false;
  for (std::int64_t step = 1; step <= 8; ++step) {
    SCOPED_TRACE("EXDEV at step " + std::to_string(step));
    const Scratch scratch;
    WriteFiles(scratch.Path(), kOld);
    fault::SetFailureAt(step, EXDEV);
    std::optional<StagedCommit> staged;
    try {
      staged.emplace(scratch.Path());
    } catch (const WriteError&) {
      // The step was not a link; nothing may be left.
      fault::SetFailureAt(0, 0);
      EXPECT_EQ(StateOf(scratch.Path()), State::Old) << Describe(scratch.Path());
      continue;
    }
    fault::SetFailureAt(0, 0);
    EXPECT_TRUE(ReadDirectory(staged->StagingDirectory()) == kOld);
    for (const auto& [name, bytes] : kOld) {
      if (InodeOf(staged->StagingDirectory() / name) != InodeOf(scratch.Path() / name)) {
        sawCopy = true;
      }
    }
    const StagedCommit::Changes nothing = staged->Pending();
    EXPECT_TRUE(nothing.written.empty() && nothing.removed.empty());
    StagedSave(*staged);
    staged->Commit();
    staged.reset();
    EXPECT_EQ(StateOf(scratch.Path()), State::New) << Describe(scratch.Path());
  }
  EXPECT_TRUE(sawCopy);
}

#endif

}  // namespace
}  // namespace paradox
