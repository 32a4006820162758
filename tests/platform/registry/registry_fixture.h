#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/sys/file_system.h"

// Every test runs on its own per-user and machine files in a temporary folder.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sys::CreateTempDirectory("tavros-reg-");
    configDir_ = dir_ + "config/";
    userFile_ = configDir_ + "registry.reg";
    machineFile_ = dir_ + "machine.reg";
    ::setenv("TAVROS_CONFIG_HOME", configDir_.c_str(), 1);
    ::setenv("TAVROS_MACHINE_REGISTRY", machineFile_.c_str(), 1);
    registry::ResetStores();
    registry::ClearLoadProblem();
  }
  void TearDown() override {
    registry::ResetStores();
    registry::ClearLoadProblem();
    ::unsetenv("TAVROS_CONFIG_HOME");
    ::unsetenv("TAVROS_MACHINE_REGISTRY");
    sys::RemoveDirectoryTree(dir_);
  }

  void PutUserFile(std::string_view bytes) {
    ASSERT_TRUE(sys::ForceDirectories(configDir_));
    sys::WriteFileAtomic(userFile_, bytes);
  }
  std::string UserFile() const { return sys::ReadFile(userFile_); }

  std::string dir_;
  std::string configDir_;
  std::string userFile_;
  std::string machineFile_;
};
