#pragma once

// File system services. Paths are native Linux paths. The rule for directories, wherever the
// program stores or compares one: a directory text carries one trailing '/' (the
// platform's path delimiter), in the places where the program's Windows notation carries a
// trailing backslash. IncludeTrailingPathDelimiter makes that form.
//
// Failures that the caller must know about throw SysError with the path and the system's reason;
// the yes/no queries and the Delphi-style helpers that return bool never throw.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

class SysError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kPathDelimiter = '/';

// Adds '/' when the path does not end in one (an empty path stays empty: it names no directory).
std::string IncludeTrailingPathDelimiter(std::string_view path);
// Removes trailing '/' characters, but keeps "/" itself.
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Directory part with its trailing '/' ("/a/b.txt" -> "/a/"; "b.txt" -> "").
std::string ExtractFilePath(std::string_view path);
// Last component ("/a/b.txt" -> "b.txt").
std::string ExtractFileName(std::string_view path);
// Extension with its dot ("b.LANG" -> ".LANG"; none -> "").
std::string ExtractFileExt(std::string_view path);

// True for an existing regular file (or a link to one) / directory (or a link to one).
bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
// True when the process may create files in the directory.
bool DirectoryIsWritable(std::string_view path);

// Creates the directory with all missing parents. True when it exists afterwards.
bool ForceDirectories(std::string_view path);
// Removes one file. True when it was removed.
bool DeleteFile(std::string_view path);
// Removes a directory with everything in it. True when nothing of it is left (also when it never
// existed). Symbolic links inside are removed, never followed.
bool RemoveDirectoryTree(std::string_view path);

// Names of the entries of a directory (without "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> ListDirectory(std::string_view path);

// Whole file contents. Throws SysError when the file cannot be read.
std::string ReadFile(std::string_view path);

// Replaces the file's contents so that a crash leaves either the old or the new file, never a
// mix: writes a temporary file in the same directory, flushes it to disk, renames it over the
// target and flushes the directory. An existing file's permission bits are kept. Throws SysError;
// the temporary file is removed on every failure.
void WriteFileAtomic(std::string_view path, std::string_view bytes);

// A new empty directory below GetTempDir with the given name prefix (for scratch work and tests).
std::string CreateTempDirectory(std::string_view prefix);

}  // namespace sys
