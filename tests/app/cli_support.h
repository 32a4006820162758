#pragma once

// What the tests of the command-line tool share: a command run with its output captured, a
// scratch root whose configuration and machine registry are the test's own, and the bytes of
// files and directories to compare before and after a command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"

#include "platform/sys/file_system.h"

namespace clitest {

struct CliRun {
  int code = 0;
  std::string out;
  std::string err;
};

inline CliRun RunCommand(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  CliRun run;
  run.code = app::RunCli(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under `dir` by its path relative to it; empty when `dir` does not exist.
inline std::map<std::string, std::string> DirectoryBytes(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), dir).string()] = FileBytes(entry.path());
    }
  }
  return out;
}

// A temporary root (ending in '/') that holds the configuration the commands read and write.
class CliRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sys::CreateTempDirectory("tavros-cli-");
    setenv("TAVROS_CONFIG_HOME", (root_ + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVROS_CONFIG_HOME");
    unsetenv("TAVROS_MACHINE_REGISTRY");
    sys::RemoveDirectoryTree(root_);
  }

  std::string root_;
};

}  // namespace clitest
