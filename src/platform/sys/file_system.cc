#include "platform/sys/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/sys/program.h"

namespace sys {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

[[noreturn]] void Fail(std::string_view what, std::string_view path) {
  throw SysError(std::string(what) + " \"" + std::string(path) + "\": " + Reason());
}

// Closes the descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string RandomSuffix() {
  static std::mt19937_64 generator{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 8; ++i) out += kAlphabet[generator() % (sizeof(kAlphabet) - 1)];
  return out;
}

// An empty directory part means the current directory.
std::string DirectoryOf(std::string_view path) {
  std::string dir = ExtractFilePath(path);
  return dir.empty() ? std::string(".") : dir;
}

bool RemoveTreeAt(int parentFd, const char* name) {
  struct stat info {};
  if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ok = RemoveTreeAt(::dirfd(dir), entry->d_name) && ok;
  }
  ::closedir(dir);
  return (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

}  // namespace

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != kPathDelimiter) out += kPathDelimiter;
  return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  while (path.size() > 1 && path.back() == kPathDelimiter) path.remove_suffix(1);
  return std::string(path);
}

std::string ExtractFilePath(std::string_view path) {
  const std::size_t slash = path.rfind(kPathDelimiter);
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view path) {
  const std::size_t slash = path.rfind(kPathDelimiter);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileExt(std::string_view path) {
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return name.substr(dot);
}

bool FileExists(std::string_view path) {
  struct stat info {};
  return !path.empty() && ::stat(std::string(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat info {};
  return !path.empty() && ::stat(std::string(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DirectoryIsWritable(std::string_view path) {
  return DirectoryExists(path) && ::access(std::string(path).c_str(), W_OK | X_OK) == 0;
}

bool ForceDirectories(std::string_view path) {
  const std::string target = ExcludeTrailingPathDelimiter(path);
  if (target.empty()) return false;
  if (DirectoryExists(target)) return true;
  const std::size_t slash = target.rfind(kPathDelimiter);
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(target.substr(0, slash))) {
    return false;
  }
  if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return DirectoryExists(target);
}

bool DeleteFile(std::string_view path) {
  if (path.empty() || DirectoryExists(path)) return false;
  return ::unlink(std::string(path).c_str()) == 0;
}

bool RemoveDirectoryTree(std::string_view path) {
  const std::string target = ExcludeTrailingPathDelimiter(path);
  if (target.empty()) return false;
  return RemoveTreeAt(AT_FDCWD, target.c_str());
}

std::vector<std::string> ListDirectory(std::string_view path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(std::string(path).c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(std::string_view path) {
  const std::string name(path);
  Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) Fail("Cannot open", path);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) Fail("Cannot read", path);
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    Fail("Cannot read", path);
  }
  std::string out;
  if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read", path);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

void WriteFileAtomic(std::string_view path, std::string_view bytes) {
  const std::string target(path);
  if (target.empty() || target.back() == kPathDelimiter) {
    errno = EINVAL;
    Fail("Cannot write", path);
  }
  const std::string dir = DirectoryOf(target);
  std::string temp = target + ".tmp-" + RandomSuffix();

  mode_t mode = 0666;
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists) mode = existing.st_mode & 07777;

  Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0) Fail("Cannot create a temporary file for", path);
  const auto failAndClean = [&](std::string_view what) {
    const int saved = errno;
    ::close(fd.Release());
    ::unlink(temp.c_str());
    errno = saved;
    Fail(what, path);
  };
  if (!WriteAll(fd.Get(), bytes)) failAndClean("Cannot write");
  // Without an existing file, honour the umask as a plain create would.
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (::fchmod(fd.Get(), mode) != 0) failAndClean("Cannot set the permissions of");
  if (::fsync(fd.Get()) != 0) failAndClean("Cannot flush");
  if (::close(fd.Release()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    Fail("Cannot write", path);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    Fail("Cannot replace", path);
  }
  // The rename itself must reach the disk too, or a crash may bring the old file back.
  Descriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
}

std::string CreateTempDirectory(std::string_view prefix) {
  std::string pattern = GetTempDir(true) + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail("Cannot create a temporary directory", pattern);
  return IncludeTrailingPathDelimiter(pattern);
}

}  // namespace sys
