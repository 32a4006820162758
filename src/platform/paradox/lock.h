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

#include <filesystem>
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

namespace detail {
// Shared by the lock and commit code.
inline constexpr const char* kLockFileSuffix = ".tavros-lck";
std::string LowerAscii(std::string text);
// An absolute, normalised spelling of `path` for in-process bookkeeping.
std::string PathKey(const std::filesystem::path& path);
// True when `fd` is the file currently named `path` (not one unlinked under it).
bool SameFile(int fd, const std::filesystem::path& path);
}  // namespace detail

}  // namespace paradox
