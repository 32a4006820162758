#include "platform/paradox/commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>

#include "platform/paradox/fault.h"
#include "platform/paradox/lock.h"

namespace paradox {

namespace fs = std::filesystem;
using detail::LowerAscii;
using detail::SameFile;

namespace {

// Every bookkeeping name starts with this, so one prefix test finds them all.
constexpr std::string_view kEnginePrefix = ".tavros-";
constexpr std::string_view kTempPrefix = ".tavros-tmp-";
constexpr std::string_view kJournalPrefix = ".tavros-commit-";
constexpr std::string_view kJournalSuffix = ".journal";
constexpr const char* kDirectoryLockName = ".tavros-commit.lck";
constexpr std::string_view kStagedJournalBase = "staged-";
constexpr std::string_view kJournalHeader = "tavros-commit 1";
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

[[noreturn]] void Fail(int errorNumber, const fs::path& path, const std::string& action) {
  throw WriteError(std::error_code(errorNumber, std::generic_category()), path, action);
}

// Each file-system change asks the fault hook first; an injected error stands in for the
// system's own answer so both take the same error path.
int StepThen(const char* what, auto&& operation) {
  if (const int injected = fault::Step(what); injected != 0) return injected;
  return operation() < 0 ? errno : 0;
}

int UnlinkFile(const fs::path& path) {
  const int error = StepThen("unlink", [&] { return ::unlink(path.c_str()); });
  return error == ENOENT ? 0 : error;
}

int RenameFile(const fs::path& from, const fs::path& to) {
  return StepThen("rename", [&] { return ::rename(from.c_str(), to.c_str()); });
}

void SyncDirectory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(errno, directory, "open directory");
  const int error = StepThen("fsync directory", [&] { return ::fsync(fd); });
  ::close(fd);
  // Some file systems cannot sync a directory at all; their renames are as durable as it gets.
  if (error != 0 && error != EINVAL && error != ENOTSUP) Fail(error, directory, "sync directory");
}

// Writes `bytes` as a new file (which must not exist) and syncs it.
void WriteNewFile(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  int fd = -1;
  int error = StepThen("create", [&] {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd;
  });
  if (error != 0) Fail(error, path, "create");
  auto fail = [&](int errorNumber, const char* action) {
    ::close(fd);
    Fail(errorNumber, path, action);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min(kWriteChunk, bytes.size() - done);
    ssize_t written = 0;
    error = StepThen("write", [&] {
      written = ::write(fd, bytes.data() + done, chunk);
      return written;
    });
    if (error == EINTR) continue;
    if (error != 0) fail(error, "write");
    if (written == 0) fail(ENOSPC, "write");
    done += static_cast<std::size_t>(written);
  }
  error = StepThen("fsync", [&] { return ::fsync(fd); });
  if (error != 0) fail(error, "sync");
  if (::close(fd) < 0) Fail(errno, path, "close");
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsTempName(std::string_view name) {
  return StartsWith(name, kTempPrefix);
}

bool IsJournalName(std::string_view name) {
  return StartsWith(name, kJournalPrefix) && EndsWith(name, kJournalSuffix);
}

bool IsStagingName(std::string_view name) {
  return StartsWith(name, detail::kStagingPrefix) && name.size() > detail::kStagingPrefix.size() &&
         name.find_first_of(std::string_view("/\t\n\r\0", 5)) == std::string_view::npos;
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\t\n\r\0", 5)) == std::string_view::npos &&
         !IsEngineFile(name);
}

// A staged commit moves "<staging directory>/<file>" into the directory.
bool IsStagedSource(std::string_view source) {
  const std::size_t slash = source.find('/');
  return slash != std::string_view::npos && IsStagingName(source.substr(0, slash)) &&
         IsPlainName(source.substr(slash + 1));
}

std::vector<std::string> ListNames(const fs::path& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) Fail(errno, directory, "list directory");
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

bool HasLeftovers(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return IsTempName(name) || IsJournalName(name);
  });
}

// ---- the directory commit lock ------------------------------------------------------------
//
// A committer holds it exclusively from its first temporary file to the removal of its
// journal, so recovery never mistakes a live commit for a crashed one; readers hold it shared
// while they read a family. The lock file is removed by whoever releases it last, and a taker
// that locked a file already unlinked starts over.

