#pragma once

// A private world for every test: its own registry files, program directory and runtime with
// scripted ports, all in a temporary folder that is removed afterwards.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/sys/file_system.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"

namespace services::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sys::IncludeTrailingPathDelimiter(MakeRoot());
    configHome_ = root_ + "config/";
    programDir_ = root_ + "prog/";
    sys::ForceDirectories(configHome_);
    sys::ForceDirectories(programDir_);
    SaveEnv("TAVROS_CONFIG_HOME", savedConfig_);
    SaveEnv("TAVROS_MACHINE_REGISTRY", savedMachine_);
    setenv("TAVROS_CONFIG_HOME", configHome_.c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root_ + "machine.reg").c_str(), 1);
    registry::ResetStores();
    registry::ClearLoadProblem();
    NewRuntime();
  }

  void TearDown() override {
    runtime_.reset();
    registry::ResetStores();
    registry::ClearLoadProblem();
    RestoreEnv("TAVROS_CONFIG_HOME", savedConfig_);
    RestoreEnv("TAVROS_MACHINE_REGISTRY", savedMachine_);
    sys::RemoveDirectoryTree(root_);
  }

  // A fresh runtime, as a new program run would have (the registry file stays).
  void NewRuntime() {
    runtime_.reset();
    dialogs_.Clear();
    runtime_.emplace();
    (*runtime_)->dialogs = &dialogs_;
    (*runtime_)->host = &host_;
    (*runtime_)->programDir = programDir_;
  }

  Runtime& Rt() { return **runtime_; }

  // Language files are written key by key with a flush each; a memory file system keeps the
  // suite quick where there is one.
  static std::string MakeRoot() {
    if (sys::DirectoryIsWritable("/dev/shm")) {
      std::string pattern = "/dev/shm/tavros-svc-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    return sys::CreateTempDirectory("tavros-svc-");
  }

  // Machine-wide registry text (REGEDIT4), as an installation of VELA would leave it.
  void WriteMachineRegistry(const std::string& body) {
    WriteWholeFile(root_ + "machine.reg", "REGEDIT4\r\n\r\n" + body);
    registry::ResetStores();
  }

  std::string root_;
  std::string configHome_;
  std::string programDir_;
  ScriptedDialogPort dialogs_;
  ScriptedHostPort host_;
  std::optional<ScopedRuntime> runtime_;

 private:
  static void SaveEnv(const char* name, std::optional<std::string>& saved) {
    const char* value = std::getenv(name);
    saved = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void RestoreEnv(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::optional<std::string> savedConfig_;
  std::optional<std::string> savedMachine_;
};

}  // namespace services::testing
