#include "platform/paradox/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <system_error>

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
      if (IsConflict(error)) ThrowInUse(tableFile, ReadOwner(fd_));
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

}  // namespace paradox