std::mutex registryMutex;
std::map<std::string, int> readGuards;  // directory key -> guards alive in this process

// Returns -1 (with errno) when the lock file cannot be opened or created.
int LockDirectory(const fs::path& directory, int operation) {
  const fs::path lockPath = directory / kDirectoryLockName;
  for (;;) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    int result;
    do {
      result = ::flock(fd, operation);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (SameFile(fd, lockPath)) return fd;
    ::close(fd);
  }
}

void UnlockDirectory(const fs::path& directory, int fd) {
  if (fd < 0) return;
  // Only a holder that may take the lock exclusively can know nobody else still uses the file.
  const fs::path lockPath = directory / kDirectoryLockName;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, lockPath)) ::unlink(lockPath.c_str());
  ::close(fd);
}

class ExclusiveDirectoryLock {
 public:
  explicit ExclusiveDirectoryLock(const fs::path& directory) : directory_(directory) {
    fd_ = LockDirectory(directory, LOCK_EX);
    if (fd_ < 0) Fail(errno, directory, "lock directory for writing");
  }
  ~ExclusiveDirectoryLock() { UnlockDirectory(directory_, fd_); }
  ExclusiveDirectoryLock(const ExclusiveDirectoryLock&) = delete;
  ExclusiveDirectoryLock& operator=(const ExclusiveDirectoryLock&) = delete;

 private:
  fs::path directory_;
  int fd_;
};

// ---- the journal ----------------------------------------------------------------------------

struct Journal {
  std::vector<std::pair<std::string, std::string>> renames;  // temp name -> final name
  std::vector<std::string> removals;
};

std::uint64_t Checksum(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string FormatJournal(const Journal& journal) {
  std::string body = std::string(kJournalHeader) + "\n";
  for (const auto& [temp, final] : journal.renames) body += "rename\t" + temp + "\t" + final + "\n";
  for (const auto& name : journal.removals) body += "remove\t" + name + "\n";
  char end[40];
  std::snprintf(end, sizeof end, "end\t%016llx\n", static_cast<unsigned long long>(Checksum(body)));
  return body + end;
}

// An unreadable, torn or foreign journal counts as incomplete.
std::optional<Journal> ParseJournal(const std::string& text) {
  const std::size_t endPos = text.rfind("end\t");
  if (endPos == std::string::npos || (endPos != 0 && text[endPos - 1] != '\n')) return std::nullopt;
  const std::string body = text.substr(0, endPos);
  char expected[40];
  std::snprintf(expected, sizeof expected, "end\t%016llx\n",
                static_cast<unsigned long long>(Checksum(body)));
  if (text.substr(endPos) != expected) return std::nullopt;

  Journal journal;
  std::istringstream lines(body);
  std::string line;
  if (!std::getline(lines, line) || line != kJournalHeader) return std::nullopt;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      parts.push_back(line.substr(start, tab - start));
    }
    parts.push_back(line.substr(start));
    // Names that would reach outside the directory make the journal foreign, whatever its
    // checksum says: recovery must never be talked into touching other files.
    if (parts.size() == 3 && parts[0] == "rename" &&
        (IsTempName(parts[1]) || IsStagedSource(parts[1])) && IsPlainName(parts[2])) {
      journal.renames.emplace_back(parts[1], parts[2]);
    } else if (parts.size() == 2 && parts[0] == "remove" && IsPlainName(parts[1])) {
      journal.removals.push_back(parts[1]);
    } else {
      return std::nullopt;
    }
  }
  return journal;
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

void CheckedUnlink(const fs::path& path) {
  if (const int error = UnlinkFile(path); error != 0) Fail(error, path, "remove");
}

