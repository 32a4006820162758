#pragma once

// A change of many table families of one directory that lands as one: after a crash, a full disk
// or a failure at any point the directory holds either all of the old files or all of the new.
//
// The staged commit takes the directory lock Exclusive for its whole life and makes a staging
// directory inside the database directory (".tavros-stage-...", an engine file that table
// listings skip) in which every table file of the directory appears as a hard link (a copy
// where the file system cannot link). The caller then works on the staging directory with the
// ordinary engine, which never writes a file in place, so the directory's own files stay as
// they are: every file it rewrites gets a new inode. Commit() moves every staged file that is
// new or was rewritten into the directory and removes every table file that the staging
// directory no longer has, all under one journal.
//
// Files reach the staging directory through the engine (CommitFamily, WriteTableFamily), which
// syncs them there; Commit syncs only its journal and the directory, so a file put there by
// other means must be synced by whoever puts it there.
//
// Only what happened in the staging directory is applied: a file of the directory that this
// process changed directly in the meantime is left as it is unless the staging directory
// changed it too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/paradox/commit.h"
#include "platform/paradox/lock.h"

namespace paradox {

class StagedCommit {
 public:
  // Takes the directory lock Exclusive (DirectoryInUseError after `wait`; std::logic_error when
  // this process holds it only Shared), recovers the directory and creates the staging
  // directory. Throws WriteError when the staging directory cannot be made; nothing is left
  // behind then.
  explicit StagedCommit(const std::filesystem::path& directory,
                        std::chrono::milliseconds wait = DefaultDirectoryLockWait());
  // Without a successful Commit the staging directory is removed and the directory is
  // untouched.
  ~StagedCommit();
  StagedCommit(const StagedCommit&) = delete;
  StagedCommit& operator=(const StagedCommit&) = delete;
  StagedCommit(StagedCommit&&) = delete;
  StagedCommit& operator=(StagedCommit&&) = delete;

  // Both absolute, without a trailing slash.
  const std::filesystem::path& Directory() const { return directory_; }
  const std::filesystem::path& StagingDirectory() const { return staging_; }

  struct Changes {
    std::vector<std::string> written;  // file names that Commit moves into the directory
    std::vector<std::string> removed;  // file names that Commit removes from it
    std::uint64_t bytesWritten = 0;    // size of the written files
  };
  // What Commit would do now (for dry runs and benchmarks); names sorted, nothing once
  // committed. Throws WriteError when the staging directory cannot be read.
  Changes Pending() const;

  // Applies the staged state to the directory in one journal; throws WriteError. After a throw
  // before the journal is durable the directory is exactly as before and Commit may be tried
  // again; after that point (rare) the journal stays, the next recovery completes it, and so
  // does calling Commit again. Throws std::logic_error when this process holds a
  // DirectoryReadGuard of the directory or the commit was already made.
  void Commit();
  bool Committed() const { return committed_; }
  // The journal of Commit is durable: the change lands in full even when Commit threw after it.
  bool Decided() const { return decided_; }

 private:
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  void Populate();
  void Discard() noexcept;

  std::filesystem::path directory_;
  DirectoryLock lock_;
  std::filesystem::path staging_;
  std::string stagingName_;
  // Every table file as it was staged: a staged name with another inode was rewritten.
  std::map<std::string, FileIdentity> staged_;
  // Copies made where linking failed stay open, so their inode numbers cannot be reused by a
  // rewritten file and mistaken for the unchanged copy.
  std::vector<int> heldCopies_;
  bool committed_ = false;
  bool decided_ = false;
  bool stagingAlive_ = false;
};

}  // namespace paradox
