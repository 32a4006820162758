#include "platform/paradox/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/paradox/commit.h"
#include "pxcore_test_support.h"

namespace paradox {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

struct ModePair {
  LockMode held;
  LockMode wanted;
  bool conflicts;
};

// Readers coexist with one writer; an exclusive holder admits nobody and is admitted by nobody.
const std::vector<ModePair> kMatrix = {
    {LockMode::Shared, LockMode::Shared, false},      {LockMode::Shared, LockMode::Write, false},
    {LockMode::Shared, LockMode::Exclusive, true},    {LockMode::Write, LockMode::Shared, false},
    {LockMode::Write, LockMode::Write, true},         {LockMode::Write, LockMode::Exclusive, true},
    {LockMode::Exclusive, LockMode::Shared, true},    {LockMode::Exclusive, LockMode::Write, true},
    {LockMode::Exclusive, LockMode::Exclusive, true},
};

std::string Name(LockMode mode) {
  return mode == LockMode::Shared ? "shared" : mode == LockMode::Write ? "write" : "exclusive";
}

std::string Case(const ModePair& pair) {
  return Name(pair.held) + " then " + Name(pair.wanted);
}

// Another process, forked before the test takes any lock of its own as another instance of
// the program would be, that holds what `hold` takes until told to go or killed. `hold` runs in
// the child and gives back what keeps the lock; `beforeRelease` runs there when it is told to go.
class HolderProcess {
 public:
  explicit HolderProcess(const std::function<std::shared_ptr<void>()>& hold,
                         const std::function<void()>& beforeRelease = {}) {
    int ready[2];
    int quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(quit[1]);
      char answer = 'y';
      std::shared_ptr<void> lock;
      try {
        lock = hold();
      } catch (...) {
        answer = 'n';
      }
      (void)!::write(ready[1], &answer, 1);
      char ignored;
      (void)!::read(quit[0], &ignored, 1);
      if (beforeRelease) beforeRelease();
      lock.reset();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    quit_ = quit[1];
    char answer = 'n';
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~HolderProcess() {
    Quit();
    Wait();
  }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }
  void Quit() {
    if (quit_ >= 0) ::close(quit_);
    quit_ = -1;
  }
  // Dies as a crashed instance would, with no chance to tidy up.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  void Wait() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int quit_ = -1;
  bool locked_ = false;
};

class LockHolder : public HolderProcess {
 public:
  LockHolder(const fs::path& table, LockMode mode)
      : HolderProcess([&] { return std::make_shared<TableLock>(table, mode); }) {}
};

class LockTest : public ::testing::Test {
 protected:
  fs::path table() const { return temp_.Path() / "KVTMain.db"; }