// Requires the exclusive directory lock.
void RecoverLocked(const fs::path& directory) {
  const std::vector<std::string> names = ListNames(directory);
  if (!HasLeftovers(names)) return;
  for (const std::string& name : names) {
    if (!IsJournalName(name)) continue;
    const fs::path journalPath = directory / name;
    const std::optional<std::string> text = ReadSmallFile(journalPath);
    if (!text) Fail(errno, journalPath, "read commit journal");
    if (const std::optional<Journal> journal = ParseJournal(*text)) {
      // Roll forward; each step is idempotent, so a crash during recovery is recovered again.
      for (const auto& [temp, final] : journal->renames) {
        const int error = RenameFile(directory / temp, directory / final);
        if (error != 0 && error != ENOENT) Fail(error, directory / final, "replace");
      }
      // On a case-insensitive share another spelling of a removed name may be a file just
      // written; removing it would lose the new family.
      std::vector<std::pair<dev_t, ino_t>> written;
      for (const auto& rename : journal->renames) {
        struct stat info {};
        if (::stat((directory / rename.second).c_str(), &info) == 0) {
          written.emplace_back(info.st_dev, info.st_ino);
        }
      }
      for (const std::string& removed : journal->removals) {
        struct stat info {};
        if (::stat((directory / removed).c_str(), &info) == 0 &&
            std::find(written.begin(), written.end(), std::pair(info.st_dev, info.st_ino)) !=
                written.end()) {
          continue;
        }
        CheckedUnlink(directory / removed);
      }
      SyncDirectory(directory);
    }
    // The journal goes only after its effects are durable; otherwise a reappearing journal
    // could later remove files of a newer commit.
    CheckedUnlink(journalPath);
    SyncDirectory(directory);
  }
  // What is left is temporary files of commits that never completed their journal.
  for (const std::string& name : ListNames(directory)) {
    if (IsTempName(name)) CheckedUnlink(directory / name);
  }
  SyncDirectory(directory);
}

void ValidateNames(const std::vector<FileImage>& files, const std::vector<std::string>& removes) {
  std::set<std::string> written;
  for (const FileImage& file : files) {
    if (!IsPlainName(file.name)) {
      throw std::invalid_argument("Not a plain table file name: \"" + file.name + "\"");
    }
    if (!written.insert(file.name).second) {
      throw std::invalid_argument("File written twice in one commit: " + file.name);
    }
  }
  for (const std::string& name : removes) {
    if (!IsPlainName(name)) {
      throw std::invalid_argument("Not a plain table file name: \"" + name + "\"");
    }
    if (written.count(name) != 0) {
      throw std::invalid_argument("File both written and removed in one commit: " + name);
    }
  }
}

std::string NewTempName() {
  static std::atomic<unsigned> sequence{0};
  return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(sequence.fetch_add(1));
}

mode_t ModeFor(const fs::path& finalPath) {
  struct stat existing {};
  // A replaced file keeps its permissions; new files get the usual ones under the umask.
  if (::stat(finalPath.c_str(), &existing) == 0) return existing.st_mode & 07777;
  return 0666;
}

// Writes `bytes` under a fresh temporary name (retrying names left by an earlier process with
// the same pid) and returns the name.
std::string WriteTemp(const fs::path& directory, std::span<const std::uint8_t> bytes, mode_t mode,
                      std::vector<std::string>& created) {
  for (;;) {
    std::string name = NewTempName();
    try {
      created.push_back(name);
      WriteNewFile(directory / name, bytes, mode);
      return name;
    } catch (const WriteError& error) {
      if (error.code() != std::errc::file_exists) throw;
      created.pop_back();
    }
  }
}

void RemoveQuietly(const fs::path& directory, const std::vector<std::string>& names) {
  for (const std::string& name : names) (void)UnlinkFile(directory / name);
}

// Makes `journal` durable as `journalPath`. Its temporary file is listed in `created` until it
// has become the journal; failures name `reportAs`, and leave no journal behind.
void WriteJournal(const fs::path& directory, const Journal& journal, const fs::path& journalPath,
                  const fs::path& reportAs, std::vector<std::string>& created) {
  const std::string text = FormatJournal(journal);
  std::string journalTemp;
  try {
    journalTemp =
        WriteTemp(directory, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                  0644, created);
  } catch (const WriteError& error) {
    throw WriteError(error.code(), reportAs, "write commit journal for");
  }
  if (const int error = RenameFile(directory / journalTemp, journalPath); error != 0) {
    // A rename reported as failed may still have happened; a journal left behind would
    // otherwise be completed with temporary files this cleanup is about to remove.
    (void)UnlinkFile(journalPath);
    Fail(error, reportAs, "write commit journal for");
  }
  created.pop_back();
  try {
    SyncDirectory(directory);
  } catch (const WriteError& error) {
    (void)UnlinkFile(journalPath);
    throw WriteError(error.code(), reportAs, "write commit journal for");
  }
}

// ---- staging directories ---------------------------------------------------------------------

std::map<std::string, pid_t> liveStaging;  // staging key -> owner; guarded by registryMutex

