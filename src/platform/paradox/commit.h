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
// (std::invalid_argument). Runs RecoverDirectory first.
//
// Throws WriteError on failure. A failure before the journal is complete leaves the old files
// untouched and removes the temporary files. A failure after that point (rare: a rename or
// unlink in a directory where creating files worked; "Cannot finish writing <file>") leaves the
// journal, and the next RecoverDirectory completes the commit.
void CommitFamily(const std::filesystem::path& directory, std::vector<FileImage> files,
                  std::vector<std::string> removeNames = {});

// Finishes or rolls back commits that a crashed process left in `directory`, and removes
// temporary files that belong to no commit. Waits while another process is committing in the
// directory. Cheap (one directory listing) when there is nothing to do. Call it before
// opening any table of the directory. Throws WriteError when recovery is needed but fails
// (for example in a directory that has become read-only).
void RecoverDirectory(const std::filesystem::path& directory);

// Runs RecoverDirectory and then keeps commits in `directory` from replacing files until it is
// destroyed, so the files of a family read under it belong to one commit. Hold it only while
// reading files: CommitFamily in the same directory from this process while a guard is alive
// throws std::logic_error instead of waiting for itself. In a directory where the engine cannot
// create its lock file (read-only media) it guards nothing, as nobody commits there either.
class DirectoryReadGuard {
 public:
  explicit DirectoryReadGuard(const std::filesystem::path& directory);
  ~DirectoryReadGuard();
  DirectoryReadGuard(const DirectoryReadGuard&) = delete;
  DirectoryReadGuard& operator=(const DirectoryReadGuard&) = delete;

 private:
  int fd_ = -1;
  std::string key_;
};

// True for names of the engine's own bookkeeping files (temporary files, journals, lock
// files), which table listings must skip.
bool IsEngineFile(std::string_view fileName);

}  // namespace paradox