 private:
  TempDir temp_;
};

TEST_F(LockTest, ModesConflictWithinOneProcess) {
  for (const ModePair& pair : kMatrix) {
    SCOPED_TRACE(Case(pair));
    TableLock held(table(), pair.held);
    if (pair.conflicts) {
      try {
        TableLock second(table(), pair.wanted);
        ADD_FAILURE() << "second handle was granted";
      } catch (const TableInUseError& error) {
        EXPECT_EQ(error.table(), table());
        EXPECT_NE(std::string(error.what()).find(table().string()), std::string::npos)
            << error.what();
      }
    } else {
      EXPECT_NO_THROW(TableLock(table(), pair.wanted));
    }
  }
}

TEST_F(LockTest, ModesConflictBetweenProcesses) {
  for (const ModePair& pair : kMatrix) {
    SCOPED_TRACE(Case(pair));
    LockHolder other(table(), pair.held);
    ASSERT_TRUE(other.locked());
    if (pair.conflicts) {
      try {
        TableLock lock(table(), pair.wanted);
        ADD_FAILURE() << "lock was granted while another process holds the table";
      } catch (const TableInUseError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Table is in use by another process: " + table().string(), 0), 0u)
            << message;
        // A writing instance leaves its process number for the message.
        if (pair.held != LockMode::Shared) {
          EXPECT_NE(message.find("process " + std::to_string(other.pid())), std::string::npos)
              << message;
        }
      }
    } else {
      EXPECT_NO_THROW(TableLock(table(), pair.wanted));
    }
  }
}

TEST_F(LockTest, FilesOfOneFamilyShareTheLockWhateverTheirCase) {
  TableLock lock(table(), LockMode::Exclusive);
  const std::vector<fs::path> sameFamily = {table().parent_path() / "kvtmain.DB",
                                            table().parent_path() / "KVTMAIN.PX",
                                            table().parent_path() / "KVTMain.XG0"};
  for (const fs::path& other : sameFamily) {
    EXPECT_THROW(TableLock(other, LockMode::Shared), TableInUseError) << other;
  }
  EXPECT_NO_THROW(TableLock(table().parent_path() / "KVTMain2.db", LockMode::Exclusive));
}

TEST_F(LockTest, LockOfADeadProcessIsTakenOver) {
  LockHolder crashed(table(), LockMode::Exclusive);
  ASSERT_TRUE(crashed.locked());
  crashed.Kill();
  ASSERT_TRUE(fs::exists(TableLock::LockFileFor(table())));
  TableLock lock(table(), LockMode::Exclusive);
  std::ifstream in(TableLock::LockFileFor(table()));
  long pid = 0;
  in >> pid;
  EXPECT_EQ(pid, ::getpid());
}

TEST_F(LockTest, ReleaseFreesTheTableAndRemovesTheLockFile) {
  TableLock first(table(), LockMode::Write);
  TableLock reader(table(), LockMode::Shared);
  first.Release();
  EXPECT_FALSE(first.Held());
  TableLock moved = std::move(reader);
  EXPECT_TRUE(moved.Held());
  // The remaining reader still keeps an exclusive opening out.
  EXPECT_THROW(TableLock(table(), LockMode::Exclusive), TableInUseError);
  moved.Release();
  EXPECT_FALSE(fs::exists(TableLock::LockFileFor(table())));
  TableLock exclusive(table(), LockMode::Exclusive);
  EXPECT_TRUE(exclusive.Held());
}

TEST_F(LockTest, ProcessesKeepTakingTurnsWhileLockFilesComeAndGo) {
  // Each round another process holds the table and leaves; removal of the lock file by the
  // last holder must never let two holders in at once.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::optional<LockHolder> other(std::in_place, table(), LockMode::Write);
    ASSERT_TRUE(other->locked());
    EXPECT_THROW(TableLock(table(), LockMode::Write), TableInUseError);
    other.reset();
    EXPECT_NO_THROW(TableLock(table(), LockMode::Write));
  }
}

TEST_F(LockTest, ReadersInTwoProcessesNeverSeeEachOtherLeaveAsAConflict) {
  // A reader that leaves last probes every byte for an instant before it removes the lock
  // file; another reader arriving in that instant must not take it for a holder.
  constexpr int kRounds = 3000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int refused = 0;
    for (int i = 0; i < kRounds; ++i) {
      try {
        TableLock lock(table(), LockMode::Shared);
      } catch (const TableInUseError&) {
        ++refused;
      }
    }
    ::_exit(refused == 0 ? 0 : 1);
  }
  int refused = 0;
  for (int i = 0; i < kRounds; ++i) {
    try {
      TableLock lock(table(), LockMode::Shared);
    } catch (const TableInUseError&) {
      ++refused;
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other reader was refused";
}

// ---- the directory lock -------------------------------------------------------------------

using namespace std::chrono_literals;

constexpr DirectoryLockMode kShared = DirectoryLockMode::Shared;
constexpr DirectoryLockMode kExclusive = DirectoryLockMode::Exclusive;

std::string Name(DirectoryLockMode mode) {
  return mode == kShared ? "shared" : "exclusive";
}

// Another process that holds the directory until told to go; when it goes it first leaves
// `marker`, so whoever sees the marker knows the lock was held up to then.
class DirectoryLockHolder : public HolderProcess {
 public:
  DirectoryLockHolder(const fs::path& directory, DirectoryLockMode mode, fs::path marker = {})
      : HolderProcess([&] { return std::make_shared<DirectoryLock>(directory, mode, 0ms); },
                      [marker] {
                        if (!marker.empty()) std::ofstream(marker) << "released";
                      }) {}
};

enum class Answer { Granted, InUse, Other };

// What another process is told when it asks for the directory without waiting.
Answer AskInAnotherProcess(const fs::path& directory, DirectoryLockMode mode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 2;
    try {
      DirectoryLock lock(directory, mode, 0ms);
      code = lock.Held() ? 0 : 2;
    } catch (const DirectoryInUseError&) {
      code = 1;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return Answer::Other;
  return WEXITSTATUS(status) == 0   ? Answer::Granted
         : WEXITSTATUS(status) == 1 ? Answer::InUse
                                    : Answer::Other;
}

class DirectoryLockTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("TAVROS_LOCK_WAIT_MS"); }
  const fs::path& dir() const { return temp_.Path(); }
  fs::path lockFile() const { return DirectoryLock::LockFileFor(dir()); }

 private:
  TempDir temp_;
};

