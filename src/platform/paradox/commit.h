#pragma once

// Crash-safe replacement of a table family (.db, .px, .val, .mb, .XGn/.YGn, .Xnn/.Ynn sharing one
// base name). Files are never updated in place: the new images go to temporary files in the
// same directory, a commit journal names the renames and removals, and only then are the old
// files replaced. After a crash at any instant the next RecoverDirectory leaves every family
// wholly old (journal incomplete) or wholly new (journal complete).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/paradox/lock.h"

namespace paradox {

// One file of a family: a plain file name (no directory part) and its complete contents.
struct FileImage {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// A file-system failure while writing; what() names the file and the reason.
class WriteError : public std::system_error {
 public:
  WriteError(std::error_code code, std::filesystem::path path, const std::string& action);
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Replaces files of one family in `directory`: every image in `files` becomes the whole new
// content of its name, every name in `removeNames` disappears (missing names are fine).
// Names must be plain file names; a name may not be both written and removed
// (std::invalid_argument). Runs RecoverDirectory first. Holds the directory lock Shared while
// it works, so it waits for a staged commit of another process (DirectoryInUseError when that
// takes longer than DefaultDirectoryLockWait()) and never conflicts with one of this process.
//
// Throws WriteError on failure. A failure before the journal is complete leaves the old files
// untouched and removes the temporary files. A failure after that point (rare: a rename or
// unlink in a directory where creating files worked; "Cannot finish writing <file>") leaves the
// journal, and the next RecoverDirectory completes the commit.
void CommitFamily(const std::filesystem::path& directory, std::vector<FileImage> files,
                  std::vector<std::string> removeNames = {});

// Finishes or rolls back commits that a crashed process left in `directory` (staged commits
// included), and removes temporary files that belong to no commit. Removes the staging
// directories of staged commits whose owner is gone: only when no other process holds the
// directory lock, and never one this process has alive. Waits while another process is
// committing in the directory. Cheap (one directory listing) when there is nothing to do. Call it
// before opening any table of the directory. Throws WriteError when recovery is needed but fails
// (for example in a directory that has become read-only).
void RecoverDirectory(const std::filesystem::path& directory);

// Takes the directory lock Shared, runs RecoverDirectory and then keeps commits in `directory`
// from replacing files until it is destroyed, so the files of a family read under it belong to
// one commit. Hold it only while reading files: CommitFamily or StagedCommit::Commit in the
// same directory from this process while a guard is alive throws std::logic_error instead of
// waiting for itself. In a directory where the engine cannot create its lock file (read-only
// media) it guards nothing, as nobody commits there either. Throws DirectoryInUseError when a
// staged commit of another process keeps the directory longer than the default wait.
class DirectoryReadGuard {
 public:
  explicit DirectoryReadGuard(const std::filesystem::path& directory);
  ~DirectoryReadGuard();
  DirectoryReadGuard(const DirectoryReadGuard&) = delete;
  DirectoryReadGuard& operator=(const DirectoryReadGuard&) = delete;

 private:
  DirectoryLock directoryLock_;
  int fd_ = -1;
  std::string key_;
};

// True for names of the engine's own bookkeeping files (temporary files, journals, lock
// files), which table listings must skip.
bool IsEngineFile(std::string_view fileName);

namespace detail {
// Staged commits (staged_commit.h) build on the journal of this file.
inline constexpr std::string_view kStagingPrefix = ".tavros-stage-";

// The staging directories this process has alive; recovery leaves them alone.
void RegisterLiveStaging(const std::filesystem::path& staging);
void UnregisterLiveStaging(const std::filesystem::path& staging);

// True for a name the journal can carry: a plain file name that is no engine file.
bool IsJournalSafeName(std::string_view name);

// Applies a staged set to `directory` under one journal: "<stagingName>/<name>" replaces
// "<name>" for every name in `moved`, and every name in `removed` disappears. Sets `decided`
// once the journal is durable; a WriteError after that leaves the journal for recovery.
void CommitStaged(const std::filesystem::path& directory, const std::string& stagingName,
                  const std::vector<std::string>& moved, const std::vector<std::string>& removed,
                  bool& decided);

// Removes a staging directory and its files, each step through the fault hook. Returns 0 or
// the first error.
int RemoveStagingTree(const std::filesystem::path& staging);
}  // namespace detail

}  // namespace paradox
