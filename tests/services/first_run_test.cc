// The first start of a user who may not write beside the executable, down to one the system
// knows no home directory for.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "services/options.h"
#include "services/startup.h"
#include "services_fixture.h"

namespace services {
namespace {

using testing::ServicesTest;

constexpr uid_t kUnknownUser = 54321;  // no entry in the password database

class FirstRunTest : public ServicesTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to an unknown user id";
    ServicesTest::SetUp();
    // The installed program's directory: the user may read it, not write it.
    installed_ = root_ + "installed/";
    sys::ForceDirectories(installed_);
    ::chmod(root_.c_str(), 0755);
    ::chmod(installed_.c_str(), 0755);
    sys::OverrideAppDir(installed_);
    // No program directory of the test's own: the start-up chooses one as a real run does.
    Rt().programDir.clear();
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    sys::OverrideAppDir("");
    ServicesTest::TearDown();
  }

  // Runs check in a child process as the unknown user with the given HOME (none: unset) and no
  // XDG folders; the exit code is check's failure count.
  int RunAsUser(const char* home, bool ownSettingsFolder, const std::function<int()>& check) {
    const pid_t child = fork();
    if (child == 0) {
      ::unsetenv("XDG_DATA_HOME");
      ::unsetenv("XDG_CONFIG_HOME");
      if (!ownSettingsFolder) ::unsetenv("TAVROS_CONFIG_HOME");
      if (home != nullptr) {
        ::setenv("HOME", home, 1);
      } else {
        ::unsetenv("HOME");
      }
      if (::setgid(kUnknownUser) != 0 || ::setuid(kUnknownUser) != 0) _exit(100);
      _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // A folder the unknown user owns.
  std::string UserFolder(const std::string& name) {
    const std::string dir = root_ + name + "/";
    sys::ForceDirectories(dir);
    EXPECT_EQ(::chown(dir.c_str(), kUnknownUser, kUnknownUser), 0);
    return dir;
  }

  std::string installed_;
};

TEST_F(FirstRunTest, TheUserDataFolderReplacesAnUnwritableProgramDirectory) {
  const std::string home = UserFolder("home");
  ::setenv("TAVROS_CONFIG_HOME", (home + "settings").c_str(), 1);
  const int failures = RunAsUser(home.c_str(), true, [&] {
    int bad = 0;
    bad += !InitServices();
    Options* options = OptionsStore();
    const std::string data = home + ".local/share/tavros/";
    bad += options == nullptr || options->GetProgramDir() != data;
    bad += options == nullptr || options->GetUpdateDir() != data + "Update/";
    bad += !sys::DirectoryExists(data + "Update");
    bad += !dialogs_.PlainMessages().empty() || !dialogs_.Messages().empty();
    DoneServices();
    bad += !sys::FileExists(home + "settings/registry.reg");
    return bad;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(sys::DirectoryExists(installed_ + "Update")) << "nothing beside the executable";
}

TEST_F(FirstRunTest, WithoutAHomeTheUserLearnsWhatToSet) {
  struct Case {
    bool ownSettingsFolder;
    std::string expected;
  };
  const Case cases[] = {
      {false, "set HOME or TAVROS_CONFIG_HOME or XDG_CONFIG_HOME"},
      // The settings have a folder, the program's data has none.
      {true, "set HOME or XDG_DATA_HOME"},
  };
  ::setenv("TAVROS_CONFIG_HOME", UserFolder("settings").c_str(), 1);
  for (const Case& c : cases) {
    const int failures = RunAsUser(nullptr, c.ownSettingsFolder, [&] {
      int bad = 0;
      bad += InitServices();
      std::string shown;
      for (const auto& message : dialogs_.Messages()) shown += message.text + '\n';
      for (const auto& message : dialogs_.PlainMessages()) shown += message + '\n';
      bad += shown.find("Error setting directories: ") == std::string::npos;
      bad += shown.find(c.expected) == std::string::npos;
      bad += shown.find(installed_) == std::string::npos && c.ownSettingsFolder;
      DoneServices();
      // Nothing lands below an empty home.
      bad += sys::FileExists("/.config/tavros/registry.reg");
      return bad;
    });
    EXPECT_EQ(failures, 0) << c.expected;
  }
}

}  // namespace
}  // namespace services