TEST_F(DirectoryLockTest, ProcessesShareReadingAndExcludeWritersAfterTheWait) {
  struct Case {
    DirectoryLockMode held;
    DirectoryLockMode wanted;
    bool conflicts;
  };
  const std::vector<Case> cases = {{kShared, kShared, false},
                                   {kShared, kExclusive, true},
                                   {kExclusive, kShared, true},
                                   {kExclusive, kExclusive, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.held) + " then " + Name(c.wanted));
    DirectoryLockHolder other(dir(), c.held);
    ASSERT_TRUE(other.locked());
    if (c.conflicts) {
      try {
        DirectoryLock lock(dir(), c.wanted, 30ms);
        ADD_FAILURE() << "granted while another process holds the directory";
      } catch (const DirectoryInUseError& error) {
        EXPECT_EQ(error.directory(), dir());
        EXPECT_EQ(std::string(error.what()),
                  "Database directory is in use by another process: " + dir().string());
      }
    } else {
      DirectoryLock lock(dir(), c.wanted, 0ms);
      EXPECT_TRUE(lock.Held());
    }
  }
  // Whichever of the holders left last removed the lock file.
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(DirectoryLockTest, AWaitingRequestIsGrantedOnceTheHolderLetsGo) {
  const fs::path marker = dir() / "released";
  DirectoryLockHolder other(dir(), kExclusive, marker);
  ASSERT_TRUE(other.locked());
  std::thread letGo([&] {
    std::this_thread::sleep_for(100ms);
    other.Quit();
  });
  {
    DirectoryLock lock(dir(), kShared, 60s);
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(fs::exists(marker)) << "granted while the other process still held it";
  }
  letGo.join();
}

// Threads of one process asking while another process holds the directory share one wait and
// one lock, and none of them is turned away by the others. The other process is asked only
// once every thread holds its lock and sits on the latch: forking while a thread is inside the
// lock's own bookkeeping would hand the child a mutex nobody can ever release.
TEST_F(DirectoryLockTest, ThreadsOfOneProcessWaitTogether) {
  DirectoryLockHolder other(dir(), kExclusive);
  ASSERT_TRUE(other.locked());
  constexpr int kThreads = 4;
  std::vector<int> granted(kThreads, 0);
  std::latch allAsked(kThreads);
  std::latch release(1);
  std::vector<std::thread> readers;
  for (int& result : granted) {
    readers.emplace_back([&] {
      try {
        DirectoryLock lock(dir(), kShared, 60s);
        result = lock.Held() ? 1 : 2;
        allAsked.count_down();
        release.wait();
      } catch (...) {
        result = 3;
        allAsked.count_down();
      }
    });
  }
  std::this_thread::sleep_for(50ms);
  other.Quit();
  allAsked.wait();
  const Answer whileHeld = AskInAnotherProcess(dir(), kExclusive);
  release.count_down();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(granted, std::vector<int>(kThreads, 1)) << "2: not held, 3: refused";
  EXPECT_EQ(whileHeld, Answer::InUse) << "the threads' lock did not keep other processes out";
  EXPECT_FALSE(fs::exists(lockFile()));
}

