#include "platform/paradox/staged_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/paradox/fault.h"

namespace paradox {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

[[noreturn]] void Fail(int errorNumber, const fs::path& path, const std::string& action) {
  throw WriteError(std::error_code(errorNumber, std::generic_category()), path, action);
}

// Each file-system change asks the fault hook first, as the commit code does.
int StepThen(const char* what, auto&& operation) {
  if (const int injected = fault::Step(what); injected != 0) return injected;
  return operation() < 0 ? errno : 0;
}

fs::path AbsoluteDirectory(const fs::path& directory) {
  fs::path absolute = fs::absolute(directory).lexically_normal();
  if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
    absolute = absolute.parent_path();
  }
  return absolute;
}

// The regular files among `directory`'s entries that are not the engine's own.
std::map<std::string, struct stat> TableFiles(const fs::path& directory) {
  std::map<std::string, struct stat> files;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) Fail(errno, directory, "list directory");
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || IsEngineFile(name)) continue;
    struct stat info {};
    if (::lstat((directory / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.emplace(name, info);
  }
  ::closedir(dir);
  return files;
}

bool CannotLink(int error) {
  return error == EXDEV || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EMLINK;
}

// Copies `from` to the new file `to` and returns it open. Not synced: an unchanged copy is
// never moved into the directory, and a rewritten file replaces it with one the engine synced.
int CopyFile(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(errno, from, "read");
  int out = -1;
  int error = StepThen("create", [&] {
    out = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return out;
  });
  if (error != 0) {
    ::close(in);
    Fail(error, from, "prepare writing");
  }
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      ssize_t written = 0;
      error = StepThen("write", [&] {
        written = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
        return written;
      });
      if (error == EINTR) continue;
      if (error == 0 && written == 0) error = ENOSPC;
      if (error != 0) break;
      done += written;
    }
    if (error != 0) break;
  }
  ::close(in);
  if (error != 0) {
    ::close(out);
    Fail(error, from, "prepare writing");
  }
  return out;
}

}  // namespace

StagedCommit::StagedCommit(const fs::path& directory, std::chrono::milliseconds wait)
    : directory_(AbsoluteDirectory(directory)),
      lock_(directory_, DirectoryLockMode::Exclusive, wait) {
  RecoverDirectory(directory_);
  static std::atomic<unsigned> sequence{0};
  for (;;) {
    stagingName_ = std::string(detail::kStagingPrefix) + std::to_string(::getpid()) + "-" +
                   std::to_string(sequence.fetch_add(1));
    staging_ = directory_ / stagingName_;
    // Registered before it exists, so a recovery in another thread never takes it for dead.
    detail::RegisterLiveStaging(staging_);
    const int error = StepThen("mkdir", [&] { return ::mkdir(staging_.c_str(), 0777); });
    if (error == 0) break;
    detail::UnregisterLiveStaging(staging_);
    // A name left by an earlier process with our pid that recovery could not remove.
    if (error != EEXIST) Fail(error, directory_, "prepare writing in");
  }
  stagingAlive_ = true;
  try {
    Populate();
  } catch (...) {
    Discard();
    throw;
  }
}

StagedCommit::~StagedCommit() {
  Discard();
}

void StagedCommit::Populate() {
  for (const auto& [name, info] : TableFiles(directory_)) {
    const fs::path from = directory_ / name;
    const fs::path to = staging_ / name;
    const int error = StepThen("link", [&] { return ::link(from.c_str(), to.c_str()); });
    if (error != 0) {
      if (!CannotLink(error)) Fail(error, from, "prepare writing");
      heldCopies_.push_back(CopyFile(from, to, info.st_mode & 07777));
    }
    struct stat staged {};
    if (::lstat(to.c_str(), &staged) != 0) Fail(errno, from, "prepare writing");
    staged_[name] = {static_cast<std::uint64_t>(staged.st_dev),
                     static_cast<std::uint64_t>(staged.st_ino)};
  }
}

void StagedCommit::Discard() noexcept {
  for (const int fd : heldCopies_) ::close(fd);
  heldCopies_.clear();
  if (!stagingAlive_) return;
  stagingAlive_ = false;
  // A decided commit's journal still moves files out of the staging directory; recovery
  // removes it once that is done.
  if (!decided_ || committed_) (void)detail::RemoveStagingTree(staging_);
  detail::UnregisterLiveStaging(staging_);
}

StagedCommit::Changes StagedCommit::Pending() const {
  Changes changes;
  if (!stagingAlive_) return changes;
  const std::map<std::string, struct stat> files = TableFiles(staging_);
  for (const auto& [name, info] : files) {
    const auto it = staged_.find(name);
    const FileIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)};
    if (it != staged_.end() && it->second == identity) continue;
    changes.written.push_back(name);
    changes.bytesWritten += static_cast<std::uint64_t>(info.st_size);
  }
  for (const auto& entry : staged_) {
    if (files.count(entry.first) != 0) continue;
    struct stat info {};
    if (::lstat((directory_ / entry.first).c_str(), &info) == 0) {
      changes.removed.push_back(entry.first);
    }
  }
  return changes;
}

void StagedCommit::Commit() {
  if (committed_) throw std::logic_error("Staged commit made twice: " + directory_.string());
  if (decided_) {
    // The journal is on disk; finishing it is all that is left.
    RecoverDirectory(directory_);
    committed_ = true;
    Discard();
    return;
  }
  // A family commit in the staging directory that could not finish is completed first, so
  // what moves is what the engine decided.
  RecoverDirectory(staging_);
  const Changes changes = Pending();
  for (const std::string& name : changes.written) {
    if (!detail::IsJournalSafeName(name)) Fail(EINVAL, staging_ / name, "write");
    // A rename over a directory would fail with the journal already decided.
    struct stat info {};
    if (::lstat((directory_ / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      Fail(EISDIR, directory_ / name, "write");
    }
  }
  for (const std::string& name : changes.removed) {
    if (!detail::IsJournalSafeName(name)) Fail(EINVAL, directory_ / name, "remove");
  }
  if (!changes.written.empty() || !changes.removed.empty()) {
    detail::CommitStaged(directory_, stagingName_, changes.written, changes.removed, decided_);
  }
  committed_ = true;
  Discard();
}

}  // namespace paradox