bool IsLiveStaging(const fs::path& staging) {
  std::lock_guard guard(registryMutex);
  const auto it = liveStaging.find(detail::PathKey(staging));
  // A forked child inherits the map, not the staged commit.
  return it != liveStaging.end() && it->second == ::getpid();
}

bool HasAbandonedStaging(const fs::path& directory, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return IsStagingName(name) && !IsLiveStaging(directory / name);
  });
}

// A staging directory's owner holds the directory lock Exclusive from before it creates the
// staging directory until after it removes it; whoever can hold the lock without it knows the
// owner is gone. Removal is best effort: a staging directory left behind costs space, not
// consistency, and the next recovery tries again.
void RemoveAbandonedStaging(const fs::path& directory) {
  DirectoryLock lock;
  if (!detail::LockDirectoryForCleanup(directory, lock)) return;
  const std::vector<std::string> names = ListNames(directory);
  // A journal may still move files out of a staging directory; it is rolled forward first.
  if (std::any_of(names.begin(), names.end(),
                  [](const std::string& n) { return IsJournalName(n); }))
    return;
  for (const std::string& name : names) {
    if (IsStagingName(name) && !IsLiveStaging(directory / name)) {
      (void)detail::RemoveStagingTree(directory / name);
    }
  }
}

}  // namespace

namespace detail {

void RegisterLiveStaging(const fs::path& staging) {
  std::lock_guard guard(registryMutex);
  liveStaging[PathKey(staging)] = ::getpid();
}

void UnregisterLiveStaging(const fs::path& staging) {
  std::lock_guard guard(registryMutex);
  liveStaging.erase(PathKey(staging));
}

bool IsJournalSafeName(std::string_view name) {
  return IsPlainName(name);
}

int RemoveStagingTree(const fs::path& staging) {
  int firstError = 0;
  DIR* dir = ::opendir(staging.c_str());
  if (dir == nullptr) return errno == ENOENT ? 0 : errno;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const fs::path path = staging / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      // Nothing the engine makes, but nothing may keep the staging directory alive either.
      std::error_code ignored;
      fs::remove_all(path, ignored);
      continue;
    }
    if (const int error = UnlinkFile(path); error != 0 && firstError == 0) firstError = error;
  }
  const int error = StepThen("rmdir", [&] { return ::rmdir(staging.c_str()); });
  if (error != 0 && error != ENOENT && firstError == 0) firstError = error;
  return firstError;
}

void CommitStaged(const fs::path& directory, const std::string& stagingName,
                  const std::vector<std::string>& moved, const std::vector<std::string>& removed,
                  bool& decided) {
  {
    std::lock_guard guard(registryMutex);
    if (readGuards.count(PathKey(directory)) != 0) {
      throw std::logic_error("Commit while this process reads the directory: " +
                             directory.string());
    }
  }
  if (!IsStagingName(stagingName)) {
    throw std::invalid_argument("Not a staging directory name: " + stagingName);
  }
  Journal journal;
  for (const std::string& name : moved) {
    if (!IsPlainName(name)) throw std::invalid_argument("Not a plain table file name: " + name);
    journal.renames.emplace_back(stagingName + "/" + name, name);
  }
  for (const std::string& name : removed) {
    if (!IsPlainName(name)) throw std::invalid_argument("Not a plain table file name: " + name);
    journal.removals.push_back(name);
  }

  ExclusiveDirectoryLock lock(directory);
  RecoverLocked(directory);
  const fs::path journalPath =
      directory / (std::string(kJournalPrefix) + std::string(kStagedJournalBase) +
                   stagingName.substr(kStagingPrefix.size()) + std::string(kJournalSuffix));
  std::vector<std::string> created;
  try {
    WriteJournal(directory, journal, journalPath, directory, created);
  } catch (...) {
    RemoveQuietly(directory, created);
    throw;
  }
  // The journal is durable: the whole set is decided, and recovery completes it if this
  // process does not.
  decided = true;
  try {
    RecoverLocked(directory);
  } catch (const WriteError& error) {
    throw WriteError(error.code(), error.path(), "finish writing");
  }
}

}  // namespace detail

WriteError::WriteError(std::error_code code, fs::path path, const std::string& action)
    : std::system_error(code, "Cannot " + action + " " + path.string()), path_(std::move(path)) {}

