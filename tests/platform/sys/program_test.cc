#include "platform/sys/program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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
  const ScopedEnv home("HOME", nullptr);
  EXPECT_FALSE(sys::HomeDir().empty()) << "the password database names a home directory";
}

}  // namespace
