#pragma once

// What the tests of the pricing commands share: a scratch root whose configuration and machine
// registry are the test's own, and the bytes of files and directories to compare before and after
// a command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "platform/sys/file_system.h"

namespace pricetest {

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
    root_ = sys::CreateTempDirectory("tavros-cli-price-");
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

}  // namespace pricetest