bool IsEngineFile(std::string_view fileName) {
  return StartsWith(fileName, kEnginePrefix) ||
         EndsWith(LowerAscii(std::string(fileName)), detail::kLockFileSuffix);
}

void RecoverDirectory(const fs::path& directory) {
  const std::vector<std::string> names = ListNames(directory);
  const auto has = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (HasLeftovers(names)) {
    ExclusiveDirectoryLock lock(directory);
    RecoverLocked(directory);
  } else if (has(kDirectoryLockName)) {
    // Left by a process that died committing before its first file; a lock file somebody
    // holds is theirs to remove, and waiting for it could wait for a guard of this process.
    const int fd = ::open((directory / kDirectoryLockName).c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      UnlockDirectory(directory, fd);
    else if (fd >= 0)
      ::close(fd);
  }
  if (HasAbandonedStaging(directory, names)) RemoveAbandonedStaging(directory);
  if (has(detail::kDirectoryLockName)) detail::RemoveStaleDirectoryLock(directory);
}

void CommitFamily(const fs::path& directory, std::vector<FileImage> files,
                  std::vector<std::string> removeNames) {
  ValidateNames(files, removeNames);
  if (files.empty() && removeNames.empty()) return;
  {
    std::lock_guard guard(registryMutex);
    if (readGuards.count(detail::PathKey(directory)) != 0) {
      throw std::logic_error("Commit while this process reads the directory: " +
                             directory.string());
    }
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) Fail(errno, directory, "open directory");
  if (!S_ISDIR(info.st_mode)) Fail(ENOTDIR, directory, "open directory");

  // Failures are reported against the family's file rather than the engine's bookkeeping.
  const fs::path familyFile =
      directory / (files.empty() ? removeNames.front() : files.front().name);
  // The directory lock first, the commit lock second, everywhere: the opposite order could
  // deadlock against a staged commit.
  DirectoryLock directoryLock;
  std::optional<ExclusiveDirectoryLock> lock;
  try {
    directoryLock = DirectoryLock(directory, DirectoryLockMode::Shared);
    lock.emplace(directory);
  } catch (const WriteError& error) {
    throw WriteError(error.code(), familyFile, "write");
  }
  RecoverLocked(directory);

  const std::string base = LowerAscii(familyFile.stem().string());
  const fs::path journalPath =
      directory / (std::string(kJournalPrefix) + base + std::string(kJournalSuffix));

  Journal journal;
  std::vector<std::string> created;
  try {
    for (FileImage& file : files) {
      std::string temp;
      try {
        temp = WriteTemp(directory, file.bytes, ModeFor(directory / file.name), created);
      } catch (const WriteError& error) {
        throw WriteError(error.code(), directory / file.name, "write");
      }
      journal.renames.emplace_back(temp, file.name);
      // The image is on disk; keep the memory peak at one image.
      std::vector<std::uint8_t>().swap(file.bytes);
    }
    journal.removals = std::move(removeNames);
    WriteJournal(directory, journal, journalPath, familyFile, created);
  } catch (...) {
    RemoveQuietly(directory, created);
    throw;
  }

  // The journal is durable: from here on the commit is decided, and recovery completes it if
  // this process does not.
  try {
    RecoverLocked(directory);
  } catch (const WriteError& error) {
    throw WriteError(error.code(), familyFile, "finish writing");
  }
}

DirectoryReadGuard::DirectoryReadGuard(const fs::path& directory)
    : directoryLock_(directory, DirectoryLockMode::Shared), key_(detail::PathKey(directory)) {
  for (;;) {
    RecoverDirectory(directory);
    fd_ = LockDirectory(directory, LOCK_SH);
    if (fd_ < 0) {
      if (errno != EACCES && errno != EROFS && errno != EPERM) {
        Fail(errno, directory, "lock directory for reading");
      }
      break;
    }
    // A committer may have crashed between the recovery and the lock.
    if (!HasLeftovers(ListNames(directory))) break;
    ::close(fd_);
    fd_ = -1;
  }
  std::lock_guard guard(registryMutex);
  ++readGuards[key_];
}

DirectoryReadGuard::~DirectoryReadGuard() {
  {
    std::lock_guard guard(registryMutex);
    if (--readGuards[key_] == 0) readGuards.erase(key_);
  }
  UnlockDirectory(key_, fd_);
}

}  // namespace paradox
