#include "platform/sys/program.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/sys/file_system.h"

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProgramTest, AppDirIsTheDirectoryOfTheExecutable) {
  const std::string path = sys::ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(sys::FileExists(path));
  EXPECT_EQ(sys::ExtractFileName(path), "test_platform_sys");
  const std::string dir = sys::GetAppDir(true);
  EXPECT_EQ(dir, sys::ExtractFilePath(path));
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(sys::GetAppDir(false) + "/", dir);
  EXPECT_EQ(sys::GetAppDir(), dir);
}

TEST(ProgramTest, OverrideReplacesTheProgramDirectory) {
  const std::string dir = sys::CreateTempDirectory("tavros-app-");
  sys::OverrideAppDir(dir);
  EXPECT_EQ(sys::GetAppDir(true), dir);
  EXPECT_EQ(sys::GetAppDir(false), sys::ExcludeTrailingPathDelimiter(dir));
  EXPECT_EQ(sys::ProgramDataDir(), dir);
  sys::OverrideAppDir("");
  EXPECT_EQ(sys::GetAppDir(true), sys::ExtractFilePath(sys::ProgramPath()));
  sys::RemoveDirectoryTree(dir);
}

TEST(ProgramTest, DataDirFallsBackToTheUserFolderWhenTheProgramDirIsNotWritable) {
  const std::string temp = sys::CreateTempDirectory("tavros-data-");
  sys::OverrideAppDir(temp + "not-there/");
  {
    const ScopedEnv xdg("XDG_DATA_HOME", (temp + "xdg").c_str());
    EXPECT_EQ(sys::ProgramDataDir(), temp + "xdg/tavros/");
  }
  {
    const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    const ScopedEnv home("HOME", (temp + "home").c_str());
    EXPECT_EQ(sys::ProgramDataDir(), temp + "home/.local/share/tavros/");
  }
  {
    // A relative XDG path is ignored as the XDG rules require.
    const ScopedEnv xdg("XDG_DATA_HOME", "relative");
    const ScopedEnv home("HOME", (temp + "home/").c_str());
    EXPECT_EQ(sys::ProgramDataDir(), temp + "home/.local/share/tavros/");
  }
  sys::OverrideAppDir("");
  sys::RemoveDirectoryTree(temp);
}

TEST(ProgramTest, UserFoldersFollowTheVariablesInOrder) {
  const std::string temp = sys::CreateTempDirectory("tavros-user-");
  struct Case {
    const char* tavrosConfig;
    const char* xdgConfig;
    const char* xdgData;
    std::string home;
    std::string config;
    std::string data;
  };
  const std::string home = temp + "home";
  const Case cases[] = {
      {nullptr, nullptr, nullptr, home, home + "/.config/tavros/", home + "/.local/share/tavros/"},
      {"/own/cfg", "/xdg/cfg", "/xdg/data", home, "/own/cfg/", "/xdg/data/tavros/"},
      {nullptr, "/xdg/cfg/", nullptr, home, "/xdg/cfg/tavros/", home + "/.local/share/tavros/"},
      // Relative values would depend on the working directory: the next rule applies.
      {nullptr, "cfg", "data", home, home + "/.config/tavros/", home + "/.local/share/tavros/"},
  };
  for (const Case& c : cases) {
    const ScopedEnv own("TAVROS_CONFIG_HOME", c.tavrosConfig);
    const ScopedEnv config("XDG_CONFIG_HOME", c.xdgConfig);
    const ScopedEnv data("XDG_DATA_HOME", c.xdgData);
    const ScopedEnv homeEnv("HOME", c.home.c_str());
    EXPECT_EQ(sys::UserConfigDir(), c.config);
    EXPECT_EQ(sys::UserDataDir(), c.data);
    EXPECT_EQ(sys::UserConfigDirProblem(), "");
  }
  sys::RemoveDirectoryTree(temp);
}

// Runs check in a child process as a user the password database does not know, without HOME and
// the XDG folders; the child's exit code is check's failure count.
int RunAsUnknownUser(const std::function<int()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TAVROS_CONFIG_HOME");
    if (::setgid(54321) != 0 || ::setuid(54321) != 0) _exit(100);
    _exit(check());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ProgramTest, WithoutAnyHomeTheProblemNamesTheVariablesToSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to an unknown user id";
  // A directory the unknown user may not write to, as an installed program's directory is.
  const std::string installed = sys::CreateTempDirectory("tavros-installed-");
  sys::OverrideAppDir(installed);
  const int failures = RunAsUnknownUser([&] {
    int bad = 0;
    bad += !sys::HomeDir().empty();
    bad += !sys::ProgramDataDir().empty();
    bad += !sys::UserConfigDir().empty();
    const std::string data = sys::ProgramDataDirProblem();
    bad += data.find(installed + " is not writable") == std::string::npos;
    bad += data.find("set HOME or XDG_DATA_HOME") == std::string::npos;
    bad += data.find("user id 54321") == std::string::npos;
    const std::string config = sys::UserConfigDirProblem();
    bad += config.find("set HOME or TAVROS_CONFIG_HOME or XDG_CONFIG_HOME") == std::string::npos;
    // A home given by the user is taken again at once.
    ::setenv("HOME", "/nowhere/u", 1);
    bad += sys::ProgramDataDir() != "/nowhere/u/.local/share/tavros/";
    bad += !sys::ProgramDataDirProblem().empty();
    return bad;
  });
  sys::OverrideAppDir("");
  sys::RemoveDirectoryTree(installed);
  EXPECT_EQ(failures, 0);
}

TEST(ProgramTest, TempDirFollowsTmpdir) {
  const std::string temp = sys::CreateTempDirectory("tavros-tmp-");
  {
    const ScopedEnv tmpdir("TMPDIR", temp.c_str());
    EXPECT_EQ(sys::GetTempDir(true), temp);
    EXPECT_EQ(sys::GetTempDir(false), sys::ExcludeTrailingPathDelimiter(temp));
  }
  {
    const ScopedEnv tmpdir("TMPDIR", (temp + "missing").c_str());
    EXPECT_EQ(sys::GetTempDir(true), "/tmp/");
  }
  sys::RemoveDirectoryTree(temp);
}

TEST(ProgramTest, EnvironmentAndHome) {
  const ScopedEnv set("TAVROS_TEST_VALUE", "x=y");
  EXPECT_EQ(sys::GetEnvironmentVariable("TAVROS_TEST_VALUE"), "x=y");
  EXPECT_EQ(sys::GetEnvironmentVariable("TAVROS_TEST_UNSET_VALUE"), "");
  {
    const ScopedEnv home("HOME", nullptr);
    EXPECT_FALSE(sys::HomeDir().empty()) << "the password database names a home directory";
  }
  const ScopedEnv relative("HOME", "relative/home");
  EXPECT_EQ(sys::HomeDir().front(), '/') << "a relative HOME is not taken";
}

}  // namespace
