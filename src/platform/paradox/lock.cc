#include "platform/paradox/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/paradox/commit.h"

namespace paradox {

namespace fs = std::filesystem;

namespace {

// Open-file-description locks belong to the handle, not the process, so two handles of one
// process conflict like two processes and closing one handle never drops another's lock.
#if defined(F_OFD_SETLK)
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

// Byte 0 is taken by everybody who uses the table (shared by all but Exclusive), byte 1 by the
// one writer, so the conflicts between the modes fall out of the ordinary read/write rules.
constexpr off_t kPresenceByte = 0;
constexpr off_t kWriterByte = 1;

struct Holders {
  int shared = 0;
  int write = 0;
  int exclusive = 0;
  int& For(LockMode mode) {
    return mode == LockMode::Shared ? shared : mode == LockMode::Write ? write : exclusive;
  }
};

std::mutex registryMutex;
std::map<std::string, Holders> registry;  // family key -> holders in this process

int Total(const Holders& holders) {
  return holders.shared + holders.write + holders.exclusive;
}

// Requires registryMutex.
void Unregister(const std::string& key, LockMode mode) {
  Holders& holders = registry[key];
  --holders.For(mode);
  if (Total(holders) == 0) registry.erase(key);
}

bool Conflicts(const Holders& holders, LockMode mode) {
  switch (mode) {
    case LockMode::Shared:
      return holders.exclusive > 0;
    case LockMode::Write:
      return holders.write > 0 || holders.exclusive > 0;
    case LockMode::Exclusive:
      return Total(holders) > 0;
  }
  return true;
}

const char* ModeName(LockMode mode) {
  return mode == LockMode::Shared ? "shared" : mode == LockMode::Write ? "write" : "exclusive";
}

int SetRange(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  int result;
  do {
    result = ::fcntl(fd, kSetLock, &range);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

// Returns 0, EAGAIN/EACCES on a conflict, or another errno when the file system has no locks.
int LockRanges(int fd, LockMode mode) {
  switch (mode) {
    case LockMode::Shared:
      return SetRange(fd, F_RDLCK, kPresenceByte, 1);
    case LockMode::Write:
      if (const int error = SetRange(fd, F_WRLCK, kWriterByte, 1); error != 0) return error;
      if (const int error = SetRange(fd, F_RDLCK, kPresenceByte, 1); error != 0) {
        SetRange(fd, F_UNLCK, kWriterByte, 1);
        return error;
      }
      return 0;
    case LockMode::Exclusive:
      return SetRange(fd, F_WRLCK, kPresenceByte, 2);
  }
  return EINVAL;
}

constexpr int kConflictRetries = 25;
constexpr std::chrono::milliseconds kConflictPause{2};

bool IsConflict(int error) {
  return error == EAGAIN || error == EACCES;
}

std::string HostName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
  return host;
}

struct Owner {
  long pid = 0;
  std::string host;
  std::string mode;
};

Owner ReadOwner(int fd) {
  char buffer[512] = {};
  const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
  Owner owner;
  if (got <= 0) return owner;
  char host[256] = {};
  char mode[16] = {};
  if (std::sscanf(buffer, "%ld %255s %15s", &owner.pid, host, mode) >= 2) {
    owner.host = host;
    owner.mode = mode;
  } else {
    owner.pid = 0;
  }
  return owner;
}

void WriteOwner(int fd, LockMode mode) {
  const std::string text =
      std::to_string(::getpid()) + " " + HostName() + " " + ModeName(mode) + "\n";
  // The record is only a courtesy for the message other instances show; the locks decide.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

bool OwnerAlive(const Owner& owner) {
  if (owner.pid <= 0) return false;
  if (owner.host != HostName()) return true;  // cannot tell; assume it still works there
  if (owner.pid == ::getpid()) return false;  // our own records are tracked in the registry
  return ::kill(static_cast<pid_t>(owner.pid), 0) == 0 || errno == EPERM;
}

// On file systems without record locks only the recorded owner is left to go by; a record of
// a process that is gone is stale and taken over.
bool OwnerConflicts(const Owner& owner, LockMode mode) {
  if (!OwnerAlive(owner)) return false;
  if (mode == LockMode::Exclusive) return true;
  if (mode == LockMode::Write) return owner.mode == "write" || owner.mode == "exclusive";
  return owner.mode == "exclusive";
}

[[noreturn]] void ThrowInUse(const fs::path& tableFile, const Owner& owner) {
  std::string message = "Table is in use by another process: " + tableFile.string();
  if (owner.pid > 0) {
    message += " (process " + std::to_string(owner.pid) + " on " + owner.host + ")";
  }
  throw TableInUseError(message, tableFile);
}

}  // namespace

namespace detail {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string PathKey(const fs::path& path) {
  std::error_code ignored;
  const fs::path canonical = fs::weakly_canonical(path, ignored);
  return (canonical.empty() ? fs::absolute(path) : canonical).lexically_normal().string();
}

bool SameFile(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace detail

using detail::LowerAscii;
using detail::SameFile;

fs::path TableLock::LockFileFor(const fs::path& tableFile) {
  return tableFile.parent_path() /
         (LowerAscii(tableFile.stem().string()) + detail::kLockFileSuffix);
}

TableLock::TableLock(const fs::path& tableFile, LockMode mode)
    : mode_(mode), lockFile_(LockFileFor(tableFile)) {
  key_ = detail::PathKey(lockFile_);
  {
    std::lock_guard guard(registryMutex);
    if (Conflicts(registry[key_], mode)) {
      throw TableInUseError("Table is already open in this program: " + tableFile.string(),
                            tableFile);
    }
    // Claimed before the file is locked so a second handle of this process cannot slip in.
    ++registry[key_].For(mode);
  }
  try {
    int conflicts = 0;
    for (;;) {
      fd_ = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd_ < 0) {
        const int error = errno;
        if (mode == LockMode::Shared && (error == EACCES || error == EROFS || error == EPERM)) {
          fd_ = ::open(lockFile_.c_str(), O_RDONLY | O_CLOEXEC);
          // Nobody can create the lock file, so nobody can write the table either.
          if (fd_ < 0) break;
        } else {
          throw WriteError(std::error_code(error, std::generic_category()), tableFile,
                           "lock table file");
        }
      }
      const int error = LockRanges(fd_, mode);
      if (IsConflict(error)) {
        // A holder that leaves takes every byte for an instant to learn whether it was the
        // last one; only a conflict that outlasts that instant is another program's use.
        if (++conflicts < kConflictRetries) {
          ::close(fd_);
          fd_ = -1;
          std::this_thread::sleep_for(kConflictPause);
          continue;
        }
        ThrowInUse(tableFile, ReadOwner(fd_));
      }
      if (error != 0) {
        if (const Owner owner = ReadOwner(fd_); OwnerConflicts(owner, mode)) {
          ThrowInUse(tableFile, owner);
        }
        if (mode != LockMode::Shared) WriteOwner(fd_, mode);
        break;
      }
      // The last holder removes the file when it leaves; a lock taken on a removed file
      // guards nothing, so start again on the file now under that name.
      if (SameFile(fd_, lockFile_)) {
        if (mode != LockMode::Shared) WriteOwner(fd_, mode);
        break;
      }
      ::close(fd_);
      fd_ = -1;
    }
  } catch (...) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::lock_guard guard(registryMutex);
    Unregister(key_, mode);
    throw;
  }
  held_ = true;
}

TableLock::~TableLock() {
  Release();
}

TableLock::TableLock(TableLock&& other) noexcept
    : fd_(other.fd_),
      held_(other.held_),
      mode_(other.mode_),
      key_(std::move(other.key_)),
      lockFile_(std::move(other.lockFile_)) {
  other.fd_ = -1;
  other.held_ = false;
}

TableLock& TableLock::operator=(TableLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    held_ = other.held_;
    mode_ = other.mode_;
    key_ = std::move(other.key_);
    lockFile_ = std::move(other.lockFile_);
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

void TableLock::Release() noexcept {
  if (!held_) return;
  held_ = false;
  std::lock_guard guard(registryMutex);
  if (fd_ >= 0) {
    if (mode_ != LockMode::Shared) (void)!::ftruncate(fd_, 0);
    // Only a holder that could take every byte knows nobody else uses the file; the registry
    // covers systems whose record locks do not separate handles of one process.
    if (Total(registry[key_]) == 1 && SetRange(fd_, F_WRLCK, kPresenceByte, 2) == 0 &&
        SameFile(fd_, lockFile_)) {
      ::unlink(lockFile_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
  }
  Unregister(key_, mode_);
}

// ---- the directory lock -----------------------------------------------------------------------

namespace detail {

// One per directory this process holds; every DirectoryLock of the directory shares it, so the
// process keeps a single open file (flock conflicts between two opens of one process).
struct DirectoryLockState {
  std::string key;
  fs::path lockFile;
  pid_t pid = 0;  // a child forked while the lock was held does not hold it
  DirectoryLockMode mode = DirectoryLockMode::Shared;
  int fd = -1;  // -1: granted without a lock file (read-only media)
  int holders = 0;
  bool acquiring = true;
};

}  // namespace detail

struct DirectoryLockAccess {
  // `lock` must be empty: releasing it here would need the registry mutex the caller holds.
  static void Adopt(DirectoryLock& lock, std::shared_ptr<detail::DirectoryLockState> state) {
    lock.state_ = std::move(state);
  }
};

namespace {

using detail::DirectoryLockState;

std::mutex directoryMutex;
std::condition_variable directoryChanged;
std::map<std::string, std::shared_ptr<DirectoryLockState>> directoryLocks;

[[noreturn]] void ThrowDirectoryInUse(const fs::path& directory) {
  throw DirectoryInUseError(
      "Database directory is in use by another process: " + directory.string(), directory);
}

[[noreturn]] void ThrowLockWriteError(int error, const fs::path& directory) {
  throw WriteError(std::error_code(error, std::generic_category()), directory, "lock directory");
}

// Requires directoryMutex. The entry of `key`, forgetting one inherited from a parent process:
// its lock belongs to the parent, and closing our copy of the descriptor leaves it there.
std::shared_ptr<DirectoryLockState> FindEntry(const std::string& key) {
  const auto it = directoryLocks.find(key);
  if (it == directoryLocks.end()) return nullptr;
  if (it->second->pid != ::getpid()) {
    if (it->second->fd >= 0) ::close(it->second->fd);
    it->second->fd = -1;
    directoryLocks.erase(it);
    return nullptr;
  }
  return it->second;
}

int FlockNoWait(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

bool IsReadOnlyError(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// Opens and locks the lock file, polling until `deadline`. Returns the descriptor, or -1 when
// a Shared lock is granted without a file.
int TakeDirectoryLockFile(const fs::path& directory, const fs::path& lockFile,
                          DirectoryLockMode mode, std::chrono::steady_clock::time_point deadline) {
  const int operation = mode == DirectoryLockMode::Shared ? LOCK_SH : LOCK_EX;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      if (!IsReadOnlyError(error)) ThrowLockWriteError(error, directory);
      if (mode == DirectoryLockMode::Exclusive) ThrowLockWriteError(error, directory);
      // A lock file somebody else could create still has to be honoured.
      fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return -1;
    }
    for (;;) {
      const int error = FlockNoWait(fd, operation);
      if (error == 0) break;
      if (error != EWOULDBLOCK) {
        ::close(fd);
        // Without working locks on this file system readers cannot be kept apart; writing
        // needs the guarantee.
        if (mode == DirectoryLockMode::Shared) return -1;
        ThrowLockWriteError(error, directory);
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        ::close(fd);
        ThrowDirectoryInUse(directory);
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // The last holder removes the file as it leaves; a lock on a removed file guards nothing.
    if (detail::SameFile(fd, lockFile)) return fd;
    ::close(fd);
  }
}

// Requires directoryMutex; the entry's last holder is gone.
void DropEntry(const std::shared_ptr<DirectoryLockState>& state) {
  const auto it = directoryLocks.find(state->key);
  if (it != directoryLocks.end() && it->second == state) directoryLocks.erase(it);
  if (state->fd >= 0) {
    // Only a holder that could take the lock exclusively knows nobody else uses the file. A
    // forked child shares its parent's open file, so converting the lock there would change
    // the parent's.
    if (state->pid == ::getpid() && FlockNoWait(state->fd, LOCK_EX) == 0 &&
        detail::SameFile(state->fd, state->lockFile)) {
      ::unlink(state->lockFile.c_str());
    }
    ::close(state->fd);
  }
  state->fd = -1;
  directoryChanged.notify_all();
}

}  // namespace

DirectoryInUseError::DirectoryInUseError(const std::string& message, fs::path directory)
    : std::runtime_error(message), directory_(std::move(directory)) {}

std::chrono::milliseconds DefaultDirectoryLockWait() {
  constexpr std::chrono::milliseconds kDefault(10000);
  const char* text = std::getenv("TAVROS_LOCK_WAIT_MS");
  if (text == nullptr || *text == '\0') return kDefault;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0) return kDefault;
  return std::chrono::milliseconds(value);
}

fs::path DirectoryLock::LockFileFor(const fs::path& directory) {
  return directory / detail::kDirectoryLockName;
}

DirectoryLock::DirectoryLock(const fs::path& directory, DirectoryLockMode mode,
                             std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const std::string key = detail::PathKey(directory);
  std::unique_lock guard(directoryMutex);
  for (;;) {
    const std::shared_ptr<DirectoryLockState> entry = FindEntry(key);
    if (!entry) break;
    if (entry->acquiring) {
      // Another thread of this process is taking the lock; its answer is ours too.
      if (directoryChanged.wait_until(guard, deadline) == std::cv_status::timeout &&
          FindEntry(key) == entry && entry->acquiring) {
        ThrowDirectoryInUse(directory);
      }
      continue;
    }
    if (mode == DirectoryLockMode::Exclusive && entry->mode != DirectoryLockMode::Exclusive) {
      throw std::logic_error(
          "Exclusive directory lock requested while this process holds it shared: " +
          directory.string());
    }
    ++entry->holders;
    state_ = entry;
    return;
  }

  auto entry = std::make_shared<DirectoryLockState>();
  entry->key = key;
  entry->lockFile = LockFileFor(directory);
  entry->pid = ::getpid();
  entry->mode = mode;
  directoryLocks[key] = entry;
  guard.unlock();
  int fd = -1;
  try {
    fd = TakeDirectoryLockFile(directory, entry->lockFile, mode, deadline);
  } catch (...) {
    guard.lock();
    DropEntry(entry);
    throw;
  }
  guard.lock();
  entry->fd = fd;
  entry->acquiring = false;
  entry->holders = 1;
  state_ = std::move(entry);
  directoryChanged.notify_all();
}

DirectoryLock::~DirectoryLock() {
  Release();
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : state_(std::move(other.state_)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void DirectoryLock::Release() noexcept {
  if (!state_) return;
  std::lock_guard guard(directoryMutex);
  if (--state_->holders == 0) DropEntry(state_);
  state_.reset();
}

namespace detail {

bool LockDirectoryForCleanup(const fs::path& directory, DirectoryLock& lock) {
  lock.Release();
  const std::string key = PathKey(directory);
  std::lock_guard guard(directoryMutex);
  if (const std::shared_ptr<DirectoryLockState> entry = FindEntry(key)) {
    // Held without a file, the lock says nothing about other processes.
    if (entry->acquiring || entry->fd < 0) return false;
    ++entry->holders;
    DirectoryLockAccess::Adopt(lock, entry);
    return true;
  }
  const fs::path lockFile = DirectoryLock::LockFileFor(directory);
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (FlockNoWait(fd, LOCK_EX) != 0 || !SameFile(fd, lockFile)) {
    ::close(fd);
    return false;
  }
  auto entry = std::make_shared<DirectoryLockState>();
  entry->key = key;
  entry->lockFile = lockFile;
  entry->pid = ::getpid();
  entry->mode = DirectoryLockMode::Exclusive;
  entry->fd = fd;
  entry->holders = 1;
  entry->acquiring = false;
  directoryLocks[key] = entry;
  DirectoryLockAccess::Adopt(lock, entry);
  return true;
}

void RemoveStaleDirectoryLock(const fs::path& directory) {
  const std::string key = PathKey(directory);
  std::lock_guard guard(directoryMutex);
  if (FindEntry(key)) return;
  const fs::path lockFile = DirectoryLock::LockFileFor(directory);
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (FlockNoWait(fd, LOCK_EX) == 0 && SameFile(fd, lockFile)) ::unlink(lockFile.c_str());
  ::close(fd);
}

}  // namespace detail

}  // namespace paradox
