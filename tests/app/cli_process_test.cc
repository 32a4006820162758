// tavros-cli as a process sees it: standard output on a full disk or closed, users who may not
// read a database or have no home directory. Each case runs in a child process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/sys/file_system.h"
#include "tools/sample_db/generator.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kUnknownUser = 54321;  // no entry in the password database

// code stays -1 unless the child exited normally, so a crash or a signal never looks like a valid
// exit code.
struct ProcessRun {
  int code = -1;
  std::string err;
};

class CliProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sys::CreateTempDirectory("tavros-cli-proc-");
    ::chmod(root_.c_str(), 0755);
    // The child inherits these variables, so the configuration and machine registry it writes stay
    // inside root_.
    setenv("TAVROS_CONFIG_HOME", (root_ + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVROS_CONFIG_HOME");
    unsetenv("TAVROS_MACHINE_REGISTRY");
    sys::RemoveDirectoryTree(root_);
  }

  // Runs app::CliMain in a child whose standard error goes to a file; prepare runs first in the
  // child (redirections, another user).
  ProcessRun Run(const std::vector<std::string>& args, const std::function<bool()>& prepare) {
    // Every Run uses the same file, and O_TRUNC empties it, so run.err holds only the latest
    // child's output.
    const std::string errFile = root_ + "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
      // The error file is opened before prepare runs, so it is created as the original user, and
      // the descriptor still works after setuid.
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      // Exit codes 100 and 101 mark a failed redirection and a failed prepare, so a broken setup
      // shows up in the code rather than in CliMain's result.
      if (err < 0 || ::dup2(err, 2) < 0) _exit(100);
      ::close(err);
      if (!prepare()) _exit(101);
      std::vector<std::string> argv = {"tavros-cli"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> pointers;
      // arg.data() gives the mutable char* that CliMain's argv needs. It stays valid because argv
      // lives until _exit.
      for (std::string& arg : argv) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      // _exit ends the child without running the parent's exit handlers or test teardown a second
      // time.
      _exit(app::CliMain(static_cast<int>(argv.size()), pointers.data()));
    }
    ProcessRun run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      run.code = WEXITSTATUS(status);
    }
    run.err = sys::FileExists(errFile) ? sys::ReadFile(errFile) : std::string();
    return run;
  }

  // A small database the test owns.
  std::string Database() {
    const std::string dir = root_ + "kvt/";
    sampledb::Options options;
    options.series = 2;
    options.rowsPerTable = 1;
    sampledb::Generate(dir, options);
    return dir;
  }

  std::string root_;
};

TEST_F(CliProcessTest, OutputToAFullDiskOrAClosedStdoutFails) {
  const std::string db = Database();
  struct Case {
    const char* what;
    std::function<bool()> redirect;
    std::string reason;
  };
  const Case cases[] = {
      {"/dev/full",
       [] {
         const int full = ::open("/dev/full", O_WRONLY);
         // Every write to /dev/full fails with "no space left on device", and that is the reason
         // text expected below.
         return full >= 0 && ::dup2(full, 1) == 1;
       },
       "no space left on device"},
      {"closed", [] { return ::close(1) == 0; }, "bad file descriptor"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", db, "KVTMain"}, {"series", db}, {"--help"}}) {
      const ProcessRun run = Run(args, c.redirect);
      EXPECT_EQ(run.code, app::kExitFailure) << c.what << ' ' << args[0] << ": " << run.err;
      EXPECT_EQ(run.err, "tavros-cli: cannot write the output: " + c.reason + "\n") << c.what;
    }
  }
  // The same commands succeed where the output can go.
  EXPECT_EQ(Run({"series", db}, [] { return ::freopen("/dev/null", "w", stdout) != nullptr; }).code,
            app::kExitOk);
}

TEST_F(CliProcessTest, ADatabaseTheUserMayNotReadIsPermissionDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run the commands as another user";
  const std::string db = Database();
  const std::string config = root_ + "nobody/";
  sys::ForceDirectories(config);
  // The config directory is handed to the nobody user, so that once the child has dropped
  // privileges it can still write its settings there.
  ASSERT_EQ(::chown(config.c_str(), kNobody, kNobody), 0);
  auto asNobody = [&] {
    ::setenv("TAVROS_CONFIG_HOME", config.c_str(), 1);
    ::setenv("HOME", config.c_str(), 1);
    // The order matters. stdout is redirected while still root, and setgid comes before setuid
    // because after setuid a non-root process can no longer change its group.
    return ::freopen("/dev/null", "w", stdout) != nullptr && ::setgid(kNobody) == 0 &&
           ::setuid(kNobody) == 0;
  };
  struct Case {
    mode_t dirMode;
    mode_t mainMode;
    std::vector<std::string> args;
    std::string err;
  };
  // Mode 0700 on the directory blocks nobody entirely, and 0711 allows traversal but not listing.
  // With 0755 and the main table at 0600, only KVTMain.db is unreadable. The last case can read
  // everything but not write the directory.
  const std::vector<Case> cases = {
      {0700, 0644, {"series", db}, db + ": permission denied"},
      {0700, 0644, {"load", db, "HXA", "CF"}, db + ": permission denied"},
      {0711, 0644, {"tables", db}, db + ": permission denied"},
      {0755, 0600, {"series", db}, db + "KVTMain.db: permission denied"},
      {0755, 0600, {"dump", db, "kvtmain"}, db + "KVTMain.db: permission denied"},
      {0755,
       0644,
       {"delete", db, "HXA", "CF", "--yes"},
       db + ": permission denied (the directory is not writable)"},
  };
  for (const Case& c : cases) {
    ::chmod(db.c_str(), c.dirMode);
    ::chmod((db + "KVTMain.db").c_str(), c.mainMode);
    const ProcessRun run = Run(c.args, asNobody);
    EXPECT_EQ(run.code, app::kExitFailure) << c.args[0];
    EXPECT_EQ(run.err, "tavros-cli: " + c.err + "\n") << c.args[0];
  }
}

TEST_F(CliProcessTest, WithoutAHomeTheStartSaysWhatToSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run the command as an unknown user";
  // With HOME and both config variables unset, and a user id that has no password entry, nothing
  // is left to place the configuration.
  const ProcessRun run = Run({"options"}, [] {
    ::unsetenv("HOME");
    ::unsetenv("TAVROS_CONFIG_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    return ::freopen("/dev/null", "w", stdout) != nullptr && ::setgid(kUnknownUser) == 0 &&
           ::setuid(kUnknownUser) == 0;
  });
  EXPECT_EQ(run.code, app::kExitFailure);
  EXPECT_EQ(run.err.rfind("tavros-cli: the program could not start: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("set HOME or TAVROS_CONFIG_HOME or XDG_CONFIG_HOME\n"), std::string::npos)
      << run.err;
  // Exactly one newline means the whole start-up failure is reported on a single line.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