// Within one process the lock never waits for itself; only an upgrade is refused.
TEST_F(DirectoryLockTest, ReentrantWithinOneProcess) {
  struct Case {
    DirectoryLockMode first;
    DirectoryLockMode second;
    bool granted;
  };
  const std::vector<Case> cases = {{kShared, kShared, true},
                                   {kExclusive, kShared, true},
                                   {kExclusive, kExclusive, true},
                                   {kShared, kExclusive, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.first) + " then " + Name(c.second));
    std::optional<DirectoryLock> first(std::in_place, dir(), c.first, 0ms);
    if (!c.granted) {
      EXPECT_THROW(DirectoryLock(dir(), c.second, 10s), std::logic_error);
      first.reset();
      EXPECT_EQ(AskInAnotherProcess(dir(), kExclusive), Answer::Granted);
      continue;
    }
    std::optional<DirectoryLock> second(std::in_place, dir(), c.second, 0ms);
    first.reset();
    ASSERT_TRUE(second->Held());
    // The remaining holder keeps the directory as the first one took it.
    EXPECT_EQ(AskInAnotherProcess(dir(), kExclusive), Answer::InUse);
    EXPECT_EQ(AskInAnotherProcess(dir(), kShared),
              c.first == kExclusive ? Answer::InUse : Answer::Granted);
    second.reset();
    EXPECT_EQ(AskInAnotherProcess(dir(), kExclusive), Answer::Granted);
    EXPECT_FALSE(fs::exists(lockFile()));
  }
}

TEST_F(DirectoryLockTest, MovedLockIsReleasedOnce) {
  DirectoryLock first(dir(), kExclusive, 0ms);
  DirectoryLock moved(std::move(first));
  EXPECT_FALSE(first.Held());  // NOLINT(bugprone-use-after-move)
  DirectoryLock assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.Held());
  EXPECT_EQ(AskInAnotherProcess(dir(), kShared), Answer::InUse);
  assigned.Release();
  EXPECT_FALSE(assigned.Held());
  EXPECT_FALSE(fs::exists(lockFile()));
  EXPECT_EQ(AskInAnotherProcess(dir(), kExclusive), Answer::Granted);
}

TEST_F(DirectoryLockTest, LockOfAKilledProcessIsReleasedBySystem) {
  {
    DirectoryLockHolder crashed(dir(), kExclusive);
    ASSERT_TRUE(crashed.locked());
    crashed.Kill();
  }
  ASSERT_TRUE(fs::exists(lockFile()));
  {
    DirectoryLock lock(dir(), kExclusive, 0ms);
    EXPECT_TRUE(lock.Held());
  }
  EXPECT_FALSE(fs::exists(lockFile()));

  // Recovery tidies the file a dead holder left.
  {
    DirectoryLockHolder crashed(dir(), kExclusive);
    ASSERT_TRUE(crashed.locked());
    crashed.Kill();
  }
  ASSERT_TRUE(fs::exists(lockFile()));
  RecoverDirectory(dir());
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(DirectoryLockTest, ReadOnlyDirectoryGrantsReadingOnly) {
  fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    // The superuser writes anywhere; an ordinary user meets the permissions.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    try {
      if (!DirectoryLock(dir(), kShared, 0ms).Held()) code = 1;
      try {
        DirectoryLock(dir(), kExclusive, 0ms);
        code = 2;
      } catch (const WriteError& error) {
        if (error.code() != std::errc::permission_denied) code = 4;
      }
    } catch (...) {
      code = 5;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::permissions(dir(), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: shared refused, 2: exclusive granted, 4/5: wrong error, 3: no setuid";
}

TEST_F(DirectoryLockTest, WaitComesFromTheEnvironment) {
  const std::vector<std::pair<const char*, std::chrono::milliseconds>> cases = {
      {nullptr, 10s}, {"250", 250ms}, {"0", 0ms}, {"", 10s}, {"-5", 10s}, {"12x", 10s},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text == nullptr ? "unset" : text);
    if (text == nullptr) {
      ::unsetenv("TAVROS_LOCK_WAIT_MS");
    } else {
      ::setenv("TAVROS_LOCK_WAIT_MS", text, 1);
    }
    EXPECT_EQ(DefaultDirectoryLockWait(), expected);
  }
}

}  // namespace
}  // namespace paradox
