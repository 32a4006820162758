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

// The variable's value when it is an absolute path: the XDG rules call relative values invalid,
// and they would depend on the working directory.
std::string AbsoluteVariable(std::string_view name) {
  std::string value = GetEnvironmentVariable(name);
  return !value.empty() && value.front() == '/' ? value : std::string();
}

// What the user can do when no home directory is known, for the sentences of the problems.
std::string MissingHome(const std::string& variables) {
  const std::string uid = std::to_string(::getuid());
  return "no home directory is known (" + variables + " and HOME are unset or not absolute, " +
         "and the password database has no entry for user id " + uid + "); set HOME or " +
         variables;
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
  // An unwritable program directory would only fail later, and more obscurely, when the default
  // subdirectories cannot be created.
  return UserDataDir();
}

std::string ProgramDataDirProblem() {
  if (!ProgramDataDir().empty()) return {};
  const std::string appDir = GetAppDir(true);
  const std::string where = appDir.empty() ? std::string("the program's directory is unknown")
                                           : "the program directory " + appDir + " is not writable";
  return where + " and " + MissingHome("XDG_DATA_HOME");
}

std::string UserDataDir() {
  std::string base = AbsoluteVariable("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = HomeDir();
    if (home.empty()) return {};
    base = IncludeTrailingPathDelimiter(home) + ".local/share";
  }
  return IncludeTrailingPathDelimiter(base) + "tavros/";
}

std::string UserConfigDir() {
  const std::string own = GetEnvironmentVariable("TAVROS_CONFIG_HOME");
  if (!own.empty()) return IncludeTrailingPathDelimiter(own);
  std::string base = AbsoluteVariable("XDG_CONFIG_HOME");
  if (base.empty()) {
    const std::string home = HomeDir();
    if (home.empty()) return {};
    base = IncludeTrailingPathDelimiter(home) + ".config";
  }
  return IncludeTrailingPathDelimiter(base) + "tavros/";
}

std::string UserConfigDirProblem() {
  if (!UserConfigDir().empty()) return {};
  return "no folder for the settings is known: " +
         MissingHome("TAVROS_CONFIG_HOME or XDG_CONFIG_HOME");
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
  // A relative HOME would put the user's files wherever the program happens to be started.
  std::string home = AbsoluteVariable("HOME");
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
