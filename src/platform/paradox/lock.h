#pragma once

// Table locks between processes of this program and between handles within one process.
//
// A table family is locked through "<base>.tavros-lck" beside it (base in lower case, so the
// differently cased names a case-insensitive lookup may resolve to share one lock). The file
// carries advisory record locks, which the system drops when the holder dies, so a lock file
// left by a dead process is simply taken over; a writer also records "pid host" in it for the
// message other instances show.
//
//   Shared     reading; conflicts with Exclusive
//   Write      reading and writing; conflicts with Write and Exclusive (readers may stay)
//   Exclusive  conflicts with every other holder

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace paradox {

enum class LockMode { Shared, Write, Exclusive };

// Raised when a lock conflicts with another holder; what() names the table file, e.g.
// "Table is in use by another process: /data/KVTMain.db".
class TableInUseError : public std::runtime_error {
 public:
  TableInUseError(const std::string& message, std::filesystem::path table)
      : std::runtime_error(message), table_(std::move(table)) {}
  const std::filesystem::path& table() const noexcept { return table_; }

 private:
  std::filesystem::path table_;
};

class TableLock {
 public:
  TableLock() = default;
  // `tableFile` is any file of the family, normally the .db. Never blocks: throws
  // TableInUseError on a conflict, WriteError when a Write or Exclusive lock file cannot be
  // created. A Shared lock in a directory where no lock file can be created (read-only media)
  // is granted without a file, since nobody can write there either.
  TableLock(const std::filesystem::path& tableFile, LockMode mode);
  ~TableLock();
  TableLock(TableLock&& other) noexcept;
  TableLock& operator=(TableLock&& other) noexcept;
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  bool Held() const noexcept { return held_; }
  LockMode Mode() const noexcept { return mode_; }
  void Release() noexcept;

  // The lock file used for `tableFile`.
  static std::filesystem::path LockFileFor(const std::filesystem::path& tableFile);

 private:
  int fd_ = -1;
  bool held_ = false;
  LockMode mode_ = LockMode::Shared;
  std::string key_;  // in-process registry key
  std::filesystem::path lockFile_;
};

// ---- the directory lock -----------------------------------------------------------------------
//
// Readers and multi-table writers of one database directory exclude each other through
// ".tavros-dir.lck" in it (flock): a load holds it Shared for the length of the load, a staged
// commit holds it Exclusive for its whole life, and every single-family commit and read guard
// takes it Shared, so none of them sees a directory half-way through another process's
// multi-table change. The system drops the lock of a process that dies.
//
// Within one process the lock is re-entrant and never conflicts with itself: while the process
// holds a directory in any mode a further Shared request is granted at once, and a further
// Exclusive request is granted when it already holds it Exclusive. Asking for Exclusive while
// the process holds the directory only Shared is a programming fault (std::logic_error): the
// upgrade could never be granted while those readers live.

// Raised when another process keeps the directory for longer than the wait; what() is
// "Database directory is in use by another process: <directory>".
class DirectoryInUseError : public std::runtime_error {
 public:
  DirectoryInUseError(const std::string& message, std::filesystem::path directory);
  const std::filesystem::path& directory() const noexcept { return directory_; }

 private:
  std::filesystem::path directory_;
};

enum class DirectoryLockMode { Shared, Exclusive };

// The environment variable TAVROS_LOCK_WAIT_MS (milliseconds), else 10 seconds.
std::chrono::milliseconds DefaultDirectoryLockWait();

namespace detail {
struct DirectoryLockState;
}

class DirectoryLock {
 public:
  DirectoryLock() = default;
  // Waits up to `wait` for a conflicting holder in another process to let go, then throws
  // DirectoryInUseError. In a directory where the lock file cannot be created (read-only
  // media) Shared is granted without a file, since nobody can write there either, and
  // Exclusive throws WriteError; so does a missing directory.
  DirectoryLock(const std::filesystem::path& directory, DirectoryLockMode mode,
                std::chrono::milliseconds wait = DefaultDirectoryLockWait());
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool Held() const noexcept { return state_ != nullptr; }
  void Release() noexcept;

  // The lock file used for `directory`.
  static std::filesystem::path LockFileFor(const std::filesystem::path& directory);

 private:
  friend struct DirectoryLockAccess;
  std::shared_ptr<detail::DirectoryLockState> state_;
};

namespace detail {
inline constexpr const char* kDirectoryLockName = ".tavros-dir.lck";

// For recovery of abandoned staging directories: takes a reference on the lock when this
// process holds `directory` with a real lock file, else tries to take it Exclusive without
// waiting. True (with `lock` held) when no other process can hold the directory Exclusive
// while `lock` lives.
bool LockDirectoryForCleanup(const std::filesystem::path& directory, DirectoryLock& lock);

// Removes a directory lock file that nobody holds (left by a process that died holding it).
void RemoveStaleDirectoryLock(const std::filesystem::path& directory);

// Shared by the lock and commit code.
inline constexpr const char* kLockFileSuffix = ".tavros-lck";
std::string LowerAscii(std::string text);
// An absolute, normalised spelling of `path` for in-process bookkeeping.
std::string PathKey(const std::filesystem::path& path);
// True when `fd` is the file currently named `path` (not one unlinked under it).
bool SameFile(int fd, const std::filesystem::path& path);
}  // namespace detail

}  // namespace paradox
