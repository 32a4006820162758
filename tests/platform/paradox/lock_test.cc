#include "platform/paradox/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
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

// A process that holds a lock until told to go; forked before the test takes any lock of its
// own, as another instance of the program would be.
class LockHolder {
 public:
  LockHolder(const fs::path& table, LockMode mode) {
    int ready[2];
    int quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(quit[1]);
      char answer = 'y';
      std::optional<TableLock> lock;
      try {
        lock.emplace(table, mode);
      } catch (...) {
        answer = 'n';
      }
      (void)!::write(ready[1], &answer, 1);
      char ignored;
      (void)!::read(quit[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    quit_ = quit[1];
    char answer = 'n';
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(quit_);
    Wait();
  }
  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }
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

}  // namespace
}  // namespace paradox
