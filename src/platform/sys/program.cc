#include "platform/sys/program.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/sys/file_system.h"

namespace sys {
namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& OverrideDir() {
  static std::string dir;
  return dir;
}

std::string Overridden() {
  std::lock_guard lock(OverrideMutex());
  return OverrideDir();
}

std::string WithSeparator(std::string dir, bool withTrailingSeparator) {
  if (dir.empty()) return dir;
  return withTrailingSeparator ? IncludeTrailingPathDelimiter(dir)
                               : ExcludeTrailingPathDelimiter(dir);
}

}  // namespace

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    if (buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetAppDir(bool withTrailingSeparator) {
  std::string dir = Overridden();
  if (dir.empty()) dir = ExtractFilePath(ProgramPath());
  return WithSeparator(std::move(dir), withTrailingSeparator);
}

std::string ProgramDataDir() {
  const std::string appDir = GetAppDir(true);
  if (!appDir.empty() && DirectoryIsWritable(appDir)) return appDir;
  std::string base = GetEnvironmentVariable("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and would depend on the working directory.
  if (base.empty() || base.front() != '/') {
    const std::string home = HomeDir();
    if (home.empty()) return appDir;
    base = IncludeTrailingPathDelimiter(home) + ".local/share";
  }
  return IncludeTrailingPathDelimiter(base) + "tavros/";
}

void OverrideAppDir(std::string dir) {
  std::lock_guard lock(OverrideMutex());
  OverrideDir() = std::move(dir);
}

std::string GetTempDir(bool withTrailingSeparator) {
  std::string dir = GetEnvironmentVariable("TMPDIR");
  if (dir.empty() || !DirectoryExists(dir)) dir = "/tmp";
  return WithSeparator(std::move(dir), withTrailingSeparator);
}

std::string GetEnvironmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

std::string HomeDir() {
  std::string home = GetEnvironmentVariable("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace sys
